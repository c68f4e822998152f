// The Goose home reader over a laid tree: the memory files, recipes and
// config.yaml.

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "reader/goose.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string root = fuzz::scratchDir() + "/home";
  fuzz::layTree(root, input);
  (void)reader::ReadGoose(root);
  return 0;
}
