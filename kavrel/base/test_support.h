// Helpers for the application's tests (included by tests only, never by the
// library): the captured fixtures under tests/fixtures, fresh temporary trees
// with files and stub commands in them, and a PATH that is put back at the end
// of a scope.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kavrel::test_support {

/// Every byte of the file; "" when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The path of `rel` below the source tree's tests/fixtures.
inline std::string fixture_path(const std::string& rel) {
  return std::string(KAVREL_SOURCE_DIR) + "/tests/fixtures/" + rel;
}

/// The bytes of a fixture; a fixture that cannot be read fails the test and reads as "".
inline std::string fixture(const std::string& rel) {
  std::ifstream in(fixture_path(rel), std::ios::binary);
  EXPECT_TRUE(in) << "fixture " << rel;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A fresh directory /tmp/kavrel-<tag>-XXXXXX, removed with everything below it.
class TempTree {
 public:
  explicit TempTree(std::string_view tag = "test") {
    std::string tmpl = "/tmp/kavrel-" + std::string(tag) + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
    root_ = buf.data();
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  /// Creates the directory `rel` with its parents; returns its path.
  std::string mkdir(const std::string& rel) const {
    std::filesystem::create_directories(path(rel));
    return path(rel);
  }

  /// Writes `content` to `rel`, replacing it and creating its parents, and
  /// gives it `mode` when one is given; returns its path.
  std::string write(const std::string& rel, std::string_view content,
                    std::optional<mode_t> mode = std::nullopt) const {
    std::string file = path(rel);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
      EXPECT_TRUE(out) << "writing " << file;
    }
    if (mode) {
      EXPECT_EQ(::chmod(file.c_str(), *mode), 0) << file;
    }
    return file;
  }

  /// The bytes of `rel`; "" when it is missing.
  std::string read(const std::string& rel) const { return read_file(path(rel)); }

  /// An executable shell script at `rel` running `body`; returns its path.
  std::string script(const std::string& rel, const std::string& body) const {
    return write(rel, "#!/bin/sh\n" + body + "\n", 0755);
  }

  /// A script like `script` that first appends its file name and arguments
  /// ("name arg…") as one line to the file `log`, so a test sees what ran.
  std::string logging_script(const std::string& rel, const std::string& log,
                             const std::string& body) const {
    std::string name = std::filesystem::path(rel).filename().string();
    return script(rel, "echo \"" + name + " $*\" >> '" + log + "'\n" + body);
  }

 private:
  std::string root_;
};

/// Sets PATH for the scope and puts back what was there before: the old value,
/// or no PATH at all when it was unset.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

  /// PATH as it was before the scope; absent when it was unset.
  const std::optional<std::string>& saved() const { return saved_; }

  /// `dir` followed by the PATH in force now, for a PATH that searches `dir` first.
  static std::string first(const std::string& dir) {
    const char* now = std::getenv("PATH");
    return dir + ":" + (now ? now : "");
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace kavrel::test_support
