// The policy's file contexts: the default label of a path, as the system's
// own labelling library finds it in the text files under
// /etc/selinux/<type>/contexts/files/ (file_contexts, then
// file_contexts.homedirs and file_contexts.local, whose entries win), with
// the path aliases of file_contexts.subs_dist and file_contexts.subs, and
// the customizable types that a plain restorecon leaves alone.
//
// Lookup: entries whose expression holds no regular-expression character
// win over those that do; among each kind the last one in load order that
// matches the whole path (and the file's kind, where the entry names one)
// decides. "<<none>>" means the path is not to be labelled.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kavrel/base/path_regex.h"

namespace kavrel {

class FileContexts {
 public:
  FileContexts() = default;

  /// One text of entries, in load order ("REGEX [-KIND] CONTEXT" lines, "#"
  /// comments); an entry whose expression cannot be compiled is counted in
  /// unreadable() and matches nothing.
  void add_entries(std::string_view text);
  /// One text of aliases ("ALIAS PATH" lines): a path under ALIAS is looked
  /// up as the same path under PATH. A later line wins.
  void add_aliases(std::string_view text);
  /// The customizable types, one a line.
  void add_customizable(std::string_view text);

  /// The default context of `path` for a file of `kind` (the letter of
  /// find -type: 'f', 'd', 'l', 'c', 'b', 's', 'p'; 0 when not known):
  /// absent when no entry matches or the match says "<<none>>".
  std::optional<std::string> lookup(std::string_view path, char kind) const;

  /// The same, and whether the entry that decided names the path exactly
  /// (holds no regular-expression character): a directory the policy labels
  /// on its own, such as /srv or /var/www.
  struct Match {
    std::string context;
    bool exact;
  };
  std::optional<Match> match(std::string_view path, char kind) const;

  bool customizable(std::string_view type) const;
  /// How many entries give `type`: the trees the policy itself labels so.
  std::size_t uses(std::string_view type) const;
  bool empty() const { return entries_.empty(); }
  std::size_t unreadable() const { return unreadable_; }

 private:
  struct Entry {
    std::string regex;
    std::string stem;  // the text before the first regular-expression character
    bool plain;        // no such character at all
    char kind;
    std::string context;
    mutable std::optional<PathRegex> compiled = std::nullopt;
    mutable bool tried = false;
  };
  bool matches(const Entry& e, std::string_view path) const;
  std::string unalias(std::string_view path) const;
  static std::string_view first_component(std::string_view stem, bool whole);

  std::vector<Entry> entries_;  // in load order
  // The entries by the first component their stem names whole ("var" of
  // "/var/www(/.*)?"), each list in load order; the others (whose stem ends
  // inside its first component) in `anywhere_`. A path is matched against
  // its own component's list and that one only.
  std::unordered_map<std::string, std::vector<std::size_t>> by_component_;
  std::vector<std::size_t> anywhere_;
  mutable std::unordered_map<std::string, std::size_t> uses_;
  std::vector<std::pair<std::string, std::string>> aliases_;
  std::vector<std::string> customizable_;
  mutable std::size_t unreadable_ = 0;
};

/// The file contexts of the policy `type` under the configuration directory
/// `config_dir` (/etc/selinux), read once; empty when file_contexts cannot
/// be read.
FileContexts read_file_contexts(const std::string& config_dir, const std::string& type);

/// The find -type letter of an object class ("file" 'f', "dir" 'd', ...),
/// 0 for a class that is not a file's.
char file_kind_of_class(std::string_view tclass);

}  // namespace kavrel
