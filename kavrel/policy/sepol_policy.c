#include "kavrel/policy/sepol_policy.h"

#include <sepol/debug.h>
#include <sepol/handle.h>
#include <sepol/policydb.h>
#include <sepol/policydb/conditional.h>
#include <sepol/policydb/ebitmap.h>
#include <sepol/policydb/hashtab.h>
#include <sepol/policydb/hierarchy.h>
#include <sepol/policydb/policydb.h>
#include <sepol/policydb/services.h>
#include <sepol/policydb/sidtab.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* libsepol's archive is linked object by object. The two objects that
 * reading a kernel policy needs, policydb.o and expand.o, also name three
 * functions that only writing, expanding or checking a module policy calls;
 * kavrel does none of that. Defined here, they keep their three objects
 * (some 17 KB of code) out of the program; should one ever be called, it
 * fails. */
int sort_ocontexts(policydb_t* p);
int sort_ocontexts(policydb_t* p) {
  (void)p;
  return -1;
}

#ifdef KAVREL_SEPOL_CONST_AVRULES
int check_assertions(sepol_handle_t* handle, policydb_t* p, const avrule_t* avrules) {
#else
int check_assertions(sepol_handle_t* handle, policydb_t* p, avrule_t* avrules) {
#endif
  (void)handle;
  (void)p;
  (void)avrules;
  return -1;
}

int hierarchy_check_constraints(sepol_handle_t* handle, policydb_t* p) {
  (void)handle;
  (void)p;
  return -1;
}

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
};

static policydb_t* db_of(const kv_policy* policy) { return (policydb_t*)&policy->db; }

/* libsepol's decision code reads one policy and SID table of its own; every
 * question points it at the policy being asked. */
static void install(kv_policy* policy) {
  sepol_set_policydb(db_of(policy));
  sepol_set_sidtab(&policy->sids);
}

/* Messages: kept, the last error only, to explain a failed read; nothing is
 * printed. */
struct message {
  char text[256];
};

static void keep_message(void* arg, sepol_handle_t* handle, const char* fmt, ...) {
  struct message* m = arg;
  va_list ap;
  if (sepol_msg_get_level(handle) != SEPOL_MSG_ERR) return;
  va_start(ap, fmt);
  vsnprintf(m->text, sizeof m->text, fmt, ap);
  va_end(ap);
}

static uint32_t le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Why an image is refused, from its header where that tells: the magic
 * number, then the version libsepol may not know. */
static void refusal(const void* data, size_t size, const char* message, char* err,
                    size_t err_size) {
  const unsigned char* p = data;
  if (size < 20 || (le32(p) != POLICYDB_MAGIC && le32(p) != POLICYDB_MOD_MAGIC)) {
    snprintf(err, err_size, "it is not a binary SELinux policy");
  } else if (le32(p) == POLICYDB_MOD_MAGIC) {
    snprintf(err, err_size, "it is a policy module, not a kernel policy");
  } else if (le32(p + 16) > POLICYDB_VERSION_MAX || le32(p + 16) < POLICYDB_VERSION_MIN) {
    snprintf(err, err_size, "it is a version %u policy, and kavrel reads versions %u to %u",
             (unsigned)le32(p + 16), (unsigned)POLICYDB_VERSION_MIN,
             (unsigned)POLICYDB_VERSION_MAX);
  } else if (message[0] != '\0') {
    snprintf(err, err_size, "it is damaged (%s)", message);
  } else {
    snprintf(err, err_size, "it is damaged");
  }
}

kv_policy* kv_policy_read(const void* data, size_t size, char* err, size_t err_size) {
  struct message message = {""};
  sepol_handle_t* handle = NULL;
  /* The policy is read into a policydb of our own through libsepol's reader
   * itself, not through its public wrappers, which would bring its policy
   * writer, optimiser and image converter into the program as well. */
  policy_file_t file;
  kv_policy* policy = calloc(1, sizeof *policy);
  int ok = 0;

  /* The decision code reports through libsepol's default handle. */
  sepol_debug(0);
  if (!policy || !(handle = sepol_handle_create()) || policydb_init(&policy->db) < 0) {
    snprintf(err, err_size, "out of memory");
    goto out;
  }
  policy->db_made = 1;
  sepol_msg_set_callback(handle, keep_message, &message);
  policy_file_init(&file);
  file.type = PF_USE_MEMORY;
  file.data = (char*)data;
  file.len = size;
  file.size = size;
  file.handle = handle;
  if (policydb_read(&policy->db, &file, 0) < 0) {
    refusal(data, size, message.text, err, err_size);
    goto out;
  }
  if (db_of(policy)->policy_type != POLICY_KERN) {
    snprintf(err, err_size, "it is a policy module, not a kernel policy");
    goto out;
  }
  if (sepol_sidtab_init(&policy->sids) < 0) {
    snprintf(err, err_size, "out of memory");
    goto out;
  }
  ok = 1;
out:
  if (handle) sepol_handle_destroy(handle);
  if (!ok && policy) {
    if (policy->db_made) policydb_destroy(&policy->db);
    free(policy);
    policy = NULL;
  }
  return policy;
}

static void free_rules(kv_policy* policy) {
  if (policy->rules) {
    for (uint32_t c = 0; c < db_of(policy)->p_classes.nprim; ++c) free(policy->rules[c]);
  }
  free(policy->rules);
  free(policy->rule_count);
  policy->rules = NULL;
  policy->rule_count = NULL;
}

void kv_policy_free(kv_policy* policy) {
  if (!policy) return;
  free_rules(policy);
  sepol_sidtab_destroy(&policy->sids);
  policydb_destroy(&policy->db);
  free(policy);
}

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

static type_datum_t* type_named(const policydb_t* p, const char* name) {
  return hashtab_search(p->p_types.table, name);
}

static cond_bool_datum_t* boolean_named(const policydb_t* p, const char* name) {
  return hashtab_search(p->p_bools.table, name);
}

/* The type of a context "user:role:type[:level]", copied into `out`. */
static int context_type(const char* context, char* out, size_t out_size) {
  const char* role = strchr(context, ':');
  const char* type = role ? strchr(role + 1, ':') : NULL;
  if (!type) return -1;
  ++type;
  size_t n = strcspn(type, ":");
  if (n == 0 || n >= out_size) return -1;
  memcpy(out, type, n);
  out[n] = '\0';
  return 0;
}

/* One boolean that could allow the question, with the narrowest matching
 * rule's breadth. */
struct candidate {
  uint32_t value;
  unsigned long breadth;
};

struct candidates {
  struct candidate* items;
  size_t size, capacity;
};

static int add_candidate(struct candidates* c, uint32_t value, unsigned long breadth) {
  for (size_t i = 0; i < c->size; ++i) {
    if (c->items[i].value == value) {
      if (breadth < c->items[i].breadth) c->items[i].breadth = breadth;
      return 0;
    }
  }
  if (c->size == c->capacity) {
    size_t capacity = c->capacity ? c->capacity * 2 : 8;
    struct candidate* items = realloc(c->items, capacity * sizeof *items);
    if (!items) return -1;
    c->items = items;
    c->capacity = capacity;
  }
  c->items[c->size++] = (struct candidate){value, breadth};
  return 0;
}

/* How many types an avtab key's type (a type or an attribute) stands for. */
static unsigned long types_covered(const policydb_t* p, uint16_t value) {
  if (!p->attr_type_map) return 1;
  unsigned long n = ebitmap_cardinality(&p->attr_type_map[value - 1]);
  return n ? n : 1;
}

static int index_list(kv_policy* policy, const cond_node_t* cond, const cond_av_list_t* list,
                      int fill) {
  uint32_t nclasses = db_of(policy)->p_classes.nprim;
  for (; list; list = list->next) {
    const avtab_key_t* key = &list->node->key;
    if (!(key->specified & AVTAB_ALLOWED) || key->target_class == 0 ||
        key->target_class > nclasses) {
      continue;
    }
    size_t c = key->target_class - 1u;
    if (fill) policy->rules[c][policy->rule_count[c]] = (struct cond_rule){list->node, cond};
    ++policy->rule_count[c];
  }
  return 0;
}

/* Every conditional allow rule, filed under its target class: a question
 * then looks at the rules of its own class only. */
static int index_rules(kv_policy* policy) {
  const policydb_t* p = db_of(policy);
  uint32_t nclasses = p->p_classes.nprim;
  policy->rules = calloc(nclasses ? nclasses : 1, sizeof *policy->rules);
  policy->rule_count = calloc(nclasses ? nclasses : 1, sizeof *policy->rule_count);
  if (!policy->rules || !policy->rule_count) goto oom;
  for (const cond_node_t* cond = p->cond_list; cond; cond = cond->next) {
    index_list(policy, cond, cond->true_list, 0);
    index_list(policy, cond, cond->false_list, 0);
  }
  for (uint32_t c = 0; c < nclasses; ++c) {
    if (policy->rule_count[c] == 0) continue;
    policy->rules[c] = malloc(policy->rule_count[c] * sizeof **policy->rules);
    if (!policy->rules[c]) goto oom;
    policy->rule_count[c] = 0;
  }
  for (const cond_node_t* cond = p->cond_list; cond; cond = cond->next) {
    index_list(policy, cond, cond->true_list, 1);
    index_list(policy, cond, cond->false_list, 1);
  }
  return 0;
oom:
  free_rules(policy);
  return -1;
}

/* Adds the booleans of each conditional whose rules would grant some of
 * `missing` to (stype, ttype, tclass). */
static int collect_candidates(kv_policy* policy, uint32_t stype, uint32_t ttype, uint16_t tclass,
                              uint32_t missing, struct candidates* out) {
  const policydb_t* p = db_of(policy);
  if (!policy->rules && index_rules(policy) < 0) return -1;
  if (tclass == 0 || tclass > p->p_classes.nprim) return 0;
  const struct cond_rule* rules = policy->rules[tclass - 1];
  for (size_t i = 0; i < policy->rule_count[tclass - 1]; ++i) {
    const avtab_key_t* key = &rules[i].node->key;
    if (!(rules[i].node->datum.data & missing)) continue;
    if (!ebitmap_get_bit(&p->type_attr_map[stype - 1], key->source_type - 1)) continue;
    if (!ebitmap_get_bit(&p->type_attr_map[ttype - 1], key->target_type - 1)) continue;
    unsigned long breadth = types_covered(p, key->source_type) * types_covered(p, key->target_type);
    for (const cond_expr_t* e = rules[i].cond->expr; e; e = e->next) {
      if (e->expr_type == COND_BOOL && add_candidate(out, COND_EXPR_BOOLEAN(e), breadth) < 0)
        return -1;
    }
  }
  return 0;
}

/* Whether the access is still denied, by any layer: a boolean whose rules
 * pass type enforcement may still leave a constraint that forbids it. */
static int denies(sepol_security_id_t ssid, sepol_security_id_t tsid, sepol_security_class_t tclass,
                  sepol_access_vector_t requested) {
  struct sepol_av_decision avd;
  if (sepol_compute_av(ssid, tsid, tclass, requested, &avd) < 0) return 1;
  return (avd.allowed & requested) != requested;
}

/* Tries each boolean whose conditional rules could grant what type
 * enforcement denies, one at a time, and hands on those that alone would
 * allow the access. */
static int boolean_fixes(kv_policy* policy, sepol_security_id_t ssid, sepol_security_id_t tsid,
                         uint32_t stype, uint32_t ttype, sepol_security_class_t tclass,
                         sepol_access_vector_t requested, sepol_access_vector_t missing,
                         kv_each_boolean_fix fix, void* ctx) {
  policydb_t* p = db_of(policy);
  struct candidates found = {NULL, 0, 0};
  int rc = collect_candidates(policy, stype, ttype, tclass, missing, &found);
  for (size_t i = 0; i < found.size && rc == 0; ++i) {
    cond_bool_datum_t* b = p->bool_val_to_struct[found.items[i].value - 1];
    int current = b->state != 0;
    b->state = !current;
    evaluate_conds(p);
    int allows = !denies(ssid, tsid, tclass, requested);
    b->state = current;
    evaluate_conds(p);
    if (allows && fix) {
      fix(ctx, p->p_bool_val_to_name[found.items[i].value - 1], current, found.items[i].breadth);
    }
  }
  free(found.items);
  return rc;
}

int kv_policy_explain(kv_policy* policy, const char* scontext, const char* tcontext,
                      const char* tclass, const char* const* perms, size_t nperms,
                      kv_answer* answer, kv_each_boolean_fix fix, void* ctx) {
  policydb_t* p = db_of(policy);
  char stype_name[256], ttype_name[256];
  type_datum_t *stype, *ttype;
  sepol_security_id_t ssid, tsid;
  sepol_security_class_t cls;
  sepol_access_vector_t requested = 0;
  struct sepol_av_decision avd;
  unsigned int reason = 0;
  char* text = NULL;

  memset(answer, 0, sizeof *answer);
  install(policy);
  if (context_type(scontext, stype_name, sizeof stype_name) < 0 ||
      !(stype = type_named(p, stype_name))) {
    answer->verdict = KV_UNKNOWN_TYPE;
    answer->unknown = scontext;
    return 0;
  }
  answer->permissive = ebitmap_get_bit(&p->permissive_map, stype->s.value);
  if (context_type(tcontext, ttype_name, sizeof ttype_name) < 0 ||
      !(ttype = type_named(p, ttype_name))) {
    answer->verdict = KV_UNKNOWN_TYPE;
    answer->unknown = tcontext;
    return 0;
  }
  if (sepol_string_to_security_class(tclass, &cls) < 0) {
    answer->verdict = KV_UNKNOWN_CLASS;
    answer->unknown = tclass;
    return 0;
  }
  for (size_t i = 0; i < nperms; ++i) {
    sepol_access_vector_t av = 0;
    if (sepol_string_to_av_perm(cls, perms[i], &av) < 0 || av == 0) {
      answer->verdict = KV_UNKNOWN_PERM;
      answer->unknown = perms[i];
      return 0;
    }
    requested |= av;
  }
  if (sepol_context_to_sid(scontext, strlen(scontext) + 1, &ssid) < 0 ||
      sepol_context_to_sid(tcontext, strlen(tcontext) + 1, &tsid) < 0) {
    answer->verdict = KV_BAD_CONTEXT;
    return 0;
  }
  if (sepol_compute_av_reason_buffer(ssid, tsid, cls, requested, &avd, &reason, &text, 0) < 0) {
    answer->verdict = KV_BAD_CONTEXT;
    free(text);
    return 0;
  }
  /* The first layer that denies decides, in the kernel's order of checking. */
  if ((avd.allowed & requested) == requested) {
    answer->verdict = KV_ALLOWED;
  } else if (reason & SEPOL_COMPUTEAV_TE) {
    answer->verdict = KV_TE;
    free(text);
    return boolean_fixes(policy, ssid, tsid, stype->s.value, ttype->s.value, cls, requested,
                         requested & ~avd.allowed, fix, ctx);
  } else if (reason & SEPOL_COMPUTEAV_CONS) {
    answer->verdict = KV_CONSTRAINT;
    answer->constraint = text;
    return 0;
  } else if (reason & SEPOL_COMPUTEAV_RBAC) {
    answer->verdict = KV_ROLE;
  } else {
    answer->verdict = KV_BOUNDS;
  }
  free(text);
  return 0;
}

void kv_answer_clear(kv_answer* answer) {
  free(answer->constraint);
  answer->constraint = NULL;
}

int kv_policy_set_boolean(kv_policy* policy, const char* name, int value) {
  policydb_t* p = db_of(policy);
  cond_bool_datum_t* b = boolean_named(p, name);
  if (!b) return -1;
  b->state = value != 0;
  return evaluate_conds(p) < 0 ? -1 : 0;
}

int kv_policy_set_permissive(kv_policy* policy, const char* type, int permissive) {
  policydb_t* p = db_of(policy);
  type_datum_t* t = type_named(p, type);
  if (!t) return -1;
  return ebitmap_set_bit(&p->permissive_map, t->s.value, permissive != 0) < 0 ? -1 : 0;
}
