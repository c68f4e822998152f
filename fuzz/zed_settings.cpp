// The Zed settings pre-pass: text that was JSON already stays JSON of the
// same value, and reading what it makes of any text never faults. The
// context-file parser takes any text and keeps no item without a name.

#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "reader/zed.hpp"
#include "schema/bundle.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto relaxed = reader::relaxedJsonText(text);
  auto plain = base::parseJson(text);
  auto read = base::parseJson(relaxed);
  if (plain) {
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(*read == *plain);
  }

  auto bundle = schema::newBundle("zed", "/home/user/.config/zed");
  reader::extractZedMemoriesAndSkills(text, bundle);
  for (const auto& m : bundle.Memories) FUZZ_CHECK(!m.Name.empty());
  return 0;
}
