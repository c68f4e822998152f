#include "writer/mcp_json.hpp"

#include <utility>

#include "base/json.hpp"
#include "layout/claude_code.hpp"

namespace ostrivel::writer {

nlohmann::json mcpServersObject(const schema::List<schema::MCPServer>& servers, bool withType,
                                std::span<const layout::McpTypeSpelling> types) {
  nlohmann::json out = nlohmann::json::object();
  for (const schema::MCPServer& s : servers) {
    nlohmann::json entry = nlohmann::json::object();
    if (!s.Args.empty()) entry["args"] = s.Args;
    if (!s.Command.empty()) entry["command"] = s.Command;
    if (!s.Env.empty()) entry["env"] = s.Env;
    if (withType && !s.Type.empty()) entry["type"] = layout::toolMcpType(types, s.Type);
    if (!s.URL.empty()) entry["url"] = s.URL;
    out[s.Name] = std::move(entry);
  }
  return out;
}

bool isModeledServerMember(std::string_view key) {
  return key == "command" || key == "args" || key == "url" || key == "env" || key == "type";
}

std::map<std::string, std::string> serverHeaders(const schema::JsonValue& settingsRaw,
                                                 std::string_view name) {
  std::map<std::string, std::string> out;
  if (!settingsRaw.is_object()) return out;
  const auto servers = settingsRaw.find(layout::kClaudeMcpServersKey);
  if (servers == settingsRaw.end() || !servers->is_object()) return out;
  const auto server = servers->find(name);
  if (server == servers->end() || !server->is_object()) return out;
  const auto headers = server->find(layout::kClaudeMcpHeadersKey);
  if (headers == server->end() || !headers->is_object()) return out;
  for (const auto& [k, v] : headers->items()) {
    if (v.is_string()) out.emplace(k, v.get<std::string>());
  }
  return out;
}

std::string mcpServersJson(std::string_view key, const schema::List<schema::MCPServer>& servers,
                           bool withType, std::span<const layout::McpTypeSpelling> types) {
  nlohmann::json doc = nlohmann::json::object();
  doc[std::string(key)] = mcpServersObject(servers, withType, types);
  // Only texts go in, so the encoding cannot meet a non-finite number.
  auto text = base::encodeJson(doc, /*indent=*/true);
  return text ? std::move(*text) : std::string();
}

}  // namespace ostrivel::writer
