// The text report file: a formatted rendering of one report, every section and
// list element in full, from the records or from their dictionary form.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "kavrel/report/records.h"

namespace kavrel {

/// First line "Quenby test report", second line the contact address set at build time.
extern const std::string HEADER;

/// A failure of the operating system while exporting; what() reads
/// "[Errno N] description: 'path'" (opening) or "[Errno N] description" (writing).
class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TextReportExporter {
 public:
  /// Without a directory: the current working directory, nothing created. With
  /// one: stored unchanged and created with its parents (throws ExportError).
  explicit TextReportExporter(std::optional<std::string> output_dir = std::nullopt);

  /// Writes the report and returns the path written (throws ExportError).
  std::string export_(const SELinuxReport& report,
                      std::optional<std::string> filename = std::nullopt) const;
  std::string export_from_dict(const Dict& data,
                               std::optional<std::string> filename = std::nullopt) const;

  std::string _format_report(const SELinuxReport& report) const;
  std::string _format_dict(const Dict& data) const;

  const std::string& output_dir() const { return output_dir_; }

 private:
  /// Names the file (generated when not given), renders and writes it.
  std::string _write(std::optional<std::string> filename,
                     const std::function<std::string()>& render) const;

  std::string output_dir_;
};

}  // namespace kavrel
