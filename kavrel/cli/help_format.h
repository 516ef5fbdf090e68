// Layout of the command-line help: the usage synopsis, paragraph filling and
// the two-column option list.
//
// The layout follows the conventions users know from common command-line
// parsers: greedy filling at spaces with breaks allowed after the hyphen of a
// hyphenated word, over-long words cut, a help column of at most 24, and
// usage items that are never split. Every function is pure; `text_width` is
// the usable width (the terminal width less 2) and may be small or negative.
// Lengths are counted in code points.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavrel::help {

/// Splits text into the chunks that filling works with: runs of white space,
/// words, and the pieces of hyphenated words ("well-" "known"). Only the ASCII
/// white-space characters (text::is_ascii_space) separate; a hyphen is a break point when the two
/// characters before it are letters (or letter, hyphen, letter) and a letter
/// follows, and runs of two or more hyphens between words stand alone.
std::vector<std::string_view> split_chunks(std::string_view text);

/// Fills text into lines of at most `width` code points (at least 1): white
/// space at line ends and line starts is dropped, a chunk longer than a whole
/// line is cut, after its last fitting hyphen when it has one. The text is
/// expected to be collapsed to single spaces already.
std::vector<std::string> wrap(std::string_view text, int width);

/// Replaces every run of ASCII white space by one space and trims both ends.
std::string collapse_whitespace(std::string_view text);

/// "usage: {prog} {items...}" without a final line feed, wrapped when longer
/// than `text_width`: items follow the program name and continue on lines
/// indented under the first item; when the program name takes more than three
/// quarters of the width, it stands alone and the items follow indented by 7.
std::string layout_usage(std::string_view prog, const std::vector<std::string>& items,
                         int text_width);

/// One row of the option list.
struct Entry {
  std::string label;  // "-h, --help", "--export FILENAME"
  std::string help;
};

/// The option list under its heading: "{heading}:" and one entry per option,
/// each line ending in a line feed.
std::string layout_entries(std::string_view heading, const std::vector<Entry>& entries,
                           int text_width);

/// A paragraph collapsed and filled to `text_width` (at least 11), each line
/// ending in a line feed; empty for a blank text.
std::string layout_paragraph(std::string_view text, int text_width);

/// The whole help: usage, blank line, description, blank line, option list,
/// then each paragraph of the epilog after a blank line, filled as the
/// description is. Ends in exactly one line feed.
std::string layout_help(std::string_view prog, const std::vector<std::string>& usage_items,
                        std::string_view description, std::string_view heading,
                        const std::vector<Entry>& entries, int text_width,
                        const std::vector<std::string>& epilog = {});

}  // namespace kavrel::help
