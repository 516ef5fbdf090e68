/*
 * Wraps the C interface to libsepol in a C++ class that owns one policy. Lists come back through
 * callbacks that append to a vector handed over as the context pointer, and are sorted before they
 * are returned. An access question passes the query's strings as plain pointers, copies the C
 * answer into an AccessDecision, and clears that answer before it returns or throws.
 */
#include "kavrel/policy/policy.h"

#include <new>
#include <tuple>

#include "kavrel/base/sort.h"
#include "kavrel/base/text.h"
#include "kavrel/policy/sepol_policy.h"

namespace kavrel {

namespace {

// The type field of a context "user:role:type[:level]".
std::string type_of(std::string_view context) {
  // "u:r:httpd_t:s0" gives "httpd_t"; a text with fewer than two colons is returned whole.
  std::size_t role = context.find(':');
  std::size_t type = role == std::string_view::npos ? role : context.find(':', role + 1);
  if (type == std::string_view::npos) return std::string(context);
  std::string_view rest = context.substr(type + 1);
  return std::string(rest.substr(0, rest.find(':')));
}

void sort_names(std::vector<std::string>& names) { stable_sort_by(names, text::code_point_less); }

}  // namespace

void SELinuxPolicy::Free::operator()(kv_policy* policy) const { kv_policy_free(policy); }

// A move leaves the source without a policy, so it is then fit only to be assigned to or
// destroyed.
SELinuxPolicy::SELinuxPolicy(SELinuxPolicy&&) noexcept = default;
SELinuxPolicy& SELinuxPolicy::operator=(SELinuxPolicy&&) noexcept = default;
SELinuxPolicy::~SELinuxPolicy() = default;

PolicyLoad SELinuxPolicy::load(std::string_view image) {
  // Starts as an empty string, so it can be read as text whatever the reader writes into it.
  char error[256] = "";
  kv_policy* policy = kv_policy_read(image.data(), image.size(), error, sizeof error);
  if (!policy) return PolicyLoad{std::nullopt, error};
  // The new object takes ownership, and its deleter frees the policy.
  return PolicyLoad{SELinuxPolicy(policy), ""};
}

unsigned SELinuxPolicy::newest_version() { return kv_policy_newest_version(); }

unsigned SELinuxPolicy::version() const { return kv_policy_version(policy_.get()); }

bool SELinuxPolicy::mls() const { return kv_policy_mls(policy_.get()) != 0; }

std::vector<std::string> SELinuxPolicy::permissive_types() const {
  std::vector<std::string> types;
  // The lambda captures nothing, as it must to convert to a C function pointer; the vector reaches
  // it through `ctx`. Each name is copied into a std::string during the call.
  kv_policy_each_permissive(
      policy_.get(),
      [](void* ctx, const char* type) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(type);
      },
      &types);
  sort_names(types);
  return types;
}

std::vector<PolicyBoolean> SELinuxPolicy::booleans() const {
  std::vector<PolicyBoolean> out;
  kv_policy_each_boolean(
      policy_.get(),
      [](void* ctx, const char* name, int value) {
        static_cast<std::vector<PolicyBoolean>*>(ctx)->push_back({name, value != 0});
      },
      &out);
  stable_sort_by(out, [](const PolicyBoolean& a, const PolicyBoolean& b) {
    return text::code_point_less(a.name, b.name);
  });
  return out;
}

AccessDecision SELinuxPolicy::decide(const AccessQuery& query) {
  std::vector<const char*> perms;
  perms.reserve(query.permissions.size());
  // Only pointers are kept here; they stay good because `query` outlives the call.
  for (const std::string& p : query.permissions) perms.push_back(p.c_str());
  AccessDecision decision;
  kv_answer answer;
  // Fills decision.booleans while the policy is being asked, so the switch below can already
  // choose the kind by whether any were found.
  auto each_fix = [](void* ctx, const char* name, int current, unsigned long breadth) {
    static_cast<AccessDecision*>(ctx)->booleans.push_back({name, current != 0, breadth});
  };
  int rc = query.ioctl_commands.empty()
               ? kv_policy_explain(policy_.get(), query.scontext.c_str(), query.tcontext.c_str(),
                                   query.tclass.c_str(), perms.data(), perms.size(), &answer,
                                   each_fix, &decision)
               : kv_policy_explain_ioctl(policy_.get(), query.scontext.c_str(),
                                         query.tcontext.c_str(), query.tclass.c_str(), perms.data(),
                                         perms.size(), query.ioctl_commands.data(),
                                         query.ioctl_commands.size(), &answer, each_fix, &decision);
  // The answer is cleared here as well, since the throw skips the clearing at the end.
  if (rc < 0) {
    kv_answer_clear(&answer);
    throw std::bad_alloc();
  }
  using Kind = AccessDecision::Kind;
  // These fields are copied ahead of the switch, so they are set whatever the verdict. Everything
  // taken from `answer` has to be copied before kv_answer_clear.
  decision.permissive_domain = answer.permissive != 0;
  decision.refused_ioctls.assign(answer.refused_ioctls,
                                 answer.refused_ioctls + answer.nrefused_ioctls);
  decision.unknown_permissions.assign(answer.unknown_perms,
                                      answer.unknown_perms + answer.nunknown_perms);
  switch (answer.verdict) {
    case KV_ALLOWED:
      decision.kind = Kind::allowed;
      break;
    case KV_TE:
      // One verdict gives two kinds: with at least one boolean that would allow the access it is
      // `boolean`, otherwise a rule is missing.
      decision.kind = decision.booleans.empty() ? Kind::allow_rule_missing : Kind::boolean;
      if (answer.constraint) decision.constraint = std::string(text::trim(answer.constraint));
      // Left absent when the question was not examined, so that a caller can tell "not checked"
      // from "would not suffice".
      if (answer.rule_checked) decision.allowed_with_rule = answer.rule_suffices != 0;
      break;
    case KV_CONSTRAINT:
      decision.kind = Kind::constraint;
      if (answer.constraint) decision.constraint = std::string(text::trim(answer.constraint));
      break;
    case KV_ROLE:
      decision.kind = Kind::role;
      break;
    case KV_BOUNDS:
      decision.kind = Kind::bounds;
      break;
    case KV_UNKNOWN_TYPE:
      decision.kind = Kind::unknown_type;
      // Reduces a whole context to its type and leaves a bare name as it is.
      decision.unknown = type_of(answer.unknown);
      break;
    case KV_UNKNOWN_CLASS:
      decision.kind = Kind::unknown_class;
      decision.unknown = answer.unknown;
      break;
    case KV_UNKNOWN_PERM:
      decision.kind = Kind::unknown_permission;
      decision.unknown = answer.unknown;
      decision.unknown_permissions.clear();  // all of them: the kind says so
      break;
    case KV_BAD_CONTEXT:
      decision.kind = Kind::invalid_context;
      break;
    case KV_XPERM:
      // The same choice as for KV_TE, but here the missing rule is an allowxperm one.
      decision.kind = decision.booleans.empty() ? Kind::allowxperm_missing : Kind::boolean;
      break;
  }
  kv_answer_clear(&answer);
  // Breadth first, then name: ("b", 3), ("a", 3), ("c", 1) come out as c, a, b.
  stable_sort_by(decision.booleans, [](const BooleanFix& a, const BooleanFix& b) {
    return std::tie(a.breadth, a.name) < std::tie(b.breadth, b.name);
  });
  return decision;
}

bool SELinuxPolicy::set_boolean(const std::string& name, bool value) {
  // The C call returns 0 on success, which becomes true here; set_permissive does the same.
  return kv_policy_set_boolean(policy_.get(), name.c_str(), value) == 0;
}

bool SELinuxPolicy::set_permissive(const std::string& type, bool permissive) {
  return kv_policy_set_permissive(policy_.get(), type.c_str(), permissive) == 0;
}

}  // namespace kavrel
