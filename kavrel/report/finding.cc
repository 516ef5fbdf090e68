#include "kavrel/report/finding.h"

#include <algorithm>

#include "kavrel/base/text.h"

namespace kavrel {

std::string_view severity_name(Severity s) {
  switch (s) {
    case Severity::high:
      return "high";
    case Severity::medium:
      return "medium";
    case Severity::low:
      return "low";
    case Severity::info:
      return "info";
  }
  return "info";
}

std::optional<Severity> parse_severity(std::string_view name) {
  for (Severity s : kSeverities) {
    if (severity_name(s) == name) return s;
  }
  return std::nullopt;
}

Dict Finding::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "id", id);
  add_member(d, "severity", severity_name(severity));
  add_member(d, "title", title);
  add_member(d, "evidence", list_of(evidence));
  add_member(d, "fix", fix.empty() ? Dict(nullptr) : Dict(text::join(fix, "\n")));
  return d;
}

std::vector<std::string> capped_evidence(std::vector<std::string> items) {
  if (items.size() <= kMaxEvidence) return items;
  const std::size_t more = items.size() - (kMaxEvidence - 1);
  items.resize(kMaxEvidence - 1);
  items.push_back("and " + std::to_string(more) + " more");
  return items;
}

std::array<std::size_t, 4> severity_counts(const std::vector<Finding>& findings) {
  std::array<std::size_t, 4> counts{};
  for (const Finding& f : findings) ++counts[static_cast<std::size_t>(f.severity)];
  return counts;
}

std::string severity_count_text(const std::array<std::size_t, 4>& counts) {
  std::vector<std::string> parts;
  for (Severity s : kSeverities) {
    parts.push_back(std::to_string(counts[static_cast<std::size_t>(s)]) + " " +
                    std::string(severity_name(s)));
  }
  return text::join(parts, ", ");
}

bool any_at_least(const std::vector<Finding>& findings, Severity threshold) {
  return std::any_of(findings.begin(), findings.end(),
                     [&](const Finding& f) { return at_least(f.severity, threshold); });
}

}  // namespace kavrel
