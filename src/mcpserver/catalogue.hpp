#pragma once

// The sixteen tools the MCP server announces in its "tools/list" reply: name,
// title, description for the agent, and the JSON Schema of the arguments.

#include <nlohmann/json.hpp>

namespace ostrivel::mcpserver {

// The tool list, built afresh on each call, in announcement order.
[[nodiscard]] nlohmann::json toolDefinitions();

}  // namespace ostrivel::mcpserver
