// The .aider.conf.yml merge: an existing file of any bytes with a model drawn
// from the input is merged or refused without fault, and a merged file
// merges again to itself (nothing left to change).

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "fuzzed_data.hpp"
#include "schema/bundle.hpp"
#include "writer/aider_config.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzedData in(data, size);
  auto bundle = schema::newBundle("claude-code", "/home/user/.claude");
  bundle.Settings.DefaultModel = in.ConsumeRandomLengthString(128);
  const std::string current = in.ConsumeRemainingBytesAsString();

  auto merged = writer::mergeAiderConfig(current, bundle);
  if (!merged) return 0;
  auto again = writer::mergeAiderConfig(*merged, bundle);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *merged);
  return 0;
}
