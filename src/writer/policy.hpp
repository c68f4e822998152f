#pragma once

// The write policy and the options every harness writer takes.

#include <cstdint>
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

// One file a writer would write in a dry run, in write order.
struct DryRunEntry {
  std::string Path;        // the full path the file would have
  std::int64_t Bytes = 0;  // the content length
  bool Skipped = false;    // the file exists and the policy is not overwrite
  std::string Reason;      // "merge mode keeps existing file" when skipped
  bool operator==(const DryRunEntry&) const = default;
};

struct WriteOptions {
  WritePolicy Policy = WritePolicy::Strict;
  bool SkipPlatformConfig = false;  // leave the target's platform MCP configuration alone
  bool DryRun = false;
  std::vector<DryRunEntry>* DryRunEntries = nullptr;  // the caller's list, or none
  // When set, every line of the session files laid out as imported analytics
  // goes through it as it is written (the scrub of migrate --scrub-org).
  base::LineFilter SessionLines = nullptr;
  // When set, a real write records there every directory and file it makes
  // and every file it replaces (see `base::WriteJournal`).
  base::WriteJournal* Journal = nullptr;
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
