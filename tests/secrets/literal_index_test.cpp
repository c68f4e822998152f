// The literal gate: every word where it stands, in any letter case, at the
// ends of a text and in one byte, and nothing where none stands.

#include "secrets/literal_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrivel::secrets {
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

// Every place a word can stand in texts of every length across the scan's
// steps of several bytes, next to its own pair with another third byte, in
// mixed case: the hits are those of a byte-by-byte search.
TEST(LiteralIndex, FindsAWordAtEveryPlaceOfEveryLength) {
  const std::vector<std::string> words = {"q", "zx", "zxy", "zxw-", "abcd", "ab_e"};
  LiteralIndex index;
  for (const std::string& w : words) index.add(w);
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const auto expected = [&](std::string_view text) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string& w = words[k];
        if (text.size() - i < w.size()) continue;
        bool same = true;
        for (std::size_t j = 0; j < w.size() && same; ++j) same = lower(text[i + j]) == w[j];
        if (same) out.push_back(k);
      }
    }
    return out;
  };
  const std::string planted[] = {"Q",    "zX",  "ZXY", "zxW-", "aBcD",
                                 "AB_E", "abc", "ab_", "zw",   "zxa"};
  for (std::size_t length = 1; length <= 26; ++length) {
    for (const std::string& word : planted) {
      if (word.size() > length) continue;
      for (std::size_t at = 0; at + word.size() <= length; ++at) {
        std::string text(length, '.');
        text.replace(at, word.size(), word);
        SCOPED_TRACE(text);
        EXPECT_EQ(hits(index, text), expected(text));
      }
    }
  }
}

}  // namespace
}  // namespace ostrivel::secrets
