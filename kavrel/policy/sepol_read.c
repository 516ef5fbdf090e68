#include <sepol/debug.h>
#include <sepol/handle.h>
#include <sepol/policydb/hierarchy.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "kavrel/policy/sepol_db.h"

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

void kv_policy_free(kv_policy* policy) {
  if (!policy) return;
  kv_policy_free_rules(policy);
  sepol_sidtab_destroy(&policy->sids);
  policydb_destroy(&policy->db);
  free(policy);
}
