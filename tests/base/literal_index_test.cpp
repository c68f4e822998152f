// The literal gate: every word where it stands, in any letter case, at the
// ends of a text and in one byte, and nothing where none stands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/literal_index.hpp"

namespace ostrivel::base {
namespace {

std::vector<std::size_t> hits(const LiteralIndex& index, std::string_view text) {
  std::vector<std::size_t> out;
  index.scan(text, [&](std::size_t k) {
    out.push_back(k);
    return false;
  });
  return out;
}

TEST(LiteralIndex, FindsEveryWordInAnyCaseAndNothingElse) {
  LiteralIndex index;
  ASSERT_EQ(index.add("sk-"), 0u);
  ASSERT_EQ(index.add("@"), 1u);
  ASSERT_EQ(index.add("Token"), 2u);
  ASSERT_EQ(index.add("to"), 3u);
  ASSERT_EQ(index.add(""), 4u);
  struct Case {
    std::string text;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {"", {}},
      {"x", {}},
      {"@", {1}},
      {"a@b", {1}},
      {"ends with @", {1}},
      {"SK-abc", {0}},
      {"sk", {}},
      {"ask-", {0}},
      {"TOKEN=1", {2, 3}},
      {"toke", {3}},
      {"a tO", {3}},
      {std::string(400, 'x'), {}},
      {"\xff\x80tOkEn@", {2, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hits(index, c.text), c.want);
    EXPECT_EQ(index.any(c.text), !c.want.empty());
  }
  // A byte string with a NUL inside it.
  EXPECT_EQ(hits(index, std::string_view("a\0@", 3)), std::vector<std::size_t>{1});
}

}  // namespace
}  // namespace ostrivel::base
