#include "secrets/secret_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrivel::secrets {
namespace {

TEST(SecretText, RecognisesEveryPlaceholderForm) {
  struct Case {
    std::string_view text;
    bool whole;
    bool holds;
  };
  const Case cases[] = {
      {"<REDACTED>", true, true},
      {"\"<REDACTED>\"", true, true},
      {"<REDACTED_AWS_KEY>", true, true},
      {"<REDACTED_KEY>", true, true},
      {"<REDACTED:github-token>", true, true},
      {"postgres://admin:<REDACTED>@db/app", false, true},
      {"Bearer <REDACTED_GITHUB_TOKEN>", false, true},
      {"<REDACTED", false, false},
      {"<REDACTED x>", false, false},
      {"REDACTED", false, false},
      {"", false, false},
      {"sk-live-value", false, false},
      {"<<REDACTED>", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isRedactionPlaceholder(c.text), c.whole) << c.text;
    EXPECT_EQ(holdsRedactionPlaceholder(c.text), c.holds) << c.text;
  }
}

TEST(SecretText, WithoutKeysTakesTheLongestKeyFirst) {
  const std::vector<std::string> keys = {"ghp_abc", "Bearer ghp_abc", ""};
  EXPECT_EQ(withoutKeys("x Bearer ghp_abc y ghp_abcghp_abc", keys),
            "x <REDACTED_KEY> y <REDACTED_KEY><REDACTED_KEY>");
  EXPECT_EQ(withoutKeys("nothing here", keys), "nothing here");
  EXPECT_EQ(withoutKeys("ghp_abc", {}), "ghp_abc");
}

TEST(SecretText, TruncateNoKeyReplacesThenCuts) {
  EXPECT_EQ(truncateNoKey("aKEYbKEY", "KEY", 500), "a<REDACTED_KEY>b<REDACTED_KEY>");
  EXPECT_EQ(truncateNoKey("KEYKEY", "", 500), "KEYKEY");
  EXPECT_EQ(truncateNoKey("abcdef", "", 6), "abcdef");
  EXPECT_EQ(truncateNoKey("abcdefg", "", 6), "abcde\u2026");
  // The cut never splits a character: "é" would end at byte 5.
  EXPECT_EQ(truncateNoKey("abcd\xc3\xa9xyz", "", 6), "abcd\u2026");
  // The key goes before the cut, so no prefix of it is left at the edge.
  EXPECT_EQ(truncateNoKey("ab SECRETKEY", "SECRETKEY", 8), "ab <RED\u2026");
}

}  // namespace
}  // namespace ostrivel::secrets
