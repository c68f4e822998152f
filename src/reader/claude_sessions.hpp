#pragma once

// Step 10 of the Claude Code reader, on request: the raw session files of a
// Claude Code home carried as analytics data (prompt history, session state,
// transcripts, subagent transcripts and metadata, saved tool results), with
// statistics over them.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "reader/frame.hpp"
#include "reader/walks.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Whether the file at `rel` (relative to the root, "/" separators) is a
// session file: "history.jsonl"; "sessions/...*.json"; "projects/..." ending
// in ".jsonl" or ".meta.json" or lying under a "tool-results" directory.
[[nodiscard]] bool isClaudeSessionAnalyticsPath(std::string_view rel);

// The kind of the session file at `rel`: "history", "session_state",
// "tool_result", "subagent_meta", "subagent_transcript" or "transcript".
[[nodiscard]] std::string classifyClaudeSessionArtifact(std::string_view rel);

// 0 for the empty text, else the number of line feeds, plus one when the text
// does not end with one.
[[nodiscard]] std::int64_t countLines(std::string_view text);

// A single file looked up by path, presented as an entry of a walk below
// `root` so it goes through the same handling as the walked files.
[[nodiscard]] WalkEntry fileInfoDirEntry(const std::string& root, std::string rel,
                                         const base::FileInfo& info);

// Walks `root`/sessions and `root`/projects (links never descended) and then
// looks at `root`/history.jsonl; every session file outside a "memory"
// directory becomes one artifact of `bundle.Analytics.Sessions`, sorted by
// relative path, and `bundle.Analytics.SessionStats` is filled (also when no
// file was taken). Only regular files are read; a link is read through only
// when its target lies inside `root`. Modification times are in the local
// zone. Unreadable files and directories are skipped; never fails. With
// `content` kOnDisk each file is read once for its statistics and its bytes
// stay where they are: `Content` empty, `ContentPath` the file read. With
// kOnDiskUncounted (or kCarriedOnDisk) each file is only opened (so one that cannot be read is
// still skipped) and its size and time taken; `Lines` is -1 in every
// artifact and in the statistics (see `writeImportedAnalytics`).
[[nodiscard]] Status readClaudeSessionAnalytics(const std::string& root, schema::Bundle& bundle,
                                                SessionContent content = SessionContent::kInMemory);

}  // namespace ostrivel::reader
