#pragma once

// Bundle files and term lists as the commands exchange them with the user.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::cli {

// Writes already-encoded JSON `bytes` to `path` as a whole, through
// `base::writeOutputFile`: a new file gets mode 0600 (bundles carry settings,
// server environments and session logs), an existing file keeps its mode, a
// failed write leaves the old file intact, a link is written through and a
// pipe or device (/dev/stdout) is written into, never replaced.
[[nodiscard]] Status writeJSONBytes(const std::string& path, std::string_view bytes);

// Encodes `bundle` in the bundle file form (no final newline) and writes it as
// writeJSONBytes does, streamed: the text is written as it is encoded, never
// held whole, and session bytes left on disk are read into it there. Nothing
// is written when a value cannot be encoded; a session file that cannot be
// read fails the write (the old file then stays; a pipe keeps what it got).
[[nodiscard]] Status writeJSON(const std::string& path, const schema::Bundle& bundle);

// Reads and decodes a bundle file into a new bundle, reading it in pieces.
[[nodiscard]] Result<schema::Bundle> readJSON(const std::string& path);

// Splits at every line feed and trims blanks, tabs and carriage returns from
// each piece; empty pieces stay. A final line feed adds no piece.
[[nodiscard]] std::vector<std::string> splitLines(std::string_view text);

// The terms of a term-list file: its non-empty trimmed lines in order,
// duplicates kept. An empty `path` gives no terms without touching the disk.
[[nodiscard]] Result<std::vector<std::string>> readLinesIfSet(const std::string& path);

}  // namespace ostrivel::cli
