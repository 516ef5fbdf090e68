#include <sepol/policydb/avtab.h>
#include <sepol/policydb/ebitmap.h>
#include <stdint.h>

#include "kavrel/policy/sepol_db.h"

/* The extended permissions of ioctl, as the kernel judges them: once any
 * allowxperm, auditallowxperm or dontauditxperm rule names a source type,
 * target type and class (through their attributes; a conditional rule while
 * its conditional holds), an ioctl command passes only where an allowxperm
 * rule allows it, by its driver (the high byte) or by the whole command. With
 * no such rule, the ioctl permission alone decides. */

static int bit_set(const uint32_t* bits, unsigned n) { return (bits[n >> 5] >> (n & 31)) & 1u; }

static int is_ioctl_rule(const avtab_extended_perms_t* x) {
  return x &&
         (x->specified == AVTAB_XPERMS_IOCTLFUNCTION || x->specified == AVTAB_XPERMS_IOCTLDRIVER);
}

static int rule_allows(const avtab_extended_perms_t* x, unsigned cmd) {
  unsigned driver = (cmd >> 8) & 0xffu, function = cmd & 0xffu;
  if (x->specified == AVTAB_XPERMS_IOCTLDRIVER) return bit_set(x->perms, driver);
  return x->driver == driver && bit_set(x->perms, function);
}

struct scan {
  int rules;  /* some extended-permission rule names the three */
  int allows; /* an allowxperm rule allows the command */
};

static void scan_table(avtab_t* table, avtab_key_t* key, int conditional, unsigned cmd,
                       struct scan* s) {
  for (avtab_ptr_t node = avtab_search_node(table, key); node;
       node = avtab_search_node_next(node, key->specified)) {
    if (!is_ioctl_rule(node->datum.xperms)) continue;
    if (conditional && !(node->key.specified & AVTAB_ENABLED)) continue;
    s->rules = 1;
    if ((node->key.specified & AVTAB_XPERMS_ALLOWED) && rule_allows(node->datum.xperms, cmd)) {
      s->allows = 1;
    }
  }
}

int kv_xperms_refuse(const kv_policy* policy, uint32_t stype, uint32_t ttype, uint16_t tclass,
                     unsigned cmd) {
  policydb_t* p = db_of(policy);
  struct scan s = {0, 0};
  ebitmap_node_t *snode, *tnode;
  unsigned int i, j;
  ebitmap_for_each_positive_bit(&p->type_attr_map[stype - 1], snode, i) {
    ebitmap_for_each_positive_bit(&p->type_attr_map[ttype - 1], tnode, j) {
      avtab_key_t key = {(uint16_t)(i + 1), (uint16_t)(j + 1), tclass, AVTAB_XPERMS};
      scan_table(&p->te_avtab, &key, 0, cmd, &s);
      scan_table(&p->te_cond_avtab, &key, 1, cmd, &s);
      if (s.allows) return 0;
    }
  }
  return s.rules;
}

int kv_xperms_each_boolean(const kv_policy* policy, uint32_t stype, uint32_t ttype, uint16_t tclass,
                           int (*each)(void* ctx, uint32_t boolean), void* ctx) {
  const policydb_t* p = db_of(policy);
  for (const cond_node_t* cond = p->cond_list; cond; cond = cond->next) {
    for (int side = 0; side < 2; ++side) {
      for (const cond_av_list_t* l = side ? cond->false_list : cond->true_list; l; l = l->next) {
        const avtab_key_t* key = &l->node->key;
        if (!(key->specified & AVTAB_XPERMS_ALLOWED) || key->target_class != tclass ||
            !is_ioctl_rule(l->node->datum.xperms) ||
            !ebitmap_get_bit(&p->type_attr_map[stype - 1], key->source_type - 1u) ||
            !ebitmap_get_bit(&p->type_attr_map[ttype - 1], key->target_type - 1u)) {
          continue;
        }
        for (const cond_expr_t* e = cond->expr; e; e = e->next) {
          if (e->expr_type == COND_BOOL && each(ctx, COND_EXPR_BOOLEAN(e)) < 0) return -1;
        }
      }
    }
  }
  return 0;
}

int kv_policy_explain_ioctl(kv_policy* policy, const char* scontext, const char* tcontext,
                            const char* tclass, const char* const* perms, size_t nperms,
                            const unsigned* commands, size_t ncommands, kv_answer* answer,
                            kv_each_boolean_fix fix, void* ctx) {
  policy->ioctls = commands;
  policy->nioctls = ncommands;
  int rc = kv_policy_explain(policy, scontext, tcontext, tclass, perms, nperms, answer, fix, ctx);
  policy->ioctls = NULL;
  policy->nioctls = 0;
  return rc;
}
