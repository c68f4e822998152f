#pragma once

// The "mcpServers" block that several tools keep in a JSON settings file: an
// object whose members are server declarations keyed by server name.

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "layout/mcp_types.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Appends one server for each member of `obj[key]` whose value is an object,
// in key order (byte order). `ID` is "mcp-" + the key as written and `Name`
// the key; "command", "url" and, when `takeType`, "type" (in the bundle's
// words for the tool's, `types`) are taken when they are strings; "args" keeps the string elements
// of a list, in order; "env" keeps the members of an object whose values are strings. Anything else
// (`obj` or the block not an object, a member that is not an object, values
// of other types) is passed over without a word.
void appendMCPServers(const nlohmann::json& obj, std::string_view key, bool takeType,
                      schema::List<schema::MCPServer>& out,
                      std::span<const layout::McpTypeSpelling> types = {});

}  // namespace ostrivel::reader
