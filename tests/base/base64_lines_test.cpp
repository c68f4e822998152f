// Base64 of wrapped and hand-edited texts: line breaks anywhere are left out,
// padding is still required, and an error names the byte of the text given.

#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"

namespace ostrivel::base {
namespace {

TEST(Base64IgnoringLineBreaks, Cases) {
  struct Case {
    std::string text;
    std::string want;  // "error: ..." for a failure
  };
  const Case cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVs\nbG8=", "hello"},
      {"aG\r\nVsbG8=\n", "hello"},
      {"\n\naGVsbG8=", "hello"},
      {"", ""},
      {"\r\n", ""},
      {"aGVsbG8", "error: illegal base64 data at input byte 4"},
      {"aG\nVs bG8=", "error: illegal base64 data at input byte 5"},
      {"aGVs\nbG8", "error: illegal base64 data at input byte 5"},
      {"a\nb\nc\nd\n!", "error: illegal base64 data at input byte 8"},
      {"aGVsbG8 =", "error: illegal base64 data at input byte 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = decodeBase64IgnoringLineBreaks(c.text);
    EXPECT_EQ(got ? *got : "error: " + got.error().message, c.want);
  }
}

}  // namespace
}  // namespace ostrivel::base
