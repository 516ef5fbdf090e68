#include "kavrel/policy/sepol_queries_remedy.h"

#include <sepol/policydb/avtab.h>
#include <sepol/policydb/ebitmap.h>
#include <sepol/policydb/hashtab.h>
#include <sepol/policydb/policydb.h>
#include <sepol/policydb/services.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kavrel/policy/sepol_db.h"

static unsigned long covered(const policydb_t* p, uint16_t value) {
  if (!p->attr_type_map) return 1;
  unsigned long n = ebitmap_cardinality(&p->attr_type_map[value - 1]);
  return n ? n : 1;
}

static int access_of(const char* tclass, const char* const* perms, size_t nperms,
                     sepol_security_class_t* cls, sepol_access_vector_t* av) {
  *av = 0;
  if (sepol_string_to_security_class(tclass, cls) < 0) return -1;
  for (size_t i = 0; i < nperms; ++i) {
    sepol_access_vector_t one = 0;
    if (sepol_string_to_av_perm(*cls, perms[i], &one) < 0 || one == 0) return -1;
    *av |= one;
  }
  return 0;
}

/* A candidate type and the narrowest rule found for it so far. */
struct target {
  uint32_t value; /* type value - 1 */
  unsigned long sb, tb;
};

/* Notes, for each candidate that holds attribute t, the rules of `table` on
 * (s, t) that grant some of `perms` (unconditional, or enabled now). */
static void note_rules(const policydb_t* p, avtab_t* table, int conditional, uint16_t s, uint16_t t,
                       uint16_t cls, uint32_t perms, struct target* targets, size_t n) {
  avtab_key_t key = {s, t, cls, AVTAB_ALLOWED};
  for (avtab_ptr_t node = avtab_search_node(table, &key); node;
       node = avtab_search_node_next(node, AVTAB_ALLOWED)) {
    if (conditional && !(node->key.specified & AVTAB_ENABLED)) continue;
    if (!(node->datum.data & perms)) continue;
    unsigned long a = covered(p, s), b = covered(p, t);
    for (size_t i = 0; i < n; ++i) {
      struct target* c = &targets[i];
      if (!ebitmap_get_bit(&p->type_attr_map[c->value], t - 1u)) continue;
      if (c->tb == 0 || a < c->sb || (a == c->sb && b < c->tb)) {
        c->sb = a;
        c->tb = b;
      }
    }
  }
}

int kv_policy_each_target(kv_policy* policy, const char* stype, const char* tclass,
                          const char* const* perms, size_t nperms, const char* attribute,
                          kv_wanted_type wanted, kv_each_target each, void* ctx) {
  policydb_t* p = kv_policy_db(policy);
  type_datum_t* source = hashtab_search(p->p_types.table, stype);
  type_datum_t* attr = attribute ? hashtab_search(p->p_types.table, attribute) : NULL;
  sepol_security_class_t cls;
  sepol_access_vector_t av;
  if (!source || !p->attr_type_map || access_of(tclass, perms, nperms, &cls, &av) < 0) return -1;
  if (attr && attr->flavor != TYPE_ATTRIB) attr = NULL;
  struct target* targets = malloc((p->p_types.nprim ? p->p_types.nprim : 1) * sizeof *targets);
  ebitmap_t attrs; /* every attribute of a candidate (a type is one of its own) */
  ebitmap_t all;   /* every type, when no attribute narrows the candidates */
  ebitmap_init(&attrs);
  ebitmap_init(&all);
  size_t n = 0;
  int rc = -1;
  if (!targets) goto out;
  ebitmap_node_t *sn, *tn;
  unsigned int s, t;
  /* The attribute's own types, or every type. */
  if (!attr) {
    for (uint32_t i = 0; i < p->p_types.nprim; ++i) {
      if (ebitmap_set_bit(&all, i, 1) < 0) goto out;
    }
  }
  const ebitmap_t* pool = attr ? &p->attr_type_map[attr->s.value - 1] : &all;
  ebitmap_for_each_positive_bit(pool, tn, t) {
    const type_datum_t* type = p->type_val_to_struct[t];
    if (!type || type->flavor != TYPE_TYPE) continue;
    if (wanted && !wanted(ctx, p->p_type_val_to_name[t])) continue;
    targets[n++] = (struct target){t, 0, 0};
    if (ebitmap_union(&attrs, &p->type_attr_map[t]) < 0) goto out;
  }
  /* Each pair of an attribute of the source and one of a candidate names
   * the rules that could grant it: a few thousand look-ups, not a pass over
   * every rule. */
  ebitmap_for_each_positive_bit(&p->type_attr_map[source->s.value - 1], sn, s) {
    ebitmap_for_each_positive_bit(&attrs, tn, t) {
      note_rules(p, &p->te_avtab, 0, (uint16_t)(s + 1), (uint16_t)(t + 1), cls, av, targets, n);
      note_rules(p, &p->te_cond_avtab, 1, (uint16_t)(s + 1), (uint16_t)(t + 1), cls, av, targets,
                 n);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const struct target* c = &targets[i];
    if (c->tb) each(ctx, p->p_type_val_to_name[c->value], c->sb, c->tb);
  }
  rc = 0;
out:
  ebitmap_destroy(&all);
  ebitmap_destroy(&attrs);
  free(targets);
  return rc;
}

static int type_value(const policydb_t* p, const char* context, uint16_t* value) {
  const char* role = strchr(context, ':');
  const char* type = role ? strchr(role + 1, ':') : NULL;
  char name[256];
  if (!type) return -1;
  ++type;
  size_t n = strcspn(type, ":");
  if (n == 0 || n >= sizeof name) return -1;
  memcpy(name, type, n);
  name[n] = '\0';
  type_datum_t* t = hashtab_search(p->p_types.table, name);
  if (!t) return -1;
  *value = (uint16_t)t->s.value;
  return 0;
}

int kv_policy_allowed_with_rule(kv_policy* policy, const char* scontext, const char* tcontext,
                                const char* tclass, const char* const* perms, size_t nperms) {
  policydb_t* p = kv_policy_db(policy);
  sepol_security_class_t cls;
  sepol_access_vector_t av;
  sepol_security_id_t ssid, tsid;
  avtab_key_t key;
  struct sepol_av_decision avd;
  if (access_of(tclass, perms, nperms, &cls, &av) < 0) return -1;
  if (type_value(p, scontext, &key.source_type) < 0 ||
      type_value(p, tcontext, &key.target_type) < 0) {
    return -1;
  }
  if (sepol_context_to_sid(scontext, strlen(scontext) + 1, &ssid) < 0 ||
      sepol_context_to_sid(tcontext, strlen(tcontext) + 1, &tsid) < 0) {
    return -1;
  }
  key.target_class = cls;
  key.specified = AVTAB_ALLOWED;
  /* The rule goes in for one question and comes out again: an existing
   * rule of the same key gets the permissions and loses them after, a new
   * one is left granting nothing. */
  avtab_datum_t* datum = allow_entry(p, &key);
  if (!datum) return -1;
  uint32_t before = datum->data;
  datum->data |= av;
  int rc = sepol_compute_av(ssid, tsid, cls, av, &avd);
  datum->data = before;
  if (rc < 0) return -1;
  return (avd.allowed & av) == av;
}

int kv_policy_allows(kv_policy* policy, const char* scontext, const char* tcontext,
                     const char* tclass, const char* const* perms, size_t nperms) {
  sepol_security_class_t cls;
  sepol_access_vector_t av;
  sepol_security_id_t ssid, tsid;
  struct sepol_av_decision avd;
  (void)kv_policy_db(policy);
  if (access_of(tclass, perms, nperms, &cls, &av) < 0) return -1;
  if (sepol_context_to_sid(scontext, strlen(scontext) + 1, &ssid) < 0 ||
      sepol_context_to_sid(tcontext, strlen(tcontext) + 1, &tsid) < 0 ||
      sepol_compute_av(ssid, tsid, cls, av, &avd) < 0) {
    return -1;
  }
  return (avd.allowed & av) == av;
}
