// The checks of the denials and the labels: denials logged, and directories
// that need a relabel.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "kavrel/base/sort.h"
#include "kavrel/base/text.h"
#include "kavrel/denials/denial_fields.h"
#include "kavrel/findings/check_kit.h"

namespace kavrel::checks {

// Goes over the groups twice: once for the total, the severity and the remedies, then once per
// verdict so that the evidence follows the order of kVerdicts and not that of the groups. A
// verdict left out of kVerdicts would still count in the title but get no evidence line.
Found denials(const SELinuxReport& r, const FindingInputs&) {
  if (r.avc_denial_groups.empty()) return std::nullopt;
  // Per verdict, in the verdicts' own order: how many groups and denials.
  constexpr DenialVerdict kVerdicts[] = {DenialVerdict::allow_rule_missing,
                                         DenialVerdict::allowxperm_missing,
                                         DenialVerdict::boolean,
                                         DenialVerdict::constraint,
                                         DenialVerdict::role,
                                         DenialVerdict::bounds,
                                         DenialVerdict::allowed_now,
                                         DenialVerdict::unknown_type,
                                         DenialVerdict::unknown_class,
                                         DenialVerdict::unknown_permission,
                                         DenialVerdict::not_explained};
  std::int64_t total = 0;
  bool mendable = false;
  Lines fix, offered;
  for (const AVCDenialGroup& g : r.avc_denial_groups) {
    total += g.count;
    // One group with any of these three verdicts lifts the whole finding from info to medium.
    mendable = mendable || g.verdict == DenialVerdict::boolean ||
               g.verdict == DenialVerdict::allow_rule_missing ||
               g.verdict == DenialVerdict::allowxperm_missing;
    // Each group's first remedy, once, a command of several lines as its lines.
    if (g.fix && std::find(offered.begin(), offered.end(), *g.fix) == offered.end()) {
      // Keeps the remedy whole, because the duplicate test compares whole remedies while `fix`
      // holds single lines. Two groups with the same two-line remedy thus add two lines, not four.
      offered.push_back(*g.fix);
      for (std::string_view line : text::split_lf(*g.fix)) fix.emplace_back(line);
    }
  }
  Lines evidence;
  for (DenialVerdict v : kVerdicts) {
    std::size_t groups = 0;
    std::int64_t count = 0;
    for (const AVCDenialGroup& g : r.avc_denial_groups) {
      if (g.verdict != v) continue;
      ++groups;
      count += g.count;
    }
    // A verdict without groups gets no line. Two groups of one verdict with counts 3 and 4 give
    // one line with 2 groups and 7 denials.
    if (groups == 0) continue;
    evidence.push_back(std::string(verdict_name(v)) + ": " + plural(groups, "group", "groups") +
                       ", " + plural(static_cast<std::size_t>(count), "denial", "denials"));
  }
  std::string title = plural(static_cast<std::size_t>(total), "AVC denial", "AVC denials") +
                      " in " + plural(r.avc_denial_groups.size(), "group", "groups") +
                      " of source type, target type and class";
  return make("denials", mendable ? Severity::medium : Severity::info, std::move(title),
              std::move(evidence), std::move(fix));
}

// Gives no finding without a SELinux status or without paths. The evidence and the title cover
// each reported path; only the restorecon command works on the reduced list.
Found relabel_needed(const SELinuxReport& r, const FindingInputs&) {
  if (!r.selinux_status || r.selinux_status->relabel_paths.empty()) return std::nullopt;
  const std::vector<RelabelPath>& paths = r.selinux_status->relabel_paths;
  Lines evidence;
  std::int64_t files = 0;
  for (const RelabelPath& p : paths) {
    // A directory without a count adds 0 to the total but keeps its evidence line.
    const std::int64_t n = p.file_count.value_or(0);
    files += n;
    evidence.push_back(p.path + " (" + plural(static_cast<std::size_t>(n), "file", "files") + ")");
  }
  // One restorecon over the directories, a directory below another one left
  // to the walk of its ancestor; many of them make one walk of everything.
  Lines dirs;
  // Sorts a copy, so the evidence stays in the report's order.
  for (const RelabelPath& p : paths) dirs.push_back(p.path);
  // Sorting puts a directory ahead of those below it, since its path is a prefix of theirs; the
  // loop below relies on that.
  stable_sort_by(dirs, std::less<>());
  Lines kept;
  for (const std::string& d : dirs) {
    // The added "/" keeps /etc from covering /etc2. The root needs its own test, because "/" plus
    // "/" is a prefix of no ordinary path. Equal paths are dropped too: /etc, /etc, /etc/ssh, /usr
    // leaves /etc and /usr.
    const bool below = !kept.empty() &&
                       (kept.back() == "/" || d == kept.back() || d.starts_with(kept.back() + "/"));
    if (!below) kept.push_back(d);
  }
  Lines words;
  // Each path is made a shell word before the join, since the joining space is also what separates
  // arguments.
  for (const std::string& d : kept) words.push_back(text::shell_word(d));
  // The limit applies to the kept directories, so one parent with many reported children still
  // gets a command of its own.
  std::string fix =
      kept.size() > kMaxEvidence ? "restorecon -Rv /" : "restorecon -Rv " + text::join(words, " ");
  return make("relabel-needed", Severity::medium,
              plural(static_cast<std::size_t>(files), "file", "files") + " in " +
                  plural(paths.size(), "directory", "directories") +
                  " carry a label other than the policy's",
              std::move(evidence), {std::move(fix)});
}

}  // namespace kavrel::checks
