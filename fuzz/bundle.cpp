// The bundle file reader: the streaming decoder (parse events straight into
// the record) and the document decoder (parse, then walk the value) must
// agree on every input: both fail with the same message, or both give
// bundles that encode to the same bytes.

#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "schema/bundle_json.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto sax = schema::decodeBundle(text);
  Result<schema::Bundle> dom = [&]() -> Result<schema::Bundle> {
    auto value = base::parseJson(text);
    if (!value) return std::unexpected(value.error());
    return schema::decodeBundleValue(std::move(*value));
  }();

  FUZZ_CHECK(sax.has_value() == dom.has_value());
  if (!sax) {
    FUZZ_CHECK(sax.error().message == dom.error().message);
    return 0;
  }
  auto a = schema::encodeBundle(*sax, false);
  auto b = schema::encodeBundle(*dom, false);
  FUZZ_CHECK(a.has_value() == b.has_value());
  if (a) {
    FUZZ_CHECK(*a == *b);
    // What we wrote reads back to what we read.
    auto again = schema::decodeBundle(*a);
    FUZZ_CHECK(again.has_value());
    auto c = schema::encodeBundle(*again, false);
    FUZZ_CHECK(c.has_value() && *c == *a);
  }
  return 0;
}
