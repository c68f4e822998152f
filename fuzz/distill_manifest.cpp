// The distill snapshot as `distill verify` reads it (ostrivel-distill.json,
// redaction-report.md and the files they list), over a laid snapshot: read,
// checked or refused without fault, and what was read encodes as JSON.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "distill/distill.hpp"
#include "fuzz_support.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string dir = fuzz::scratchDir() + "/snapshot";
  fuzz::layTree(dir, input);
  if (auto manifest = distill::ReadManifest(dir)) {
    (void)distill::countRedactedFiles(*manifest);
    std::string json;
    base::JsonWriter w(json);
    distill::encode(w, *manifest);
    FUZZ_CHECK(base::parseJson(json).has_value());
  }
  if (auto report = distill::Verify(dir)) {
    std::string json;
    base::JsonWriter w(json);
    distill::encode(w, *report);
    FUZZ_CHECK(base::parseJson(json).has_value());
  }
  return 0;
}
