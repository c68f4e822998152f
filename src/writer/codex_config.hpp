#pragma once

// The Codex writer's edits of config.toml and its MCP files: the small
// line-oriented TOML merge, the MCP server tables, the sidecar codex-mcp.json,
// the MCP-EQUIVALENCE.md report and the one carried setting.
//
// config.toml is the user's own file and is rewritten outside the write
// policy, so every edit is planned first (`planCodexConfig`): read the file
// (a missing one counts as empty), edit its text line by line, check the
// result with a real TOML parser. When the file does not parse as TOML, or
// the edited text would not parse, or would hold anything but the requested
// keys changed, the plan fails and nothing is written. Only then is the file
// replaced atomically (`commitCodexConfig`: temporary file beside it, renamed
// into place, mode kept), and only if it still holds the bytes the plan
// read. No edit runs with `SkipPlatformConfig`. A dry run plans the edits as
// a real write would and lists the file it would make (`commitCodexConfig`).
//
// The line editor knows enough TOML to find every header and key: comments
// after a header, blanks around brackets and dots, quoted and bare spellings
// of one key, dotted keys that define a table (`github.command = ...` under
// [mcp_servers]), tables written as inline values, sub-tables whose header
// comes before or after their table's, values over several lines (arrays,
// multi-line strings, whose text is never taken for a header or key), CRLF
// line ends (kept for the lines it writes) and a byte-order mark (kept in
// front). Each key goes into the spelling the file already has, so nothing
// is ever defined twice.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "schema/bundle.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {

// A value of a requested TOML key: either a plain text, written as a quoted
// basic string whatever it looks like (a command "true" or "[x" stays a
// string), or an already encoded TOML value ("true", an array, an inline
// table), written as it is. A table of strings (`stringMap`, an MCP server's
// env) also keeps its entries: where the file already has that key as a
// table (`[mcp_servers.github.env]`, `env.K = "v"`, `env = { K = "v" }`),
// the entries are set in it rather than the key replaced, and the table's
// other entries stay.
struct TomlValue {
  std::string text;
  bool encoded = false;
  std::optional<std::map<std::string, std::string>> entries;

  [[nodiscard]] static TomlValue plain(std::string s) { return {std::move(s), false, {}}; }
  [[nodiscard]] static TomlValue raw(std::string s) { return {std::move(s), true, {}}; }
  // `tomlInlineStringMap` of `map`, with its entries.
  [[nodiscard]] static TomlValue stringMap(std::map<std::string, std::string> map);
  bool operator==(const TomlValue&) const = default;
};

// Requested tables: the header text between the brackets (such as
// `mcp_servers."github"`) -> key -> value.
using TomlTables = std::map<std::string, std::map<std::string, TomlValue>>;
// Requested top-level keys -> plain text values.
using TomlScalars = std::map<std::string, std::string>;

// ---- Value encoding ------------------------------------------------------

// An encoded value as it is; a plain text quoted by `yamlScalar`.
[[nodiscard]] std::string tomlScalar(const TomlValue& value);
// ["a", "b"]: each item quoted by `yamlScalar`, joined by ", ".
[[nodiscard]] std::string tomlArray(const std::vector<std::string>& items);
// { "K" = "v", "L" = "w" }: keys in byte order, keys and values quoted.
[[nodiscard]] std::string tomlInlineStringMap(const std::map<std::string, std::string>& map);

// ---- The line editor -----------------------------------------------------

// Merges `tables` into the TOML text `current`: in a table already present
// (its header matched by key path, so `[mcp_servers.github]` is the table
// `mcp_servers."github"`) a line of a requested key is replaced by
// `key = value` (indentation and trailing comment dropped) and missing keys
// are added, sorted, at the end of the table's section ahead of the blank and
// comment lines that close it. A table defined by dotted keys of an
// enclosing section (`github.command = ...` under [mcp_servers], or
// `mcp_servers.github.command = ...` at the top level) is present too: its
// key lines are replaced and its missing keys added there, spelled with the
// same prefix. So is a table written as an inline value
// (`github = { command = "x" }`): its pairs are set and the missing ones
// added inside the braces, every other byte of it kept. A value over
// several lines is replaced whole.
// A `stringMap` value whose key the file already has as a table (a header
// of a sub-table, before or after the table's, dotted keys, or an inline
// table) is set there entry by entry: entries of the map are replaced or
// added in the file's spelling, and the file's other entries stay where and
// as they are. Inside an inline table the pairs around those set keep their
// text, and added pairs follow the last one. Missing tables
// are appended in sorted order, the first after one blank line, the others
// after two (a table that only sub-table headers made is missing: TOML lets
// its header follow them). Every other line keeps its place and text. The
// result ends with exactly one line feed.
[[nodiscard]] std::string appendTomlTablesIfMissing(std::string_view current,
                                                    const TomlTables& tables);

// Sets top-level keys of `current`: a top-level line of a requested key (up
// to the first table header) is replaced in place; missing keys are put,
// sorted, before the first line. Leading empty lines are dropped only when
// nothing was added. The result ends with exactly one line feed.
[[nodiscard]] std::string mergeTomlTopLevelScalars(std::string_view current,
                                                   const TomlScalars& scalars);

// The edit of one `mergeCodexConfig` pass: the requested tables and
// top-level keys (either may be empty).
struct CodexConfigEdit {
  TomlTables tables;
  TomlScalars scalars;
  // The edit writes literal values of servers' environments (keys, as
  // often as not): a config.toml it creates is private (0600).
  bool holdsSecrets = false;
};

// What one write will make of config.toml, decided before anything is
// written: the file as it was read and the text after every edit.
struct CodexConfigPlan {
  bool edits = false;         // some edit was asked for
  bool replace = false;       // false: nothing to write
  bool existed = false;       // whether the file was there when read
  std::string before;         // its bytes then ("" when missing)
  std::string after;          // the merged text
  bool holdsSecrets = false;  // an edit that holds secrets changed it
};

// Reads root/config.toml (missing: empty) and applies `edits` in order, each
// (tables, then scalars) to the text the one before left, and checks each
// pass; nothing is written. Nothing to do (`replace` false) in a dry run,
// with `SkipPlatformConfig`, when every edit is empty, or when the text comes
// out unchanged (`edits` then tells the two apart). Errors: the read error ("open <path>: ..."; a
// link at the path "refusing to write through symbolic link <path>"; a directory or other
// non-regular file "config.toml <path> is not a regular file"), for a file that is no TOML (a NUL
// byte, invalid UTF-8, lone carriage returns or any other syntax error)
//   config.toml <path>: does not parse as TOML (line <n> column <c>: <why>);
//     file left unchanged
// and for a pass one of
//   config.toml <path>: the merge would break the file at line <n> in
//     [<table>]; file left unchanged
//   config.toml <path>: the merge would not leave <key path> as intended;
//     file left unchanged
// naming the table or key where the merged text stops parsing or differs
// from the file with only the requested keys set.
[[nodiscard]] Result<CodexConfigPlan> planCodexConfig(TargetRoot& target,
                                                      const std::vector<CodexConfigEdit>& edits);

// Replaces root/config.toml with `plan.after` whatever the policy, mode 0644
// for a new file, an existing file keeping its mode, when the file still is
// what the plan read (the same bytes, or still missing); otherwise fails
// with "config.toml <path> changed while the import ran; file left
// unchanged". Nothing when the plan replaces nothing. Errors besides: the
// read errors of `planCodexConfig` and those of `replaceFile`, the file left
// as it was. A dry run writes nothing and lists the file when an edit was
// asked for: its bytes after the edits, as "edits the existing file in
// place" when it is there and changes, as kept ("already holds these
// settings") when the edits leave it as it is, plainly when it is new.
[[nodiscard]] Status commitCodexConfig(TargetRoot& target, const CodexConfigPlan& plan);

// `planCodexConfig` with the one edit, then `commitCodexConfig`; nothing in a
// dry run.
[[nodiscard]] Status mergeCodexConfig(TargetRoot& target, const CodexConfigEdit& edit);

// ---- MCP servers ---------------------------------------------------------

// One `mcp_servers."<slug>"` table per server (slug of Name, else of ID):
// enabled = true, command, args, url and env when set, and the server's HTTP
// headers that `settingsRaw` keeps (`serverHeaders`) as Codex reads them:
// "Authorization: Bearer ${VAR}" as `bearer_token_env_var = "VAR"`, any
// other header "${VAR}" in `env_http_headers` as VAR, every other value in
// `http_headers` as it stands. Same slug: the later server's table.
[[nodiscard]] TomlTables codexMCPTables(const schema::List<schema::MCPServer>& servers,
                                        const schema::JsonValue* settingsRaw = nullptr);

// Whether a server of `servers` has a literal environment value (not empty,
// not a "$VAR" or "${VAR}" reference) or a literal header value among those
// `settingsRaw` keeps: a file that writes them is private.
[[nodiscard]] bool serversHoldLiteralValues(const schema::List<schema::MCPServer>& servers,
                                            const schema::JsonValue* settingsRaw = nullptr);

// The sidecar's bytes: {"mcp_servers": {<Name>: {...}}}, indented, sorted, no
// final line feed.
[[nodiscard]] std::string codexMCPJson(const schema::List<schema::MCPServer>& servers);

// Frame order 7: writes root/codex-mcp.json through the write policy (a dry
// run lists it). The frame calls it only when the bundle has MCP servers and
// `SkipPlatformConfig` is off, and ignores its result.
Status writeCodexMCPSidecar(TargetRoot& target, const schema::List<schema::MCPServer>& servers);

// Merges the MCP tables into config.toml through `mergeCodexConfig`;
// nothing with no servers. (The Codex writer plans every config.toml edit
// of a write before it writes anything; see `WriteCodex`.)
[[nodiscard]] Status applyCodexMCPConfig(TargetRoot& target,
                                         const schema::List<schema::MCPServer>& servers,
                                         const schema::JsonValue* settingsRaw = nullptr);

// The slugs of the names of the Codex plugins already on disk below `root`
// (kestrove-marketplace/plugins, plugins/cache, .tmp/bundled-marketplaces):
// every .codex-plugin/plugin.json with a non-empty "name". Unreadable parts
// are passed over; links are not followed.
[[nodiscard]] std::set<std::string> discoverLocalCodexPluginNames(const std::string& root);

// The text of MCP-EQUIVALENCE.md.
[[nodiscard]] std::string codexMCPEquivalenceNote(const std::string& root,
                                                  const schema::List<schema::MCPServer>& servers,
                                                  bool skipPlatformConfig);

// Frame order 9: writes root/MCP-EQUIVALENCE.md through the write policy.
// The frame calls it when the bundle has MCP servers and ignores its result.
Status writeCodexMCPEquivalenceNote(TargetRoot& target,
                                    const schema::List<schema::MCPServer>& servers);

// ---- Settings --------------------------------------------------------------

// The top-level keys carried from the bundle's settings: a non-empty string
// "effortLevel" of the raw settings becomes model_reasoning_effort.
[[nodiscard]] TomlScalars codexConfigScalars(const schema::Settings& settings);

// The settings edit of config.toml: the carried settings when the bundle has
// raw or permission settings; empty otherwise or when nothing is carried.
[[nodiscard]] CodexConfigEdit codexConfigSettingsEdit(const schema::Bundle& bundle);

// Merges the carried settings into config.toml through `mergeCodexConfig`;
// nothing in a dry run, with `SkipPlatformConfig`, without raw or permission
// settings, or when nothing is carried.
[[nodiscard]] Status applyCodexConfigSettings(TargetRoot& target, const schema::Bundle& bundle);

}  // namespace ostrivel::writer
