#include "kavrel/policy/remedy_queries.h"

#include "kavrel/policy/sepol_queries_remedy.h"

namespace kavrel {

namespace {

std::vector<const char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<const char*> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(t.c_str());
  return out;
}

void add_usable(void* ctx, const char* type, unsigned long source_breadth,
                unsigned long target_breadth, unsigned long reach) {
  static_cast<std::vector<UsableType>*>(ctx)->push_back(
      {type, source_breadth, target_breadth, reach});
}

}  // namespace

std::vector<UsableType> usable_types(SELinuxPolicy& policy, const std::string& source_type,
                                     const std::string& tclass,
                                     const std::vector<std::string>& permissions,
                                     const std::string& attribute) {
  std::vector<UsableType> out;
  std::vector<const char*> perms = c_strings(permissions);
  if (kv_policy_each_target(policy.handle(), source_type.c_str(), tclass.c_str(), perms.data(),
                            perms.size(), attribute.empty() ? nullptr : attribute.c_str(),
                            add_usable, &out) < 0) {
    out.clear();
  }
  return out;
}

bool allowed_with_rule(SELinuxPolicy& policy, const AccessQuery& query) {
  std::vector<const char*> perms = c_strings(query.permissions);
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
