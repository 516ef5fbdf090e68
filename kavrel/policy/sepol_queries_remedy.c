#include "kavrel/policy/sepol_queries_remedy.h"

#include <sepol/policydb/avtab.h>
#include <sepol/policydb/ebitmap.h>
#include <sepol/policydb/hashtab.h>
#include <sepol/policydb/policydb.h>
#include <sepol/policydb/services.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static unsigned long covered(const policydb_t* p, uint16_t value) {
  if (!p->attr_type_map) return 1;
  unsigned long n = ebitmap_cardinality(&p->attr_type_map[value - 1]);
  return n ? n : 1;
}

/* The narrowest rule seen for each target type. */
struct targets {
  const policydb_t* p;
  uint32_t stype;
  uint16_t tclass;
  uint32_t perms;
  unsigned long* source_breadth; /* by type value - 1; 0: none seen */
  unsigned long* target_breadth;
  unsigned long* reach; /* source types of every such rule, any source */
};

static void note(struct targets* t, const avtab_key_t* key, const avtab_datum_t* datum) {
  const policydb_t* p = t->p;
  if (!(key->specified & AVTAB_ALLOWED) || key->target_class != t->tclass) return;
  if (!(datum->data & t->perms)) return;
  unsigned long sb = covered(p, key->source_type), tb = covered(p, key->target_type);
  ebitmap_node_t* node;
  unsigned int bit;
  ebitmap_for_each_positive_bit(&p->attr_type_map[key->target_type - 1], node, bit) {
    t->reach[bit] += sb;
  }
  if (!ebitmap_get_bit(&p->type_attr_map[t->stype - 1], key->source_type - 1)) return;
  /* A rule's target is a type or an attribute: the types it stands for. */
  ebitmap_for_each_positive_bit(&p->attr_type_map[key->target_type - 1], node, bit) {
    if (t->target_breadth[bit] == 0 || tb < t->target_breadth[bit] ||
        (tb == t->target_breadth[bit] && sb < t->source_breadth[bit])) {
      t->target_breadth[bit] = tb;
      t->source_breadth[bit] = sb;
    }
  }
}

static int note_unconditional(avtab_key_t* key, avtab_datum_t* datum, void* arg) {
  note(arg, key, datum);
  return 0;
}

static int note_enabled(avtab_key_t* key, avtab_datum_t* datum, void* arg) {
  if (key->specified & AVTAB_ENABLED) note(arg, key, datum);
  return 0;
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

int kv_policy_each_target(kv_policy* policy, const char* stype, const char* tclass,
                          const char* const* perms, size_t nperms, const char* attribute,
                          kv_each_target each, void* ctx) {
  policydb_t* p = kv_policy_db(policy);
  type_datum_t* source = hashtab_search(p->p_types.table, stype);
  type_datum_t* attr = attribute ? hashtab_search(p->p_types.table, attribute) : NULL;
  sepol_security_class_t cls;
  sepol_access_vector_t av;
  if (!source || !p->attr_type_map || access_of(tclass, perms, nperms, &cls, &av) < 0) return -1;
  if (attr && attr->flavor != TYPE_ATTRIB) attr = NULL;
  struct targets t = {p, source->s.value, cls, av, calloc(p->p_types.nprim, sizeof(unsigned long)),
                      calloc(p->p_types.nprim, sizeof(unsigned long)),
                      calloc(p->p_types.nprim, sizeof(unsigned long))};
  int rc = -1;
  if (!t.source_breadth || !t.target_breadth || !t.reach) goto out;
  avtab_map(&p->te_avtab, note_unconditional, &t);
  avtab_map(&p->te_cond_avtab, note_enabled, &t);
  for (uint32_t i = 0; i < p->p_types.nprim; ++i) {
    const type_datum_t* type = p->type_val_to_struct[i];
    if (t.target_breadth[i] == 0 || !type || type->flavor != TYPE_TYPE) continue;
    if (attr && !ebitmap_get_bit(&p->attr_type_map[attr->s.value - 1], i)) continue;
    each(ctx, p->p_type_val_to_name[i], t.source_breadth[i], t.target_breadth[i], t.reach[i]);
  }
  rc = 0;
out:
  free(t.source_breadth);
  free(t.target_breadth);
  free(t.reach);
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
  avtab_ptr_t node = avtab_search_node(&p->te_avtab, &key);
  if (!node) {
    avtab_datum_t empty;
    memset(&empty, 0, sizeof empty);
    node = avtab_insert_nonunique(&p->te_avtab, &key, &empty);
    if (!node) return -1;
  }
  uint32_t before = node->datum.data;
  node->datum.data |= av;
  int rc = sepol_compute_av(ssid, tsid, cls, av, &avd);
  node->datum.data = before;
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
