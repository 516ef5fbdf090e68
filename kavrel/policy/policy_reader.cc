#include "kavrel/policy/policy_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "kavrel/base/file_reader.h"
#include "kavrel/base/text.h"
#include "kavrel/policy/policy.h"
#include "kavrel/policy/selinux_text.h"
#include "kavrel/process/command_runner.h"
#include "kavrel/process/privilege.h"

namespace kavrel {

namespace {

using namespace std::chrono_literals;

constexpr auto kSudoTimeout = 10s;

PolicyRead image_from(std::string bytes, std::string source) {
  return PolicyRead{PolicyImage{std::move(bytes), std::move(source)}, ""};
}

PolicyRead failed(std::string reason) { return PolicyRead{std::nullopt, std::move(reason)}; }

// The version in a name "policy.NN", or absent for any other name.
std::optional<std::int64_t> policy_file_version(std::string_view name) {
  constexpr std::string_view kPrefix = "policy.";
  if (name.substr(0, kPrefix.size()) != kPrefix || name.size() == kPrefix.size()) {
    return std::nullopt;
  }
  std::string_view digits = name.substr(kPrefix.size());
  std::int64_t version = 0;
  for (char c : digits) {
    if (c < '0' || c > '9' || version > 1'000'000) return std::nullopt;
    version = version * 10 + (c - '0');
  }
  return version;
}

PolicyRead read_through_sudo(const std::string& path, SourceReads* reads) {
  const std::vector<std::string> argv = privilege::command({"cat", path});
  std::string source = command_as_typed(argv);
  CommandOutcome run = run_command_bytes(argv, kSudoTimeout, kMaxPolicyBytes);
  if (reads) {
    const bool usable = run.completed() && run.exit_status == 0 && !run.out_cut && !run.out.empty();
    reads->note(argv, run, usable, kSudoTimeout);
  }
  switch (run.kind) {
    case CommandOutcome::Kind::not_found:
      return failed(source + ": sudo is not installed");
    case CommandOutcome::Kind::start_failed:
      return failed(source + ": sudo could not be started: " + run.error);
    case CommandOutcome::Kind::timed_out:
      return failed(source + ": no answer within 10 seconds");
    case CommandOutcome::Kind::interrupted:
      return failed(source + ": stopped by a signal before it ended");
    case CommandOutcome::Kind::completed:
      break;
  }
  if (run.exit_status != 0) {
    std::string_view said = text::trim(run.err);
    said = text::trim(said.substr(0, said.find('\n')));
    std::string reason = source + ": exit status " + std::to_string(run.exit_status);
    if (!said.empty()) reason += " (" + std::string(said) + ")";
    return failed(std::move(reason));
  }
  if (run.out_cut) {
    return failed(source + ": larger than " + std::to_string(kMaxPolicyBytes) + " bytes");
  }
  if (run.out.empty()) return failed(source + ": no output");
  return image_from(std::move(run.out), std::move(source));
}

}  // namespace

PolicyRead read_disk_policy(const std::string& config_dir, const std::string& selinuxfs) {
  std::string config = fs::join(config_dir, "config");
  fs::ByteRead config_text = fs::read_bytes_limited(config, 1024 * 1024);
  if (!config_text.bytes) return failed(config + ": " + config_text.error);
  std::optional<std::string> type =
      find_config_value(text::decode_utf8_lossy(*config_text.bytes), "SELINUXTYPE");
  if (!type || type->empty()) return failed(config + ": no SELINUXTYPE");

  // The loader takes the highest file it can load: one up to the kernel's
  // version, or a newer one that libsepol downgrades to it while loading, so
  // up to the newer of the kernel's version and libsepol's. A newer file still
  // is not the one in force.
  std::optional<std::int64_t> kernel;
  if (std::optional<std::string> vers = fs::read_text(fs::join(selinuxfs, "policyvers"))) {
    kernel = text::parse_int(*vers);
  }
  std::optional<std::int64_t> limit;
  if (kernel) limit = std::max<std::int64_t>(*kernel, SELinuxPolicy::newest_version());
  std::string dir = fs::join(fs::join(config_dir, *type), "policy");
  std::optional<std::vector<std::string>> names = fs::list_directory(dir);
  if (!names) return failed(dir + ": " + std::strerror(errno));
  std::optional<std::int64_t> best;
  std::string best_name;
  bool newer = false;  // a policy.NN above the limit
  // An error while listing ends the listing; what was listed still counts.
  for (const std::string& name : *names) {
    std::optional<std::int64_t> version = policy_file_version(name);
    if (!version) continue;
    if (limit && *version > *limit) {
      newer = true;
      continue;
    }
    if (!best || *version > *best) {
      best = version;
      best_name = name;
    }
  }
  if (!best) {
    // Only newer files: the limit they are above; none at all: the kernel's
    // version, where the loader's search begins.
    if (kernel) {
      return failed(dir + ": no policy.NN of version " + std::to_string(newer ? *limit : *kernel) +
                    " or lower");
    }
    return failed(dir + ": no policy.NN");
  }
  std::string file = fs::join(dir, best_name);
  fs::ByteRead image = fs::read_bytes_limited(file, kMaxPolicyBytes);
  if (!image.bytes) return failed(file + ": " + image.error);
  PolicyRead read = image_from(std::move(*image.bytes), file);
  read.image->on_disk = true;
  return read;
}

PolicyRead read_loaded_policy(const std::string& selinuxfs, const std::string& config_dir,
                              SourceReads* reads) {
  // selinuxfs says the file is empty until it is first opened: only reading
  // to the end tells its size.
  std::string path = fs::join(selinuxfs, "policy");
  fs::ByteRead direct = fs::read_bytes_limited(path, kMaxPolicyBytes);
  if (direct.bytes && !direct.bytes->empty()) return image_from(std::move(*direct.bytes), path);
  std::vector<std::string> reasons{path + ": " + (direct.bytes ? "empty" : direct.error)};

  // Root that runs its commands itself has read it already.
  if (privilege::way() != privilege::Way::direct) {
    PolicyRead sudo = read_through_sudo(path, reads);
    if (sudo.image) return sudo;
    reasons.push_back(std::move(sudo.reason));
  }

  PolicyRead disk = read_disk_policy(config_dir, selinuxfs);
  if (disk.image) return disk;
  reasons.push_back(std::move(disk.reason));
  return failed("no policy could be read: " + text::join(reasons, "; "));
}

}  // namespace kavrel
