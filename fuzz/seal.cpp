// The sealed-file opener. scrypt costs a tenth of a second a try, so a blob
// with the magic and version is opened past the key derivation, with a key
// fixed at start-up; anything else goes through `Unseal`, whose checks come
// before the derivation. Nothing opens without the key: a blob sealed here
// from the input opens to the input, and the fuzzed blob itself, forged
// without the key, never does.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "transfer/seal.hpp"

using namespace ostrivel;

namespace {

const std::string& fixedKey() {
  static const std::string key(transfer::kKeySize, '\x5a');
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view blob(reinterpret_cast<const char*>(data), size);
  const std::string_view lead = "ZEVO\x01";

  if (blob.size() < transfer::kHeaderSize || !blob.starts_with(lead)) {
    auto plain = transfer::Unseal(blob, "correct horse battery staple");
    FUZZ_CHECK(!plain.has_value());
    return 0;
  }
  auto nonce = blob.substr(lead.size() + transfer::kSaltSize, transfer::kNonceSize);
  auto body = blob.substr(transfer::kHeaderSize);
  auto opened = transfer::gcmOpen(fixedKey(), nonce, body);
  FUZZ_CHECK(!opened.has_value());

  auto sealed = transfer::gcmSeal(fixedKey(), nonce, body);
  FUZZ_CHECK(sealed.has_value());
  FUZZ_CHECK(sealed->size() == body.size() + transfer::kTagSize);
  auto back = transfer::gcmOpen(fixedKey(), nonce, *sealed);
  FUZZ_CHECK(back.has_value() && *back == body);
  return 0;
}
