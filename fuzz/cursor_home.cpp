// The Cursor home reader over a laid tree: rules (.mdc front matter), mcp.json,
// skills and their assets.

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "reader/cursor.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string root = fuzz::scratchDir() + "/home";
  fuzz::layTree(root, input);
  (void)reader::ReadCursor(root);
  return 0;
}
