#include "signing/sha.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

namespace ostrivel::signing {

std::string sha256Hex(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  unsigned int len = 0;
  // A one-shot SHA-256 fails only when OpenSSL cannot allocate its context;
  // there is no digest to give then, and an empty one would skip checks.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != digest.size()) {
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace ostrivel::signing
