#pragma once

// The ChatGPT reader: the two text files in which a person keeps ChatGPT's
// Custom Instructions and memory list, from one directory, into a bundle of
// tool "chatgpt", in this order:
//
//   1. custom instructions   the first of "chatgpt-custom-instructions.txt",
//                            "CHATGPT-CUSTOM-INSTRUCTIONS.md",
//                            "chatgpt-custom-instructions.md" that can be read and
//                            is not empty: the first answer ("chatgpt-about") and
//                            the second ("chatgpt-howto", also the identity's voice)
//   2. memory list           the first of "chatgpt-memory.txt", "CHATGPT-MEMORY.md",
//                            "chatgpt-memory.md" likewise: one memory per item
//   3. identity distillation
//
// Files written by the ChatGPT writer are recognised by their exact opening
// text (layout/chatgpt.hpp) and only their content is taken back: the
// memory file's title and introduction are no memory; an entry starts only
// at the heading of the next number, so a body's numbered lines stay in it;
// the confidence and description lines under a heading give back the
// memory's confidence, source and description, and the review mark after a
// name is dropped. In the custom-instructions file, a first answer made only
// of the writer's mission, principles and memory lists gives back the
// mission and principles (the memories come from the memory file) and no
// instruction, and the second answer gives back the agent's and the user's
// voices and no instruction. Hand-kept files follow the rules below.
//
// Line ends "\r\n" are read as "\n" and a leading byte-order mark is dropped.
// Nothing fails on content and nothing is warned: a missing, unreadable or
// empty file adds nothing.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Reads the ChatGPT files at `root` (made absolute first; "" is the current
// directory). The only error is "abs root: <cause>".
[[nodiscard]] Result<schema::Bundle> ReadChatGPT(const std::string& root);

namespace chatgpt {

// The two answers of a custom-instructions text, by the first rule that
// applies: the "## 1." and "## 2." headings (each answer the fenced block
// under its heading, or its whole section trimmed); ChatGPT's two questions,
// found without regard to case (each answer from its question on, trimmed,
// question included); a "---" line (the text before and after it, trimmed);
// else the whole text trimmed and an empty second answer.
[[nodiscard]] std::pair<std::string, std::string> splitInstructions(std::string_view text);

// The content of the first fenced block of `section`, trimmed: after the
// opening run of three or more backticks and the rest of its line, up to the
// first line that is a run of at least as many backticks alone (else the
// next run of that many backticks anywhere, else the end). Without a fence,
// the whole section trimmed.
[[nodiscard]] std::string extractFencedBlock(std::string_view section);

// The items of a hand-kept memory list: the numbered split when it gives two
// or more items, else the bullet split ("- " lines) when it does, else the
// blank-line split when it does, else the whole text trimmed as one item
// (none for an empty text).
[[nodiscard]] std::vector<std::string> parseMemoryList(std::string_view text);

// The numbered split: every line that `looksLikeNumberedStart` begins an item
// (less its marker); the lines before the first such line are an item of
// their own.
[[nodiscard]] std::vector<std::string> splitNumbered(std::string_view text);

// Whether the trimmed `line`, less a leading "## " and then "# ", begins with
// a list marker: one to nine ASCII digits, then "." or ")", then white space
// or the end of the line. "3.5 litres" and "2024-01-02" are no marker.
[[nodiscard]] bool looksLikeNumberedStart(std::string_view line);

// The trimmed `line` less its heading marks and, when it has one, its list
// marker (digits and "." or ")"), trimmed.
[[nodiscard]] std::string stripNumberPrefix(std::string_view line);

// The pieces of `text` between runs of two line feeds, trimmed, empty ones
// dropped.
[[nodiscard]] std::vector<std::string> splitBlankLines(std::string_view text);

// `text` when it has at most `n` characters, else its first `n` characters
// and "…".
[[nodiscard]] std::string firstN(std::string_view text, std::size_t n);

}  // namespace chatgpt
}  // namespace ostrivel::reader
