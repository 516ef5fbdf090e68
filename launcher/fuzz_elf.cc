// libFuzzer target for the ELF lookups and patches: the input is taken as a
// whole launcher or program file. A fatal message is an expected outcome, not a
// crash: the error reporter's exit hook jumps back here instead of exiting.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/elfutil.h"
#include "launcher/error.h"
#include "launcher/mmap.h"

namespace {

std::jmp_buf g_fatal;

[[noreturn]] void on_fatal(int) { std::longjmp(g_fatal, 1); }

// Runs one step; a fatal message ends only that step. The steps hold no
// resources across the jump, so nothing leaks.
template <typename Step>
void guarded(Step step) {
  if (setjmp(g_fatal) == 0) step();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  error_set_exit_hook(on_fatal);
  // An exact-size heap copy, so that the address sanitizer sees any read or
  // write past the file's end; the patches write into it as into a mapping.
  auto* copy = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(copy, data, size);
  mapped_file file{-1, size, size == 0 ? nullptr : copy};

  guarded([&] {
    if (!elf_is_valid(&file)) return;
    Elf64_Phdr phdr;
    elf_get_proghdr_by_type(&file, PT_INTERP, &phdr);
    elf_get_proghdr_by_type(&file, PT_LOAD, nullptr);
  });
  guarded([&] {
    Elf64_Shdr shdr;
    elf_get_section_by_name(&file, ".zarlo.archive", &shdr);
    elf_get_section(&file, nullptr, SHT_DYNAMIC, &shdr);
    elf_get_section(&file, ".dynstr", SHT_STRTAB, &shdr);
  });
  guarded([&] { elf_patch_interp(&file, "/tmp/zarlo-AbC123/.zarlo.interp"); });
  guarded([&] { elf_patch_rpath(&file, "/tmp/zarlo-AbC123"); });

  std::free(copy);
  return 0;
}
