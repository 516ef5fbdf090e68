// How command-line arguments appear in the parser's messages.
//
// Arguments are bytes; those that are not UTF-8 are shown as the escapes
// "\udc80".."\udcff", one per byte, so that a message stays valid text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel {

/// An argument as listed in messages: invalid UTF-8 bytes as "\udcXX".
std::string display_argument(std::string_view arg);

/// The quoted form of a value in messages: single quotes (double quotes when
/// the text holds a single quote and no double quote), with backslash escapes
/// for the quote, the backslash, tab, CR, LF ("\t", "\r", "\n") and for
/// characters that do not print ("\xNN", "\uNNNN", "\UNNNNNNNN").
std::string quote_argument(std::string_view arg);

/// Byte length of the first character (1 for a byte that is not UTF-8).
std::size_t first_char_length(std::string_view s);

}  // namespace kavrel
