#pragma once

// The "mcpServers" object that several tools keep in a JSON configuration
// file (Cline's and Roo's copy-paste files, Continue's config.json, ...):
// one member per server, keyed by the server's name.

#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "layout/mcp_types.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::writer {

// One member per server keyed by its `Name` exactly (not its ID, not
// slugged); a later server of the same name replaces an earlier one. Each
// holds "args" (the texts, when there are any), "command", "env" (an object
// of texts, when there is any entry), "url", and with `withType` "type" in
// the tool's words (`types`), each only when set; a server with none of them
// is an empty object.
[[nodiscard]] nlohmann::json mcpServersObject(const schema::List<schema::MCPServer>& servers,
                                              bool withType,
                                              std::span<const layout::McpTypeSpelling> types = {});

// Whether `key` names a member of a server entry that the bundle's server
// carries ("args", "command", "env", "type", "url"); others, such as headers
// or a timeout, a server entry of a tool's own file may hold besides.
[[nodiscard]] bool isModeledServerMember(std::string_view key);

// The HTTP headers the bundle keeps for the server named `name`: the string
// members of "headers" in that server's entry under "mcpServers" of the raw
// settings, where the Claude Code reader leaves what the server record does
// not model and the Codex reader puts the headers of config.toml. Empty when
// there is none.
[[nodiscard]] std::map<std::string, std::string> serverHeaders(const schema::JsonValue& settingsRaw,
                                                               std::string_view name);

// A whole JSON file of servers: an object whose one member `key` holds
// `mcpServersObject(servers, withType)`, two-space indented, members sorted,
// no final line feed (Cline's and Roo's copy-paste files, Cursor's and
// OpenClaw's mcp.json, the Codex sidecar).
[[nodiscard]] std::string mcpServersJson(std::string_view key,
                                         const schema::List<schema::MCPServer>& servers,
                                         bool withType,
                                         std::span<const layout::McpTypeSpelling> types = {});

}  // namespace ostrivel::writer
