// Helpers of the ELF lookup and patch tests: typed reads and writes in a
// byte copy of a fixture program, and a fixture that saves, maps and patches
// that copy.
#pragma once

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/elfutil.h"
#include "launcher/mmap.h"
#include "launcher/test_support.h"

namespace elf_test {

using zarlo_test::fatal;
using zarlo_test::TempDir;

using Bytes = std::vector<std::uint8_t>;

template <typename T>
inline T get(const Bytes& b, std::uint64_t off) {
  T v;
  std::memcpy(&v, b.data() + off, sizeof(v));
  return v;
}

template <typename T>
inline void put(Bytes& b, std::uint64_t off, const T& v) {
  std::memcpy(b.data() + off, &v, sizeof(v));
}

// An independent reading of the fixture's section headers.
inline Elf64_Shdr section(const Bytes& b, const std::string& name) {
  auto eh = get<Elf64_Ehdr>(b, 0);
  auto strtab = get<Elf64_Shdr>(b, eh.e_shoff + eh.e_shstrndx * sizeof(Elf64_Shdr));
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    auto sh = get<Elf64_Shdr>(b, eh.e_shoff + i * sizeof(Elf64_Shdr));
    if (name == reinterpret_cast<const char*>(b.data() + strtab.sh_offset + sh.sh_name)) return sh;
  }
  ADD_FAILURE() << "no section " << name;
  return {};
}

inline std::uint64_t rpath_value(const Bytes& b) {
  auto dyn = section(b, ".dynamic");
  for (std::uint64_t off = dyn.sh_offset; off < dyn.sh_offset + dyn.sh_size; off += 16) {
    auto d = get<Elf64_Dyn>(b, off);
    if (d.d_tag == DT_RPATH) return d.d_un.d_val;
  }
  ADD_FAILURE() << "no DT_RPATH";
  return 0;
}

// Replaces the dynamic table with `entries`, padded with DT_NULL.
inline void set_dynamic(Bytes& b, const std::vector<Elf64_Dyn>& entries) {
  auto dyn = section(b, ".dynamic");
  ASSERT_LE(entries.size() * 16, dyn.sh_size);
  std::memset(b.data() + dyn.sh_offset, 0, dyn.sh_size);
  for (std::size_t i = 0; i < entries.size(); ++i) put(b, dyn.sh_offset + i * 16, entries[i]);
}

inline Elf64_Dyn entry(std::int64_t tag, std::uint64_t value) {
  Elf64_Dyn d{};
  d.d_tag = tag;
  d.d_un.d_val = value;
  return d;
}

inline std::string cstr_at(const Bytes& b, std::uint64_t off) {
  return reinterpret_cast<const char*>(b.data() + off);
}

// A writable copy of a fixture program, with helpers to edit and patch it.
class ElfFile : public testing::Test {
 protected:
  void load(const char* fixture) {
    bytes = zarlo_test::read_file(fixture);
    ASSERT_GT(bytes.size(), 1000u);
  }
  std::string save() {
    std::string path = dir / "prog";
    zarlo_test::write_file(path, bytes);
    return path;
  }
  // Patches a saved copy and returns the result.
  Bytes patched(const std::string& interp, const std::string& rpath) {
    std::string path = save();
    mapped_file* file = mmap_file(path.c_str(), false);
    if (!interp.empty()) elf_patch_interp(file, interp.c_str());
    if (!rpath.empty()) elf_patch_rpath(file, rpath.c_str());
    unmap_file(file);
    return zarlo_test::read_file(path);
  }
  Elf64_Phdr interp_header() {
    auto eh = get<Elf64_Ehdr>(bytes, 0);
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
      auto ph = get<Elf64_Phdr>(bytes, eh.e_phoff + i * sizeof(Elf64_Phdr));
      if (ph.p_type == PT_INTERP) return ph;
    }
    ADD_FAILURE() << "no PT_INTERP";
    return {};
  }

  TempDir dir;
  Bytes bytes;
};

}  // namespace elf_test
