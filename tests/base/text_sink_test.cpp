/*
 * Checks a buffer that passes its text to a delivery callback once a threshold is reached, and
 * passes on the rest at finish. Callers append to buffer() and then call flushIfFull(), which
 * delivers or keeps the text. The callbacks here record pieces, fail, or just let the bytes be
 * counted.
 */
#include "base/text_sink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrivel::base {
namespace {

TEST(TextSink, HandsOnFullBuffersAndTheRestAtFinish) {
  std::vector<std::string> pieces;
  TextSink sink(
      [&](std::string_view piece) -> Status {
        pieces.emplace_back(piece);
        return {};
      },
      4);
  sink.buffer() += "ab";
  ASSERT_TRUE(sink.flushIfFull());
  EXPECT_TRUE(pieces.empty());  // below the threshold: kept
  // Now six bytes wait, over the threshold of 4, and they go out as one piece instead of being cut
  // at four.
  sink.buffer() += "cdef";
  ASSERT_TRUE(sink.flushIfFull());
  EXPECT_EQ(pieces, std::vector<std::string>{"abcdef"});
  EXPECT_TRUE(sink.buffer().empty());
  sink.buffer() += "g";
  // size() counts six delivered bytes and one still waiting, so finish() leaves the total at 7.
  EXPECT_EQ(sink.size(), 7);
  ASSERT_TRUE(sink.finish());
  EXPECT_EQ(pieces, (std::vector<std::string>{"abcdef", "g"}));
  EXPECT_EQ(sink.size(), 7);

  // Nothing left: finishing hands on nothing, not an empty piece.
  ASSERT_TRUE(sink.finish());
  EXPECT_EQ(pieces.size(), 2u);
}

TEST(TextSink, AFailedDeliveryStaysAndDropsWhatFollows) {
  int calls = 0;
  TextSink sink(
      [&](std::string_view) -> Status {
        ++calls;
        return fail("write /out: no space left on device");
      },
      2);
  sink.buffer() += "abc";
  auto first = sink.flushIfFull();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "write /out: no space left on device");
  EXPECT_TRUE(sink.buffer().empty());

  // Later calls give the same error without delivering again, even with
  // little in the buffer, and what was appended is dropped.
  sink.buffer() += "d";
  auto again = sink.flushIfFull();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, first.error().message);
  EXPECT_TRUE(sink.buffer().empty());
  auto last = sink.finish();
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().message, first.error().message);
  EXPECT_EQ(calls, 1);
  // Neither the failed piece nor the text dropped after it counts.
  EXPECT_EQ(sink.size(), 0);
}

TEST(TextSink, CountingDeliveryOnlyCounts) {
  TextSink sink(countingDelivery(), 8);
  for (int i = 0; i < 10; ++i) {
    sink.buffer() += "12345";
    ASSERT_TRUE(sink.flushIfFull());
    // Two appends make 10 bytes, over 8, and empty the buffer, so it alternates between 5 and 0.
    EXPECT_LT(sink.buffer().size(), 8u);
  }
  ASSERT_TRUE(sink.finish());
  EXPECT_EQ(sink.size(), 50);
}

}  // namespace
}  // namespace ostrivel::base
