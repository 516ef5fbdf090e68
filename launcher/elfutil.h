// Lookups in an ELF64 little-endian file held in a mapping, and the two patch
// sites of the carried program: the PT_INTERP string and the DT_RPATH string.
// Every offset and count is checked against the mapping's size; a lookup that
// would leave the mapping is fatal with a clear message. Structures are copied
// out of the mapping (which need not be aligned), never referenced in place.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>

#include "launcher/mmap.h"

/// sh_type value that no section uses: "match by name only".
inline constexpr std::uint32_t ELF_NO_TYPE = 0x90000000u;

/// True when the mapping starts with 7F 45 4C 46.
bool elf_is_valid(const mapped_file* file);

/// Copies the first program header of the type into `out` (when not null) and
/// returns true, or returns false when there is none. Fatal when e_phentsize is
/// not 56.
bool elf_get_proghdr_by_type(const mapped_file* file, std::uint32_t type, Elf64_Phdr* out);

/// Copies the first section header whose name equals `name` (when not null) or
/// whose sh_type equals `type` (when not ELF_NO_TYPE) into `out` (when not null)
/// and returns true, or returns false when there is none. Fatal when e_shentsize
/// is not 64.
bool elf_get_section(const mapped_file* file, const char* name, std::uint32_t type,
                     Elf64_Shdr* out);

/// elf_get_section with the name and ELF_NO_TYPE.
bool elf_get_section_by_name(const mapped_file* file, const char* name, Elf64_Shdr* out);

/// The number of characters the PT_INTERP placeholder holds, its NUL aside, and
/// the length of the DT_RPATH placeholder string (fatal when either is missing).
std::size_t elf_interp_capacity(const mapped_file* file);
std::size_t elf_rpath_capacity(const mapped_file* file);

/// Writes `interp` and its NUL over the PT_INTERP placeholder (fatal on failure).
void elf_patch_interp(mapped_file* file, const char* interp);

/// Writes `rpath` and its NUL over the string of the last DT_RPATH entry before
/// DT_NULL (fatal on failure).
void elf_patch_rpath(mapped_file* file, const char* rpath);
