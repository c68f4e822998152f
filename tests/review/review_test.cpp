// The review walk over canned answers: which memories are flagged, what each
// answer does, the exact cards, and that drops land in bundle order.

#include "review/review.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrivel::review {
namespace {

// The ID is built from the name before the name is moved out, so these lines can't be swapped.
// Source and description stay unset, and cards for these memories therefore lack those two lines.
schema::Memory mem(std::string name, double confidence, std::string body = "body") {
  schema::Memory m;
  m.ID = "id-" + name;
  m.Name = std::move(name);
  m.Type = "user";
  m.Body = std::move(body);
  m.Confidence = confidence;
  return m;
}

// Keeps the order of the list it is given. The tests rely on that, because bundle order is what
// drops must preserve and what the unsorted walk follows.
schema::Bundle bundleOf(std::vector<schema::Memory> ms) {
  schema::Bundle b = schema::newBundle("x", "/x");
  for (auto& m : ms) b.Memories.push_back(std::move(m));
  return b;
}

std::vector<std::string> memoryNames(const schema::Bundle& b) {
  std::vector<std::string> out;
  for (const auto& m : b.Memories) out.push_back(m.Name);
  return out;
}

struct Walk {
  Result result;
  std::string out;
};

// Run edits the bundle in place, so callers look at what is left in `b` afterwards. Mind the two
// flags: this helper takes autoMode before sorted while Run takes sorted first, and since both are
// bool a mix-up would still compile.
Walk walk(schema::Bundle& b, const std::string& input, double threshold = 0.6,
          bool autoMode = false, bool sorted = true) {
  std::istringstream in(input);
  std::ostringstream out;
  Walk w;
  w.result = Run(b, in, out, sorted, autoMode, threshold);
  w.out = out.str();
  return w;
}

TEST(Review, AnswersActAndDropsKeepBundleOrder) {
  // Visited lowest confidence first: c(0.1) a(0.2) e(0.3) d(0.4) f(0.5); b is above.
  schema::Bundle b = bundleOf({mem("a", 0.2), mem("b", 0.9), mem("c", 0.1), mem("d", 0.4),
                               mem("e", 0.3), mem("f", 0.5), mem("g", 0.55)});
  // Six answers meet six flagged memories in the order c, a, e, d, f, g. "  K " shows that blanks
  // and case are ignored, while "keep" shows that the whole word isn't accepted as its letter.
  const Walk w = walk(b, "d\n  K \nS\nD\nkeep\nx\n");
  EXPECT_EQ(w.result.FlaggedNames, (std::vector<std::string>{"c", "a", "e", "d", "f", "g"}));
  EXPECT_EQ(w.result.Dropped, 2);  // c and d
  // a (" K "); f and g: "keep" and "x" are no answers, kept with a message.
  EXPECT_EQ(w.result.Kept, 3);
  EXPECT_EQ(w.result.Skipped, 1);  // e
  // The drops hit the first and the fourth memory visited, yet the survivors stand in the order of
  // the bundle and not in that of the visit.
  EXPECT_EQ(memoryNames(b), (std::vector<std::string>{"a", "b", "e", "f", "g"}));
  EXPECT_NE(w.out.find("  unknown input \"keep\", keeping\n"), std::string::npos);
  EXPECT_NE(w.out.find("  unknown input \"x\", keeping\n"), std::string::npos);
  EXPECT_NE(w.out.find("  \u2192 skipped (kept as-is)\n"), std::string::npos);
}

TEST(Review, CardsAreWrittenExactly) {
  schema::Memory m = mem("Commit voice", 0.55, "line one\nline two");
  m.Source = "github:commits";
  m.Description = "How commits read";
  // 0.125 is exact in binary, a true tie at two decimals, and it goes to the even digit: the card
  // says 0.12, not 0.13.
  schema::Memory plain = mem("Bare", 0.125);
  plain.Type = "project";
  schema::Bundle b = bundleOf({m, plain});
  // The empty line answers the card for Bare, which has the lower confidence and comes first. It
  // keeps the memory without any message, so the second card follows the prompt directly.
  const Walk w = walk(b, "\nd\n");
  const std::string prompt = "  [k]eep / [d]rop / [s]kip / [v]iew full / [q]uit \u2192 ";
  EXPECT_EQ(w.out,
            "\n\u2500\u2500 [1/2] REVIEW \u2014 confidence 0.12 \u2500\u2500\n"
            "  name   : Bare\n"
            "  type   : project\n"
            "  body   : body\n" +
                prompt +
                "\n\u2500\u2500 [2/2] REVIEW \u2014 confidence 0.55 \u2500\u2500\n"
                "  name   : Commit voice\n"
                "  type   : user\n"
                "  source : github:commits\n"
                "  desc   : How commits read\n"
                "  body   : line one\n"
                "           line two\n" +
                prompt + "  \u2192 dropped\n");
  EXPECT_EQ(memoryNames(b), (std::vector<std::string>{"Bare"}));
}

TEST(Review, LongBodiesAreCutOnTheCard) {
  // 300 bytes is the longest body shown whole. At 301 the card has 297 bytes and the ellipsis,
  // which takes three bytes in UTF-8, so the cut text is 300 bytes again.
  for (const std::size_t n : {300u, 301u}) {
    SCOPED_TRACE(n);
    schema::Bundle b = bundleOf({mem("m", 0.1, std::string(n, 'x'))});
    const Walk w = walk(b, "v\nk\n");
    const std::string shown = n == 300 ? std::string(300, 'x') : std::string(297, 'x') + "\u2026";
    EXPECT_NE(w.out.find("  body   : " + shown + "\n"), std::string::npos);
    // "v" shows the whole body; the second answer keeps.
    EXPECT_NE(w.out.find("\n---\n" + std::string(n, 'x') + "\n---\n"), std::string::npos);
    // Viewing is not an answer of its own: two lines were read, but one decision is counted.
    EXPECT_EQ(w.result.Kept, 1);
  }
}

TEST(Review, ViewThenAnswer) {
  schema::Bundle b = bundleOf({mem("a", 0.1), mem("b", 0.2), mem("c", 0.3)});
  // a: view then drop; b: view then quit, which only keeps; c: end of input.
  const Walk w = walk(b, "v\nd\nv\nq\n");
  EXPECT_EQ(w.result.Dropped, 1);
  EXPECT_EQ(w.result.Kept, 1);
  EXPECT_EQ(w.result.FlaggedNames, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(memoryNames(b), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(w.out.ends_with("quitting review \u2014 remaining items kept unchanged\n"));
}

TEST(Review, QuitAndEndOfInput) {
  {
    schema::Bundle b = bundleOf({mem("a", 0.1), mem("b", 0.2), mem("c", 0.3)});
    // A name is recorded before its answer is read, so b is flagged although the user quits on it.
    // c is not reached and stays out of the list, the last "d" goes unused, and the single counted
    // answer is the drop of a.
    const Walk w = walk(b, "d\nq\nd\n");
    EXPECT_EQ(w.result.FlaggedNames, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(w.result.Kept + w.result.Dropped + w.result.Skipped, 1);
    EXPECT_EQ(memoryNames(b), (std::vector<std::string>{"b", "c"}));
  }
  {
    // A last line without its newline is no answer: it reads as quit.
    schema::Bundle b = bundleOf({mem("a", 0.1), mem("b", 0.2)});
    const Walk w = walk(b, "k\nd");
    EXPECT_EQ(w.result.Kept, 1);
    EXPECT_EQ(w.result.Dropped, 0);
    EXPECT_EQ(memoryNames(b), (std::vector<std::string>{"a", "b"}));
  }
  {
    schema::Bundle b = bundleOf({mem("a", 0.1)});
    const Walk w = walk(b, "");
    // The memory on the card when input ends counts as flagged, but not as kept.
    EXPECT_EQ(w.result.FlaggedNames.size(), 1u);
    EXPECT_EQ(w.result.Kept, 0);
    EXPECT_NE(w.out.find("quitting review"), std::string::npos);
  }
}

TEST(Review, Thresholds) {
  struct Case {
    double threshold;
    std::vector<std::string> flagged;
  };
  // Harness memories carry no confidence (0) and are flagged by any
  // positive threshold; one equal to the threshold is not.
  const schema::Bundle original =
      bundleOf({mem("zero", 0), mem("at", 0.6), mem("low", 0.59), mem("high", 1.0)});
  // A threshold of 0 gives the same list as 0.6, whereas -1 flags nothing, not even a confidence
  // of 0. At 1.5 all four are flagged, and the list comes out by rising confidence instead of
  // bundle order.
  for (const Case& c : {Case{0, {"zero", "low"}}, Case{0.6, {"zero", "low"}}, Case{-1, {}},
                        Case{1.5, {"zero", "low", "at", "high"}}, Case{0.01, {"zero"}}}) {
    SCOPED_TRACE(c.threshold);
    schema::Bundle b = original;
    const Walk w = walk(b, "", c.threshold, /*autoMode=*/true);
    EXPECT_EQ(w.result.FlaggedNames, c.flagged);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(b, original);
  }
}

TEST(Review, AutoModeAndEmptyBundles) {
  schema::Bundle b = bundleOf({mem("a", 0.5), mem("b", 0.9), mem("c", 0.2)});
  const schema::Bundle original = b;
  // Had auto mode read its input, the two "d" lines would have dropped both flagged memories.
  const Walk w = walk(b, "d\nd\n", 0.6, true);
  EXPECT_EQ(w.result.FlaggedNames, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(w.result.Kept + w.result.Dropped + w.result.Skipped, 0);
  EXPECT_EQ(b, original);

  schema::Bundle empty = schema::newBundle("x", "/x");
  // An empty bundle is reported even in auto mode, which otherwise prints nothing.
  EXPECT_EQ(walk(empty, "", 0.6, true).out, "(no memories to review)\n");
  EXPECT_EQ(walk(empty, "d\n").out, "(no memories to review)\n");
}

TEST(Review, UnsortedVisitFollowsBundleOrder) {
  schema::Bundle b = bundleOf({mem("a", 0.5), mem("b", 0.9), mem("c", 0.2)});
  // Without sorting, "k" goes to a and "d" to c; sorted, they would land the other way round. The
  // total on the cards is the number of flagged memories, 2, not the bundle's 3.
  const Walk w = walk(b, "k\nd\n", 0.6, false, /*sorted=*/false);
  EXPECT_EQ(w.result.FlaggedNames, (std::vector<std::string>{"a", "c"}));
  EXPECT_NE(w.out.find("[1/2] REVIEW \u2014 confidence 0.50"), std::string::npos);
  EXPECT_NE(w.out.find("[2/2] REVIEW \u2014 confidence 0.20"), std::string::npos);
  EXPECT_EQ(memoryNames(b), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace ostrivel::review
