#pragma once

// The tool-key table: for each assistant its reader, its writer and its default
// harness root. Keys match exactly and case-sensitively; there are no aliases.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "reader/frame.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::cli {

using ReaderFn = Result<schema::Bundle> (*)(const std::string& root, bool includeSessions,
                                            reader::SessionContent sessionContent);
using WriterFn = Status (*)(const schema::Bundle& bundle, const std::string& root,
                            const writer::WriteOptions& options);

using CheckFn = Status (*)(const schema::Bundle& bundle, const std::string& root,
                           const writer::WriteOptions& options);

struct ToolEntry {
  std::string_view key;
  ReaderFn reader;  // null: not a source (or not available in this build)
  WriterFn writer;  // null: not a target (or not available in this build)
  // What the writer refuses before it writes anything, checked without
  // writing; null when it refuses nothing past the strict preflight.
  CheckFn check = nullptr;
};

[[nodiscard]] std::span<const ToolEntry> toolTable();
[[nodiscard]] const ToolEntry* findTool(std::string_view key);

// The user's home directory from HOME, or "" when it is unset.
[[nodiscard]] std::string homeDir();

// `root` when it is not empty, else the tool's default root (~/.claude,
// ~/.codex, ...; "." for the project-level tools and for unknown keys). With no
// home directory a home-based default is relative (".codex"). Never fails.
[[nodiscard]] std::string defaultRootForTarget(std::string_view key, std::string_view root);

// Reads one assistant's harness. Unknown keys (and sources this build cannot
// read) fail with the unsupported-source message without touching the disk;
// the include-sessions flag and `sessionContent` reach only the Claude Code
// reader.
[[nodiscard]] Result<schema::Bundle> readTargetWithOptions(
    std::string_view key, std::string_view root, bool includeSessions,
    reader::SessionContent sessionContent = reader::SessionContent::kInMemory);

// Writes `bundle` into one assistant's layout. Unknown keys fail with the
// unsupported-target message; `root` is passed as given (empty: the writer's
// default). `sessionLines`, when set, rewrites every line of the session
// files the writer lays out (`WriteOptions::SessionLines`); `journal`, when
// given, gets what a real write changed (`WriteOptions::Journal`);
// `privateSources` (instructions, servers) sets
// `WriteOptions::PrivateInstructions` and `PrivateServers`; `kept`, when
// given, gets the kept files that differ from what the write would put there
// (`WriteOptions::Kept`, which costs a read of each kept file); `degradations`,
// when given, gets the degradations of the manifest the writer built
// (`WriteOptions::Degradations`); a dry run without `countBytes` lists the
// paths alone (`WriteOptions::CountBytes`); a real write asks `beforeChange`
// before each change (`WriteOptions::BeforeChange`).
struct PrivateSources {
  bool instructions = false;
  bool servers = false;
};
[[nodiscard]] Status writeTarget(
    std::string_view key, const schema::Bundle& bundle, std::string_view root,
    writer::WritePolicy policy, bool skipPlatformConfig, bool dryRun,
    std::vector<writer::DryRunEntry>* dryRunEntries,
    base::ParallelLineFilter sessionLines = nullptr, base::WriteJournal* journal = nullptr,
    PrivateSources privateSources = {}, writer::KeptFiles* kept = nullptr,
    std::vector<manifest::Degradation>* degradations = nullptr, bool countBytes = true,
    const std::function<Status()>* beforeChange = nullptr);

// The line a write into `to` prints on standard error for what of `bundle`
// its degradations say it did not carry: "not carried into claude-code: 39
// project instructions (rules/…), 2 hooks (a.sh, …)\n"; "" when it carried
// everything.
[[nodiscard]] std::string notCarriedLine(std::string_view to,
                                         std::span<const manifest::Degradation> degradations,
                                         const schema::Bundle& bundle);

// Which of the files `bundle` was read from under `root` only their owner
// may read (no group or other permission bits): an instruction's source
// file, and the settings file that holds a Claude Code home's servers.
[[nodiscard]] PrivateSources privateSourcesOf(std::string_view key, const schema::Bundle& bundle,
                                              std::string_view root);

// The refusal `writeTarget` with the same arguments would meet before it
// writes anything (such as a config.toml it cannot merge safely), found
// without writing; success for keys whose writer has no such check. Unknown
// keys fail as in `writeTarget`.
[[nodiscard]] Status checkTarget(std::string_view key, const schema::Bundle& bundle,
                                 std::string_view root, writer::WritePolicy policy,
                                 bool skipPlatformConfig);

// The refusal of a source root that does not exist or is no directory, before
// anything is read or written (the readers themselves read such a root as an
// empty harness): "source root <root quoted> does not exist", "... is not a
// directory", or "source root <root quoted>: <cause>" when it cannot be
// examined.
[[nodiscard]] Status checkSourceRoot(const std::string& root);

[[nodiscard]] std::string unsupportedSourceMessage(std::string_view key);
[[nodiscard]] std::string unsupportedTargetMessage(std::string_view key);

}  // namespace ostrivel::cli
