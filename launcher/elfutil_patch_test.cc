// Tests of the interpreter and library-path patches and their placeholders.
#include "launcher/elfutil_test_support.h"

namespace {

using namespace elf_test;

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

}  // namespace
