#pragma once

// The Codex reader's MCP steps: the JSON sidecar "codex-mcp.json" that the
// Codex writer leaves in the Codex home, and the `[mcp_servers.*]` tables of
// Codex's own "config.toml", read with a TOML parser.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Appends the servers of "codex-mcp.json" in `absRoot`: the block
// "mcp_servers", then the block "mcpServers" (a server named in both is listed
// twice), each read as an "mcpServers" block without "type". A missing,
// unreadable or undecodable sidecar adds nothing. Never fails; the Status
// form only matches the other steps.
[[nodiscard]] Status readCodexMcpSidecar(const std::string& absRoot, schema::Bundle& bundle);

// Appends the servers of "config.toml" in `absRoot`, in the order their
// names first appear in the file, after the servers already in `bundle`: a
// server whose name slugs to the slug of a known server (or of an earlier
// one) is dropped. The file is read as TOML, so a server is every table
// under the top-level "mcp_servers" however it is spelled (a header with a
// bare or quoted name, dotted keys at the top level or under
// [mcp_servers], an inline table), and so is each value (multi-line and
// literal strings, arrays over several lines, the environment as an inline
// table, dotted keys or an `[mcp_servers.<name>.env]` sub-table). ID "mcp-" +
// slug(name), Name the decoded name; "command", "url", "args" and "env" are
// read (a number, boolean or date among them as its TOML text); every other
// key and table is passed over, `[mcp_servers.<name>.tools.*]` included.
// A file that is no TOML is read with the line rule of the program's own
// tables (each value on the line of its key, an "args" array perhaps over
// several lines, an `[mcp_servers.<name>.env]` sub-table as the
// environment); its servers are appended and the error names the line
// where the file stops being TOML: "<path> does not parse as TOML (line <n>
// column <c>: <why>); its servers were read line by line".
// The file's other settings are not read: a TOML file that holds some adds
// the warning "config.toml: <n> settings not read (<first key>, …): only its
// MCP servers are carried, so no target gets them" to `bundle`.
// A missing file adds nothing and is no error; the other error is the
// failure to read an existing file. Warning prefix: "config.toml mcp_servers: ".
[[nodiscard]] Status readCodexMCPConfig(const std::string& absRoot, schema::Bundle& bundle);

// The value decoders of the line rule of `readCodexMCPConfig`, exposed for
// tests.

// A TOML string value: a basic "string" with its escapes decoded (\", \\, \/,
// \b, \f, \n, \r, \t, \uXXXX, \UXXXXXXXX), a literal 'string' as written; a
// value that fails to decode loses its outer quote characters and keeps the
// rest as written. Anything else (a bare word, a number) comes back trimmed.
[[nodiscard]] std::string parseTomlString(std::string_view text);

// The items of a one-line TOML array of strings, split at commas outside
// quoted strings, each decoded by `parseTomlString`; empty items are dropped.
[[nodiscard]] std::vector<std::string> parseTomlStringArray(std::string_view text);

// The pairs of a one-line TOML inline table `{ k = "v", ... }`, keys and
// values decoded by `parseTomlString`; a later key replaces an earlier one.
// nullopt for an empty table.
[[nodiscard]] std::optional<std::map<std::string, std::string>> parseTomlInlineStringMap(
    std::string_view text);

}  // namespace ostrivel::reader
