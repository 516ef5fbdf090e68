/*
 * Finds the label a policy gives a path by default, from text entries that pair an expression with
 * a context. Loading cuts a literal stem off the front of the expression and files the entry's
 * index under the first path component that stem names whole, or in a common list when it names
 * none. A lookup cleans the path, applies an alias, then walks the two lists that can hold a
 * match. Expressions are compiled and types counted when first needed, in mutable members, so
 * const calls change state too and concurrent calls on one object need a lock.
 */
#include "kavrel/policy/file_contexts.h"

#include <algorithm>
#include <array>

#include "kavrel/base/file_reader.h"
#include "kavrel/base/text.h"

namespace kavrel {

namespace {

constexpr std::string_view kMeta = ".^$?*+|[({";

// The length of the text before the first regular-expression character (a
// character after "\" is plain), and whether there is one.
std::pair<std::size_t, bool> stem_of(std::string_view regex) {
  // The length counts the escapes: "/var/www(/.*)?" gives {8, true}, while "/a\.b" gives {5,
  // false}, its dot being escaped.
  for (std::size_t i = 0; i < regex.size(); ++i) {
    if (regex[i] == '\\') {
      ++i;
    } else if (kMeta.find(regex[i]) != std::string_view::npos) {
      return {i, true};
    }
  }
  return {regex.size(), false};
}

// The stem without its escapes: the text a path matching it starts with.
std::string unescaped(std::string_view stem) {
  std::string out;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    // A lone "\" at the very end escapes nothing and is kept as text.
    if (stem[i] == '\\' && i + 1 < stem.size()) ++i;
    out += stem[i];
  }
  return out;
}

// Gives 0 for an unknown word, on which add_entries drops the whole line.
char kind_of_flag(std::string_view flag) {
  static constexpr std::array<std::pair<std::string_view, char>, 7> kFlags{
      {{"--", 'f'}, {"-d", 'd'}, {"-l", 'l'}, {"-c", 'c'}, {"-b", 'b'}, {"-s", 's'}, {"-p", 'p'}}};
  for (const auto& [text, kind] : kFlags) {
    if (flag == text) return kind;
  }
  return 0;
}

// Repeated slashes as one and no trailing slash, as the labelling library
// takes a path before it looks it up.
std::string cleaned(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  // "/home/" becomes "/home", but the root stays "/".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

void FileContexts::add_entries(std::string_view text) {
  for (std::string_view line : text::split_lf(text)) {
    std::vector<std::string_view> words = text::split_whitespace(line);
    if (words.empty() || words[0].front() == '#') continue;
    if (words.size() != 2 && words.size() != 3) continue;
    char kind = 0;
    // With two words the kind stays 0, which fits a file of any kind.
    if (words.size() == 3 && !(kind = kind_of_flag(words[1]))) continue;
    auto [stem, meta] = stem_of(words[0]);
    entries_.push_back({.regex = std::string(words[0]),
                        .stem = unescaped(words[0].substr(0, stem)),
                        .plain = !meta,
                        .kind = kind,
                        .context = std::string(words.back())});
    // The view points into the entry just added, so it is copied into a key before the next
    // push_back can move the entries. "/var/www(/.*)?" is filed under "var"; "/a(/.*)?" goes to
    // anywhere_, because its stem "/a" is not closed by a slash.
    std::string_view component = first_component(entries_.back().stem, !meta);
    if (component.empty()) {
      anywhere_.push_back(entries_.size() - 1);
    } else {
      by_component_[std::string(component)].push_back(entries_.size() - 1);
    }
  }
}

void FileContexts::add_aliases(std::string_view text) {
  for (std::string_view line : text::split_lf(text)) {
    std::vector<std::string_view> words = text::split_whitespace(line);
    if (words.size() != 2 || words[0].front() == '#') continue;
    aliases_.emplace_back(cleaned(words[0]), cleaned(words[1]));
  }
}

void FileContexts::add_customizable(std::string_view text) {
  for (std::string_view line : text::split_lf(text)) {
    std::string_view word = text::trim(line);
    if (!word.empty() && word.front() != '#') customizable_.emplace_back(word);
  }
}

bool FileContexts::customizable(std::string_view type) const {
  return std::find(customizable_.begin(), customizable_.end(), type) != customizable_.end();
}

// The first component of a path or stem ("var" of "/var/www"), when it is
// whole: followed by "/", or ending a stem that is the whole expression.
std::string_view FileContexts::first_component(std::string_view stem, bool whole) {
  if (stem.size() < 2 || stem.front() != '/') return {};
  std::size_t end = stem.find('/', 1);
  // With no second slash the name may go on in the expression: the stem "/va" of "/va[rl]" must
  // not be filed under "va", where a lookup of "/var" would miss it.
  if (end == std::string_view::npos) return whole ? stem.substr(1) : std::string_view();
  return stem.substr(1, end - 1);
}

// The counts are kept once made, so the entries have to be added before the first call.
std::size_t FileContexts::uses(std::string_view type) const {
  // Counted for every type at the first question.
  if (uses_.empty()) {
    for (const Entry& e : entries_) {
      // "user:role:type[:level]"
      std::size_t role = e.context.find(':');
      std::size_t at = role == std::string::npos ? role : e.context.find(':', role + 1);
      if (at == std::string::npos) continue;
      std::size_t end = e.context.find(':', at + 1);
      // In "u:r:httpd_t:s0" the colons are at 1, 3 and 11, so 7 characters are taken from 4;
      // without a level the type runs to the end.
      ++uses_[e.context.substr(at + 1, end == std::string::npos ? end : end - at - 1)];
    }
  }
  auto known = uses_.find(std::string(type));
  return known == uses_.end() ? 0 : known->second;
}

std::string FileContexts::unalias(std::string_view path) const {
  // Walked backwards so that the later line wins. One alias at most is applied, and its result is
  // not looked up among the aliases again.
  for (auto it = aliases_.rbegin(); it != aliases_.rend(); ++it) {
    const auto& [alias, real] = *it;
    if (path.substr(0, alias.size()) != alias) continue;
    std::string_view rest = path.substr(alias.size());
    // The alias has to end at a component's end: "/aliasx" is not under "/alias".
    if (!rest.empty() && rest.front() != '/') continue;
    // An alias of the root adds nothing in front, or "/x" would become "//x".
    return real == "/" && !rest.empty() ? std::string(rest) : real + std::string(rest);
  }
  return std::string(path);
}

bool FileContexts::matches(const Entry& e, std::string_view path) const {
  // This cheap test comes first, so an expression is compiled only for a path that shares its
  // literal start.
  if (path.substr(0, e.stem.size()) != e.stem) return false;
  if (e.plain) return path.size() == e.stem.size();
  // `tried` tells an expression that failed from one not yet compiled, so a bad one is counted
  // once. unreadable() therefore covers just the expressions that lookups have reached so far.
  if (!e.tried) {
    e.tried = true;
    e.compiled = PathRegex::compile(e.regex);
    if (!e.compiled) ++unreadable_;
  }
  return e.compiled && e.compiled->matches(path);
}

std::optional<std::string> FileContexts::lookup(std::string_view path, char kind) const {
  std::optional<Match> m = match(path, kind);
  if (!m) return std::nullopt;
  return std::move(m->context);
}

std::optional<FileContexts::Match> FileContexts::match(std::string_view path, char kind) const {
  // Cleaned before the aliases are applied, since these were cleaned the same way when added and
  // are compared as text.
  std::string key = unalias(cleaned(path));
  const Entry* found = nullptr;
  static const std::vector<std::size_t> kNone;
  auto own = by_component_.find(std::string(first_component(key, true)));
  const std::vector<std::size_t>& mine = own == by_component_.end() ? kNone : own->second;
  // Plain entries first, each kind from the last entry back: the two lists
  // walked backwards together, in load order.
  for (bool plain : {true, false}) {
    auto a = mine.rbegin(), b = anywhere_.rbegin();
    while (!found && (a != mine.rend() || b != anywhere_.rend())) {
      // Both lists hold ascending indices, so the larger of the two heads was loaded later. With
      // {2, 5} and {0, 7} the order is 7, 5, 2, 0.
      const bool take_a = b == anywhere_.rend() || (a != mine.rend() && *a > *b);
      const Entry& e = entries_[take_a ? *a++ : *b++];
      // A kind of 0 on either side, the entry's or the caller's, rules nothing out.
      if (e.plain != plain || (e.kind && kind && e.kind != kind)) continue;
      if (matches(e, key)) found = &e;
    }
  }
  if (!found || found->context == "<<none>>") return std::nullopt;
  return Match{found->context, found->plain};
}

FileContexts read_file_contexts(const std::string& config_dir, const std::string& type) {
  FileContexts out;
  // The type becomes one directory name in the path below, so a slash or ".." must not lead out of
  // config_dir.
  if (type.empty() || type.find('/') != std::string::npos || type == "..") return out;
  const std::string contexts = config_dir + "/" + type + "/contexts/";
  const std::string files = contexts + "files/file_contexts";
  std::optional<std::string> base = fs::read_bytes(files);
  // Without the main file the others are not read either, and the result stays empty.
  if (!base) return out;
  out.add_entries(*base);
  // The order of reading is the order of precedence: entries added later win in match, and
  // likewise the aliases below in unalias.
  for (const char* more : {".homedirs", ".local"}) {
    if (std::optional<std::string> text = fs::read_bytes(files + more)) out.add_entries(*text);
  }
  for (const char* subs : {".subs_dist", ".subs"}) {
    if (std::optional<std::string> text = fs::read_bytes(files + subs)) out.add_aliases(*text);
  }
  if (std::optional<std::string> text = fs::read_bytes(contexts + "customizable_types")) {
    out.add_customizable(*text);
  }
  return out;
}

// The letters are those kind_of_flag gives the entries, so match can compare them directly. The 0
// for other classes reads there as a kind not known.
char file_kind_of_class(std::string_view tclass) {
  static constexpr std::array<std::pair<std::string_view, char>, 7> kClasses{{{"file", 'f'},
                                                                              {"dir", 'd'},
                                                                              {"lnk_file", 'l'},
                                                                              {"chr_file", 'c'},
                                                                              {"blk_file", 'b'},
                                                                              {"sock_file", 's'},
                                                                              {"fifo_file", 'p'}}};
  for (const auto& [name, kind] : kClasses) {
    if (tclass == name) return kind;
  }
  return 0;
}

}  // namespace kavrel
