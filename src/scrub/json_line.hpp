#pragma once

// The strings of one line of JSON text, for rewriting their contents without
// breaking the line: where each string stands, its text with the escapes
// decoded, and the escaped form of a new text. Lines only: JSON strings never
// hold a raw line feed, so a JSON Lines record and each line of a JSON
// document can be taken on their own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::scrub {

// One string of a line: the bytes between its quotes.
struct JsonStringSpan {
  std::size_t begin = 0;  // the first byte after the opening quote
  std::size_t end = 0;    // the closing quote
  bool escaped = false;   // whether a backslash stands between them
  bool uncommon = false;  // whether one of them is "\u" or "\/"
};

// The strings of `line` in order, when the line is JSON text or a piece of it
// (a line of a document spread over several lines): every string closes on
// the line with only JSON escapes inside, and between strings stand only
// blanks, the structural characters {}[]:, and numbers, true, false and
// null. nullopt for any other line, which is then no JSON that the strings
// alone could carry.
[[nodiscard]] std::optional<std::vector<JsonStringSpan>> jsonLineStrings(std::string_view line);

// The same into `spans` (emptied first, its room reused from line to line):
// false where `jsonLineStrings` gives nullopt.
[[nodiscard]] bool jsonLineStrings(std::string_view line, std::vector<JsonStringSpan>& spans);

// The text of a string body (between the quotes) with its escapes decoded.
// A surrogate pair becomes its character; a lone surrogate is kept as the
// three bytes of its code point (not valid UTF-8) so that
// `appendJsonStringBody` writes it back as the same escape. The body must be
// one `jsonLineStrings` accepted.
[[nodiscard]] std::string decodeJsonStringBody(std::string_view body);

// Appends `text` escaped as a string body: the quote, the backslash and the
// control characters escaped, a lone surrogate kept by
// `decodeJsonStringBody` as \uXXXX, every other byte as it is.
void appendJsonStringBody(std::string& out, std::string_view text);

}  // namespace ostrivel::scrub
