#include <sepol/policydb/ebitmap.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kavrel/policy/sepol_db.h"

void kv_policy_free_rules(kv_policy* policy) {
  if (policy->rules) {
    for (uint32_t c = 0; c < db_of(policy)->p_classes.nprim; ++c) free(policy->rules[c]);
  }
  free(policy->rules);
  free(policy->rule_count);
  policy->rules = NULL;
  policy->rule_count = NULL;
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
  kv_policy_free_rules(policy);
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

/* One question, as the booleans are tried on it. */
struct question {
  sepol_security_id_t ssid, tsid;
  uint32_t stype, ttype;
  sepol_security_class_t tclass;
  sepol_access_vector_t requested;
  sepol_access_vector_t ioctl; /* the ioctl permission, when asked with commands */
};

/* Whether the access is still denied, by any layer: a boolean whose rules
 * pass type enforcement may still leave a constraint that forbids it, or an
 * ioctl command that no allowxperm rule lets through. */
static int denies(const kv_policy* policy, const struct question* q) {
  struct sepol_av_decision avd;
  if (sepol_compute_av(q->ssid, q->tsid, q->tclass, q->requested, &avd) < 0) return 1;
  if ((avd.allowed & q->requested) != q->requested) return 1;
  for (size_t i = 0; q->ioctl && i < policy->nioctls; ++i) {
    if (kv_xperms_refuse(policy, q->stype, q->ttype, q->tclass, policy->ioctls[i])) return 1;
  }
  return 0;
}

/* Tries each boolean found, one at a time, and hands on those that alone
 * would allow the access. */
static void boolean_fixes(kv_policy* policy, const struct question* q,
                          const struct candidates* found, kv_each_boolean_fix fix, void* ctx) {
  policydb_t* p = db_of(policy);
  for (size_t i = 0; i < found->size; ++i) {
    cond_bool_datum_t* b = p->bool_val_to_struct[found->items[i].value - 1];
    int current = b->state != 0;
    b->state = !current;
    evaluate_conds(p);
    int allows = !denies(policy, q);
    b->state = current;
    evaluate_conds(p);
    if (allows && fix) {
      fix(ctx, p->p_bool_val_to_name[found->items[i].value - 1], current, found->items[i].breadth);
    }
  }
}

static int add_xperm_candidate(void* ctx, uint32_t boolean) {
  /* The narrowest allow rule's breadth is unknown here: the widest. */
  return add_candidate(ctx, boolean, (unsigned long)-1);
}

/* The ioctl commands asked that the extended-permission rules refuse, into
 * the answer. */
static int refused_ioctls(const kv_policy* policy, const struct question* q, kv_answer* answer) {
  if (!q->ioctl) return 0;
  answer->refused_ioctls = malloc(policy->nioctls * sizeof *answer->refused_ioctls);
  if (!answer->refused_ioctls) return -1;
  for (size_t i = 0; i < policy->nioctls; ++i) {
    if (kv_xperms_refuse(policy, q->stype, q->ttype, q->tclass, policy->ioctls[i])) {
      answer->refused_ioctls[answer->nrefused_ioctls++] = policy->ioctls[i];
    }
  }
  return 0;
}

int kv_policy_explain(kv_policy* policy, const char* scontext, const char* tcontext,
                      const char* tclass, const char* const* perms, size_t nperms,
                      kv_answer* answer, kv_each_boolean_fix fix, void* ctx) {
  policydb_t* p = db_of(policy);
  char stype_name[256], ttype_name[256];
  type_datum_t *stype, *ttype;
  struct question q = {0, 0, 0, 0, 0, 0, 0};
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
  if (sepol_string_to_security_class(tclass, &q.tclass) < 0) {
    answer->verdict = KV_UNKNOWN_CLASS;
    answer->unknown = tclass;
    return 0;
  }
  /* A permission the class lacks is named; the others are judged. */
  for (size_t i = 0; i < nperms; ++i) {
    sepol_access_vector_t av = 0;
    if (sepol_string_to_av_perm(q.tclass, perms[i], &av) < 0 || av == 0) {
      if (!answer->unknown_perms && !(answer->unknown_perms = malloc(nperms * sizeof(char*)))) {
        return -1;
      }
      answer->unknown_perms[answer->nunknown_perms++] = perms[i];
      continue;
    }
    if (policy->nioctls && strcmp(perms[i], "ioctl") == 0) q.ioctl = av;
    q.requested |= av;
  }
  if (q.requested == 0) {
    answer->verdict = KV_UNKNOWN_PERM;
    answer->unknown = nperms ? perms[0] : "";
    return 0;
  }
  q.stype = stype->s.value;
  q.ttype = ttype->s.value;
  if (sepol_context_to_sid(scontext, strlen(scontext) + 1, &q.ssid) < 0 ||
      sepol_context_to_sid(tcontext, strlen(tcontext) + 1, &q.tsid) < 0) {
    answer->verdict = KV_BAD_CONTEXT;
    return 0;
  }
  /* The reason first: libsepol writes out every constraint it evaluates
   * when asked for the text, which is wanted only when one fails. */
  if (sepol_compute_av_reason(q.ssid, q.tsid, q.tclass, q.requested, &avd, &reason) < 0 ||
      ((avd.allowed & q.requested) != q.requested && !(reason & SEPOL_COMPUTEAV_TE) &&
       (reason & SEPOL_COMPUTEAV_CONS) &&
       sepol_compute_av_reason_buffer(q.ssid, q.tsid, q.tclass, q.requested, &avd, &reason, &text,
                                      0) < 0)) {
    answer->verdict = KV_BAD_CONTEXT;
    free(text);
    return 0;
  }
  if (refused_ioctls(policy, &q, answer) < 0) {
    free(text);
    return -1;
  }
  /* The first layer that denies decides, in the kernel's order of checking;
   * the ioctl commands are judged once the permission passes. */
  struct candidates found = {NULL, 0, 0};
  int rc = 0;
  if ((avd.allowed & q.requested) == q.requested) {
    answer->verdict = answer->nrefused_ioctls ? KV_XPERM : KV_ALLOWED;
    if (answer->nrefused_ioctls) {
      rc = kv_xperms_each_boolean(policy, q.stype, q.ttype, q.tclass, add_xperm_candidate, &found);
    }
  } else if (reason & SEPOL_COMPUTEAV_TE) {
    answer->verdict = KV_TE;
    rc = collect_candidates(policy, q.stype, q.ttype, q.tclass, q.requested & ~avd.allowed, &found);
    /* Judged together, as the kernel would once an allow rule is added. */
    answer->constraint = kv_constraint_beyond_te(policy, q.ssid, q.tsid, q.stype, q.ttype, q.tclass,
                                                 q.requested, q.requested & ~avd.allowed, answer);
  } else if (reason & SEPOL_COMPUTEAV_CONS) {
    answer->verdict = KV_CONSTRAINT;
    answer->constraint = text;
    text = NULL;
  } else if (reason & SEPOL_COMPUTEAV_RBAC) {
    answer->verdict = KV_ROLE;
  } else {
    answer->verdict = KV_BOUNDS;
  }
  if (rc == 0) boolean_fixes(policy, &q, &found, fix, ctx);
  free(found.items);
  free(text);
  return rc;
}

void kv_answer_clear(kv_answer* answer) {
  free(answer->constraint);
  answer->constraint = NULL;
  free(answer->refused_ioctls);
  answer->refused_ioctls = NULL;
  answer->nrefused_ioctls = 0;
  free(answer->unknown_perms);
  answer->unknown_perms = NULL;
  answer->nunknown_perms = 0;
}
