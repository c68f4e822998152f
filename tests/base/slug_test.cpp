#include "base/slug.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrivel::base {
namespace {

TEST(SlugTest, Table) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"Hello, World!", "hello-world"},
      {"Rule 1: Be kind", "rule-1-be-kind"},
      {"Ünïcode Name", "n-code-name"},
      {"Über cool", "ber-cool"},
      {"My Skill!", "my-skill"},
      {"a__b", "a-b"},
      {"--x--", "x"},
      {"Code Review (v2)", "code-review-v2"},
      {"ABC123", "abc123"},
      {"  lead and trail  ", "lead-and-trail"},
      {"agent-memory/reviewer/notes.md", "agent-memory-reviewer-notes-md"},
      {"", "unnamed"},
      {"--", "unnamed"},
      {"日本", "unnamed"},
      {"!!!", "unnamed"},
      // Simple lower-case mapping can land on ASCII letters, which are kept.
      {"\u212Aelvin", "kelvin"},  // Kelvin sign
      {"İstanbul", "istanbul"},   // capital I with dot above
      // Each invalid byte counts as one character that is not kept.
      {"a\xff\xfe"
       "b",
       "a-b"},
      {"\xff", "unnamed"},
      {"x\xe2\x84", "x"},  // truncated sequence at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safeSlug(c.in), c.want);
    EXPECT_EQ(safeSlugForMatch(c.in), c.want);
  }
}

TEST(SlugTest, LongSlugsAreCutWithAHashOfTheWhole) {
  const std::string prefix(250, 'a');
  const std::string one = safeSlug(prefix + "-one");
  const std::string two = safeSlug(prefix + "-two");
  EXPECT_EQ(one.size(), kSlugMaxBytes);
  EXPECT_EQ(two.size(), kSlugMaxBytes);
  EXPECT_NE(one, two);
  EXPECT_EQ(one.substr(0, kSlugMaxBytes - 17), std::string(kSlugMaxBytes - 17, 'a'));
  EXPECT_EQ(one[kSlugMaxBytes - 17], '-');
  EXPECT_EQ(one.find_first_not_of("0123456789abcdef", kSlugMaxBytes - 16), std::string::npos);
  // Texts of one slug share the cut slug too, as short ones share theirs.
  EXPECT_EQ(safeSlug(prefix + " ONE"), one);
  EXPECT_EQ(safeSlugForMatch(prefix + "-one"), one);

  // Exactly the longest slug stays whole; a cut that ends in a dash loses it.
  EXPECT_EQ(safeSlug(std::string(kSlugMaxBytes, 'b')), std::string(kSlugMaxBytes, 'b'));
  const std::string dashed = safeSlug(std::string(kSlugMaxBytes - 18, 'c') + "-" + prefix);
  EXPECT_EQ(dashed.find("--"), std::string::npos) << dashed;
  EXPECT_LE(dashed.size(), kSlugMaxBytes);

  // Three hundred multibyte letters keep nothing, as a short run does.
  std::string cjk;
  for (int i = 0; i < 300; ++i) cjk += "日";
  EXPECT_EQ(safeSlug(cjk), "unnamed");
}

TEST(SlugTest, ShortenName) {
  EXPECT_EQ(shortenName("short.md", 20), "short.md");
  std::string e;
  for (int i = 0; i < 150; ++i) e += "\u00e9";  // two bytes each
  // 83 bytes would end inside an "é": the cut keeps 82, "xx" and 40 of them.
  const std::string cut = shortenName("xx" + e, 100);
  EXPECT_EQ(cut.size(), 99u);
  EXPECT_EQ(cut.substr(0, 82), "xx" + e.substr(0, 80));
  EXPECT_EQ(cut[82], '-');
  EXPECT_NE(shortenName("xx" + e + "1", 100), shortenName("xx" + e + "2", 100));
  EXPECT_EQ(shortenName("xx" + e, 100), cut);
}

TEST(SlugTest, IsStableUnderRepetition) {
  // Writers name files by slug and readers slug those names again.
  for (const std::string& in : {std::string("Code Review (v2)"), std::string("x"),
                                std::string("a-b-c"), std::string("Über"), std::string(300, 'q'),
                                std::string(190, 'q') + " - " + std::string(100, 'r')}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(safeSlug(safeSlug(in)), safeSlug(in));
  }
}

}  // namespace
}  // namespace ostrivel::base
