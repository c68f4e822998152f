#pragma once

// What the MCP tools need of the harnesses on disk: finding the harness
// directories under the home directory, reading one by tool key with the
// MCP's own default roots, and writing a bundle into one by tool key.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "safewrite/root_lock.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::mcpserver {

struct DetectedHarness {
  std::string Tool;
  std::string Root;
  bool Exists = false;
  std::string Summary;  // omitted from JSON when empty
};

// The Claude Code, Cursor, Codex and OpenClaw directories (.claude, .cursor,
// .codex, .openclaw) under HOME that are directories, links to one included;
// relative to the current directory when HOME is unset. Never fails.
[[nodiscard]] std::vector<DetectedHarness> detectHarnesses();

// "<tool>: CLAUDE/AGENTS=<0|1>, skills=<n>, memories/rules=<n>".
[[nodiscard]] std::string harnessSummary(std::string_view tool, const std::string& root);

// Entries directly inside `dir`, hidden ones included; 0 when unreadable.
[[nodiscard]] std::int64_t countDirEntries(const std::string& dir);

// A root the caller named, made absolute: "~" and a leading "~/" stand for
// HOME (an error without one), a relative path is taken from the current
// directory. An empty root stays empty.
[[nodiscard]] Result<std::string> resolveRoot(std::string_view root);

// Reads the harness of `tool` at `root`; an empty root is the tool's
// directory under HOME for the four detected tools, else the current
// directory.
[[nodiscard]] Result<schema::Bundle> doExport(std::string_view tool, std::string_view root);

// Writes `bundle` into the layout of `target` at `root` under `policy`, as
// the command line's import does: under the root's lock, after the check
// before the first byte (`safewrite::guardWrite`), and undone from a
// snapshot when it fails part-way; the snapshot goes again once the write is
// whole. Returns the lock, held, for the caller to read the root back under
// it. Errors: "root is required" (checked first), the unsupported-target
// text, "target root <dir> is in use by another ostrivel run (pid N); try
// again when it has finished", the check's refusal, and the writer's own
// error followed by the line of its undo ("...; undone: removed the N files
// this run wrote and put back the M it replaced; <root> is as it was, and
// its snapshot was removed").
[[nodiscard]] Result<safewrite::RootLock> doImport(const schema::Bundle& bundle,
                                                   std::string_view target, std::string_view root,
                                                   writer::WritePolicy policy);

}  // namespace ostrivel::mcpserver
