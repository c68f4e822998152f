// The sync hub's files over a laid hub directory: its manifest
// (ostrivel-harness-sync.json) with bundle.json, and the auto-sync recipe
// (auto-sync.json). Each is read or refused without fault, and what was read
// encodes as JSON again.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "harnesssync/auto_sync.hpp"
#include "harnesssync/hub.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string hub = fuzz::scratchDir() + "/hub";
  fuzz::layTree(hub, input);
  if (auto read = harnesssync::ReadHub(hub)) {
    std::string json;
    base::JsonWriter w(json);
    if (harnesssync::encodeHubManifest(w, read->first)) {
      FUZZ_CHECK(base::parseJson(json).has_value());
    }
    std::string counts;
    base::JsonWriter c(counts);
    harnesssync::encodeCounts(c, harnesssync::countBundle(read->second));
  }
  if (auto recipe = harnesssync::ReadAutoConfig(hub)) {
    std::string json;
    base::JsonWriter w(json);
    if (harnesssync::encodeAutoConfig(w, *recipe)) FUZZ_CHECK(base::parseJson(json).has_value());
  }
  return 0;
}
