#include "kavrel/denials/denial_group.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kavrel/base/keyed_hash.h"
#include "kavrel/base/sort.h"
#include "kavrel/base/text.h"
#include "kavrel/denials/denial_fields.h"
#include "kavrel/denials/denials.h"

namespace kavrel {

namespace {

// Whether a permission set as logged ("read ioctl") names `perm`.
bool names_permission(std::string_view permissions, std::string_view perm) {
  for (std::size_t at = permissions.find(perm); at != std::string_view::npos;
       at = permissions.find(perm, at + 1)) {
    const std::size_t end = at + perm.size();
    if ((at == 0 || permissions[at - 1] == ' ') &&
        (end == permissions.size() || permissions[end] == ' ')) {
      return true;
    }
  }
  return false;
}

// An ioctl command as the kernel logs it: "0x5401", 16 bits.
std::optional<unsigned> ioctl_command(std::string_view logged) {
  if (logged.size() < 3 || logged.size() > 6 || logged[0] != '0' || logged[1] != 'x') {
    return std::nullopt;
  }
  unsigned value = 0;
  for (char c : logged.substr(2)) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

}  // namespace

// The grouper runs for every distinct denial a reader counted, and this file
// is built for speed; what runs once a group or once a report (a new group,
// the ranking, the dictionary forms) is cold, so that it is built for size as
// the rest of the program is.

[[gnu::cold]] const char* verdict_name(DenialVerdict verdict) {
  switch (verdict) {
    case DenialVerdict::allow_rule_missing:
      return "allow_rule_missing";
    case DenialVerdict::allowxperm_missing:
      return "allowxperm_missing";
    case DenialVerdict::boolean:
      return "boolean";
    case DenialVerdict::constraint:
      return "constraint";
    case DenialVerdict::role:
      return "role";
    case DenialVerdict::bounds:
      return "bounds";
    case DenialVerdict::allowed_now:
      return "allowed_now";
    case DenialVerdict::unknown_type:
      return "unknown_type";
    case DenialVerdict::unknown_class:
      return "unknown_class";
    case DenialVerdict::unknown_permission:
      return "unknown_permission";
    case DenialVerdict::not_explained:
      break;
  }
  return "not_explained";
}

[[gnu::cold]] Dict GroupBoolean::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "name", name);
  add_member(d, "current", current);
  return d;
}

[[gnu::cold]] Dict AVCDenialGroup::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "source_type", source_type);
  add_member(d, "target_type", target_type);
  add_member(d, "class", tclass);
  add_member(d, "permissions", list_of(permissions));
  add_member(d, "count", count);
  add_member(d, "commands", list_of(commands));
  add_member(d, "names", list_of(names));
  add_member(d, "verdict", verdict_name(verdict));
  add_member(d, "booleans", list_of(booleans));
  add_member(d, "fix", optional_value(fix));
  add_member(d, "constraint", optional_value(constraint));
  add_member(d, "permissive_domain", permissive_domain);
  add_member(d, "unknown_permissions", list_of(unknown_permissions));
  add_member(d, "remedies", list_of(remedies));
  return d;
}

void DenialGrouper::keep_sample(std::vector<std::string>& list, std::string_view logged) {
  if (logged.empty() || list.size() >= kGroupSamples) return;
  add_sample(list, decode_untrusted(logged, scratch_));
}

void DenialGrouper::add_ioctl_command(std::vector<unsigned>& list, unsigned command) {
  auto at = std::lower_bound(list.begin(), list.end(), command);
  if (at != list.end() && *at == command) return;
  if (list.size() < kGroupIoctlCommands) list.insert(at, command);
}

void DenialGrouper::add_sample(std::vector<std::string>& list, std::string_view value) {
  if (value.empty() || list.size() >= kGroupSamples) return;
  if (std::find(list.begin(), list.end(), value) != list.end()) return;
  list.emplace_back(value);
}

bool DenialGrouper::add(std::string_view line, std::int64_t times) {
  DenialFieldViews fields;
  if (!parse_denial_views(line, fields)) return false;
  add_fields(fields, times);
  return true;
}

bool DenialGrouper::add_key(std::string_view key, std::int64_t times) {
  // Keys by the ten thousand differ in their process ids and names, seldom in
  // what follows the contexts: a tail seen before names its group at once.
  last_group_.reset();
  DenialFieldViews fields;
  if (!split_denial_key(key, fields)) return false;
  RecentTail& recent = recent_[recent_slot(fields.tail)];
  std::size_t group = 0;
  if (recent.tail && text::same_bytes(*recent.tail, fields.tail)) {
    group = recent.group;
  } else if (auto known = tails_.find(fields.tail); known != tails_.end()) {
    recent = {&known->first, known->second};
    group = known->second;
  } else {
    if (!read_tail_fields(fields)) return false;
    group = group_of(fields);
    if (tails_.size() < kTailsKept) {
      auto kept = tails_.emplace(fields.tail, group).first;
      recent = {&kept->first, group};
    }
  }
  add_to(group, fields, times);
  last_group_ = group;
  return true;
}

void DenialGrouper::add_last_again(std::int64_t times) {
  // The same key again: its permissions and samples are in its group already.
  if (last_group_) groups_[*last_group_].count += times;
}

[[gnu::cold]] void DenialGrouper::append(const DenialGrouper& later) {
  last_group_.reset();
  for (std::size_t i = 0; i < later.groups_.size(); ++i) {
    const AVCDenialGroup& from = later.groups_[i];
    DenialFieldViews fields;
    fields.source_type = from.source_type;
    fields.target_type = from.target_type;
    fields.tclass = from.tclass;
    fields.scontext = from.scontext;
    fields.tcontext = from.tcontext;
    const std::size_t index = group_of(fields);
    AVCDenialGroup& group = groups_[index];
    group.count += from.count;
    merge_permissions(group, text::join(from.permissions, " "), merged_permissions_[index]);
    // Its samples are its first distinct ones, so they hold the first ones
    // this group has not kept yet.
    for (const std::string& command : from.commands) add_sample(group.commands, command);
    for (const std::string& name : from.names) add_sample(group.names, name);
    for (const std::string& port : from.ports) add_sample(group.ports, port);
    for (unsigned command : from.ioctl_commands) add_ioctl_command(group.ioctl_commands, command);
  }
}

void DenialGrouper::clear() {
  groups_.clear();
  merged_permissions_.clear();
  index_.clear();
  tails_.clear();
  recent_.fill({});
  last_group_.reset();
}

std::size_t DenialGrouper::Hash::operator()(std::string_view key) const {
  return static_cast<std::size_t>(keyed_hash::hash(key));
}

// A multiply-and-rotate hash of the tail's words: cheap, and enough to spread
// the few hundred tails a log holds.
std::size_t DenialGrouper::recent_slot(std::string_view tail) {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15u;
  std::uint64_t h = tail.size() * kOdd;
  std::size_t at = 0;
  for (; at + 8 <= tail.size(); at += 8) {
    std::uint64_t w;
    std::memcpy(&w, tail.data() + at, sizeof w);
    h = std::rotl((h ^ w) * kOdd, 29);
  }
  std::uint64_t w = 0;
  if (at < tail.size()) std::memcpy(&w, tail.data() + at, tail.size() - at);
  h = (h ^ w) * kOdd;
  return static_cast<std::size_t>(h >> 56) % kRecentTails;
}

void DenialGrouper::add_fields(DenialFieldViews& fields, std::int64_t times) {
  add_to(group_of(fields), fields, times);
}

std::size_t DenialGrouper::group_of(const DenialFieldViews& fields) {
  // Type and class names hold no NUL.
  key_.assign(fields.source_type).append(1, '\0').append(fields.target_type);
  key_.append(1, '\0').append(fields.tclass);
  auto it = index_.find(std::string_view(key_));
  if (it != index_.end()) return it->second;
  return new_group(fields);
}

[[gnu::cold]] std::size_t DenialGrouper::new_group(const DenialFieldViews& fields) {
  index_.emplace(key_, groups_.size());
  merged_permissions_.emplace_back();
  groups_.push_back(AVCDenialGroup{.source_type = std::string(fields.source_type),
                                   .target_type = std::string(fields.target_type),
                                   .tclass = std::string(fields.tclass),
                                   .permissions = {},
                                   .scontext = std::string(fields.scontext),
                                   .tcontext = std::string(fields.tcontext)});
  return groups_.size() - 1;
}

void DenialGrouper::add_to(std::size_t index, DenialFieldViews& fields, std::int64_t times) {
  // Nothing is copied but what a group keeps.
  AVCDenialGroup& group = groups_[index];
  group.count += times;
  // The keys of a group name mostly a few permission sets, merged already.
  std::vector<std::string>& merged = merged_permissions_[index];
  const std::string_view permissions = fields.permissions;
  const bool known = std::any_of(merged.begin(), merged.end(), [permissions](const std::string& m) {
    return text::same_bytes(m, permissions);
  });
  if (!known) merge_permissions(group, permissions, merged);
  // The commands, names and ioctl commands come before the contexts: they
  // are read only while the group keeps more of them.
  const bool ioctl =
      group.ioctl_commands.size() < kGroupIoctlCommands && names_permission(permissions, "ioctl");
  if (group.commands.size() < kGroupSamples || group.names.size() < kGroupSamples || ioctl) {
    read_head_fields(fields);
    // A user-space object manager logs the executable where the kernel logs
    // the command.
    keep_sample(group.commands, fields.comm.empty() ? fields.exe : fields.comm);
    keep_sample(group.names, fields.path.empty() ? fields.name : fields.path);
    // A port is a bare number, never text logged in hexadecimal.
    add_sample(group.ports, fields.dest.empty() ? fields.src : fields.dest);
    if (ioctl) {
      if (std::optional<unsigned> command = ioctl_command(fields.ioctlcmd)) {
        add_ioctl_command(group.ioctl_commands, *command);
      }
    }
  }
}

void DenialGrouper::merge_permissions(AVCDenialGroup& group, std::string_view permissions,
                                      std::vector<std::string>& merged) {
  if (merged.size() < kPermissionSetsKept) merged.emplace_back(permissions);
  for (std::string_view rest = permissions; !rest.empty();) {
    std::size_t end = rest.find(' ');
    std::string_view perm = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (perm.empty()) continue;
    auto at = std::lower_bound(group.permissions.begin(), group.permissions.end(), perm,
                               [](const std::string& a, std::string_view b) { return a < b; });
    if (at == group.permissions.end() || *at != perm) group.permissions.emplace(at, perm);
  }
}

[[gnu::cold]] std::vector<AVCDenialGroup> DenialGrouper::ranked() const {
  std::vector<AVCDenialGroup> out;
  out.reserve(groups_.size());
  for (std::size_t i : highest_first(groups_, [](const AVCDenialGroup& g) { return g.count; })) {
    out.push_back(groups_[i]);
  }
  return out;
}

std::vector<AVCDenialGroup> group_denials(const DenialCounter& counted) {
  DenialGrouper grouper;
  counted.for_each([&](std::string_view key, std::int64_t count) { grouper.add_key(key, count); });
  return grouper.ranked();
}

}  // namespace kavrel
