/*
 * Renders a report through the layout functions and writes the text as one file into a directory
 * fixed at construction. Both exports pass their renderer to a shared routine that settles the
 * name, joins it to the directory, renders, and then opens the file. System call failures surface
 * as ExportError with the errno number and its text. The exporter's only state is the directory,
 * so one object can write several reports.
 */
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

#include "kavrel/base/path.h"
#include "kavrel/exporter/report_layout.h"

#ifndef KAVREL_CONTACT_EMAIL
#error "KAVREL_CONTACT_EMAIL comes from the build (CMakeLists.txt)"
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
  // A path too long for the buffer gives ERANGE and a retry with twice the room: 4096 bytes, then
  // 8192. Any other error ends the loop.
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE) throw ExportError(errno_text(errno));
    buf.resize(buf.size() * 2);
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
  // An existing file is emptied here and keeps its permissions; a new one gets 0666 less the
  // process umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw ExportError(errno_text(errno, path));
  std::size_t done = 0;
  // A write may take only part of the data: if 4096 of 10000 bytes go out, the next call starts at
  // offset 4096 with 5904 left.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      throw ExportError(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) throw ExportError(errno_text(errno));
}

}  // namespace

TextReportExporter::TextReportExporter(std::optional<std::string> output_dir) {
  if (!output_dir) {
    output_dir_ = current_directory();
    return;
  }
  output_dir_ = *output_dir;
  if (int err = path::make_directories(output_dir_))
    throw ExportError(errno_text(err, output_dir_));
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
  std::string file = path::join_lexically(output_dir_, name);
  // The argument is rendered before write_file runs, so an exception while rendering leaves an
  // existing file of that name untouched.
  write_file(file, render());
  return file;
}

std::string TextReportExporter::_format_report(const SELinuxReport& report) const {
  return layout::format_report(report, generated_time());
}

std::string TextReportExporter::_format_dict(const Dict& data) const {
  return layout::format_dict(data, generated_time());
}

}  // namespace kavrel
