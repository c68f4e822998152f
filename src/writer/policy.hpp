#pragma once

// The write policy and the options every harness writer takes.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/line_copy.hpp"
#include "base/write_journal.hpp"

namespace ostrivel::manifest {
struct Degradation;
}  // namespace ostrivel::manifest

namespace ostrivel::writer {

// What a writer does with a file that already exists in the target root.
enum class WritePolicy : int {
  Strict = 0,     // refuse a non-empty root without an import manifest; else like Merge
  Merge = 1,      // keep existing files, add new ones
  Overwrite = 2,  // replace existing files
};

// "strict", "merge", "overwrite", or "unknown" for any other value.
[[nodiscard]] std::string_view String(WritePolicy p);

// "" and "strict" -> Strict, "merge" -> Merge, "overwrite" and "force" ->
// Overwrite (exact, case-sensitive); anything else fails with
// unknown policy "x" (want: strict, merge, overwrite).
[[nodiscard]] Result<WritePolicy> ParsePolicy(std::string_view text);

// The reason a dry run gives for a file it would keep.
inline constexpr std::string_view kKeepReason = "merge mode keeps existing file";
// The reason of a user's own file the write edits whatever the policy
// (Codex's config.toml), where it is there already and the edit changes it.
inline constexpr std::string_view kEditReason = "edits the existing file in place";
// The reason of such a file that already holds what the edit would make.
inline constexpr std::string_view kEditedAlreadyReason = "already holds these settings";

// One file a writer would write in a dry run, in write order.
struct DryRunEntry {
  std::string Path;        // the full path the file would have
  std::int64_t Bytes = 0;  // the content length
  bool Skipped = false;    // the file exists and the policy is not overwrite
  // "merge mode keeps existing file" when skipped; for a user's own file the
  // write edits in place, `kEditReason` or `kEditedAlreadyReason`; else "".
  std::string Reason;
  // Skipped, and what is there is not what the write would put there; only
  // set when the write compares the files it keeps (`WriteOptions::Kept`).
  bool Differs = false;
  bool operator==(const DryRunEntry&) const = default;
};

// What a write found of the files it kept because they were there (strict
// and merge).
struct KeptFiles {
  // Kept files whose bytes are not those the write would have put there (a
  // directory or anything else but a regular file at the path included).
  std::int64_t differing = 0;
};

struct WriteOptions {
  WritePolicy Policy = WritePolicy::Strict;
  bool SkipPlatformConfig = false;  // leave the target's platform MCP configuration alone
  bool DryRun = false;
  std::vector<DryRunEntry>* DryRunEntries = nullptr;  // the caller's list, or none
  // In a dry run, whether every entry's `Bytes` is counted. A check that
  // needs the paths alone (the disk surely takes the most the write could
  // take) turns it off: streamed contents are then not produced (their
  // entries count 0 bytes), and the lines of session files are not counted
  // for the statistics written from them. What the list holds is otherwise
  // the same.
  bool CountBytes = true;
  // When set, every file kept because it is there is compared with what the
  // write would put there (the sizes first, then the bytes), and counted
  // here when it differs; a dry run also marks its entry (`Differs`). That
  // costs a read of every kept file, so only a write that reports it asks.
  KeptFiles* Kept = nullptr;
  // When set, every line of the session files laid out as imported analytics
  // goes through it as it is written (the scrub of migrate --scrub-org).
  base::ParallelLineFilter SessionLines = nullptr;
  // When set, a real write records there every directory and file it makes
  // and every file it replaces (see `base::WriteJournal`).
  base::WriteJournal* Journal = nullptr;
  // When set, a real write calls it before each change it journals (every
  // directory and file it makes or replaces in the root); the change is not
  // made when it fails, and the write fails with its error, unchanged.
  const std::function<Status()>* BeforeChange = nullptr;
  // The bundle's instructions, or its MCP servers, were read from a file
  // only its owner may read: a file written from them is private (0600)
  // too, the Codex AGENTS.md, or config.toml and codex-mcp.json (one that
  // was there keeps its mode).
  bool PrivateInstructions = false;
  bool PrivateServers = false;
  // When set, gets the degradations of the import manifest the writer built
  // (in a dry run too, and also where an existing manifest is kept), so the
  // caller can say what the write did not carry.
  std::vector<manifest::Degradation>* Degradations = nullptr;
};

// The first of `given`, else the zero value (strict, real write, no list);
// further values are ignored.
[[nodiscard]] WriteOptions resolveOpts(std::span<const WriteOptions> given);

}  // namespace ostrivel::writer
