#pragma once

// Imported session analytics: the raw session files a bundle carries (prompt
// history, transcripts, session state) laid out under the target root for
// statistics and forensic analysis only, apart from everything the target
// assistant loads, with a statistics file and a short summary beside them.
//
//   imported-analytics/<slug of the source tool, or "unknown">/
//     sessions/<relative path>   each artifact, as stored
//     SESSION-STATS.json         the statistics
//     SESSION-STATS.md           the summary

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "schema/bundle.hpp"
#include "writer/file_writer.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

inline constexpr std::string_view kImportedAnalyticsDir = "imported-analytics";
inline constexpr std::string_view kSessionStatsJson = "SESSION-STATS.json";
inline constexpr std::string_view kSessionStatsMarkdown = "SESSION-STATS.md";

// Writes the session artifacts of `bundle` below `root` (layout above), then
// the two statistics files; the bundle's own statistics when their file count
// is not zero, else `computeSessionStats` over every artifact. An artifact
// whose relative path `cleanKestroveRel` rejects, or that holds a NUL byte, is
// not written (it still counts in computed statistics). A bundle without
// artifacts writes nothing, whatever its statistics say. Every file goes
// through `writeFileWithPolicy` with mode 0644 under `target`'s options; the
// first failing write ends the step with its error, and files written before
// it stay. With the options' `SessionLines` set, every line of every
// artifact goes through it as it is written (a file left on disk is
// streamed, never held whole), and the byte count of the statistics is
// moved by what the rewrite added or took away in the files written. An
// artifact left on disk whose `Lines` is negative (a reader that did not
// count, `reader::SessionContent::kOnDiskUncounted`) has its lines counted
// as it is copied, or read from its source when it is not (kept, a dry run,
// a path not written, so those give the same statistics; a dry run without
// `WriteOptions::CountBytes` leaves them out); their sum takes
// the place of a negative line count of the bundle's statistics, and of the
// wrong sum of computed ones. Counting errors: "open/read <source>: ...".
[[nodiscard]] Status writeImportedAnalytics(TargetRoot& target, const schema::Bundle& bundle);

// The same for a writer that holds no `TargetRoot` of its own.
[[nodiscard]] Status writeImportedAnalytics(const std::string& root, const schema::Bundle& bundle,
                                            const WriteOptions& opts);

// Statistics over `artifacts` in order: their number, the sums of their byte
// and line counts, the count per kind and per extension of the relative path
// (the text after the last "." of the last element, case kept; "none" when
// there is none), and the earliest and latest modification times that are set
// (the first of equal times wins; both stay the zero time when none is set).
[[nodiscard]] schema::SessionStats computeSessionStats(
    const std::vector<schema::SessionArtifact>& artifacts);

// The extension under which `computeSessionStats` counts `relativePath`.
[[nodiscard]] std::string sessionExtension(std::string_view relativePath);

// SESSION-STATS.json: `stats` two-space indented without a final newline;
// "lines" is left out when zero and the two tables when empty, the times are
// always written (the zero time as 0001-01-01T00:00:00Z). Fails only for a
// time outside the years 0..9999.
[[nodiscard]] Result<std::string> encodeSessionStats(const schema::SessionStats& stats);

// SESSION-STATS.md: a heading, a note that the files are data only, the
// counts and time range, and the tables by kind and by extension sorted by
// key. `tool` is shown as given.
[[nodiscard]] std::string sessionStatsMarkdown(std::string_view tool,
                                               const schema::SessionStats& stats);

// `t` as "2006-01-02 15:04:05 MST" in its own offset: the local zone's
// abbreviation when the local zone has that offset at that instant, "UTC" for
// a zero offset otherwise, else the offset as "+hhmm".
[[nodiscard]] std::string formatSessionTime(const base::Time& t);

}  // namespace ostrivel::writer
