// Name-service shim loaded first by the carried program. Its constructor pins
// every name-service database of the bundle's libc to the services the bundle
// carries (files, and dns for host names), so that whatever the host's
// nsswitch.conf names (ldap, sss, systemd, ...) is never looked for.
#include <errno.h>
#include <nss.h>
#include <stdio.h>
#include <string.h>

namespace {

struct dbspec {
  const char* database;
  const char* service;
};

// Applied in this order; a database the library refuses is reported and skipped.
const dbspec m_dbspecs[14] = {
    {"aliases", "files"},   {"ethers", "files"},     {"group", "files"},     {"gshadow", "files"},
    {"hosts", "files dns"}, {"initgroups", "files"}, {"netgroup", "files"},  {"networks", "files"},
    {"passwd", "files"},    {"protocols", "files"},  {"publickey", "files"}, {"rpc", "files"},
    {"services", "files"},  {"shadow", "files"},
};

}  // namespace

extern "C" __attribute__((constructor, visibility("default"))) void init_nssfix(void) {
  for (const dbspec& row : m_dbspecs) {
    if (__nss_configure_lookup(row.database, row.service) != 0) {
      fprintf(stderr, "__nss_configure_lookup(\"%s\", \"%s\") failed: %s\n", row.database,
              row.service, strerror(errno));
    }
  }
}
