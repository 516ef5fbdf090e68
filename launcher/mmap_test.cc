#include "launcher/mmap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "launcher/test_support.h"

using zarlo_test::fatal;
using zarlo_test::TempDir;

namespace {

TEST(Mmap, ReadOnlyMapsWholeFile) {
  TempDir dir;
  zarlo_test::write_file(dir / "f", std::string("hello, mapping"));
  mapped_file* file = mmap_file((dir / "f").c_str(), true);
  ASSERT_NE(file->map, nullptr);
  EXPECT_EQ(file->fd, -1);  // closed once mapped
  EXPECT_EQ(file->size, 14u);
  EXPECT_EQ(std::memcmp(file->map, "hello, mapping", 14), 0);
  unmap_file(file);
}

TEST(Mmap, ReadWriteChangesTheFile) {
  TempDir dir;
  zarlo_test::write_file(dir / "f", std::string("abcdef"));
  mapped_file* file = mmap_file((dir / "f").c_str(), false);
  std::memcpy(static_cast<char*>(file->map) + 2, "XY", 2);
  unmap_file(file);
  auto bytes = zarlo_test::read_file(dir / "f");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abXYef");
}

TEST(Mmap, FailuresAreFatalWithPathAndErrorText) {
  TempDir dir;
  std::string missing = dir / "missing";
  EXPECT_EXIT(mmap_file(missing.c_str(), true), testing::ExitedWithCode(2),
              fatal("Failed to open " + missing + ": No such file or directory"));
  std::string empty = dir / "empty";
  zarlo_test::write_file(empty, std::string());
  EXPECT_EXIT(mmap_file(empty.c_str(), true), testing::ExitedWithCode(2),
              fatal("Failed to mmap " + empty + ": Invalid argument"));
  EXPECT_EXIT(mmap_file(dir.path().c_str(), false), testing::ExitedWithCode(2),
              fatal("Failed to open " + dir.path() + ": Is a directory"));
}

TEST(Mmap, ReadWriteNeedsWritePermission) {
  TempDir dir;
  std::string path = dir / "ro";
  zarlo_test::write_file(path, std::string("x"));
  chmod(path.c_str(), 0555);
  // Root overrides file permissions: the mapping is tried as an unprivileged user.
  if (!zarlo_test::unprivileged_reaches(dir, path, R_OK)) {
    GTEST_SKIP() << "no unprivileged user can reach " << path;
  }
  EXPECT_EXIT(
      {
        if (!zarlo_test::drop_root()) _exit(120);
        mmap_file(path.c_str(), false);
      },
      testing::ExitedWithCode(2), fatal("Failed to open " + path + ": Permission denied"));
}

}  // namespace
