// The Zed home reader over a laid tree: settings.json (comments and all), the
// settings patch an import leaves beside it and the context file.

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "reader/zed.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string root = fuzz::scratchDir() + "/home";
  fuzz::layTree(root, input);
  (void)reader::ReadZed(root);
  return 0;
}
