// The Continue home reader over a laid tree: config.json, rules and prompts.

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "reader/continue.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string root = fuzz::scratchDir() + "/home";
  fuzz::layTree(root, input);
  (void)reader::ReadContinue(root);
  return 0;
}
