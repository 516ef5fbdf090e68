// A finding: what is wrong on the machine, how bad it is, what shows it and
// the commands that mend it. Findings are values made by pure checks over a
// report (checks.h); the outputs only render them.
//
// Severities rank high > medium > low > info. Every finding's evidence holds at
// most kMaxEvidence items: a longer list keeps its first kMaxEvidence - 1 and
// ends with "and N more".
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/base/dict.h"

namespace kavrel {

enum class Severity { high, medium, low, info };

/// The severities from the worst down, as they are counted and sorted.
inline constexpr std::array<Severity, 4> kSeverities = {Severity::high, Severity::medium,
                                                        Severity::low, Severity::info};

/// "high", "medium", "low", "info".
std::string_view severity_name(Severity s);

/// The severity of that name (exactly as severity_name writes it), or absent.
std::optional<Severity> parse_severity(std::string_view name);

/// True when `s` is `threshold` or worse.
constexpr bool at_least(Severity s, Severity threshold) {
  return static_cast<int>(s) <= static_cast<int>(threshold);
}

inline constexpr std::size_t kMaxEvidence = 10;

struct Finding {
  std::string id;  // stable: scripts and the fleet summaries key on it
  Severity severity;
  std::string title;                  // one line
  std::vector<std::string> evidence;  // at most kMaxEvidence items
  std::vector<std::string> fix;       // commands as root types them; empty: no single fix
  /// "id", "severity", "title", "evidence", "fix" (the commands joined by "\n", or null).
  Dict to_dict() const;
  bool operator==(const Finding&) const = default;
};

/// `items` capped at kMaxEvidence: the first kMaxEvidence - 1 and "and N more"
/// when there are more than kMaxEvidence.
std::vector<std::string> capped_evidence(std::vector<std::string> items);

/// How many findings there are of each severity, worst first.
std::array<std::size_t, 4> severity_counts(const std::vector<Finding>& findings);

/// "1 high, 2 medium, 0 low, 0 info" for counts worst first.
std::string severity_count_text(const std::array<std::size_t, 4>& counts);

/// True when a finding of `threshold` or worse is among them.
bool any_at_least(const std::vector<Finding>& findings, Severity threshold);

}  // namespace kavrel
