#pragma once

// The handlers of "tools/call": one per tool of the catalogue. Each call
// decodes its arguments, runs the operation behind the tool and answers with
// the structured result or a tool error; nothing is kept between calls.

#include <nlohmann/json.hpp>
#include <string>

#include "mcpserver/server.hpp"

namespace ostrivel::mcpserver {

// Runs the "tools/call" request with raw id `id` and parameters `params`
// (null when the request had none).
[[nodiscard]] RpcResponse handleToolCall(std::string id, nlohmann::json params);

}  // namespace ostrivel::mcpserver
