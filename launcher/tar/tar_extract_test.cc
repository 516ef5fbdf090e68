// Tests of the tar module's extraction, over archives held in memory, into
// temporary directories.
#include "launcher/tar/tar_test_support.h"

namespace {

using namespace tar_test;

// Member b stands behind the end blocks, so whether it exists afterwards shows if reading went on
// past them. Each row must return 0: running out of input right after a member's data, as in the
// last row, also counts as a regular end.
TEST(TarExtract, EndOfArchive) {
  const std::string a = block({.name = "a", .data = "1"});
  const std::string b = block({.name = "b", .data = "2"});
  struct Case {
    const char* what;
    std::string archive;
    int options;
    bool b_exists;
  };
  const Case cases[] = {
      {"two end blocks end it", a + end_blocks(2) + b + end_blocks(2), 0, false},
      {"a single end block is skipped", a + end_blocks(1) + b + end_blocks(2), 0, true},
      {"end blocks ignored", a + end_blocks(2) + b + end_blocks(3), TAR_OPT_IGNORE_EOT, true},
      {"no end blocks", a + b, 0, true},
  };
  for (const Case& c : cases) {
    // A fresh directory for each row keeps a b extracted by an earlier row from satisfying this
    // one.
    TempDir dir;
    Outcome out = extract(c.archive, dir.path(), c.options);
    EXPECT_EQ(out.result, 0) << c.what;
    EXPECT_EQ(contents(dir / "a"), "1") << c.what;
    EXPECT_EQ(type_of(dir / "b") == S_IFREG, c.b_exists) << c.what;
  }
}

// The kind of a member comes from its typeflag, the type bits in its mode and, for a NUL flag, a
// trailing slash. The two pax rows differ only in the mode: 0100644 carries the regular-file bits
// and gives a file, while a mode without type bits leaves flag 'x' with no kind to extract and
// ends in EINVAL.
TEST(TarExtract, MemberKindsFromHeaders) {
  struct Case {
    const char* what;
    std::string archive;
    int err;  // 0: success
    std::string path;
    mode_t type;
    std::string data;
  };
  const Case cases[] = {
      {"NUL flag with slash", block({.name = "d/", .mode = 0755, .typeflag = '\0'}), 0, "d",
       S_IFDIR, ""},
      {"NUL flag", block({.name = "f", .typeflag = '\0', .data = "x"}), 0, "f", S_IFREG, "x"},
      {"contiguous file", block({.name = "f", .typeflag = '7', .data = "y"}), 0, "f", S_IFREG, "y"},
      {"type bits select a directory", block({.name = "d", .mode = 040755}), 0, "d", S_IFDIR, ""},
      {"pax header as file", block({.name = "px", .mode = 0100644, .typeflag = 'x', .data = "k=v"}),
       0, "px", S_IFREG, "k=v"},
      {"pax header without type bits", block({.name = "px", .typeflag = 'x', .data = "k=v"}),
       EINVAL, "px", 0, ""},
      {"fifo", block({.name = "p", .typeflag = '6'}), 0, "p", S_IFIFO, ""},
      {"dangling symlink", block({.name = "l", .typeflag = '2', .linkname = "missing"}), 0, "l",
       S_IFLNK, ""},
      {"empty file", block({.name = "e", .mode = 0600}), 0, "e", S_IFREG, ""},
      {"513 bytes, two blocks",
       block({.name = "big", .data = std::string(513, 'z')}) +
           block({.name = "next", .data = "after"}),
       0, "big", S_IFREG, std::string(513, 'z')},
      {"dots inside names", block({.name = "..a/b..", .data = "d"}), 0, "..a/b..", S_IFREG, "d"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Outcome out = extract(c.archive + end_blocks(), dir.path());
    EXPECT_EQ(out.result, c.err == 0 ? 0 : -1) << c.what;
    EXPECT_EQ(out.err, c.err) << c.what;
    // type_of gives 0 where nothing stands, so the failing row, whose type is 0, also checks that
    // no entry was left behind.
    EXPECT_EQ(type_of(dir / c.path), c.type) << c.what;
    // Only regular files are read back: opening a FIFO that has no writer could block, and the
    // dangling link leads to nothing.
    if (c.type == S_IFREG) {
      EXPECT_EQ(contents(dir / c.path), c.data) << c.what;
    }
  }

  // The table checks neither permissions nor the member that follows "big", so both are checked
  // here.
  TempDir dir;
  ASSERT_EQ(extract(block({.name = "e", .mode = 0600}) + end_blocks(), dir.path()).result, 0);
  EXPECT_EQ(perms_of(dir / "e"), 0600u);
  // 513 bytes take two blocks, 1024 bytes in the archive. The header of "next" is found only if
  // the 511 bytes of padding are consumed too.
  ASSERT_EQ(extract(block({.name = "big", .data = std::string(513, 'z')}) +
                        block({.name = "next", .data = "after"}) + end_blocks(),
                    dir.path())
                .result,
            0);
  EXPECT_EQ(contents(dir / "next"), "after");
}

TEST(TarExtract, SizePastTheEndOfTheArchiveIsRefused) {
  // 4 GiB read as 0 once made the member's data read as headers: a hidden
  // member came out. 64 GiB must fail as quickly, without its memory.
  const std::string hidden = block({.name = "hidden", .data = "surprise"}) + end_blocks();
  // 040000000000 is 4 * 8^10 = 2^32, whose low 32 bits are all zero; 0777777777777 is 8^12 - 1,
  // one byte short of 64 GiB. Both claim far more than the archive holds, so the member must fail
  // before the header of "hidden" is reached.
  for (long size : {040000000000L, 0777777777777L}) {
    TempDir dir;
    Outcome out = extract(block({.name = "big", .size = size}) + hidden, dir.path());
    EXPECT_EQ(out.result, -1) << size;
    EXPECT_EQ(out.err, EINVAL) << size;
    EXPECT_EQ(type_of(dir / "hidden"), 0u) << size;
  }
}

TEST(TarExtract, ShortDataIsEINVALWriteFailuresKeepTheirOwnError) {
  TempDir dir;
  // Keeps the 512-byte header and 600 of the 1000 data bytes, so the input ends 88 bytes into the
  // second data block.
  std::string cut = block({.name = "f", .data = std::string(1000, 'a')}).substr(0, 512 + 600);
  EXPECT_EQ(extract(cut, dir.path()).err, EINVAL);

  // Under a file-size limit the first write comes up short and the next one
  // fails with EFBIG: that is the member's error, not EINVAL.
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    // By default SIGXFSZ would kill the child at the limit; ignored, it lets write fail with EFBIG
    // instead. The limit is set in a child process so that it does not bind the later tests.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    Outcome out = extract(block({.name = "g", .data = std::string(513, 'b')}), dir.path());
    // _exit runs no destructors, so the child's copy of dir does not clean up the directory that
    // the parent still inspects. The verdict travels back as the exit status.
    _exit(out.result == -1 && out.err == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The 100 bytes accepted before the limit stay on disk, which shows that the failure came after
  // a short write and not at the first attempt.
  EXPECT_EQ(lstat_of(dir / "g")->st_size, 100);
}

TEST(TarExtract, LargeMemberIsWrittenWhole) {
  // Larger than the first piece of the data buffer, so it grows while reading.
  std::string data(9 << 20, '\0');
  // The value steps up about every 585 bytes and wraps as a char: index 585 gives 0, 586 gives 1
  // and 4096 gives 7. A long zero-filled gap in the output would therefore differ from the input.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 / 4096);
  TempDir dir;
  ASSERT_EQ(extract(block({.name = "big", .data = data}) + block({.name = "next", .data = "n"}) +
                        end_blocks(),
                    dir.path())
                .result,
            0);
  EXPECT_EQ(contents(dir / "big"), data);
  EXPECT_EQ(contents(dir / "next"), "n");
}

// With umask 027 a file must still end up with exactly 0755, while a newly made directory gets
// 0755 & ~027 = 0750. The archive has no member for "bin", so extraction also has to create that
// parent itself.
TEST(TarExtract, FilesGetExactModesDirectoriesLoseTheUmask) {
  TempDir dir;
  mode_t old = umask(027);
  Outcome out = extract(block({.name = "bin/prog", .mode = 0755, .data = "#!"}) +
                            block({.name = "share", .mode = 0755, .typeflag = '5'}) + end_blocks(),
                        dir.path());
  // The umask belongs to the whole process and is put back before the first assertion that could
  // leave the test.
  umask(old);
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(perms_of(dir / "bin/prog"), 0755u);
  EXPECT_EQ(perms_of(dir / "share"), 0750u);
}

// The steps share one directory and build on each other: "file" becomes a link to "dir" in the
// first extraction, and the last loop relies on that. The directory outside holds what the links
// point to, so a write or chmod that followed a link would show up there.
TEST(TarExtract, ExistingEntries) {
  TempDir dir;
  TempDir outside;
  write_file(dir / "file", "old", 0644);
  mkdir((dir / "dir").c_str(), 0700);
  write_file(outside / "target", "keep", 0600);
  symlink((outside / "target").c_str(), (dir / "to-file").c_str());
  symlink(outside.path().c_str(), (dir / "to-dir").c_str());
  symlink("nowhere", (dir / "dangling").c_str());

  // A symlink replaces a file, an existing directory takes the member's mode
  // exactly, and a regular file replaces a symlink rather than writing through it.
  ASSERT_EQ(extract(block({.name = "file", .typeflag = '2', .linkname = "dir"}) +
                        block({.name = "dir/", .mode = 0751, .typeflag = '5'}) +
                        block({.name = "to-file", .data = "new"}) + end_blocks(),
                    dir.path())
                .result,
            0);
  EXPECT_EQ(link_contents(dir / "file"), "dir");
  EXPECT_EQ(perms_of(dir / "dir"), 0751u);
  EXPECT_EQ(type_of(dir / "to-file"), S_IFREG);
  EXPECT_EQ(contents(outside / "target"), "keep");

  // A directory member never changes the permissions of a link's target.
  Outcome out = extract(block({.name = "to-dir", .mode = 0777, .typeflag = '5'}), dir.path());
  // The member's own path is a link here, which gives EEXIST; a link among the parent directories
  // gives ELOOP instead.
  EXPECT_EQ(out.err, EEXIST);
  EXPECT_EQ(perms_of(outside.path()), 0700u);

  // Whatever else stands there takes the directory member's mode, and the
  // member counts as extracted.
  write_file(dir / "plain", "p", 0644);
  mkfifo((dir / "fifo").c_str(), 0600);
  out = extract(block({.name = "plain", .mode = 0640, .typeflag = '5'}) +
                    block({.name = "fifo", .mode = 0604, .typeflag = '5'}) + end_blocks(),
                dir.path());
  EXPECT_EQ(out.result, 0) << strerror(out.err);
  EXPECT_EQ(type_of(dir / "plain"), S_IFREG);
  EXPECT_EQ(perms_of(dir / "plain"), 0640u);
  EXPECT_EQ(perms_of(dir / "fifo"), 0604u);

  // By now these are a link to a directory, a directory and a link to nothing. All three must
  // count as existing, so the test for an entry has to look at the link itself: following
  // "dangling" would report that nothing is there.
  for (const char* name : {"file", "dir", "dangling"}) {
    out = extract(block({.name = name, .data = "x"}), dir.path(), TAR_OPT_NO_OVERWRITE);
    EXPECT_EQ(out.err, EEXIST) << name;
  }
  EXPECT_EQ(link_contents(dir / "dangling"), "nowhere");
}

// A ".." component is refused wherever it stands, even in "a/..", which would lead back to the
// destination itself. The symlink rows first extract a link "l" to "..", which is allowed, and
// must fail only when a later member or hard-link target goes through it.
TEST(TarExtract, RefusesWaysOutOfTheDestination) {
  struct Case {
    const char* what;
    std::string archive;
    int err;
  };
  const Case cases[] = {
      {"leading ..", block({.name = "../escaped"}), EINVAL},
      {"inner ..", block({.name = "a/../../escaped"}), EINVAL},
      {"bare ..", block({.name = "..", .typeflag = '5'}), EINVAL},
      {"trailing ..", block({.name = "a/..", .typeflag = '5'}), EINVAL},
      {".. in prefix", block({.name = "escaped", .prefix = "x/.."}), EINVAL},
      {".. in long name", long_entry('L', "../escaped") + block({.name = "x"}), EINVAL},
      {"through a symlink",
       block({.name = "l", .typeflag = '2', .linkname = ".."}) +
           block({.name = "l/escaped", .data = "x"}),
       ELOOP},
      {"directory through a symlink",
       block({.name = "l", .typeflag = '2', .linkname = ".."}) +
           block({.name = "l/", .typeflag = '5'}),
       ELOOP},
      {"hard link to ..", block({.name = "h", .typeflag = '1', .linkname = "../victim"}), EINVAL},
      {"hard link through a symlink",
       block({.name = "l", .typeflag = '2', .linkname = ".."}) +
           block({.name = "h", .typeflag = '1', .linkname = "l/victim"}),
       ELOOP},
  };
  for (const Case& c : cases) {
    // The destination lies one level down, so that a member escaping through one ".." would land
    // in outer, where the checks below can see it.
    TempDir outer;
    mkdir((outer / "dest").c_str(), 0700);
    write_file(outer / "victim", "v", 0600);
    Outcome out = extract(c.archive + end_blocks(), outer / "dest");
    EXPECT_EQ(out.result, -1) << c.what;
    EXPECT_EQ(out.err, c.err) << c.what;
    EXPECT_EQ(type_of(outer / "escaped"), 0u) << c.what;
    // A directory member applied to ".." or through "l" would change the mode of outer, and a hard
    // link to the victim would raise its link count to 2.
    EXPECT_EQ(perms_of(outer.path()), 0700u) << c.what;
    EXPECT_EQ(lstat_of(outer / "victim")->st_nlink, 1u) << c.what;
  }
}

TEST(TarExtract, HardLinkTargetLiesInTheDestination) {
  TempDir dir;
  TempDir elsewhere;
  const std::string archive = block({.name = "sub/f", .data = "data"}) +
                              block({.name = "g", .typeflag = '1', .linkname = "sub/f"}) +
                              end_blocks();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working directory is moved to an empty place, so a link target resolved against it instead
  // of the destination would not be found.
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  Outcome out = extract(archive, dir.path());
  // Restored ahead of the check on the outcome, since a failed ASSERT returns at once and would
  // leave later tests in a directory about to go away.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(out.result, 0) << strerror(out.err);
  EXPECT_EQ(lstat_of(dir / "g")->st_ino, lstat_of(dir / "sub/f")->st_ino);
  EXPECT_EQ(lstat_of(dir / "g")->st_nlink, 2u);
}

TEST(TarExtract, GnuTarArchive) {
  if (!have_gnu_tar()) GTEST_SKIP() << "GNU tar is not installed";
  TempDir src;
  // 120 + 1 + 179 = 300 characters. The last component alone exceeds the 100-byte name field, so
  // splitting the path between prefix and name cannot hold it and the archive needs a long-name
  // entry. The 150-character link target likewise outgrows linkname.
  const std::string deep = std::string(120, 'd') + "/" + std::string(179, 'e');  // 300 chars
  const std::string long_target = std::string(150, 't');
  mkdir((src / "lib").c_str(), 0755);
  mkdir((src / "share").c_str(), 0700);
  mkdir((src / deep.substr(0, 120)).c_str(), 0755);
  write_file(src / "prog", "#!/bin/true\n", 0755);
  write_file(src / "lib/libz.so.1.3", std::string(513, 'z'), 0644);
  write_file(src / "empty", "", 0600);
  write_file(src / deep, "deep", 0640);
  symlink("libz.so.1.3", (src / "lib/libz.so.1").c_str());
  symlink(long_target.c_str(), (src / "far").c_str());
  link((src / "prog").c_str(), (src / "prog.hard").c_str());

  // "prog" is listed before "prog.hard", so the second name is stored as a hard link to a member
  // that is already extracted.
  std::string archive = gnu_tar(src.path(), "prog prog.hard lib share empty far " + deep);
  ASSERT_FALSE(archive.empty());
  TempDir dest;
  Outcome out = extract(archive, dest.path());
  ASSERT_EQ(out.result, 0) << strerror(out.err);
  EXPECT_EQ(contents(dest / "prog"), "#!/bin/true\n");
  EXPECT_EQ(perms_of(dest / "prog"), 0755u);
  EXPECT_EQ(lstat_of(dest / "prog.hard")->st_ino, lstat_of(dest / "prog")->st_ino);
  EXPECT_EQ(contents(dest / "lib/libz.so.1.3"), std::string(513, 'z'));
  EXPECT_EQ(link_contents(dest / "lib/libz.so.1"), "libz.so.1.3");
  EXPECT_EQ(link_contents(dest / "far"), long_target);
  EXPECT_EQ(perms_of(dest / "share"), 0700u);
  EXPECT_EQ(perms_of(dest / "empty"), 0600u);
  EXPECT_EQ(contents(dest / deep), "deep");
  // Long-name entries carry this name in their own header; they must be consumed as names for the
  // next member and not come out as files.
  EXPECT_EQ(type_of(dest / "././@LongLink"), 0u);
}

TEST(TarExtract, DestinationIsCutAt4095Characters) {
  TempDir dir;
  std::string prefix = dir.path();
  while (4090 - prefix.size() > 201) prefix.append("/").append(200, 'p');
  // The loop leaves between 1 and 201 characters to fill. After this slash at most 200 remain for
  // the last component, well within the usual limit of 255 for a file name.
  prefix.push_back('/');
  prefix.append(4090 - prefix.size(), 'q');
  ASSERT_EQ(prefix.size(), 4090u);
  ASSERT_EQ(extract(block({.name = "abcdefgh", .data = "x"}), prefix).result, 0);
  // The full path would have 4090 + 1 + 8 = 4099 characters. Cut at 4095 it keeps the slash and
  // four letters of the name, "abcd", and extraction still succeeds.
  EXPECT_EQ(type_of(prefix + "/abcd"), S_IFREG);
}

TEST(TarExtract, DeviceNodes) {
  struct Case {
    char typeflag;
    mode_t type;
  };
  for (const Case c : {Case{'3', S_IFCHR}, Case{'4', S_IFBLK}}) {
    const std::string archive =
        block({.name = "dev", .mode = 0600, .typeflag = c.typeflag, .devmajor = 1, .devminor = 3}) +
        end_blocks();
    if (geteuid() == 0) {
      TempDir dir;
      Outcome out = extract(archive, dir.path());
      ASSERT_EQ(out.result, 0) << strerror(out.err);
      auto st = lstat_of(dir / "dev");
      EXPECT_EQ(st->st_mode, c.type | 0600);
      EXPECT_EQ(st->st_rdev, makedev(1, 3));
    }

    // Without the privilege the node cannot be made.
    TempDir dir;
    // Opened to everybody so that the unprivileged child may write here; otherwise the failure
    // could be EACCES from the directory and not the EPERM expected from making the node.
    chmod(dir.path().c_str(), 0777);
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      // The group goes first, because after setuid the process no longer has the right to change
      // it. Status 3 keeps a failed drop apart from a wrong outcome, which gives 1. Dropping root
      // cannot be undone, hence the child process.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      Outcome out = extract(archive, dir.path());
      _exit(out.result == -1 && out.err == EPERM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.typeflag;
  }
}

}  // namespace
