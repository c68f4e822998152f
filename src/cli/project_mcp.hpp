#pragma once

// Project MCP file migration: carries the server declarations of one
// project's MCP file (Cursor's ".cursor/mcp.json", Claude Code's ".mcp.json")
// into the other tool's file of a second project, merged with what that file
// already holds. The target is a file users edit by hand, so every step is
// guarded: the source servers are checked for the target tool, conflicts are
// refused, the replaced file is backed up, the new content goes through an
// exclusively created, flushed temporary file, a target that changes under us
// stops the operation, and the result is read back.

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "writer/policy.hpp"

namespace ostrivel::cli {

// A JSON value as it was written: object members keep their order (and any
// duplicates), numbers and strings keep their written text, so a definition
// is carried through without being reformatted beyond its indentation.
struct ProjectMCPValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  struct Member;

  Kind kind = Kind::Null;
  // Bool and Number: the literal as written. String: the literal between the
  // quotes, escapes as written.
  std::string text;
  // String: the content with its escapes resolved and each byte that is not
  // valid UTF-8 read as U+FFFD.
  std::string decoded;
  std::vector<ProjectMCPValue> items;
  std::vector<Member> members;
};

struct ProjectMCPValue::Member {
  std::string key;         // resolved
  std::string keyLiteral;  // as written, between the quotes
  ProjectMCPValue value;
};

// Name -> value with the last of duplicate names winning, sorted bytewise.
using ProjectMCPMap = std::map<std::string, ProjectMCPValue>;

// The project MCP file of `tool` relative to the project directory:
// ".cursor/mcp.json" for "cursor", ".mcp.json" for "claude-code", "" for any
// other key.
[[nodiscard]] std::string_view projectMCPPath(std::string_view tool);

// Parses one JSON value filling `text` (white space around it allowed).
[[nodiscard]] Result<ProjectMCPValue> parseProjectMCPValue(std::string_view text);

struct ProjectMCPConfig {
  ProjectMCPMap top;      // every top-level key, "mcpServers" included
  ProjectMCPMap servers;  // the "mcpServers" object
};

// Splits a project MCP file into its top-level members and its servers.
// Errors: "expected a JSON object", "expected an mcpServers object", "each MCP
// server must be an object".
[[nodiscard]] Result<ProjectMCPConfig> decodeProjectMCP(std::string_view content);

// Checks each server of `servers` for `targetTool` ("cursor" or
// "claude-code"): the checked fields (command, url, type, args, env, headers)
// must have their JSON types, exactly one of command and url must be given,
// and the transport type must suit the server kind and the target. Fails with
// the message of the first rule broken.
[[nodiscard]] Status validateProjectMCPServers(const ProjectMCPMap& servers,
                                               std::string_view targetTool);

// Whether `a` and `b` are both valid JSON of equal value: objects as
// unordered maps, arrays in order, strings by content, numbers by their
// written text (1 and 1.0 differ); white space is ignored.
[[nodiscard]] bool sameProjectMCPJSON(std::string_view a, std::string_view b);
[[nodiscard]] bool sameProjectMCPValue(const ProjectMCPValue& a, const ProjectMCPValue& b);

// The merged file: top-level keys and server names sorted bytewise, two
// blanks of indentation per level, members inside values in their written
// order, "<", ">" and "&" inside strings as \u003c, \u003e and \u0026, and a
// final newline.
[[nodiscard]] std::string encodeProjectMCP(const ProjectMCPMap& top);

// Moves the servers of `fromTool`'s file in project `src` into `toTool`'s file
// in project `dst` (the tools: "cursor" and "claude-code", one each way).
// A server of the same name and an equal definition changes nothing; a
// different one is replaced only under overwrite. Top-level metadata must
// agree. An existing target is written only under merge or overwrite, after
// a backup "<name>.ostrivel-backup-<UTC stamp>" (0600) is kept beside it; a
// new one is created 0600 under any policy. A dry run writes nothing. The
// result lines go to `out`; a failure is returned for the caller to print,
// and leaves the target file either untouched or holding exactly the new,
// verified content.
[[nodiscard]] Status migrateProjectMCP(std::string_view fromTool, std::string_view toTool,
                                       const std::string& src, const std::string& dst,
                                       writer::WritePolicy policy, bool dryRun, std::ostream& out);

}  // namespace ostrivel::cli
