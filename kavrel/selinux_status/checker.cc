/*
 * Answers questions about the SELinux state from two places: the selinuxfs tree for what is in
 * force now, and the configuration file for what is configured. Each method reads its file anew on
 * every call and keeps nothing, so two calls can differ if the system changes between them.
 * Missing or unreadable input becomes an absent value, an empty list or a mode name, not an error.
 */
#include "kavrel/selinux_status/checker.h"

#include <utility>

#include "kavrel/base/file_reader.h"
#include "kavrel/base/text.h"
#include "kavrel/policy/selinux_text.h"

// generate_report, which also needs the collectors, lives in its own file.

namespace kavrel {

SELinuxChecker::SELinuxChecker(std::string selinuxfs, std::string config_path)
    : selinuxfs_(std::move(selinuxfs)), config_path_(std::move(config_path)) {}

bool SELinuxChecker::is_present() const { return fs::exists(fs::join(selinuxfs_, "enforce")); }

std::string SELinuxChecker::current_mode() const {
  // Presence is tested first so that a missing file means "disabled", while one that exists but
  // gives no text means "unknown".
  if (!is_present()) return "disabled";
  auto enforce = fs::read_text(fs::join(selinuxfs_, "enforce"));
  if (!enforce) return "unknown";
  return mode_from_enforce(*enforce);
}

std::optional<std::string> SELinuxChecker::configured_mode() const {
  return _read_config_value("SELINUX");
}

std::optional<std::string> SELinuxChecker::policy_type() const {
  return _read_config_value("SELINUXTYPE");
}

std::optional<std::string> SELinuxChecker::policy_version() const {
  auto version = fs::read_text(fs::join(selinuxfs_, "policyvers"));
  if (!version) return std::nullopt;
  // An empty file gives an empty string, not an absent value.
  return std::string(text::trim(*version));
}

std::vector<BooleanState> SELinuxChecker::booleans() const {
  std::vector<BooleanState> result;
  const std::string dir = fs::join(selinuxfs_, "booleans");
  if (!fs::is_directory(dir)) return result;
  for (const fs::NamedEntry& entry : fs::sorted_entries(dir)) {
    // A file that is not valid UTF-8 is not a kernel boolean; leave it out
    // rather than guess at its values.
    auto bytes = fs::read_bytes(fs::join(dir, entry.raw));
    // Unreadable entries, such as directories, are skipped one by one and do not end the listing.
    if (!bytes || !text::is_valid_utf8(*bytes)) continue;
    auto values = parse_boolean_file(*bytes);
    if (!values) continue;
    result.push_back(
        BooleanState{.name = entry.name, .current = values->current, .pending = values->pending});
  }
  return result;
}

std::optional<std::string> SELinuxChecker::_read_config_value(const std::string& key) const {
  // Symbolic links are followed, but a directory or a FIFO at this path counts as no
  // configuration.
  if (!fs::is_regular_file(config_path_)) return std::nullopt;
  auto content = fs::read_text(config_path_);
  if (!content) return std::nullopt;
  return find_config_value(*content, key);
}

}  // namespace kavrel
