#pragma once

// The transport of an MCP server as a tool's own files spell it. The
// bundle's "type" holds Claude Code's words ("stdio", "sse", "http"); a tool
// whose file has a place for the type but spells one of them otherwise
// lists its own words here, and its writer and reader translate through
// the list, so a round trip gives the user's value back.

#include <span>
#include <string_view>

namespace ostrivel::layout {

// The bundle's word for a server over streamable HTTP: what a reader gives a
// server with a URL where its tool has no place for the type and speaks
// streamable HTTP to every URL (Codex).
inline constexpr std::string_view kMcpHttpType = "http";
inline constexpr std::string_view kMcpSseType = "sse";

struct McpTypeSpelling {
  std::string_view bundle;
  std::string_view tool;
};

// Cline's settings ("streamableHttp"), and Roo's and Continue's
// ("streamable-http").
inline constexpr McpTypeSpelling kClineMcpTypes[] = {{kMcpHttpType, "streamableHttp"}};
inline constexpr McpTypeSpelling kHyphenMcpTypes[] = {{kMcpHttpType, "streamable-http"}};

// The tool's word for the bundle's `type`; a word the list does not name
// stands as it is.
[[nodiscard]] inline std::string_view toolMcpType(std::span<const McpTypeSpelling> spellings,
                                                  std::string_view type) {
  for (const McpTypeSpelling& s : spellings) {
    if (s.bundle == type) return s.tool;
  }
  return type;
}

// The bundle's word for the tool's `type`; a word the list does not name
// stands as it is.
[[nodiscard]] inline std::string_view bundleMcpType(std::span<const McpTypeSpelling> spellings,
                                                    std::string_view type) {
  for (const McpTypeSpelling& s : spellings) {
    if (s.tool == type) return s.bundle;
  }
  return type;
}

}  // namespace ostrivel::layout
