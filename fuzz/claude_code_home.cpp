// The Claude Code home reader over a laid tree (fuzz_support.hpp: layTree):
// settings.json, plugins and their marketplaces, commands, agents, skills and
// session logs. Any tree is read or refused without fault.

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "reader/claude_code.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string root = fuzz::scratchDir() + "/home";
  fuzz::layTree(root, input);
  // Sessions too: the settings, plugin and session readers all run.
  (void)reader::ReadClaudeCodeWithOptions(root, true);
  return 0;
}
