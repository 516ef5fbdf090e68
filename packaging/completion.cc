// Writes kavrel's bash completion script, made from the parser's own option
// table, so that the completion offers exactly what the parser accepts.
//
//   kavrel-completion OUTPUT
//
// A value option is recognised in all the forms the parser takes: its full
// name or any unambiguous prefix of it, followed by the value as the next word
// or after "=". Its value completes from the option's choices when it has
// them, else as a file name.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/cli/options.h"

namespace {

// Option names go into the script unquoted, as words and case patterns.
bool is_plain_word(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Every spelling of the long names of `option` that the parser takes for it:
// the name itself and each prefix that matches no other name.
std::vector<std::string> spellings(const kavrel::OptionSpec& option,
                                   const std::vector<kavrel::OptionSpec>& table) {
  std::vector<std::string> out;
  for (const std::string& name : option.names) {
    if (!name.starts_with("--")) {
      out.push_back(name);
      continue;
    }
    for (std::size_t len = 3; len <= name.size(); ++len) {
      const std::string_view prefix = std::string_view(name).substr(0, len);
      int matches = 0;
      for (const kavrel::OptionSpec& other : table) {
        for (const std::string& n : other.names) matches += n.starts_with(prefix) ? 1 : 0;
      }
      if (matches == 1 || len == name.size()) out.emplace_back(prefix);
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : std::string(sep)) + w;
  return out;
}

std::string completion_script(const std::vector<kavrel::OptionSpec>& table) {
  std::vector<std::string> all;
  std::vector<std::string> value_spellings;
  // An option with a fixed set of values completes them; any other value is a file name.
  std::string choice_arms;
  for (const kavrel::OptionSpec& option : table) {
    all.insert(all.end(), option.names.begin(), option.names.end());
    if (option.kind != kavrel::OptionSpec::Kind::value) continue;
    std::vector<std::string> s = spellings(option, table);
    if (option.choices.empty()) {
      value_spellings.insert(value_spellings.end(), s.begin(), s.end());
      continue;
    }
    choice_arms += "    " + join(s, "|") + R"()
        local c
        COMPREPLY=()
        for c in $(compgen -W ')" +
                   join(option.choices, " ") +
                   R"(' -- "$cur"); do COMPREPLY+=("$lead$c"); done
        return 0
        ;;
)";
  }
  std::string value_pattern = value_spellings.empty() ? "''" : join(value_spellings, "|");

  return R"(# bash completion for kavrel                               -*- shell-script -*-
# Generated from kavrel's option table when kavrel is built; edit the table,
# not this file.

_kavrel()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev='' opt='' lead='' explicit=0
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}

    # With "=" among the word breaks (bash's default), "--export=a" arrives as
    # the words "--export", "=" and "a"; without it, as one word.
    if [[ $cur == = ]]; then
        opt=$prev cur='' explicit=1
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        opt=${COMP_WORDS[COMP_CWORD - 2]} explicit=1
    elif [[ $cur == -*=* ]]; then
        opt=${cur%%=*} lead=${cur%%=*}= cur=${cur#*=} explicit=1
    else
        opt=$prev
    fi

    case $opt in
)" + choice_arms +
         "    " + value_pattern +
         R"()
        local IFS=$'\n' f
        compopt -o filenames 2>/dev/null
        COMPREPLY=()
        for f in $(compgen -f -- "$cur"); do COMPREPLY+=("$lead$f"); done
        return 0
        ;;
    esac

    COMPREPLY=()
    # A flag takes no value, and kavrel takes no other arguments.
    ((explicit)) && return 0
    case $cur in
    '' | -*) COMPREPLY=($(compgen -W ')" +
         join(all, " ") + R"(' -- "$cur")) ;;
    esac
    return 0
}
complete -F _kavrel kavrel
)";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kavrel-completion OUTPUT\n";
    return 2;
  }
  const kavrel::OptionParser parser = kavrel::build_parser();
  for (const kavrel::OptionSpec& option : parser.options()) {
    std::vector<std::string> words = option.names;
    words.insert(words.end(), option.choices.begin(), option.choices.end());
    for (const std::string& word : words) {
      if (!is_plain_word(word)) {
        std::cerr << "kavrel-completion: option name or value '" << word
                  << "' needs shell quoting\n";
        return 1;
      }
    }
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << completion_script(parser.options());
  out.close();
  if (!out) {
    std::cerr << "kavrel-completion: cannot write " << argv[1] << '\n';
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
