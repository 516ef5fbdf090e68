// Patching the unpacked program in place: its interpreter becomes the bundle's
// `.zarlo.interp` and its library search path the bundle directory, both new
// at every start. Only the unpacked copy is patched, never the bundle.
#include "launcher/program.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/bundle_dir.h"
#include "launcher/elfutil.h"
#include "launcher/error.h"
#include "launcher/mmap.h"

namespace {

/// Writes the bundle directory into the unpacked program's interpreter and
/// library search path placeholders. A bundle directory that fits neither is
/// the temporary directory's fault, and the message says so.
void patch_program(const char* program_path, const char* interp_path, const char* bundle_dir) {
  mapped_file* program = mmap_file(program_path, false);
  if (!elf_is_valid(program)) {
    error(2, 0, "Invalid ELF header");
  }
  const size_t interp_room = elf_interp_capacity(program);
  const size_t suffix = strlen(interp_path) - strlen(bundle_dir);
  size_t fits = interp_room > suffix ? interp_room - suffix : 0;
  const size_t rpath_room = elf_rpath_capacity(program);
  if (rpath_room < fits) fits = rpath_room;
  if (strlen(bundle_dir) > fits) {
    error(2, 0, "Temporary directory path too long: %zu characters, at most %zu fit",
          strlen(bundle_dir_base()), fits > kTemplateLength ? fits - kTemplateLength : 0);
  }
  elf_patch_interp(program, interp_path);
  elf_patch_rpath(program, bundle_dir);
  unmap_file(program);
}

}  // namespace

char* prepare_program(const char* bundle_dir) {
  char* prog_link = path_join(bundle_dir, ".zarlo.prog");
  char* program_path = realpath(prog_link, nullptr);
  if (program_path == nullptr) {
    error(2, errno, "Failed to get realpath for %s", prog_link);
  }
  free(prog_link);

  char* interp_path = path_join(bundle_dir, ".zarlo.interp");
  patch_program(program_path, interp_path, bundle_dir);
  free(interp_path);
  return program_path;
}
