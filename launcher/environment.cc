// The ZARLO_* variables: the two the launcher reads, and the two it sets for
// its child before the start.
#include "launcher/environment.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "launcher/error.h"

namespace {

/// setenv with overwrite; fatal on failure.
void zarlo_setenv(const char* name, const char* value) {
  if (setenv(name, value, 1) != 0) {
    error(2, errno, "Error setting %s=%s", name, value);
  }
}

/// The launcher's own file for ZARLO_PROG_PATH. Of a file that was deleted
/// after it started, the kernel's name for it ("... (deleted)"): there is no
/// path left to resolve, and the mapping of /proc/self/exe still reads it.
char* own_path() {
  char* self = realpath("/proc/self/exe", nullptr);
  if (self != nullptr) return self;
  char link[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
  if (n < 0) error(2, errno, "Failed to read /proc/self/exe");
  link[n] = '\0';
  self = strdup(link);
  if (self == nullptr) error(2, errno, "Failed to read /proc/self/exe");
  return self;
}

}  // namespace

bool identify_requested() { return getenv("ZARLO_BOOTLOADER_IDENTIFY") != nullptr; }

bool keep_temps_requested() { return getenv("ZARLO_KEEP_TEMPS") != nullptr; }

void export_run_environment(const char* bundle_dir) {
  zarlo_setenv("ZARLO_BUNDLE_DIR", bundle_dir);
  char* self = own_path();
  zarlo_setenv("ZARLO_PROG_PATH", self);
  free(self);
}
