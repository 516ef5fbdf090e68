/*
 * Turns C++ questions about a loaded policy into calls on its C interface and the answers back
 * into C++ values. The free functions ask the policy afresh on each call, while UsableTypes keeps
 * their answers in two maps and asks only for a key it has not seen. A failed query is kept like
 * any other answer, as an empty list or false.
 */
#include "kavrel/policy/remedy_queries.h"

#include "kavrel/policy/sepol_queries_remedy.h"

namespace kavrel {

namespace {

// The pointers borrow from `texts`, which must outlive the result and stay unmodified while it is
// used.
std::vector<const char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<const char*> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(t.c_str());
  return out;
}

void add_usable(void* ctx, const char* type, unsigned long source_breadth,
                unsigned long target_breadth) {
  auto* out = static_cast<std::pair<std::vector<UsableType>*, const void*>*>(ctx)->first;
  out->push_back({type, source_breadth, target_breadth});
}

// `second` is the caller's std::function with its type erased, so the cast must name exactly the
// type usable_types stored.
int wanted_name(void* ctx, const char* type) {
  auto* wanted = static_cast<const std::function<bool(std::string_view)>*>(
      static_cast<std::pair<std::vector<UsableType>*, const void*>*>(ctx)->second);
  return (*wanted)(type) ? 1 : 0;
}

}  // namespace

std::vector<UsableType> usable_types(SELinuxPolicy& policy, const std::string& source_type,
                                     const std::string& tclass,
                                     const std::vector<std::string>& permissions,
                                     const std::string& attribute,
                                     const std::function<bool(std::string_view)>& wanted) {
  std::vector<UsableType> out;
  std::vector<const char*> perms = c_strings(permissions);
  std::pair<std::vector<UsableType>*, const void*> ctx{&out, &wanted};
  // An empty `wanted` goes down as a null callback, since calling an empty std::function would
  // throw.
  if (kv_policy_each_target(policy.handle(), source_type.c_str(), tclass.c_str(), perms.data(),
                            perms.size(), attribute.empty() ? nullptr : attribute.c_str(),
                            wanted ? wanted_name : nullptr, add_usable, &ctx) < 0) {
    // Types gathered before the failure are dropped, so a partial list never passes for a full
    // one.
    out.clear();
  }
  return out;
}

const std::vector<UsableType>& UsableTypes::of(
    const std::string& source_type, const std::string& tclass,
    const std::vector<std::string>& permissions, const std::string& attribute,
    const std::function<bool(std::string_view)>& wanted) {
  std::string access = tclass;
  for (const std::string& p : permissions) access += '\0' + p;
  // NUL separators keep neighbouring fields apart: "ab" then "c" differs from "a" then "bc".
  // Permission order counts, so the same set reordered is asked again. `wanted` is not part of the
  // key.
  std::string key = source_type + '\0' + attribute + '\0' + access;
  auto it = asked_.find(key);
  if (it != asked_.end()) return it->second;
  // The returned reference survives later insertions, as rehashing an unordered_map does not move
  // its elements.
  return asked_
      .emplace(std::move(key),
               usable_types(policy_, source_type, tclass, permissions, attribute, wanted))
      .first->second;
}

bool UsableTypes::allows(const AccessQuery& query) {
  std::string key = query.scontext + '\0' + query.tcontext + '\0' + query.tclass;
  for (const std::string& p : query.permissions) key += '\0' + p;
  auto it = allowed_.find(key);
  if (it == allowed_.end())
    it = allowed_.emplace(std::move(key), kavrel::allows(policy_, query)).first;
  return it->second;
}

bool allowed_with_rule(SELinuxPolicy& policy, const AccessQuery& query) {
  std::vector<const char*> perms = c_strings(query.permissions);
  // Only 1 counts as yes, so an error code reads as false.
  return kv_policy_allowed_with_rule(policy.handle(), query.scontext.c_str(),
                                     query.tcontext.c_str(), query.tclass.c_str(), perms.data(),
                                     perms.size()) == 1;
}

bool allows(SELinuxPolicy& policy, const AccessQuery& query) {
  std::vector<const char*> perms = c_strings(query.permissions);
  return kv_policy_allows(policy.handle(), query.scontext.c_str(), query.tcontext.c_str(),
                          query.tclass.c_str(), perms.data(), perms.size()) == 1;
}

}  // namespace kavrel
