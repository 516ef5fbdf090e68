#include "kavrel/exporter/text_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "kavrel/base/text.h"
#include "kavrel/exporter/report_layout.h"

#ifndef KAVREL_CONTACT_EMAIL
#define KAVREL_CONTACT_EMAIL "kavrel-maintainers@example.org"
#endif

namespace kavrel {

const std::string HEADER = std::string("Quenby test report\n") + KAVREL_CONTACT_EMAIL;

namespace {

std::string errno_text(int err) {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err);
}

std::string errno_text(int err, const std::string& path) {
  return errno_text(err) + ": '" + path + "'";
}

std::string current_directory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE) throw ExportError(errno_text(errno));
    buf.resize(buf.size() * 2);
  }
}

// Creates `dir` and its missing parents; an existing directory is fine.
void make_directories(const std::string& dir) {
  std::string built;
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    std::size_t slash = dir.find('/', pos);
    if (slash == std::string::npos) slash = dir.size();
    built = dir.substr(0, slash);
    pos = slash + 1;
    if (built.empty() || built == "/" || built.back() == '/') continue;
    if (::mkdir(built.c_str(), 0777) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (slash == dir.size() || err != EEXIST) throw ExportError(errno_text(err, dir));
  }
}

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return tm;
}

// The generated file name and the "Generated: " line read the clock separately.
std::string generated_file_name() {
  std::tm tm = local_now();
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "selinux_report_%Y%m%d_%H%M%S.txt", &tm);
  return std::string(buf, n);
}

std::string generated_time() {
  std::tm tm = local_now();
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

void write_file(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw ExportError(errno_text(errno, path));
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw ExportError(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw ExportError(errno_text(errno));
}

}  // namespace

std::string join_report_path(const std::string& output_dir, const std::string& filename) {
  std::string joined = (!filename.empty() && filename[0] == '/') ? filename
                       : output_dir.empty()                      ? filename
                                                                 : output_dir + "/" + filename;
  // Lexical clean-up: empty and "." components go, ".." stays, and a path
  // that starts with exactly two slashes keeps them (POSIX leaves it open).
  std::string root;
  if (joined.rfind("//", 0) == 0 && joined.rfind("///", 0) != 0) {
    root = "//";
  } else if (!joined.empty() && joined[0] == '/') {
    root = "/";
  }
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= joined.size()) {
    std::size_t slash = joined.find('/', pos);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(pos, slash - pos);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    pos = slash + 1;
  }
  if (root.empty() && parts.empty()) return ".";
  return root + text::join(parts, "/");
}

TextReportExporter::TextReportExporter(std::optional<std::string> output_dir) {
  if (!output_dir) {
    output_dir_ = current_directory();
    return;
  }
  output_dir_ = *output_dir;
  make_directories(output_dir_);
}

std::string TextReportExporter::export_(const SELinuxReport& report,
                                        std::optional<std::string> filename) const {
  return _write(std::move(filename), [&] { return _format_report(report); });
}

std::string TextReportExporter::export_from_dict(const Dict& data,
                                                 std::optional<std::string> filename) const {
  return _write(std::move(filename), [&] { return _format_dict(data); });
}

std::string TextReportExporter::_write(std::optional<std::string> filename,
                                       const std::function<std::string()>& render) const {
  // The name is settled before the text is rendered, so a generated file name
  // never carries a later second than the report's own time stamp.
  std::string name = filename ? *filename : generated_file_name();
  std::string path = join_report_path(output_dir_, name);
  write_file(path, render());
  return path;
}

std::string TextReportExporter::_format_report(const SELinuxReport& report) const {
  return layout::format_report(report, generated_time());
}

std::string TextReportExporter::_format_dict(const Dict& data) const {
  return layout::format_dict(data, generated_time());
}

}  // namespace kavrel
