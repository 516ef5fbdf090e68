// The denial groups in words, for the console summary and the text report:
// both render the groups' dictionary form, so a saved document reads the same
// as a fresh report. Values of an unexpected kind read as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kavrel/base/dict.h"

namespace kavrel {

/// Groups the console summary lists; the text report lists kReportGroups.
inline constexpr std::size_t kSummaryGroups = 10;
inline constexpr std::size_t kReportGroups = 100;

/// "[3x] httpd_t -> shadow_t file { getattr open read }".
std::string denial_group_heading(const Dict& group);

/// The group's commands, ", "-joined ("cat, ls"); empty when it has none.
std::string denial_group_commands(const Dict& group);

/// The verdict in words, with the permissive mark: "no allow rule grants it",
/// "the boolean httpd_read_user_content (off) would allow it", "a constraint
/// forbids it: the source user (staff_u) and target user (user_u) are
/// different; the domain dhcpc_t is permissive". A group not explained
/// because of `explain_error` (set: the reason stands once above the groups)
/// reads "not explained".
std::string denial_group_verdict(const Dict& group, bool explain_error);

/// The denials the groups count together.
std::int64_t denial_group_total(const Dict& groups);

/// The console summary's block, from the document's three values (the list
/// of groups, the policy source, the explain error): its heading "AVC denial
/// groups (7 groups, 36 denials):", the policy's source or why the groups are
/// not explained, then per group its heading with its commands, its verdict
/// (none for a group that the reason above leaves not explained), its fix
/// and its other remedies under it ("     or: ..."), for the first
/// kSummaryGroups, then "  and N more groups".
std::vector<std::string> summary_denial_groups(const Dict& groups, const Dict& source,
                                               const Dict& error);

/// The text report's block below its title and rule: the policy's source,
/// why the groups are not explained, the number of groups and denials, an
/// empty line, then per group its heading and labelled lines (commands,
/// names, verdict, booleans, the constraint without the cause that the
/// verdict names, fix, then "or:" and each other remedy), for the first
/// kReportGroups,
/// then "  and N more groups".
std::vector<std::string> report_denial_groups(const Dict& groups, const Dict& source,
                                              const Dict& error);

/// A text value of a map, or "" when it is missing or not a text.
std::string text_at(const Dict& map, const char* key);

/// The texts of a list value of a map, skipping what is not a text.
std::vector<std::string> texts_at(const Dict& map, const char* key);

}  // namespace kavrel
