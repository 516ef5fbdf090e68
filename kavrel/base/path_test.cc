/*
 * Checks the path functions: tables of inputs and results for the lexical ones, which need no
 * files, and a temporary tree for make_directories, whose outcome depends on what is already on
 * disk.
 */
#include "kavrel/base/path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "kavrel/base/test_support.h"

namespace kavrel::path {
namespace {

// "/a/./b/." reduces to "/a/b" before its last component goes, hence "/a"; ".." is not resolved,
// so "/a/.." has the parent "/a".
TEST(Path, ParentDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"/etc/a", "/etc"},
      {"/boot", "/"},
      {"/a/b/", "/a"},
      {"/a//b///c", "/a/b"},
      {"//a/b", "//a"},
      {"//a", "//"},
      {"//", "//"},
      {"///a", "/"},
      {"///a/b", "/a"},
      {"/.", "/"},
      {"/./a", "/"},
      {"/a/./b/.", "/a"},
      {"/a/..", "/a"},
      {"/..", "/"},
      {"/a/.b", "/a"},
      {"/a/b.", "/a"},
      {"/\u00e9/\u00e8", "/\u00e9"},
      {"a/b", "a"},
      {"a", "."},
      {"a//", "."},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(parent_directory(path), parent) << path;
}

// The slashes are skipped in a loop as empty parts, so five million cost neither recursion nor
// output.
TEST(Path, ParentDirectoryOfAnEnormousRun) {
  EXPECT_EQ(parent_directory(std::string(5'000'000, '/') + "a"), "/");
}

TEST(Path, JoinLexically) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/home/op", "r.txt", "/home/op/r.txt"},
      {"/home/op", "sub/r", "/home/op/sub/r"},
      {"/home/op", "/tmp/r.txt", "/tmp/r.txt"},
      {"/home/op", "./r.txt", "/home/op/r.txt"},
      {"/home/op/", "a//./b/", "/home/op/a/b"},
      {"/home/op", "../x", "/home/op/../x"},
      {"/home/op", "~/x", "/home/op/~/x"},
      {"/home/op", "", "/home/op"},
      {"out", "r", "out/r"},
      {"", "r", "r"},
      {"", "", "."},
      {"//net", "a", "//net/a"},
      {"/x", "//net/a", "//net/a"},
      {"/x", "///a", "/a"},
  };
  for (const auto& [dir, name, want] : cases) {
    EXPECT_EQ(join_lexically(dir, name), want) << dir << " + " << name;
  }
}

TEST(Path, MakeDirectories) {
  test_support::TempTree tree("path");
  EXPECT_EQ(make_directories(tree.path("a/b/c")), 0);
  EXPECT_TRUE(std::filesystem::is_directory(tree.path("a/b/c")));
  EXPECT_EQ(make_directories(tree.path("a/b/c/")), 0);  // there already
  // The "." step finds an existing directory, which counts as success, so only d is new.
  EXPECT_EQ(make_directories(tree.path("a//b/./d")), 0);
  EXPECT_TRUE(std::filesystem::is_directory(tree.path("a/b/d")));
  tree.write("file", "x");
  // As the last component, a file gives EEXIST; in the middle it is passed over, and creating the
  // entry below it gives ENOTDIR.
  EXPECT_EQ(make_directories(tree.path("file")), EEXIST);
  EXPECT_EQ(make_directories(tree.path("file/sub")), ENOTDIR);
}

}  // namespace
}  // namespace kavrel::path
