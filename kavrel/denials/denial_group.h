// Denials grouped by what they ask for: the source type, the target type and
// the object class, as an allow rule would name them. A group unites the
// permissions of its lines and counts them; it keeps the first few distinct
// commands and names it saw, and the contexts of its first line, which it is
// explained with.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kavrel/base/dict.h"
#include "kavrel/denials/denial_fields.h"
#include "kavrel/denials/remedy.h"

namespace kavrel {

/// What the loaded policy says of a group.
enum class DenialVerdict {
  allow_rule_missing,
  allowxperm_missing,
  boolean,
  constraint,
  role,
  bounds,
  allowed_now,
  unknown_type,
  unknown_class,
  unknown_permission,
  not_explained,
};

/// The verdict's name in the dictionary form ("allow_rule_missing", ...).
const char* verdict_name(DenialVerdict verdict);

/// A boolean that alone would allow a group, with its value now.
struct GroupBoolean {
  std::string name;
  bool current;
  Dict to_dict() const;
  bool operator==(const GroupBoolean&) const = default;
};

/// One group of denials and its explanation.
struct AVCDenialGroup {
  std::string source_type;
  std::string target_type;
  std::string tclass;                    // "class" in the dictionary form
  std::vector<std::string> permissions;  // name order
  std::int64_t count = 0;
  std::vector<std::string> commands = {};  // at most kGroupSamples, first seen first
  std::vector<std::string> names = {};     // paths and names, likewise
  DenialVerdict verdict = DenialVerdict::not_explained;
  std::vector<GroupBoolean> booleans = {};  // narrowest first
  std::optional<std::string> fix = std::nullopt;
  std::optional<std::string> constraint = std::nullopt;
  bool permissive_domain = false;
  // Permissions of `permissions` that the policy's class lacks, when some
  // others are known: the verdict is theirs.
  std::vector<std::string> unknown_permissions = {};
  std::vector<Remedy> remedies = {};  // best first
  // Not in the dictionary form: the contexts of the group's first denial,
  // the ports its lines name (src=, dest=), likewise, and the ioctl commands
  // its ioctl denials name (`ioctlcmd=`), the first kGroupIoctlCommands
  // distinct ones, in numeric order.
  std::string scontext = {};
  std::string tcontext = {};
  std::vector<std::string> ports = {};
  std::vector<unsigned> ioctl_commands = {};

  Dict to_dict() const;
  bool operator==(const AVCDenialGroup&) const = default;
};

/// Commands and names a group keeps.
inline constexpr std::size_t kGroupSamples = 5;

/// Distinct ioctl commands a group keeps.
inline constexpr std::size_t kGroupIoctlCommands = 64;

/// Gathers denial lines (or the counted keys of DenialCounter, with their
/// counts) into groups.
class DenialGrouper {
 public:
  DenialGrouper() = default;
  // What it remembers of recent tails points into its own table.
  DenialGrouper(const DenialGrouper&) = delete;
  DenialGrouper& operator=(const DenialGrouper&) = delete;

  /// Counts `times` denials of the line; a line parse_denial cannot read
  /// counts nowhere. Returns whether it counted.
  bool add(std::string_view line, std::int64_t times = 1);

  /// The same for a counting key as denial_key gave it.
  bool add_key(std::string_view key, std::int64_t times);

  /// Counts `times` more of the key added last, when it counted.
  void add_last_again(std::int64_t times);

  /// Takes every group of `later` as if its keys had been added here after
  /// this grouper's own, in their order.
  void append(const DenialGrouper& later);

  /// Forgets every key added.
  void clear();

  /// The groups by count, highest first, equal counts in first-seen order.
  std::vector<AVCDenialGroup> ranked() const;

 private:
  // Keyed like the counting table: the text after a key's contexts can be the
  // log writer's own (an executable's path in a user-space denial).
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const;
  };
  // A tail seen lately and its group, found by a cheap hash of the tail; a
  // miss (or two tails on one entry) only sends the key the longer way.
  struct RecentTail {
    const std::string* tail = nullptr;  // a key of tails_, which stays in place
    std::size_t group = 0;
  };
  static constexpr std::size_t kRecentTails = 256;
  static std::size_t recent_slot(std::string_view tail);
  void keep_sample(std::vector<std::string>& list, std::string_view logged);
  static void add_sample(std::vector<std::string>& list, std::string_view value);
  static void add_ioctl_command(std::vector<unsigned>& list, unsigned command);
  void add_fields(DenialFieldViews& fields, std::int64_t times);
  std::size_t group_of(const DenialFieldViews& fields);
  std::size_t new_group(const DenialFieldViews& fields);
  void add_to(std::size_t index, DenialFieldViews& fields, std::int64_t times);
  static void merge_permissions(AVCDenialGroup& group, std::string_view permissions,
                                std::vector<std::string>& merged);
  static constexpr std::size_t kPermissionSetsKept = 8;

  // Key tails (from the last " scontext=" on) and their groups, up to a bound.
  static constexpr std::size_t kTailsKept = 4096;

  std::vector<AVCDenialGroup> groups_;  // first-seen order
  // Each group's permission sets merged so far, the first few: a key naming
  // one of them adds no permission.
  std::vector<std::vector<std::string>> merged_permissions_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> tails_;
  std::array<RecentTail, kRecentTails> recent_{};
  std::optional<std::size_t> last_group_;  // of the key added last, when it counted
  std::string key_, scratch_;              // reused for every line
};

class DenialCounter;

/// The groups of every key a denial counter holds, each with its count.
std::vector<AVCDenialGroup> group_denials(const DenialCounter& counted);

}  // namespace kavrel
