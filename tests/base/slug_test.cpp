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

TEST(SlugTest, IsStableUnderRepetition) {
  // Writers name files by slug and readers slug those names again.
  for (const std::string in : {"Code Review (v2)", "x", "a-b-c", "Über"}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(safeSlug(safeSlug(in)), safeSlug(in));
  }
}

}  // namespace
}  // namespace ostrivel::base
