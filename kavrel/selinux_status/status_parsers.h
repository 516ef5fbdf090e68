// Pure readers of the texts behind the extended SELinux status: the kernel's
// AVC cache statistics table, the module list of `semodule -l`, selinuxfs
// `enforce` and the SELINUXTYPE line of the SELinux configuration file.
// Inputs are valid UTF-8; nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/report/records.h"

namespace kavrel {

/// Reads avc/cache_stats: a header line of column names over one line of
/// values per CPU. Each of hits, misses, allocations, reclaims and frees is the
/// sum of its column over every value line, as the kernel's own avcstat tool
/// reports the cache. Every value line must hold at least as many values as
/// there are names (extra values are ignored) and each of those values must be
/// an integer, else the whole table is unusable (absent); a blank line between
/// value lines counts as a line without values. Absent also for a text that
/// is empty after trimming or has no value line, and when a sum overflows. A
/// header naming none of the five columns gives a record with all fields
/// absent. Within one line, a later column of a repeated name wins.
std::optional<AVCStats> parse_cache_stats(std::string_view text);

/// Reads the output of `semodule -l`: one module per non-empty line, named by
/// the line's first word, in output order, duplicates kept.
std::vector<SELinuxModule> parse_module_list(std::string_view out);

/// selinuxfs `enforce` as a mode: "1" is "enforcing", "0" "permissive", any
/// other text is returned trimmed but otherwise unchanged.
std::string enforcement_name(std::string_view text);

/// The value of the first line that, once trimmed, begins with "SELINUXTYPE="
/// (everything after the first "=", trimmed); absent when there is none.
std::optional<std::string> parse_policy_type(std::string_view config);

}  // namespace kavrel
