#pragma once

// The header some tools' prompt files open with: a "# " title line, then an
// optional "_description_" line, then the text. The Continue prompts (and the
// Codex prompts and Goose recipes, which have the same shape) are read
// through it.

#include <string>
#include <string_view>

namespace ostrivel::reader {

struct PromptHeader {
  std::string title;        // "" when the text has no title line
  std::string description;  // "" when it has no description line
  std::string body;
};

// Splits `text` at line feeds and scans its lines, each trimmed: empty lines
// are passed over; while there is no title, a line beginning with "# " gives
// the title (the rest of the line); while there is a title and the description
// is still empty, a line that begins and ends with "_" gives the description
// (every leading and trailing "_" removed); any other line ends the scan. The
// body is the lines after the last title or description line (the whole text
// when there was none), joined with line feeds and trimmed.
[[nodiscard]] PromptHeader splitPromptHeader(std::string_view text);

// `splitPromptHeader` of a text the caller gives up: the body is cut from it
// in place, so a large prompt file is never held twice.
[[nodiscard]] PromptHeader splitPromptHeaderInPlace(std::string&& text);

}  // namespace ostrivel::reader
