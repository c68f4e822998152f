// The project MCP scanner: any text is read or refused without fault; a file
// it reads writes out as one that reads back to the same bytes, and whose
// servers check the same for both tools.

#include <cstdint>
#include <string_view>

#include "cli/project_mcp.hpp"
#include "fuzz_support.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = cli::parseProjectMCPValue(text);
  if (value) FUZZ_CHECK(cli::sameProjectMCPValue(*value, *value));
  (void)cli::sameProjectMCPJSON(text, text);

  auto config = cli::decodeProjectMCP(text);
  if (!config) return 0;
  std::string encoded = cli::encodeProjectMCP(config->top);
  auto again = cli::decodeProjectMCP(encoded);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(cli::encodeProjectMCP(again->top) == encoded);
  for (std::string_view tool : {"cursor", "claude-code"}) {
    auto a = cli::validateProjectMCPServers(config->servers, tool);
    auto b = cli::validateProjectMCPServers(again->servers, tool);
    FUZZ_CHECK(a.has_value() == b.has_value());
  }
  return 0;
}
