#include "base/base64.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

namespace ostrivel::base {
namespace {

// The EVP block coders take an int length: large inputs go through in
// pieces whose sizes keep the groups of three bytes and four characters whole.
constexpr std::size_t kEncodeChunk = 3u << 20;  // bytes in, 4 MiB out
constexpr std::size_t kDecodeChunk = 4u << 20;  // characters in, 3 MiB out

bool isAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

std::unexpected<Error> illegalAt(std::size_t offset) {
  return fail(fmt::format("illegal base64 data at input byte {}", offset));
}

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  const std::size_t size = (bytes.size() + 2) / 3 * 4;
  // EVP_EncodeBlock ends each piece with a NUL, one byte past its text.
  out.resize_and_overwrite(start + size + 1, [&](char* p, std::size_t) {
    std::size_t written = start;
    for (std::size_t at = 0; at < bytes.size(); at += kEncodeChunk) {
      const std::size_t n = std::min(kEncodeChunk, bytes.size() - at);
      written += static_cast<std::size_t>(EVP_EncodeBlock(
          reinterpret_cast<unsigned char*>(p + written),
          reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
    }
    return written;
  });
}

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

Result<std::string> decodeBase64(std::string_view text) {
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      // Padding ends the text: "x=" or "==" as the last two characters.
      const std::size_t fromEnd = text.size() - i;
      if (fromEnd > 2 || (fromEnd == 2 && text[i + 1] != '=') || text.size() % 4 != 0) {
        return illegalAt(i);
      }
      padding = fromEnd;
      break;
    }
    if (!isAlphabet(c)) return illegalAt(i);
  }
  if (text.size() % 4 != 0) return illegalAt(text.size() / 4 * 4);

  std::string out;
  const std::size_t size = text.size() / 4 * 3;
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    std::size_t written = 0;
    for (std::size_t at = 0; at < text.size(); at += kDecodeChunk) {
      const std::size_t n = std::min(kDecodeChunk, text.size() - at);
      // Checked above, so each piece decodes; the count includes the bytes of
      // the padding characters, which are dropped below.
      const int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(p + written),
                                      reinterpret_cast<const unsigned char*>(text.data() + at),
                                      static_cast<int>(n));
      if (got < 0) return written;
      written += static_cast<std::size_t>(got);
    }
    return written - std::min(written, padding);
  });
  if (out.size() != size - padding) return illegalAt(0);
  return out;
}

Result<std::string> decodeBase64IgnoringLineBreaks(std::string_view text) {
  if (text.find_first_of("\r\n") == std::string_view::npos) return decodeBase64(text);
  std::string kept;
  std::vector<std::size_t> origin;  // offset in `text` of each kept byte
  kept.reserve(text.size());
  origin.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    kept.push_back(text[i]);
    origin.push_back(i);
  }
  auto decoded = decodeBase64(kept);
  if (decoded) return decoded;
  // The offset decodeBase64 names is one into `kept`; name the same byte of
  // `text` (the end of `text` for the end of `kept`).
  const std::string& message = decoded.error().message;
  std::size_t at = 0;
  const std::size_t digits = message.find_last_not_of("0123456789") + 1;
  std::from_chars(message.data() + digits, message.data() + message.size(), at);
  return illegalAt(at < origin.size() ? origin[at] : text.size());
}

}  // namespace ostrivel::base
