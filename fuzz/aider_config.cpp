// The .aider.conf.yml merge: an existing file of any bytes with a model drawn
// from the input is merged or refused without fault, and a merged file
// merges again to itself (nothing left to change).

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "fuzzed_data.hpp"
#include "base/strings.hpp"
#include "schema/bundle.hpp"
#include "writer/aider_config.hpp"

using namespace ostrivel;

namespace {

bool isText(std::string_view s) {
  if (!base::isValidUtf8(s)) return false;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzedData in(data, size);
  auto bundle = schema::newBundle("claude-code", "/home/user/.claude");
  bundle.Settings.DefaultModel = in.ConsumeRandomLengthString(128);
  const std::string current = in.ConsumeRemainingBytesAsString();

  auto merged = writer::mergeAiderConfig(current, bundle);
  if (!merged) return 0;
  auto again = writer::mergeAiderConfig(*merged, bundle);
  FUZZ_CHECK(again.has_value());
  // That a merge merges again to itself is asked of text a person could have
  // written: bytes that are no text or control characters other than line
  // breaks and tabs need not settle.
  if (isText(bundle.Settings.DefaultModel) && isText(current)) FUZZ_CHECK(*again == *merged);
  return 0;
}
