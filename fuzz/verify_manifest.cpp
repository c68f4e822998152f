// The import manifest as verify reads it (kestrove-manifest.json) and the
// checks it names, over a laid tree: any manifest is checked or refused
// without fault, and what was checked prints, and encodes as JSON.

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "verify/verify.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string root = fuzz::scratchDir() + "/home";
  fuzz::layTree(root, input);
  auto result = verify::Run(root);
  if (!result) return 0;
  std::ostringstream text;
  verify::Print(text, *result);
  std::string json;
  base::JsonWriter w(json);
  verify::Encode(w, *result);
  FUZZ_CHECK(base::parseJson(json).has_value());
  return 0;
}
