#include <sepol/policydb/avtab.h>
#include <stdlib.h>

#include "kavrel/policy/sepol_db.h"

/* The kernel judges the constraints only for the permissions type
 * enforcement allows, so libsepol's reasons name a constraint only where type
 * enforcement passes. To tell whether a constraint would forbid an access that
 * no allow rule grants, the missing permissions are granted for a moment by
 * the exact (source type, target type, class) entry of the rule table, and
 * the question asked again. */
char* kv_constraint_beyond_te(kv_policy* policy, sepol_security_id_t ssid, sepol_security_id_t tsid,
                              uint32_t stype, uint32_t ttype, sepol_security_class_t tclass,
                              sepol_access_vector_t requested, sepol_access_vector_t missing,
                              kv_answer* answer) {
  policydb_t* p = db_of(policy);
  /* Only a constraint on one of the permissions asked could. */
  const class_datum_t* cls = p->class_val_to_struct[tclass - 1];
  int constrained = 0;
  for (const constraint_node_t* c = cls ? cls->constraints : NULL; c && !constrained; c = c->next) {
    constrained = (c->permissions & requested) != 0;
  }
  if (!constrained) return NULL;
  avtab_key_t key = {(uint16_t)stype, (uint16_t)ttype, tclass, AVTAB_ALLOWED};
  avtab_datum_t* datum = allow_entry(p, &key);
  if (!datum) return NULL;
  const uint32_t saved = datum->data;
  datum->data |= missing;
  struct sepol_av_decision avd;
  unsigned int reason = 0;
  char* text = NULL;
  /* The reason first: the constraint's text is written only when it fails. */
  int rc = sepol_compute_av_reason(ssid, tsid, tclass, requested, &avd, &reason);
  if (rc == 0) {
    answer->rule_checked = 1;
    answer->rule_suffices = (avd.allowed & requested) == requested;
  }
  if (rc == 0 && (avd.allowed & requested) != requested && (reason & SEPOL_COMPUTEAV_CONS)) {
    rc = sepol_compute_av_reason_buffer(ssid, tsid, tclass, requested, &avd, &reason, &text, 0);
  }
  datum->data = saved;
  if (rc < 0 || !text) {
    free(text);
    return NULL;
  }
  return text;
}
