#include "reader/mcp_block.hpp"

#include "reader/common.hpp"

namespace ostrivel::reader {

void appendMCPServers(const nlohmann::json& obj, std::string_view key, bool takeType,
                      schema::List<schema::MCPServer>& out,
                      std::span<const layout::McpTypeSpelling> types) {
  if (!obj.is_object()) return;
  const auto block = obj.find(key);
  if (block == obj.end() || !block->is_object()) return;
  for (const auto& [name, decl] : block->items()) {
    if (!decl.is_object()) continue;
    schema::MCPServer server;
    server.ID = "mcp-" + name;
    server.Name = name;
    server.Command = stringMember(decl, "command");
    server.URL = stringMember(decl, "url");
    if (takeType) server.Type = layout::bundleMcpType(types, stringMember(decl, "type"));
    if (const auto args = decl.find("args"); args != decl.end() && args->is_array()) {
      for (const auto& a : *args) {
        if (a.is_string()) server.Args.push_back(a.get<std::string>());
      }
    }
    if (const auto env = decl.find("env"); env != decl.end() && env->is_object()) {
      for (const auto& [k, v] : env->items()) {
        if (v.is_string()) server.Env.emplace(k, v.get<std::string>());
      }
    }
    out.push_back(std::move(server));
  }
}

}  // namespace ostrivel::reader
