// The JSON reader front end: a whole text, the same text as events, and the
// same text handed over in pieces of uneven sizes must all give the same
// value or the same error; a value read writes out as JSON that reads back.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "fuzz_support.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The last byte picks the piece size, so pieces split UTF-8 sequences,
  // escapes and numbers at every offset. (The last, not the first: a JSON
  // file given as a seed loses its final line feed, not its opening brace.)
  std::size_t piece = 1 + data[size - 1] % 17;
  std::string_view text(reinterpret_cast<const char*>(data), size - 1);

  auto whole = base::parseJson(text);

  nlohmann::json fromEvents;
  base::JsonDomBuilder builder(fromEvents);
  Status events = base::parseJsonEvents(text, builder);

  nlohmann::json fromPieces;
  base::JsonDomBuilder pieceBuilder(fromPieces);
  std::size_t at = 0;
  base::JsonSource source = [&](char* buf, std::size_t n) -> Result<std::size_t> {
    std::size_t k = std::min({n, piece, text.size() - at});
    std::copy_n(text.data() + at, k, buf);
    at += k;
    return k;
  };
  Status pieces = base::parseJsonEvents(source, pieceBuilder);

  FUZZ_CHECK(whole.has_value() == events.has_value());
  FUZZ_CHECK(whole.has_value() == pieces.has_value());
  if (!whole) {
    FUZZ_CHECK(whole.error().message == events.error().message);
    FUZZ_CHECK(whole.error().message == pieces.error().message);
    return 0;
  }
  FUZZ_CHECK(*whole == fromEvents);
  FUZZ_CHECK(*whole == fromPieces);

  for (bool indent : {false, true}) {
    auto encoded = base::encodeJson(*whole, indent);
    if (!encoded) continue;
    auto back = base::parseJson(*encoded);
    FUZZ_CHECK(back.has_value());
    auto again = base::encodeJson(*back, indent);
    FUZZ_CHECK(again.has_value() && *again == *encoded);
  }
  return 0;
}
