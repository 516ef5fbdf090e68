/*
 * Renders denial groups, held as Dict values, into lines of text in a short and a long layout.
 * Lookups by key go through at(), which answers with a shared null for whatever is absent, so a
 * malformed document leaves gaps in the text. Both layouts walk the groups in the order given,
 * stop at their own limit, and build each block from the same heading, command, verdict and remedy
 * helpers. Nothing is kept between calls.
 */
#include "kavrel/denials/group_text.h"

#include <string_view>

#include "kavrel/base/text.h"

namespace kavrel {

namespace {

// at() returns a reference, so a miss needs an object that outlives the call; a temporary null
// would dangle.
const Dict kNull = nullptr;

// The result refers into `map` itself and holds only while that map lives unchanged. Callers test
// the kind of the value and need no separate test for a missing key.
const Dict& at(const Dict& map, const char* key) {
  if (!map.is_object()) return kNull;
  auto it = map.find(key);
  // Both arms are const Dict lvalues, so the conditional yields a reference and copies nothing.
  return it == map.end() ? kNull : *it;
}

// Only a real boolean true counts: a missing key, 1 or "true" reads as false.
bool flag_at(const Dict& map, const char* key) {
  const Dict& v = at(map, key);
  return v.is_boolean() && v.get<bool>();
}

// A count that is not an integer shows as "?", even the string "3", so that it is not mistaken for
// zero.
std::string count_text(const Dict& map, const char* key) {
  const Dict& v = at(map, key);
  return v.is_number_integer() ? v.dump() : "?";
}

// The pointers refer into `list`, which must outlive them. Anything but an array gives no items,
// so callers loop without a check; elements of the wrong kind are kept and still count as items.
std::vector<const Dict*> items_of(const Dict& list) {
  std::vector<const Dict*> out;
  if (list.is_array()) {
    for (const Dict& item : list) out.push_back(&item);
  }
  return out;
}

// Only exactly 1 takes the singular, so zero reads "0 groups".
std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "httpd_can_network_connect_db (off), httpd_can_network_connect (off)".
std::string booleans_text(const Dict& group) {
  std::vector<std::string> parts;
  for (const Dict* b : items_of(at(group, "booleans"))) {
    // An entry without a boolean "current" reads as off.
    parts.push_back(text_at(*b, "name") + (flag_at(*b, "current") ? " (on)" : " (off)"));
  }
  return text::join(parts, ", ");
}

// The cause that stands before the constraint's own text ("the source user
// (staff_u) and target user (user_u) are different: constrain file ..."),
// and that text.
struct ConstraintParts {
  std::string cause, constraint;
};

// Cuts at the first ": constrain ", or failing that at ": mlsconstrain ". For "users differ:
// constrain file { read }" the cause is "users differ" and the constraint "constrain file { read
// }"; the 2 added to the position skips the colon and space. A text that starts with the keyword
// has no colon before it, so all of it is the constraint and the cause stays empty.
ConstraintParts constraint_parts(std::string_view constraint) {
  for (std::string_view start : {": constrain ", ": mlsconstrain "}) {
    std::size_t at = constraint.find(start);
    if (at != std::string_view::npos) {
      return {std::string(constraint.substr(0, at)), std::string(constraint.substr(at + 2))};
    }
  }
  return {"", std::string(constraint)};
}

// Tests the verdict words one by one; "not_explained", an empty verdict and any word not listed
// reach the end, the only place where `explain_error` matters.
std::string verdict_core(const Dict& group, bool explain_error) {
  std::string verdict = text_at(group, "verdict");
  std::string tclass = text_at(group, "class");
  const char* changed = " (a changed policy or a newer kernel)";
  if (verdict == "allow_rule_missing") {
    const Dict& constraint = at(group, "constraint");
    // A null or missing constraint means that the missing rule is the sole obstacle known; a
    // string adds the second obstacle, with its cause if one can be cut out.
    if (!constraint.is_string()) return "no allow rule grants it";
    std::string cause = constraint_parts(constraint.get<std::string>()).cause;
    return "no allow rule grants it, and a constraint forbids it too" +
           (cause.empty() ? std::string() : ": " + cause);
  }
  if (verdict == "allowxperm_missing") {
    return "the ioctl permission is allowed, but no allowxperm rule lets its command through";
  }
  if (verdict == "boolean") {
    std::size_t n = items_of(at(group, "booleans")).size();
    return std::string(n == 1 ? "the boolean " : "any one of the booleans ") +
           booleans_text(group) + " would allow it";
  }
  if (verdict == "constraint") {
    std::string cause = constraint_parts(text_at(group, "constraint")).cause;
    return cause.empty() ? "a constraint forbids it" : "a constraint forbids it: " + cause;
  }
  if (verdict == "role") return "the source role may not reach the target role";
  if (verdict == "bounds") return "the bounds of the source domain forbid it";
  if (verdict == "allowed_now") {
    return "the loaded policy allows it now: a boolean or module changed since";
  }
  if (verdict == "unknown_type") {
    return std::string("the loaded policy does not know the source or target type") + changed;
  }
  if (verdict == "unknown_class") {
    return "the loaded policy does not know the class " + tclass + changed;
  }
  if (verdict == "unknown_permission") {
    return "the loaded policy does not know a permission of the class " + tclass + changed;
  }
  if (explain_error) return "not explained";
  return "not explained: the loaded policy does not accept its contexts";
}

// A fix of several commands as lines, the first after `label`, the others
// below it at the same column.
void add_fix(std::vector<std::string>& out, const std::string& label, const std::string& fix) {
  // Continuation lines are padded to the label's width: "    Fix:        " takes 16 columns, so a
  // second command starts under the first.
  std::string indent(text::length(label), ' ');
  std::vector<std::string_view> lines = text::split_lf(fix);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out.push_back((i == 0 ? label : indent) + std::string(lines[i]));
  }
}

// The fix, then the group's other remedies under it, each after `or_label`.
void add_remedies(std::vector<std::string>& out, const Dict& group, const std::string& fix_label,
                  const std::string& or_label) {
  std::string fix = text_at(group, "fix");
  // The other remedies read as alternatives to the fix, so without one none of them is printed.
  if (fix.empty()) return;
  add_fix(out, fix_label, fix);
  std::vector<const Dict*> remedies = items_of(at(group, "remedies"));
  // Starts at 1 because the fix above stands in the first remedy's place. An empty list skips the
  // loop, and a remedy without a command adds no line.
  for (std::size_t i = 1; i < remedies.size(); ++i) {
    std::string command = text_at(*remedies[i], "command");
    if (!command.empty()) add_fix(out, or_label, command);
  }
}

// Callers ask for this only when `shown` is below `total`; otherwise the unsigned difference would
// wrap. With 10 of 12 shown it says "2 more groups".
std::string more(std::size_t shown, std::size_t total) {
  return "  and " + plural(static_cast<std::int64_t>(total - shown), "more group", "more groups");
}

}  // namespace

std::string text_at(const Dict& map, const char* key) {
  const Dict& v = at(map, key);
  return v.is_string() ? v.get<std::string>() : "";
}

std::vector<std::string> texts_at(const Dict& map, const char* key) {
  std::vector<std::string> out;
  for (const Dict* item : items_of(at(map, key))) {
    if (item->is_string()) out.push_back(item->get<std::string>());
  }
  return out;
}

std::string denial_group_heading(const Dict& group) {
  std::string out = "[";
  // Each literal is wrapped in std::string because a braced list in a range-for needs elements of
  // one type to deduce its initializer_list.
  for (const std::string& part :
       {count_text(group, "count"), std::string("x] "), text_at(group, "source_type"),
        std::string(" -> "), text_at(group, "target_type"), std::string(" "),
        text_at(group, "class"), std::string(" { "),
        text::join(texts_at(group, "permissions"), " "), std::string(" }")}) {
    out += part;
  }
  return out;
}

std::string denial_group_commands(const Dict& group) {
  return text::join(texts_at(group, "commands"), ", ");
}

// The additions come in a fixed order after the core verdict: unknown permissions first, then the
// permissive domain. Each starts with "; ", so either can be absent.
std::string denial_group_verdict(const Dict& group, bool explain_error) {
  std::string words = verdict_core(group, explain_error);
  std::vector<std::string> unknown = texts_at(group, "unknown_permissions");
  if (!unknown.empty()) {
    words += std::string("; the loaded policy does not know ") +
             (unknown.size() == 1 ? "the permission " : "the permissions ") +
             text::join(unknown, ", ") + " of the class " + text_at(group, "class");
  }
  if (flag_at(group, "permissive_domain")) {
    words += "; the domain " + text_at(group, "source_type") + " is permissive";
  }
  return words;
}

// Uses the same integer test as count_text(), so a group shown with "?" adds nothing here.
std::int64_t denial_group_total(const Dict& groups) {
  std::int64_t total = 0;
  for (const Dict* g : items_of(groups)) {
    const Dict& count = at(*g, "count");
    if (count.is_number_integer()) total += count.get<std::int64_t>();
  }
  return total;
}

std::vector<std::string> summary_denial_groups(const Dict& groups, const Dict& source,
                                               const Dict& error) {
  std::vector<const Dict*> items = items_of(groups);
  std::vector<std::string> out;
  std::int64_t n = static_cast<std::int64_t>(items.size());
  out.push_back("AVC denial groups (" + plural(n, "group", "groups") + ", " +
                plural(denial_group_total(groups), "denial", "denials") + "):");
  if (source.is_string()) out.push_back("  Policy: " + source.get<std::string>());
  if (error.is_string()) out.push_back("  Not explained: " + error.get<std::string>());
  // Declared outside the loop because the closing line needs to know where the loop stopped.
  std::size_t shown = 0;
  for (; shown < items.size() && shown < kSummaryGroups; ++shown) {
    const Dict& g = *items[shown];
    std::string head = "  " + denial_group_heading(g);
    std::string commands = denial_group_commands(g);
    if (!commands.empty()) head += " (" + commands + ")";
    out.push_back(std::move(head));
    // Why none is explained stands once, above them.
    if (!error.is_string() || text_at(g, "verdict") != "not_explained") {
      // Even with an explain error, a group whose verdict is something other than "not_explained"
      // keeps its own line.
      out.push_back("    " + denial_group_verdict(g, error.is_string()));
    }
    // Both labels are nine columns wide, which lines up the commands.
    add_remedies(out, g, "    fix: ", "     or: ");
  }
  if (shown < items.size()) out.push_back(more(shown, items.size()));
  return out;
}

std::vector<std::string> report_denial_groups(const Dict& groups, const Dict& source,
                                              const Dict& error) {
  std::vector<const Dict*> items = items_of(groups);
  std::vector<std::string> out;
  // Unlike the summary, this line is written even without a source, so the block has a fixed
  // start.
  out.push_back("Policy Source:         " +
                (source.is_string() ? source.get<std::string>() : std::string("N/A")));
  if (error.is_string()) out.push_back("Not Explained:         " + error.get<std::string>());
  std::int64_t n = static_cast<std::int64_t>(items.size());
  out.push_back("Denial Groups:         " + plural(n, "group", "groups") + " from " +
                plural(denial_group_total(groups), "denial", "denials"));
  out.push_back("");
  std::size_t shown = 0;
  for (; shown < items.size() && shown < kReportGroups; ++shown) {
    const Dict& g = *items[shown];
    out.push_back("  " + denial_group_heading(g));
    std::string commands = denial_group_commands(g);
    std::string names = text::join(texts_at(g, "names"), ", ");
    if (!commands.empty()) out.push_back("    Commands:   " + commands);
    if (!names.empty()) out.push_back("    Names:      " + names);
    out.push_back("    Verdict:    " + denial_group_verdict(g, error.is_string()));
    std::string booleans = booleans_text(g);
    if (!booleans.empty()) out.push_back("    Booleans:   " + booleans);
    // The cause stands in the verdict already.
    std::string constraint = constraint_parts(text_at(g, "constraint")).constraint;
    if (!constraint.empty()) out.push_back("    Constraint: " + constraint);
    add_remedies(out, g, "    Fix:        ", "    or:         ");
  }
  if (shown < items.size()) out.push_back(more(shown, items.size()));
  return out;
}

}  // namespace kavrel
