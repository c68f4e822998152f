#pragma once

// What the MCP tools need of the harnesses on disk: finding the harness
// directories under the home directory, reading one by tool key with the
// MCP's own default roots, and writing a bundle into one by tool key.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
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

// Writes `bundle` into the layout of `target` at `root` under `policy`.
// Errors: "root is required" (checked first), the unsupported-target text,
// the writer's own error.
[[nodiscard]] Status doImport(const schema::Bundle& bundle, std::string_view target,
                              std::string_view root, writer::WritePolicy policy);

}  // namespace ostrivel::mcpserver
