// Tests of the ELF lookups: headers, sections, and what makes them fatal.
#include "launcher/elfutil_test_support.h"

namespace {

using namespace elf_test;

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
