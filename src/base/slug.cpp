#include "base/slug.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cassert>

#include "base/strings.hpp"

namespace ostrivel::base {
namespace {

constexpr std::size_t kHashDigits = 16;

// "-" and the first kHashDigits hex digits of the SHA-256 of `text`.
std::string hashSuffix(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  const bool ok =
      EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha256(), nullptr) == 1;
  // SHA-256 needs no provider beyond the default one, which is always there.
  assert(ok && len * 2 >= kHashDigits);
  (void)ok;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "-";
  for (std::size_t i = 0; i < kHashDigits / 2; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

// The first at most `keep` bytes of `name`, never ending inside a UTF-8
// character.
std::string_view cutAtCharacter(std::string_view name, std::size_t keep) {
  std::size_t end = keep;
  // A continuation byte (10xxxxxx) belongs to the character before it.
  while (end > 0 && end < name.size() && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) {
    --end;
  }
  return name.substr(0, end);
}

}  // namespace

std::string shortenName(std::string_view name, std::size_t maxBytes) {
  assert(maxBytes > kHashDigits + 1);
  if (name.size() <= maxBytes) return std::string(name);
  std::string out(cutAtCharacter(name, maxBytes - kHashDigits - 1));
  out += hashSuffix(name);
  return out;
}

std::string slugWithHash(std::string_view slug, std::string_view name) {
  const std::string suffix = hashSuffix(name);
  std::string out(slug.substr(0, std::min(slug.size(), kSlugMaxBytes - suffix.size())));
  while (!out.empty() && out.back() == '-') out.pop_back();
  out += suffix;
  return out;
}

std::string safeSlug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Rune r = decodeRune(text, i);
    i += r.len;
    const char32_t c = r.valid ? toLowerRune(r.cp) : kReplacementChar;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  // No dash ever leads, so only a trailing one can be left.
  if (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) return "unnamed";
  if (out.size() > kSlugMaxBytes) {
    // The hash is of the whole slug: names that slug alike still share a
    // slug, as short ones do, and a cut slug never holds two dashes in a row.
    const std::string suffix = hashSuffix(out);
    out.resize(kSlugMaxBytes - suffix.size());
    while (out.back() == '-') out.pop_back();
    out += suffix;
  }
  return out;
}

}  // namespace ostrivel::base
