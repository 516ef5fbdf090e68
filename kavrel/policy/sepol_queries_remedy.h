/* The questions a remedy is proven with, beside those of sepol_policy.h:
 * which types a domain may already use with some permissions, and whether an
 * access would pass every layer once the policy held its allow rule. */
#ifndef KAVREL_POLICY_SEPOL_QUERIES_REMEDY_H
#define KAVREL_POLICY_SEPOL_QUERIES_REMEDY_H

#include <stddef.h>

#include "kavrel/policy/sepol_policy.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called once for each type (not attribute) holding `attribute` (any type
 * when the policy has no such attribute, or it is NULL) that `wanted` (when
 * not NULL) accepts by name, on which an allow rule, unconditional or
 * conditional and enabled now, grants `stype` some of `perms` for class
 * `tclass`. `source_breadth` and `target_breadth` are the numbers of types
 * that the narrowest such rule's source and target stand for. In type
 * value order.
 * Returns 0, or -1 for an unknown type, class or permission. */
typedef int (*kv_wanted_type)(void* ctx, const char* type);
typedef void (*kv_each_target)(void* ctx, const char* type, unsigned long source_breadth,
                               unsigned long target_breadth);
int kv_policy_each_target(kv_policy* policy, const char* stype, const char* tclass,
                          const char* const* perms, size_t nperms, const char* attribute,
                          kv_wanted_type wanted, kv_each_target each, void* ctx);

/* Whether every layer would allow `scontext` `perms` on `tcontext` of class
 * `tclass` if the policy held the allow rule for exactly that access (as a
 * local module would add it): 1 yes, 0 no, -1 when it cannot be asked. The
 * policy is as it was afterwards. */
int kv_policy_allowed_with_rule(kv_policy* policy, const char* scontext, const char* tcontext,
                                const char* tclass, const char* const* perms, size_t nperms);

/* Whether every layer allows the access as the policy stands: 1 yes, 0 no,
 * -1 when it cannot be asked. Cheaper than kv_policy_explain. */
int kv_policy_allows(kv_policy* policy, const char* scontext, const char* tcontext,
                     const char* tclass, const char* const* perms, size_t nperms);

#ifdef __cplusplus
}
#endif

#endif /* KAVREL_POLICY_SEPOL_QUERIES_REMEDY_H */
