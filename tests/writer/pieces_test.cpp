#include "writer/pieces.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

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

// `putGuardedText` into a sink that delivers at every flush.
std::string streamedGuarded(std::string_view text) {
  std::string out;
  base::TextSink sink(
      [&out](std::string_view piece) -> Status {
        out += piece;
        return {};
      },
      1);
  EXPECT_TRUE(putGuardedText(sink, text, kFrame));
  EXPECT_TRUE(sink.finish());
  return out;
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

}  // namespace
}  // namespace ostrivel::writer
