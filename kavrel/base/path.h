// Paths taken on their text alone, and directory creation.
//
// The lexical rule: repeated slashes count as one, except that a path
// beginning with exactly two slashes keeps both (POSIX leaves the meaning of
// that root to the system); "." components and a trailing slash are dropped;
// ".." is a name like any other; "~" is not expanded.
#pragma once

#include <string>
#include <string_view>

namespace kavrel::path {

/// The path after the lexical rule; "." when nothing is left of it.
std::string lexically_normal(std::string_view path);

/// `name` against `dir` under the lexical rule: an absolute name replaces the
/// directory, else the two are joined with "/" (an empty directory adds nothing).
std::string join_lexically(std::string_view dir, std::string_view name);

/// The parent directory under the lexical rule: the path without its last
/// component; the parent of an entry below the root is the root, the root's
/// own parent the root, and a relative name without a parent gives ".". The
/// result is a view into `path` or into `scratch`, which a caller in a loop
/// reuses to save an allocation per path.
std::string_view parent_directory(std::string_view path, std::string& scratch);

/// Convenience form of the above that owns its result.
std::string parent_directory(std::string_view path);

/// Creates `dir` and every missing parent (mode 0777 less the umask); an
/// existing directory is fine. 0, or the error number of the failure.
int make_directories(const std::string& dir);

}  // namespace kavrel::path
