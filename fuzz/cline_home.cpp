// The Cline and Roo home readers (one reader over two layouts, chosen by the
// input's last byte) over a laid tree: the rule files and their kinds, the
// memory bank and the MCP settings.

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "fuzzed_data.hpp"
#include "reader/cline.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzedData in(data, size);
  const bool roo = in.ConsumeBool();
  const std::string tree = in.ConsumeRemainingBytesAsString();
  const std::string root = fuzz::scratchDir() + "/home";
  fuzz::layTree(root, tree);
  (void)(roo ? reader::ReadRoo(root) : reader::ReadCline(root));
  return 0;
}
