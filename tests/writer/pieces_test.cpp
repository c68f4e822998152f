#include "writer/pieces.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "writer/text.hpp"

namespace ostrivel::writer {
namespace {

constexpr std::array<std::string_view, 2> kHeadings{"# ", "## "};
constexpr layout::MainFileFrame kFrame{.opening = {},
                                       .lead = "# ",
                                       .userVoice = true,
                                       .itemSections = {},
                                       .itemLead = "## ",
                                       .untitled = "Untitled",
                                       .guardedHeadings = kHeadings,
                                       .guardsUnderscored = true,
                                       .opensItemSection = nullptr};

// What `put` gives, delivered at every flush.
template <typename Put>
std::string streamed(const Put& put) {
  std::string out;
  base::TextSink sink(
      [&out](std::string_view piece) -> Status {
        out += piece;
        return {};
      },
      1);
  EXPECT_TRUE(put(sink));
  EXPECT_TRUE(sink.finish());
  return out;
}

// `putGuardedText` into a sink that delivers at every flush.
std::string streamedGuarded(std::string_view text) {
  return streamed([text](base::TextSink& sink) { return putGuardedText(sink, text, kFrame); });
}

// The guard by lines, kept apart from the fences it leaves alone: whole and
// streamed alike.
TEST(WriterPieces, GuardedTextWholeAndStreamed) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"plain\nlines\n", "plain\nlines\n"},
           Case{"# Heading\n## Sub\n_under_\n  \\# escaped\ntext",
                "\\# Heading\n\\## Sub\n\\_under_\n  \\\\# escaped\ntext"},
           // A closed fence keeps its lines; an unclosed one guards them.
           Case{"```\n# inside closed\n```\n# after", "```\n# inside closed\n```\n\\# after"},
           Case{"```\n# inside unclosed\n", "\\```\n\\# inside unclosed\n"},
           Case{"~~~~\n# a\n~~~\n# b\n~~~~\n# c", "~~~~\n# a\n~~~\n# b\n~~~~\n\\# c"},
           Case{"````\n```\n# x\n````\n", "````\n```\n# x\n````\n"},
           // The fence closed first; the one opened after it never closes.
           Case{"text\n```js\ncode\n```\n```\n# open again",
                "text\n```js\ncode\n```\n\\```\n\\# open again"},
           Case{"\n\n# \n", "\n\n# \n"},
       }) {
    SCOPED_TRACE(c.in);
    std::string whole;
    layout::appendGuardedText(whole, c.in, kHeadings, true);
    EXPECT_EQ(whole, c.want);
    EXPECT_EQ(streamedGuarded(c.in), c.want);
  }
}

// A long text whose only fence closes at its very end, and one long line:
// streamed in pieces, they come out as they go in, but for the guards.
TEST(WriterPieces, LongTextsStreamedWhole) {
  std::string fenced = "```\n";
  for (int i = 0; i < 20000; ++i) fenced += "# not a heading in code\n";
  fenced += "```";
  EXPECT_EQ(streamedGuarded(fenced), fenced);

  const std::string line(std::size_t{300} << 10, 'x');
  EXPECT_EQ(streamedGuarded("# " + line), "\\# " + line);

  auto text = writer::producedText([&line](base::TextSink& sink) { return putText(sink, line); });
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, line);
}

// A long text quoted in pieces, whichever character or stray byte a piece
// boundary falls in: the bytes `yamlScalar` gives of it whole.
TEST(WriterPieces, LongScalarQuotedInPieces) {
  for (const std::string_view unit : {"a\"b\\c\td ", "é€😀\x01", "\xf0\x9f\x98", "\xe2\x80\xa8x",
                                      "\x80", "\xff\x80\x80\x80\x80"}) {
    for (std::size_t shift = 0; shift < 4; ++shift) {
      std::string text(shift, 'x');
      while (text.size() < (std::size_t{130} << 10)) text += unit;
      SCOPED_TRACE(::testing::PrintToString(std::string(unit)) + " shifted by " +
                   std::to_string(shift));
      std::string quoted;
      base::TextSink sink(
          [&quoted](std::string_view piece) -> Status {
            quoted += piece;
            return {};
          },
          1);
      ASSERT_TRUE(putYamlScalar(sink, text));
      ASSERT_TRUE(sink.finish());
      EXPECT_EQ(quoted, yamlScalar(text));
    }
  }
}

// A text put on one line in pieces, bare and quoted, gives the bytes
// `singleLine` gives of it whole: blanks and line breaks at either end,
// carriage returns that join the bytes around them into a character (a
// no-break space, which is trimmed then), stray bytes, and long texts whose
// line breaks and characters fall across piece boundaries.
TEST(WriterPieces, SingleLineInPieces) {
  std::vector<std::string> texts = {
      "",
      " \r\n ",
      "\r",
      "one line",
      "  two\nlines\r\n",
      "\r\n\u00a0lead and trail\u3000\n\r",
      // A stray lead byte, a carriage return, its continuation: a no-break
      // space once folded, at the start, at the end and inside.
      "\xc2\r\xa0text",
      "text\xc2\r\xa0",
      "text\xc2\r\xa0\r",
      "a\xc2\r\xa0"
      "b",
      "\xe3\r\x80\r\x80x\xe3\x80\r\x80",
      "x\xe2\x80",
      "\x80\x80\x80\x80 ",
      "\xc2",
      "q\"uo\\te\t\x01",
  };
  for (const std::string_view unit : {"line\n", "cr\r\n", "\xc3\r\xa9\xe2\x82\xac ", "é€😀\n"}) {
    for (const std::size_t shift : {0, 1, 2, 3}) {
      std::string text(shift, 'x');
      while (text.size() < (std::size_t{200} << 10)) text += unit;
      texts.push_back(std::move(text));
    }
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text.substr(0, 40)));
    const std::string line = singleLine(text);
    EXPECT_EQ(singleLineSpan(text).empty(), line.empty());
    EXPECT_EQ(streamed([&](base::TextSink& sink) { return putSingleLine(sink, text); }), line);
    EXPECT_EQ(streamed([&](base::TextSink& sink) { return putSingleLineScalar(sink, text); }),
              yamlScalar(line));
  }
}

}  // namespace
}  // namespace ostrivel::writer
