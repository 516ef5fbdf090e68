/* The policy held by libsepol, as the files that read it, ask it and
 * explain with it share it. Private to kavrel/policy. */
#ifndef KAVREL_POLICY_SEPOL_DB_H
#define KAVREL_POLICY_SEPOL_DB_H

#include <sepol/policydb/conditional.h>
#include <sepol/policydb/hashtab.h>
#include <sepol/policydb/policydb.h>
#include <sepol/policydb/services.h>
#include <sepol/policydb/sidtab.h>
#include <stddef.h>
#include <stdint.h>

#include "kavrel/policy/sepol_policy.h"

/* The boolean a conditional expression's term names. */
#ifdef KAVREL_SEPOL_COND_BOOLEAN
#define COND_EXPR_BOOLEAN(e) ((e)->boolean)
#else
#define COND_EXPR_BOOLEAN(e) ((e)->bool)
#endif

/* A conditional allow rule, with the conditional that enables it. */
struct cond_rule {
  const struct avtab_node* node;
  const cond_node_t* cond;
};

struct kv_policy {
  policydb_t db;
  int db_made; /* policydb_init succeeded: there is something to destroy */
  sidtab_t sids;
  /* The conditional allow rules by target class (index: class value - 1),
   * made when a boolean is first looked for. */
  struct cond_rule** rules;
  size_t* rule_count;
  /* The ioctl commands of the question being asked, if any. */
  const unsigned* ioctls;
  size_t nioctls;
};

static inline policydb_t* db_of(const kv_policy* policy) { return (policydb_t*)&policy->db; }

/* libsepol's decision code reads one policy and SID table of its own; every
 * question points it at the policy being asked. */
static inline void install(kv_policy* policy) {
  sepol_set_policydb(db_of(policy));
  sepol_set_sidtab(&policy->sids);
}

static inline type_datum_t* type_named(const policydb_t* p, const char* name) {
  return hashtab_search(p->p_types.table, name);
}

static inline cond_bool_datum_t* boolean_named(const policydb_t* p, const char* name) {
  return hashtab_search(p->p_bools.table, name);
}

/* Whether the extended-permission rules refuse ioctl command `cmd` to the
 * types (values) and class, with the conditionals as they stand: 1 refused,
 * 0 let through (by a rule, or as no rule names the three). */
int kv_xperms_refuse(const kv_policy* policy, uint32_t stype, uint32_t ttype, uint16_t tclass,
                     unsigned cmd);

/* Hands `each` the booleans of the conditional allowxperm rules for ioctl
 * that name the types and class; -1 when `each` fails. */
int kv_xperms_each_boolean(const kv_policy* policy, uint32_t stype, uint32_t ttype, uint16_t tclass,
                           int (*each)(void* ctx, uint32_t boolean), void* ctx);

/* The allow entry of `key` in the policy's type enforcement table, made
 * granting nothing where there is none, for a question that adds permissions
 * to it and takes them out again; NULL when it cannot be made. */
static inline avtab_datum_t* allow_entry(policydb_t* p, avtab_key_t* key) {
  avtab_ptr_t node = avtab_search_node(&p->te_avtab, key);
  if (!node) {
    avtab_datum_t empty = {0, NULL};
    node = avtab_insert_nonunique(&p->te_avtab, key, &empty);
  }
  return node ? &node->datum : NULL;
}

/* For an access that type enforcement denies (`missing` of `requested`): the
 * constraint that would forbid it still once an allow rule granted it, as
 * libsepol writes it (malloc), or NULL when none would. Where the class
 * constrains a permission asked, the access is decided with the rule, and
 * `answer` says whether every permission would then pass. */
char* kv_constraint_beyond_te(kv_policy* policy, sepol_security_id_t ssid, sepol_security_id_t tsid,
                              uint32_t stype, uint32_t ttype, sepol_security_class_t tclass,
                              sepol_access_vector_t requested, sepol_access_vector_t missing,
                              kv_answer* answer);

/* Frees the index of conditional rules, made when a boolean is first looked
 * for. */
void kv_policy_free_rules(kv_policy* policy);

#endif /* KAVREL_POLICY_SEPOL_DB_H */
