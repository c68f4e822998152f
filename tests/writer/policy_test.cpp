/*
 * Pins how policy words are parsed into `WritePolicy` values and printed back, and the exact
 * message a refused word yields.
 */
#include "writer/policy.hpp"

#include <gtest/gtest.h>

namespace ostrivel::writer {
namespace {

TEST(WritePolicy, ParsesTheFourWordsExactly) {
  struct Case {
    const char* text;
    WritePolicy want;
  };
  // "force" is an alias: it parses to Overwrite, which `String` prints as "overwrite", so that
  // word does not round-trip.
  for (const Case& c : {Case{"", WritePolicy::Strict}, Case{"strict", WritePolicy::Strict},
                        Case{"merge", WritePolicy::Merge}, Case{"overwrite", WritePolicy::Overwrite},
                        Case{"force", WritePolicy::Overwrite}}) {
    SCOPED_TRACE(c.text);
    auto p = ParsePolicy(c.text);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, c.want);
  }
}

TEST(WritePolicy, RefusesOtherWordsWithQuotedText) {
  for (const char* text : {"Merge", "STRICT", " merge", "clobber"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParsePolicy(text).has_value());
  }
  // The quote and the newline come back escaped, which keeps the message on one line.
  EXPECT_EQ(ParsePolicy("a\"b\n").error().message,
            "unknown policy \"a\\\"b\\n\" (want: strict, merge, overwrite)");
}

TEST(WritePolicy, TextForm) {
  EXPECT_EQ(String(WritePolicy::Strict), "strict");
  EXPECT_EQ(String(WritePolicy::Merge), "merge");
  EXPECT_EQ(String(WritePolicy::Overwrite), "overwrite");
  // A value outside the three named ones still gets a text.
  EXPECT_EQ(String(static_cast<WritePolicy>(7)), "unknown");
}

}  // namespace
}  // namespace ostrivel::writer
