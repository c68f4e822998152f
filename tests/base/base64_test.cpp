/*
 * Checks the Base64 encoder and decoder against fixed vectors, against a simple encoder written
 * here, and against malformed texts. Encoded results are decoded again to prove the round trip,
 * and failures must name the exact byte offset.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ostrivel::base {
namespace {

// A plain encoder to hold the EVP one against, group by group.
std::string referenceBase64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Missing bytes of the last group count as zero. For "f", n is 1 and v is 0x660000; its
      // first two sextets, 25 and 32, give "Zg", and the places with k above n become "==".
      v = (v << 8) | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
    }
  }
  return out;
}

TEST(Base64, StandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(encodeBase64(bytes), text);
    auto back = decodeBase64(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, bytes);
  }
  // Appending must keep what the string already holds.
  std::string out = "x:";
  appendBase64(out, "foo");
  EXPECT_EQ(out, "x:Zm9v");
}

// Inputs larger than one EVP piece (3 MiB in, 4 MiB out) come out as one
// unbroken text, without line breaks, and decode back.
TEST(Base64, LargeInputsCrossThePieces) {
  // The fixed seed gives the same bytes on each run. The sizes leave remainders of 0, 1 and 2
  // after division by 3, so no padding, "==" and "=" are all covered.
  std::mt19937 rng(7);
  for (const std::size_t size :
       {std::size_t{3} << 20, (std::size_t{3} << 20) + 1, (std::size_t{6} << 20) + 2}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::string text = encodeBase64(bytes);
    EXPECT_EQ(text, referenceBase64(bytes));
    auto back = decodeBase64(text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == bytes);
  }
}

TEST(Base64, OnlyTheCanonicalLayoutDecodes) {
  // A cut-off group without padding is reported at its first byte ("Zm9vY" at 4), a foreign
  // character at its own place ("Zm-v" at 2), and wrong padding at its first "=" ("Zm9vYg=" at 6).
  const std::pair<const char*, std::size_t> bad[] = {
      {"Zg", 0},   {"Zm9vY", 4}, {"Zm9v\n", 4}, {" Zm9v", 0}, {"Zm9v====", 4},
      {"Zg=a", 2}, {"=Zm9", 0},  {"Zm-v", 2},   {"Zm_v", 2},  {"Zm9vYg=", 6},
  };
  for (const auto& [text, at] : bad) {
    SCOPED_TRACE(text);
    auto got = decodeBase64(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "illegal base64 data at input byte " + std::to_string(at));
  }
}

}  // namespace
}  // namespace ostrivel::base
