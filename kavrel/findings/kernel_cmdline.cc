/*
 * Splits a kernel command line into parameters and works out which of them keep SELinux from
 * starting or make it start permissive. parse cuts the text into words and hands each to
 * split_parameter; selinux_overrides takes the finished list, picks the last valued use of four
 * names and judges those. The functions share no state, and the results own their strings, so the
 * input text need not outlive them.
 */
#include "kavrel/findings/kernel_cmdline.h"

#include "kavrel/base/text.h"

namespace kavrel::cmdline {

namespace {

bool is_space(char c) { return text::is_ascii_space(static_cast<unsigned char>(c)); }

// The kernel's own splitting: a quote toggles whether white space ends the
// parameter; the first "=" outside the name's quotes splits name and value.
Parameter split_parameter(std::string_view word) {
  // A quote before the name encloses the whole parameter. It is dropped here, its partner at the
  // end of the name or the value further down: "dyndbg=file a.c +p" in quotes gives the name
  // dyndbg and the value file a.c +p.
  bool quoted = !word.empty() && word.front() == '"';
  if (quoted) word.remove_prefix(1);
  Parameter p;
  std::size_t eq = std::string_view::npos;
  bool in_quote = quoted;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Only the first "=" splits, so root=UUID=ab-cd has the value UUID=ab-cd.
    if (word[i] == '=' && eq == std::string_view::npos) eq = i;
    if (word[i] == '"') in_quote = !in_quote;
  }
  // A bare word leaves the value absent, unlike "enforcing=", whose value is present but empty.
  if (eq == std::string_view::npos) {
    if (quoted && !word.empty() && word.back() == '"') word.remove_suffix(1);
    p.name = std::string(word);
    return p;
  }
  p.name = std::string(word.substr(0, eq));
  std::string_view value = word.substr(eq + 1);
  if (!value.empty() && value.front() == '"') {
    value.remove_prefix(1);
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
  } else if (quoted && !value.empty() && value.back() == '"') {
    value.remove_suffix(1);
  }
  p.value = std::string(value);
  return p;
}

std::string as_written(const Parameter& p) { return p.value ? p.name + "=" + *p.value : p.name; }

}  // namespace

std::vector<Parameter> parse(std::string_view cmdline) {
  std::vector<Parameter> params;
  std::size_t i = 0;
  while (i < cmdline.size()) {
    while (i < cmdline.size() && is_space(cmdline[i])) ++i;
    // White space at the end, such as a final newline, must not yield an empty parameter.
    if (i == cmdline.size()) break;
    const std::size_t start = i;
    bool in_quote = false;
    for (; i < cmdline.size(); ++i) {
      // The quote is counted before the white space test. One that is never closed makes the word
      // run to the end of the text.
      if (cmdline[i] == '"') in_quote = !in_quote;
      if (!in_quote && is_space(cmdline[i])) break;
    }
    std::string_view word = cmdline.substr(start, i - start);
    // Only a word that is exactly "--" ends the list; --x is an ordinary parameter.
    if (word == "--") break;
    params.push_back(split_parameter(word));
  }
  return params;
}

std::optional<std::string> last_value(const std::vector<Parameter>& params, std::string_view name) {
  std::optional<std::string> value;
  for (const Parameter& p : params) {
    // A later bare use does not clear an earlier value: "a=1 a" still gives 1.
    if (p.name == name && p.value) value = p.value;
  }
  return value;
}

// Strips one final newline, one plus sign and a hex prefix, in that order, and then accepts only
// zeros: "+0x00\n" comes down to "00". Nothing left means false.
bool reads_as_zero(std::string_view value) {
  if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  // Needs a digit after the prefix; a plain "0x" keeps its x and so fails the test for zeros.
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    value.remove_prefix(2);
  }
  return !value.empty() && value.find_first_not_of('0') == std::string_view::npos;
}

Overrides selinux_overrides(const std::vector<Parameter>& params) {
  // The last of each counts; only those are named.
  const Parameter* selinux = nullptr;
  // These pointers refer into `params`; what is returned are copies.
  const Parameter* enforcing = nullptr;
  const Parameter* lsm = nullptr;
  const Parameter* security = nullptr;
  for (const Parameter& p : params) {
    // Skipping bare words lets the code below use each value unchecked, and a bare "enforcing"
    // does not displace an earlier enforcing=0.
    if (!p.value) continue;
    if (p.name == "selinux") selinux = &p;
    if (p.name == "enforcing") enforcing = &p;
    if (p.name == "lsm") lsm = &p;
    if (p.name == "security") security = &p;
  }
  Overrides out;
  if (selinux && reads_as_zero(*selinux->value)) out.disabling.push_back(as_written(*selinux));
  if (lsm) {
    bool listed = false;
    std::string_view list = *lsm->value;
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      // Whole list entries are compared, so selinuxfoo does not count. An empty lsm= skips the
      // loop and is reported as disabling.
      listed = listed || list.substr(0, comma) == "selinux";
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    if (!listed) out.disabling.push_back(as_written(*lsm));
  } else if (security && *security->value != "selinux") {
    out.disabling.push_back(as_written(*security));
  }
  // Tested apart from the disabling parameters, so both lists can be filled by one command line.
  if (enforcing && reads_as_zero(*enforcing->value)) {
    out.permissive.push_back(as_written(*enforcing));
  }
  return out;
}

}  // namespace kavrel::cmdline
