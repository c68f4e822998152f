// The Codex home reader over a laid tree: AGENTS.md and its memory blocks,
// native memories, agent memories, skills, prompts, plugins and their
// marketplace, config.toml. Any tree is read or refused without fault.

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "reader/codex.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string root = fuzz::scratchDir() + "/home";
  fuzz::layTree(root, input);
  (void)reader::ReadCodex(root);
  return 0;
}
