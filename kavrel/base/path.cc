#include "kavrel/base/path.h"

#include <sys/stat.h>

#include <cerrno>

namespace kavrel::path {

namespace {

// True when the path has repeated slashes, a "." component or a trailing
// slash, that is when the last slash does not simply separate the parent.
bool needs_normalizing(std::string_view path) {
  for (std::size_t i = path.find('/'); i != std::string_view::npos; i = path.find('/', i + 1)) {
    if (i + 1 == path.size() || path[i + 1] == '/') return true;
    if (path[i + 1] == '.' && (i + 2 == path.size() || path[i + 2] == '/')) return true;
  }
  return false;
}

// Writes the normal form of `path` into `out` (empty for nothing) and returns
// the length of its parent: the root, or everything before the last "/".
std::size_t normalize_into(std::string_view path, std::string& out) {
  std::string_view root = path.starts_with("//") && !path.starts_with("///") ? "//"
                          : path.starts_with("/")                            ? "/"
                                                                             : "";
  out.assign(root);
  std::size_t parent_end = out.size();
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    parent_end = out.size();
    if (out.size() > root.size()) out.push_back('/');
    out.append(part);
  }
  return parent_end;
}

}  // namespace

std::string lexically_normal(std::string_view path) {
  std::string out;
  normalize_into(path, out);
  if (out.empty()) return ".";
  return out;
}

std::string join_lexically(std::string_view dir, std::string_view name) {
  if (name.starts_with("/") || dir.empty()) return lexically_normal(name);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return lexically_normal(joined);
}

std::string_view parent_directory(std::string_view path, std::string& scratch) {
  if (!needs_normalizing(path)) {
    std::size_t last = path.rfind('/');
    if (last == std::string_view::npos) return ".";
    return last == 0 ? std::string_view("/") : path.substr(0, last);
  }
  scratch.resize(normalize_into(path, scratch));
  if (scratch.empty()) return ".";
  return scratch;
}

std::string parent_directory(std::string_view path) {
  std::string scratch;
  return std::string(parent_directory(path, scratch));
}

int make_directories(const std::string& dir) {
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    std::size_t slash = dir.find('/', pos);
    if (slash == std::string::npos) slash = dir.size();
    std::string built = dir.substr(0, slash);
    pos = slash + 1;
    if (built.empty() || built == "/" || built.back() == '/') continue;
    if (::mkdir(built.c_str(), 0777) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // A file in the middle of the path: the next step reports it as ENOTDIR.
    if (slash == dir.size() || err != EEXIST) return err;
  }
  return 0;
}

}  // namespace kavrel::path
