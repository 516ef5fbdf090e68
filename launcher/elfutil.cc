// ELF64 lookups over a mapping and the in-place patches of the carried program.
//
// The mapping holds an untrusted layout as far as this code is concerned: every
// offset and count taken from a header is checked against the mapping before
// any byte behind it is read, and structures are copied out with memcpy since
// nothing guarantees their alignment inside the file.
#include "launcher/elfutil.h"

#include <sys/types.h>

#include <cstring>

#include "launcher/error.h"

namespace {

const unsigned char* bytes(const mapped_file* file) {
  return static_cast<const unsigned char*>(file->map);
}

// True when [offset, offset + length) lies inside the mapping (no overflow).
bool in_file(const mapped_file* file, std::uint64_t offset, std::uint64_t length) {
  return offset <= file->size && length <= file->size - offset;
}

// True when `count` entries of `entsize` bytes at `offset` lie inside the mapping.
bool table_in_file(const mapped_file* file, std::uint64_t offset, std::uint64_t count,
                   std::uint64_t entsize) {
  if (!in_file(file, offset, 0)) return false;
  return count <= (file->size - offset) / entsize;
}

// A header table (program or section headers) must have entries of the size
// this code reads and lie whole inside the file; `what` names the entry size
// in the message, `outside` is the message for a table past the end.
void check_header_table(const mapped_file* file, std::uint16_t entsize, std::size_t expected,
                        std::uint64_t offset, std::uint64_t count, const char* what,
                        const char* outside) {
  if (entsize != expected) {
    error(2, 0, "ELF file disagrees with %s: %d != %zd", what, static_cast<int>(entsize),
          static_cast<ssize_t>(expected));
  }
  if (!table_in_file(file, offset, count, expected)) error(2, 0, "%s", outside);
}

Elf64_Ehdr read_ehdr(const mapped_file* file) {
  Elf64_Ehdr ehdr;
  if (file->map == nullptr || file->size < sizeof(ehdr)) {
    error(2, 0, "ELF file too small for its header: %zu bytes", file->size);
  }
  std::memcpy(&ehdr, bytes(file), sizeof(ehdr));
  return ehdr;
}

Elf64_Shdr read_shdr(const mapped_file* file, const Elf64_Ehdr& ehdr, std::uint64_t index) {
  Elf64_Shdr shdr;
  std::memcpy(&shdr, bytes(file) + ehdr.e_shoff + index * sizeof(Elf64_Shdr), sizeof(shdr));
  return shdr;
}

// The section-name string table, range-checked; only needed for name lookups.
Elf64_Shdr read_shstrtab(const mapped_file* file, const Elf64_Ehdr& ehdr) {
  std::uint64_t index = ehdr.e_shstrndx;
  if (index == SHN_XINDEX && ehdr.e_shnum > 0) index = read_shdr(file, ehdr, 0).sh_link;
  if (index >= ehdr.e_shnum) {
    error(2, 0, "Section name string table index %lu outside of %u sections",
          static_cast<unsigned long>(index), static_cast<unsigned>(ehdr.e_shnum));
  }
  Elf64_Shdr strtab = read_shdr(file, ehdr, index);
  if (!in_file(file, strtab.sh_offset, strtab.sh_size)) {
    error(2, 0, "Section name string table outside of file");
  }
  return strtab;
}

// Compares the section's name with `name` without leaving the string table: a
// name that runs into the table's end without its NUL matches nothing.
bool name_equals(const mapped_file* file, const Elf64_Shdr& strtab, std::uint32_t sh_name,
                 const char* name) {
  if (sh_name >= strtab.sh_size) error(2, 0, "Section name outside of section name strtab");
  std::size_t length = std::strlen(name);
  if (length >= strtab.sh_size - sh_name) return false;
  return std::memcmp(bytes(file) + strtab.sh_offset + sh_name, name, length + 1) == 0;
}

}  // namespace

bool elf_is_valid(const mapped_file* file) {
  static constexpr unsigned char magic[4] = {0x7F, 'E', 'L', 'F'};
  return file->map != nullptr && file->size >= sizeof(magic) &&
         std::memcmp(file->map, magic, sizeof(magic)) == 0;
}

bool elf_get_proghdr_by_type(const mapped_file* file, std::uint32_t type, Elf64_Phdr* out) {
  Elf64_Ehdr ehdr = read_ehdr(file);
  check_header_table(file, ehdr.e_phentsize, sizeof(Elf64_Phdr), ehdr.e_phoff, ehdr.e_phnum,
                     "program header size", "Program headers outside of file");
  for (std::uint64_t i = 0; i < ehdr.e_phnum; ++i) {
    Elf64_Phdr phdr;
    std::memcpy(&phdr, bytes(file) + ehdr.e_phoff + i * sizeof(phdr), sizeof(phdr));
    if (phdr.p_type == type) {
      if (out != nullptr) *out = phdr;
      return true;
    }
  }
  return false;
}

bool elf_get_section(const mapped_file* file, const char* name, std::uint32_t type,
                     Elf64_Shdr* out) {
  Elf64_Ehdr ehdr = read_ehdr(file);
  check_header_table(file, ehdr.e_shentsize, sizeof(Elf64_Shdr), ehdr.e_shoff, ehdr.e_shnum,
                     "section size", "Section headers outside of file");
  if (ehdr.e_shnum == 0) return false;
  Elf64_Shdr strtab{};
  if (name != nullptr) strtab = read_shstrtab(file, ehdr);
  for (std::uint64_t i = 0; i < ehdr.e_shnum; ++i) {
    Elf64_Shdr shdr = read_shdr(file, ehdr, i);
    bool match = (type != ELF_NO_TYPE && shdr.sh_type == type) ||
                 (name != nullptr && name_equals(file, strtab, shdr.sh_name, name));
    if (match) {
      if (out != nullptr) *out = shdr;
      return true;
    }
  }
  return false;
}

bool elf_get_section_by_name(const mapped_file* file, const char* name, Elf64_Shdr* out) {
  return elf_get_section(file, name, ELF_NO_TYPE, out);
}

namespace {

// The PT_INTERP placeholder and the number of characters it holds (fatal when
// it is missing or not NUL-terminated).
unsigned char* interp_site(const mapped_file* file, std::size_t* capacity) {
  if (!elf_is_valid(file)) error(2, 0, "Invalid ELF header");
  Elf64_Phdr phdr;
  if (!elf_get_proghdr_by_type(file, PT_INTERP, &phdr)) {
    error(2, 0, "Failed to find PT_INTERP header");
  }
  if (!in_file(file, phdr.p_offset, phdr.p_filesz)) error(2, 0, "PT_INTERP outside of file");
  auto* site = static_cast<unsigned char*>(file->map) + phdr.p_offset;
  if (phdr.p_filesz == 0 || site[phdr.p_filesz - 1] != '\0') {
    error(2, 0, "Current INTERP not NUL terminated");
  }
  *capacity = static_cast<std::size_t>(phdr.p_filesz - 1);
  return site;
}

// The string of the last DT_RPATH entry before DT_NULL and its length (fatal
// when there is none or it lies outside .dynstr).
unsigned char* rpath_site(const mapped_file* file, std::size_t* capacity) {
  Elf64_Shdr dynamic;
  if (!elf_get_section_by_name(file, ".dynamic", &dynamic)) {
    error(2, 0, "Failed to find .dynamic section");
  }
  Elf64_Shdr dynstr;
  if (!elf_get_section_by_name(file, ".dynstr", &dynstr)) {
    error(2, 0, "Failed to find .dynstr section");
  }
  std::uint64_t count = dynamic.sh_size / sizeof(Elf64_Dyn);
  if (!table_in_file(file, dynamic.sh_offset, count, sizeof(Elf64_Dyn))) {
    error(2, 0, ".dynamic section outside of file");
  }
  if (!in_file(file, dynstr.sh_offset, dynstr.sh_size)) {
    error(2, 0, ".dynstr section outside of file");
  }

  bool found = false;
  std::uint64_t value = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    Elf64_Dyn dyn;
    std::memcpy(&dyn, bytes(file) + dynamic.sh_offset + i * sizeof(dyn), sizeof(dyn));
    if (dyn.d_tag == DT_NULL) break;
    if (dyn.d_tag == DT_RPATH) {
      found = true;
      value = dyn.d_un.d_val;
    }
  }
  if (!found) error(2, 0, "Couldn't find DT_RPATH tag");
  if (value >= dynstr.sh_size) error(2, 0, "RPATH outside of dynamic strtab!");

  auto* site = static_cast<unsigned char*>(file->map) + dynstr.sh_offset + value;
  const void* nul = std::memchr(site, '\0', dynstr.sh_size - value);
  if (nul == nullptr) error(2, 0, "Current RPATH not NUL terminated");
  *capacity = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - site);
  return site;
}

}  // namespace

std::size_t elf_interp_capacity(const mapped_file* file) {
  std::size_t capacity = 0;
  interp_site(file, &capacity);
  return capacity;
}

std::size_t elf_rpath_capacity(const mapped_file* file) {
  std::size_t capacity = 0;
  rpath_site(file, &capacity);
  return capacity;
}

namespace {

// Writes `value` with its terminating NUL over a placeholder of `capacity`
// bytes (its own NUL not counted).
void patch_site(unsigned char* site, std::size_t capacity, const char* value,
                const char* too_small) {
  std::size_t length = std::strlen(value);
  if (length > capacity) error(2, 0, "%s", too_small);
  std::memcpy(site, value, length + 1);
}

}  // namespace

void elf_patch_interp(mapped_file* file, const char* interp) {
  std::size_t capacity = 0;
  unsigned char* site = interp_site(file, &capacity);
  patch_site(site, capacity, interp, "Current INTERP too small");
}

void elf_patch_rpath(mapped_file* file, const char* rpath) {
  std::size_t capacity = 0;
  unsigned char* site = rpath_site(file, &capacity);
  patch_site(site, capacity, rpath, "Current RPATH too small");
}
