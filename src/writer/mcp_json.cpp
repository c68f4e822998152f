#include "writer/mcp_json.hpp"

#include <utility>

#include "base/json.hpp"

namespace ostrivel::writer {

nlohmann::json mcpServersObject(const schema::List<schema::MCPServer>& servers, bool withType) {
  nlohmann::json out = nlohmann::json::object();
  for (const schema::MCPServer& s : servers) {
    nlohmann::json entry = nlohmann::json::object();
    if (!s.Args.empty()) entry["args"] = s.Args;
    if (!s.Command.empty()) entry["command"] = s.Command;
    if (!s.Env.empty()) entry["env"] = s.Env;
    if (withType && !s.Type.empty()) entry["type"] = s.Type;
    if (!s.URL.empty()) entry["url"] = s.URL;
    out[s.Name] = std::move(entry);
  }
  return out;
}

bool isModeledServerMember(std::string_view key) {
  return key == "command" || key == "args" || key == "url" || key == "env" || key == "type";
}

std::string mcpServersJson(std::string_view key, const schema::List<schema::MCPServer>& servers,
                           bool withType) {
  nlohmann::json doc = nlohmann::json::object();
  doc[std::string(key)] = mcpServersObject(servers, withType);
  // Only texts go in, so the encoding cannot meet a non-finite number.
  auto text = base::encodeJson(doc, /*indent=*/true);
  return text ? std::move(*text) : std::string();
}

}  // namespace ostrivel::writer
