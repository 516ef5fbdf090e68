/* A binary SELinux policy held by libsepol, and the questions kavrel asks of
 * it. libsepol answers access questions from one process-wide policy and SID
 * table; this module is their only user: it points them at the policy being
 * asked before every question, so several policies can be held at once.
 * Plain C, as libsepol's conditional rules had a member named `bool` before 3.6.
 * Single-threaded, like everything that calls it. */
#ifndef KAVREL_POLICY_SEPOL_POLICY_H
#define KAVREL_POLICY_SEPOL_POLICY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kv_policy kv_policy;

/* Reads a binary kernel policy image. On failure returns NULL and writes
 * why, as one line of text, into `err` (at most err_size bytes, NUL ended). */
kv_policy* kv_policy_read(const void* data, size_t size, char* err, size_t err_size);
void kv_policy_free(kv_policy* policy);

/* The oldest and the newest policy versions the linked libsepol reads. */
unsigned kv_policy_oldest_version(void);
unsigned kv_policy_newest_version(void);

/* The image's policy version and whether it is an MLS policy. */
unsigned kv_policy_version(const kv_policy* policy);
int kv_policy_mls(const kv_policy* policy);

/* The types the policy marks permissive, in value order. */
void kv_policy_each_permissive(const kv_policy* policy, void (*each)(void* ctx, const char* type),
                               void* ctx);

/* The booleans with their values in this image, in value order. */
void kv_policy_each_boolean(const kv_policy* policy,
                            void (*each)(void* ctx, const char* name, int value), void* ctx);

/* The answer to one access question. */
enum kv_verdict {
  KV_ALLOWED = 0,       /* the policy allows every permission asked */
  KV_TE = 1,            /* no allow rule grants some permission */
  KV_CONSTRAINT = 2,    /* a constraint forbids it */
  KV_ROLE = 3,          /* the role of the source may not reach the target's */
  KV_BOUNDS = 4,        /* a type bound forbids it */
  KV_UNKNOWN_TYPE = 5,  /* `unknown` names the type the policy lacks */
  KV_UNKNOWN_CLASS = 6, /* the class is not in the policy */
  KV_UNKNOWN_PERM = 7,  /* the class has none of the permissions; `unknown` names the first */
  KV_BAD_CONTEXT = 8,   /* the types are known, a context is not valid */
  KV_XPERM = 9,         /* every permission passes, but not every ioctl command */
};

typedef struct kv_answer {
  enum kv_verdict verdict;
  int permissive;      /* the source type is permissive in the policy */
  const char* unknown; /* KV_UNKNOWN_TYPE, KV_UNKNOWN_PERM: the query's own text */
  char* constraint;    /* KV_CONSTRAINT, and KV_TE where a constraint would forbid it too:
                          the constraint as libsepol writes it (malloc) */
  /* The ioctl commands asked that the extended-permission rules refuse, whatever
   * the verdict (malloc). */
  unsigned* refused_ioctls;
  size_t nrefused_ioctls;
  /* The permissions asked that the class lacks, in the order asked (malloc;
   * the texts are the query's own). The verdict is that of the others. */
  const char** unknown_perms;
  size_t nunknown_perms;
  /* KV_TE on a class that constrains a permission asked: once an allow rule
   * granted the missing permissions, every permission asked would pass
   * (rule_checked 1, rule_suffices 0 or 1); rule_checked 0 elsewhere. */
  int rule_checked;
  int rule_suffices;
} kv_answer;

/* Called for each boolean that alone, changed from its current value, would
 * allow every permission asked (type enforcement and every other layer). `breadth` is
 * the number of (source type, target type) pairs the narrowest rule of the
 * boolean that matches the question covers: the smaller, the less it opens. */
typedef void (*kv_each_boolean_fix)(void* ctx, const char* name, int current,
                                    unsigned long breadth);

/* Asks whether `scontext` may have `perms` on `tcontext` of class `tclass`.
 * Contexts are whole ("user:role:type" and, in an MLS policy, the level).
 * For KV_TE, the booleans that would allow it are handed to `fix`. Returns
 * 0, or -1 when memory ran out. kv_answer_clear frees what it holds. */
int kv_policy_explain(kv_policy* policy, const char* scontext, const char* tcontext,
                      const char* tclass, const char* const* perms, size_t nperms,
                      kv_answer* answer, kv_each_boolean_fix fix, void* ctx);
void kv_answer_clear(kv_answer* answer);

/* kv_policy_explain for an access whose permissions may include ioctl, with
 * the ioctl commands the denials name: each is judged by the policy's
 * extended-permission rules too (unconditional, and conditional as their
 * booleans stand), and so are the booleans that would allow the access. When
 * every permission passes but some command does not, the verdict is
 * KV_XPERM, and `fix` gets the booleans that would let every command pass. */
int kv_policy_explain_ioctl(kv_policy* policy, const char* scontext, const char* tcontext,
                            const char* tclass, const char* const* perms, size_t nperms,
                            const unsigned* commands, size_t ncommands, kv_answer* answer,
                            kv_each_boolean_fix fix, void* ctx);

/* Changes the image held in memory as a loaded policy changes at run time:
 * a boolean's value, a type's permissive mark. -1 when the name is unknown. */
int kv_policy_set_boolean(kv_policy* policy, const char* name, int value);
int kv_policy_set_permissive(kv_policy* policy, const char* type, int permissive);

/* The policy's libsepol database, with libsepol's decision code pointed at
 * it, for the queries kept in files of their own (sepol_queries_*.c). */
struct policydb;
struct policydb* kv_policy_db(kv_policy* policy);

#ifdef __cplusplus
}
#endif

#endif /* KAVREL_POLICY_SEPOL_POLICY_H */
