#include "launcher/elfutil.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/mmap.h"
#include "launcher/test_support.h"

using zarlo_test::fatal;
using zarlo_test::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
T get(const Bytes& b, std::uint64_t off) {
  T v;
  std::memcpy(&v, b.data() + off, sizeof(v));
  return v;
}

template <typename T>
void put(Bytes& b, std::uint64_t off, const T& v) {
  std::memcpy(b.data() + off, &v, sizeof(v));
}

// An independent reading of the fixture's section headers.
Elf64_Shdr section(const Bytes& b, const std::string& name) {
  auto eh = get<Elf64_Ehdr>(b, 0);
  auto strtab = get<Elf64_Shdr>(b, eh.e_shoff + eh.e_shstrndx * sizeof(Elf64_Shdr));
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    auto sh = get<Elf64_Shdr>(b, eh.e_shoff + i * sizeof(Elf64_Shdr));
    if (name == reinterpret_cast<const char*>(b.data() + strtab.sh_offset + sh.sh_name)) return sh;
  }
  ADD_FAILURE() << "no section " << name;
  return {};
}

std::uint64_t rpath_value(const Bytes& b) {
  auto dyn = section(b, ".dynamic");
  for (std::uint64_t off = dyn.sh_offset; off < dyn.sh_offset + dyn.sh_size; off += 16) {
    auto d = get<Elf64_Dyn>(b, off);
    if (d.d_tag == DT_RPATH) return d.d_un.d_val;
  }
  ADD_FAILURE() << "no DT_RPATH";
  return 0;
}

// Replaces the dynamic table with `entries`, padded with DT_NULL.
void set_dynamic(Bytes& b, const std::vector<Elf64_Dyn>& entries) {
  auto dyn = section(b, ".dynamic");
  ASSERT_LE(entries.size() * 16, dyn.sh_size);
  std::memset(b.data() + dyn.sh_offset, 0, dyn.sh_size);
  for (std::size_t i = 0; i < entries.size(); ++i) put(b, dyn.sh_offset + i * 16, entries[i]);
}

Elf64_Dyn entry(std::int64_t tag, std::uint64_t value) {
  Elf64_Dyn d{};
  d.d_tag = tag;
  d.d_un.d_val = value;
  return d;
}

std::string cstr_at(const Bytes& b, std::uint64_t off) {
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

TEST_F(ElfFile, LookupsFindHeadersAndSections) {
  load(ZARLO_FIXTURE_PROG);
  std::string path = save();
  mapped_file* file = mmap_file(path.c_str(), true);
  EXPECT_TRUE(elf_is_valid(file));
  Elf64_Phdr ph;
  ASSERT_TRUE(elf_get_proghdr_by_type(file, PT_INTERP, &ph));
  EXPECT_EQ(ph.p_filesz, 257u);
  EXPECT_EQ(cstr_at(bytes, ph.p_offset), std::string(256, 'i'));
  EXPECT_FALSE(elf_get_proghdr_by_type(file, PT_LOPROC + 77, nullptr));

  Elf64_Shdr sh;
  ASSERT_TRUE(elf_get_section_by_name(file, ".dynstr", &sh));
  EXPECT_EQ(sh.sh_offset, section(bytes, ".dynstr").sh_offset);
  EXPECT_FALSE(elf_get_section_by_name(file, ".dynst", nullptr));
  EXPECT_FALSE(elf_get_section_by_name(file, ".zarlo.archive", nullptr));
  ASSERT_TRUE(elf_get_section(file, nullptr, SHT_DYNAMIC, &sh));
  EXPECT_EQ(sh.sh_offset, section(bytes, ".dynamic").sh_offset);
  unmap_file(file);
}

TEST_F(ElfFile, MagicIsTheOnlyValidityTest) {
  TempDir d;
  for (auto [content, valid] : std::vector<std::pair<std::string, bool>>{{"\x7f"
                                                                          "ELF",
                                                                          true},
                                                                         {"\x7f"
                                                                          "ELFjunk",
                                                                          true},
                                                                         {"\x7f"
                                                                          "ELG",
                                                                          false},
                                                                         {"\x7f"
                                                                          "EL",
                                                                          false}}) {
    zarlo_test::write_file(d / "f", content);
    mapped_file* file = mmap_file((d / "f").c_str(), true);
    EXPECT_EQ(elf_is_valid(file), valid) << content;
    unmap_file(file);
  }
}

TEST_F(ElfFile, InterpPlaceholderTakes256CharactersNot257) {
  load(ZARLO_FIXTURE_PROG);
  auto ph = interp_header();
  std::string path256(256, 'p');
  Bytes out = patched(path256, "");
  EXPECT_EQ(cstr_at(out, ph.p_offset), path256);

  std::string path257(257, 'p');
  EXPECT_EXIT(patched(path257, ""), testing::ExitedWithCode(2), fatal("Current INTERP too small"));
}

TEST_F(ElfFile, InterpPatchKeepsBytesAfterTheNewNul) {
  load(ZARLO_FIXTURE_PROG);
  auto ph = interp_header();
  Bytes out = patched("/tmp/zarlo-abcdef/.zarlo.interp", "");
  EXPECT_EQ(cstr_at(out, ph.p_offset), "/tmp/zarlo-abcdef/.zarlo.interp");
  EXPECT_EQ(cstr_at(out, ph.p_offset + 32), std::string(256 - 32, 'i'));
  // Nothing else in the file moved.
  std::memcpy(out.data() + ph.p_offset, bytes.data() + ph.p_offset, 32);
  EXPECT_EQ(out, bytes);
}

TEST_F(ElfFile, InterpFailures) {
  load(ZARLO_FIXTURE_PROG);
  auto ph = interp_header();
  auto eh = get<Elf64_Ehdr>(bytes, 0);
  std::uint64_t phdr_at = eh.e_phoff;
  while (get<Elf64_Phdr>(bytes, phdr_at).p_type != PT_INTERP) phdr_at += sizeof(Elf64_Phdr);
  Bytes original = bytes;

  bytes[ph.p_offset + ph.p_filesz - 1] = 'i';
  EXPECT_EXIT(patched("/x", ""), testing::ExitedWithCode(2),
              fatal("Current INTERP not NUL terminated"));

  bytes = original;
  auto empty = ph;
  empty.p_filesz = 0;
  put(bytes, phdr_at, empty);
  EXPECT_EXIT(patched("/x", ""), testing::ExitedWithCode(2),
              fatal("Current INTERP not NUL terminated"));

  bytes = original;
  auto other = ph;
  other.p_type = PT_NOTE;
  put(bytes, phdr_at, other);
  EXPECT_EXIT(patched("/x", ""), testing::ExitedWithCode(2),
              fatal("Failed to find PT_INTERP header"));

  bytes = original;
  bytes[3] = 'G';
  EXPECT_EXIT(patched("/x", ""), testing::ExitedWithCode(2), fatal("Invalid ELF header"));
}

TEST_F(ElfFile, HeaderEntrySizesMustBeStandard) {
  load(ZARLO_FIXTURE_PROG);
  Bytes original = bytes;
  auto eh = get<Elf64_Ehdr>(bytes, 0);
  eh.e_phentsize = 32;
  put(bytes, 0, eh);
  EXPECT_EXIT(patched("/x", ""), testing::ExitedWithCode(2),
              fatal("ELF file disagrees with program header size: 32 != 56"));

  bytes = original;
  eh = get<Elf64_Ehdr>(bytes, 0);
  eh.e_shentsize = 40;
  put(bytes, 0, eh);
  EXPECT_EXIT(patched("", "/x"), testing::ExitedWithCode(2),
              fatal("ELF file disagrees with section size: 40 != 64"));
}

TEST_F(ElfFile, RpathPlaceholderTakes256Characters) {
  load(ZARLO_FIXTURE_PROG);
  std::uint64_t at = section(bytes, ".dynstr").sh_offset + rpath_value(bytes);
  EXPECT_EQ(cstr_at(bytes, at), std::string(256, 'r'));
  std::string dir256(256, 'd');
  EXPECT_EQ(cstr_at(patched("", dir256), at), dir256);
  EXPECT_EXIT(patched("", std::string(257, 'd')), testing::ExitedWithCode(2),
              fatal("Current RPATH too small"));

  Bytes out = patched("", "/tmp/zarlo-abcdef");
  EXPECT_EQ(cstr_at(out, at), "/tmp/zarlo-abcdef");
  EXPECT_EQ(cstr_at(out, at + 18), std::string(256 - 18, 'r'));
}

TEST_F(ElfFile, PatchesBothSitesOfAShortPlaceholder) {
  load(ZARLO_FIXTURE_SHORT);
  std::uint64_t at = section(bytes, ".dynstr").sh_offset + rpath_value(bytes);
  auto ph = interp_header();
  Bytes out = patched("/a/b/ijk", "/a/b/rst");
  EXPECT_EQ(cstr_at(out, ph.p_offset), "/a/b/ijk");
  EXPECT_EQ(cstr_at(out, at), "/a/b/rst");
  EXPECT_EXIT(patched("/a/b/ijkl", ""), testing::ExitedWithCode(2),
              fatal("Current INTERP too small"));
  EXPECT_EXIT(patched("", "/a/b/rstu"), testing::ExitedWithCode(2),
              fatal("Current RPATH too small"));
}

TEST_F(ElfFile, CapacitiesOfBothPlaceholders) {
  struct Case {
    const char* fixture;
    std::size_t interp;
    std::size_t rpath;
  };
  for (const Case& c : {Case{ZARLO_FIXTURE_PROG, 256, 256}, Case{ZARLO_FIXTURE_SHORT, 8, 8}}) {
    load(c.fixture);
    mapped_file* file = mmap_file(save().c_str(), true);
    EXPECT_EQ(elf_interp_capacity(file), c.interp) << c.fixture;
    EXPECT_EQ(elf_rpath_capacity(file), c.rpath) << c.fixture;
    unmap_file(file);
  }
  load(ZARLO_FIXTURE_RUNPATH);
  mapped_file* file = mmap_file(save().c_str(), true);
  EXPECT_EXIT(elf_rpath_capacity(file), testing::ExitedWithCode(2),
              fatal("Couldn't find DT_RPATH tag"));
  unmap_file(file);
}

TEST_F(ElfFile, LastRpathBeforeNullIsPatched) {
  load(ZARLO_FIXTURE_PROG);
  std::uint64_t value = rpath_value(bytes);
  std::uint64_t at = section(bytes, ".dynstr").sh_offset + value;
  Bytes original = bytes;

  // Two entries before DT_NULL: the second, at the placeholder's middle, counts.
  set_dynamic(bytes, {entry(DT_NEEDED, 1), entry(DT_RPATH, value), entry(DT_RPATH, value + 128),
                      entry(DT_NULL, 0)});
  Bytes out = patched("", "/second");
  EXPECT_EQ(cstr_at(out, at), std::string(128, 'r') + "/second");

  // An entry after DT_NULL is not seen.
  bytes = original;
  set_dynamic(bytes, {entry(DT_RPATH, value), entry(DT_NULL, 0), entry(DT_RPATH, value + 128)});
  out = patched("", "/first");
  EXPECT_EQ(cstr_at(out, at), "/first");
  EXPECT_EQ(cstr_at(out, at + 128), std::string(128, 'r'));
}

TEST_F(ElfFile, RpathFailures) {
  load(ZARLO_FIXTURE_RUNPATH);
  EXPECT_EXIT(patched("", "/x"), testing::ExitedWithCode(2), fatal("Couldn't find DT_RPATH tag"));

  load(ZARLO_FIXTURE_PROG);
  Bytes original = bytes;
  auto dynstr = section(bytes, ".dynstr");
  set_dynamic(bytes, {entry(DT_RPATH, dynstr.sh_size), entry(DT_NULL, 0)});
  EXPECT_EXIT(patched("", "/x"), testing::ExitedWithCode(2),
              fatal("RPATH outside of dynamic strtab!"));

  // A last string of .dynstr that runs to the section's end without its NUL.
  bytes = original;
  bytes[dynstr.sh_offset + dynstr.sh_size - 1] = 'z';
  set_dynamic(bytes, {entry(DT_RPATH, dynstr.sh_size - 1), entry(DT_NULL, 0)});
  EXPECT_EXIT(patched("", "/x"), testing::ExitedWithCode(2),
              fatal("Current RPATH not NUL terminated"));

  bytes = original;
  set_dynamic(bytes, {entry(DT_NULL, 0), entry(DT_RPATH, rpath_value(original))});
  EXPECT_EXIT(patched("", "/x"), testing::ExitedWithCode(2), fatal("Couldn't find DT_RPATH tag"));
}

// Renames a section in the section-name string table (same length).
void rename_section(Bytes& b, const std::string& from, const std::string& to) {
  auto eh = get<Elf64_Ehdr>(b, 0);
  auto strtab = get<Elf64_Shdr>(b, eh.e_shoff + eh.e_shstrndx * sizeof(Elf64_Shdr));
  auto sh_name = [&] {
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
      auto sh = get<Elf64_Shdr>(b, eh.e_shoff + i * sizeof(Elf64_Shdr));
      if (from == cstr_at(b, strtab.sh_offset + sh.sh_name)) return sh.sh_name;
    }
    return 0u;
  }();
  ASSERT_NE(sh_name, 0u);
  std::memcpy(b.data() + strtab.sh_offset + sh_name, to.c_str(), to.size());
}

TEST_F(ElfFile, MissingDynamicSections) {
  load(ZARLO_FIXTURE_PROG);
  Bytes original = bytes;
  rename_section(bytes, ".dynamic", ".dynamix");
  EXPECT_EXIT(patched("", "/x"), testing::ExitedWithCode(2),
              fatal("Failed to find .dynamic section"));
  bytes = original;
  rename_section(bytes, ".dynstr", ".dynstx");
  EXPECT_EXIT(patched("", "/x"), testing::ExitedWithCode(2),
              fatal("Failed to find .dynstr section"));
}

TEST_F(ElfFile, OffsetsOutsideTheFileAreFatal) {
  load(ZARLO_FIXTURE_PROG);
  const Bytes original = bytes;
  auto eh = get<Elf64_Ehdr>(original, 0);
  auto ph = interp_header();
  std::uint64_t interp_at = eh.e_phoff;
  while (get<Elf64_Phdr>(original, interp_at).p_type != PT_INTERP) interp_at += sizeof(Elf64_Phdr);

  struct Case {
    const char* what;
    void (*edit)(Bytes&, const Elf64_Ehdr&, std::uint64_t, Elf64_Phdr);
    bool interp;
    std::string message;
  };
  const std::string index_message = "Section name string table index " +
                                    std::to_string(eh.e_shnum) + " outside of " +
                                    std::to_string(eh.e_shnum) + " sections";
  const Case cases[] = {
      {"program headers past the end",
       [](Bytes& b, const Elf64_Ehdr& e, std::uint64_t, Elf64_Phdr) {
         auto x = e;
         x.e_phoff = b.size() - 8;
         put(b, 0, x);
       },
       true, "Program headers outside of file"},
      {"program header count overflows",
       [](Bytes& b, const Elf64_Ehdr& e, std::uint64_t, Elf64_Phdr) {
         auto x = e;
         x.e_phoff = ~0ull - 10;
         put(b, 0, x);
       },
       true, "Program headers outside of file"},
      {"interpreter past the end",
       [](Bytes& b, const Elf64_Ehdr&, std::uint64_t at, Elf64_Phdr p) {
         p.p_offset = b.size() - 100;
         put(b, at, p);
       },
       true, "PT_INTERP outside of file"},
      {"interpreter size wraps",
       [](Bytes& b, const Elf64_Ehdr&, std::uint64_t at, Elf64_Phdr p) {
         p.p_filesz = ~0ull;
         put(b, at, p);
       },
       true, "PT_INTERP outside of file"},
      {"section headers past the end",
       [](Bytes& b, const Elf64_Ehdr& e, std::uint64_t, Elf64_Phdr) {
         auto x = e;
         x.e_shnum = static_cast<Elf64_Half>(x.e_shnum + 1);
         put(b, 0, x);
       },
       false, "Section headers outside of file"},
      {"name table index out of range",
       [](Bytes& b, const Elf64_Ehdr& e, std::uint64_t, Elf64_Phdr) {
         auto x = e;
         x.e_shstrndx = x.e_shnum;
         put(b, 0, x);
       },
       false, index_message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes = original;
    c.edit(bytes, eh, interp_at, ph);
    if (c.interp) {
      EXPECT_EXIT(patched("/x", ""), testing::ExitedWithCode(2), fatal(c.message));
    } else {
      EXPECT_EXIT(patched("", "/x"), testing::ExitedWithCode(2), fatal(c.message));
    }
  }

  // A file cut inside its ELF header.
  bytes.assign(original.begin(), original.begin() + 40);
  EXPECT_EXIT(patched("/x", ""), testing::ExitedWithCode(2),
              fatal("ELF file too small for its header: 40 bytes"));
}

}  // namespace
