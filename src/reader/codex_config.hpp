#pragma once

// The Codex reader's MCP steps: the JSON sidecar "codex-mcp.json" that the
// Codex writer leaves in the Codex home, and the `[mcp_servers.*]` tables of
// Codex's own "config.toml", read with a small line subset of TOML.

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

// Appends the servers of the `[mcp_servers.<name>]` tables of "config.toml"
// in `absRoot`, in file order, after the servers already in `bundle`: a table
// whose name slugs to the slug of a known server (or of an earlier table) is
// dropped. ID "mcp-" + slug(name), Name the name without its outer double
// quotes; "command", "url", "args" and "env" are read; every other key and
// table is passed over, a `[mcp_servers.<name>.tools.*]` table included. An
// `[mcp_servers.<name>.env]` sub-table is read as the server's environment,
// and an "args" array may run over several lines.
// A missing file adds nothing and is no error; the error is the failure to
// read an existing file. Warning prefix: "config.toml mcp_servers: ".
[[nodiscard]] Status readCodexMCPConfig(const std::string& absRoot, schema::Bundle& bundle);

// The value decoders of `readCodexMCPConfig`, exposed for tests.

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
