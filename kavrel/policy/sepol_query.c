/*
 * Answers questions about a held policy straight from its database and changes its booleans and
 * permissive marks in place; only the last function also points libsepol's process-wide state at
 * the policy.
 */
#include <sepol/policydb/ebitmap.h>
#include <stdint.h>

#include "kavrel/policy/sepol_db.h"

unsigned kv_policy_oldest_version(void) { return POLICYDB_VERSION_MIN; }

unsigned kv_policy_newest_version(void) { return POLICYDB_VERSION_MAX; }

unsigned kv_policy_version(const kv_policy* policy) { return db_of(policy)->policyvers; }

int kv_policy_mls(const kv_policy* policy) { return db_of(policy)->mls != 0; }

void kv_policy_each_permissive(const kv_policy* policy, void (*each)(void* ctx, const char* type),
                               void* ctx) {
  const policydb_t* p = db_of(policy);
  ebitmap_node_t* node;
  unsigned int bit;
  /* Bits are type values, which count from 1. */
  ebitmap_for_each_positive_bit(&p->permissive_map, node, bit) {
    /* Names are indexed from 0, so bit 5 reads entry 4; the range check keeps bit 0 and bits past
       the last type from indexing outside the array. */
    if (bit >= 1 && bit <= p->p_types.nprim) each(ctx, p->p_type_val_to_name[bit - 1]);
  }
}

void kv_policy_each_boolean(const kv_policy* policy,
                            void (*each)(void* ctx, const char* name, int value), void* ctx) {
  const policydb_t* p = db_of(policy);
  for (uint32_t i = 0; i < p->p_bools.nprim; ++i) {
    each(ctx, p->p_bool_val_to_name[i], p->bool_val_to_struct[i]->state != 0);
  }
}

int kv_policy_set_boolean(kv_policy* policy, const char* name, int value) {
  policydb_t* p = db_of(policy);
  cond_bool_datum_t* b = boolean_named(p, name);
  if (!b) return -1;
  b->state = value != 0;
  /* The conditional rules are enabled or disabled by this pass, so a new state alone would not
     change any decision; if it fails, the new state stays. */
  return evaluate_conds(p) < 0 ? -1 : 0;
}

int kv_policy_set_permissive(kv_policy* policy, const char* type, int permissive) {
  policydb_t* p = db_of(policy);
  type_datum_t* t = type_named(p, type);
  if (!t) return -1;
  /* The bit is the type value itself, not value - 1 as in the attribute maps. */
  return ebitmap_set_bit(&p->permissive_map, t->s.value, permissive != 0) < 0 ? -1 : 0;
}

struct policydb* kv_policy_db(kv_policy* policy) {
  install(policy);
  return db_of(policy);
}
