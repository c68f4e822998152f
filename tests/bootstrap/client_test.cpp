/*
 * Tests the helpers shared by the bootstrap sources: scoring, text shortening, slugs, HTML
 * clean-up, count ranking, publishing cadence, memory templates and JSON fetching. Most are plain
 * functions checked on values at the edges of their ranges. The fetch test runs getJson against a
 * local fixture server and compares error messages in full, because they carry the status and a
 * shortened body.
 */
#include "bootstrap/client.hpp"

#include <gtest/gtest.h>

#include "support/http_server.hpp"

namespace ostrivel::bootstrap {
namespace {

using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::jsonReply;

// The value rises in a straight line from 0.5 at lo to 0.9 at hi and is held at those ends outside
// the range. For 9 in 5 to 15 it is 0.5 + 0.4 * 4 / 10 = 0.66; 4 gives 0.5 and 99 gives 0.9.
TEST(SourceHelpers, ConfidenceRamp) {
  struct Case {
    std::int64_t n, lo, hi;
    double want;
  };
  for (const Case c :
       {Case{9, 5, 15, 0.66}, Case{7, 3, 15, 0.6333333333333333}, Case{5, 5, 15, 0.5},
        Case{15, 5, 15, 0.9}, Case{4, 5, 15, 0.5}, Case{99, 5, 15, 0.9},
        Case{12, 5, 20, 0.6866666666666666}, Case{6, 3, 10, 0.6714285714285715}}) {
    SCOPED_TRACE(c.n);
    EXPECT_DOUBLE_EQ(confidenceFromCount(c.n, c.lo, c.hi), c.want);
  }
}

// The ellipsis counts as one of the n, although it takes three bytes in UTF-8: a limit of 3 keeps
// two bytes of "abcd". Text that fits exactly is returned unchanged.
TEST(SourceHelpers, FirstNCutsOnWholeCharacters) {
  EXPECT_EQ(firstN("abc", 3), "abc");
  EXPECT_EQ(firstN("abcd", 3), "ab\u2026");
  EXPECT_EQ(firstN(std::string(201, 'x'), 200), std::string(199, 'x') + "\u2026");
  // A 199-byte prefix would end inside the two-byte "é": it is left out whole.
  const std::string text = std::string(198, 'x') + "\xc3\xa9" + "yy";
  EXPECT_EQ(firstN(text, 200), std::string(198, 'x') + "\u2026");
}

// Each run of other characters becomes one dash, and dashes at the ends are dropped. Letters are
// lowered before non-ASCII ones are discarded: the Kelvin sign lowers to a plain "k" and survives,
// while a Greek word leaves nothing. Callers must therefore expect an empty slug.
TEST(SourceHelpers, SlugMayBeEmpty) {
  EXPECT_EQ(safeSlug("Web & API Tools"), "web-api-tools");
  EXPECT_EQ(safeSlug("\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1"), "");
  EXPECT_EQ(safeSlug("--Kelvin \xe2\x84\xaa--"), "kelvin-k");
  EXPECT_EQ(safeSlug(""), "");
}

// Tags vanish in stripHTML but become a blank in stripAnswerHTML. Entities are decoded before tags
// are removed, so an escaped "b" tag goes too, and only one level is decoded. The two functions
// differ in which numeric form of the apostrophe they decode.
TEST(SourceHelpers, HtmlCleanUp) {
  EXPECT_EQ(stripHTML("a<br>b"), "ab");
  EXPECT_EQ(stripAnswerHTML("a<br>b"), "a b");
  EXPECT_EQ(stripHTML("x &lt;b&gt; y"), "x y");
  EXPECT_EQ(stripHTML("1 &amp;lt; 2"), "1 &lt; 2");
  EXPECT_EQ(stripHTML("it&#x27;s &#39;so&#39;"), "it's &#39;so&#39;");
  EXPECT_EQ(stripAnswerHTML("it&#x27;s &#39;so&#39;"), "it&#x27;s 'so'");
  EXPECT_EQ(stripHTML("  <p>one\n\n two</p>\t"), "one two");
}

TEST(SourceHelpers, RankedCounts) {
  // Higher counts come first and ties go by name, so "a" precedes "b"; the limit of 3 then drops
  // "d".
  auto ranked = rankCounts({{"b", 2}, {"a", 2}, {"c", 5}, {"d", 1}}, 3);
  EXPECT_EQ(formatRankedCounts(ranked), "c(5), a(2), b(2)");
  EXPECT_EQ(formatRankedCounts({}), "");
}

// Only for literals known to be valid, as the result is dereferenced without a check.
base::Time parsedTime(std::string_view rfc3339) {
  return *base::parseRFC3339(rfc3339);
}

// The average gap is cut to whole days before it is classed: 36 hours count as 1 day, and 44 days
// and 23 hours are still "monthly", while one more hour makes 45 and "sporadic".
TEST(SourceHelpers, CadenceClasses) {
  struct Case {
    const char* newer;
    std::int64_t days;
    const char* label;
  };
  for (const Case c :
       {Case{"2026-01-02T12:00:00Z", 1, "roughly daily"},
        Case{"2026-01-03T00:00:00Z", 2, "a few times per week"},
        Case{"2026-01-08T00:00:00Z", 7, "weekly"}, Case{"2026-01-15T00:00:00Z", 14, "bi-weekly"},
        Case{"2026-02-14T23:00:00Z", 44, "monthly"},
        Case{"2026-02-15T00:00:00Z", 45, "sporadic"}}) {
    SCOPED_TRACE(c.newer);
    auto cad = publishingCadence({parsedTime("2026-01-01T00:00:00Z"), parsedTime(c.newer)});
    ASSERT_TRUE(cad);
    EXPECT_EQ(cad->days, c.days);
    EXPECT_EQ(cad->label, c.label);
    EXPECT_EQ(cad->dates, 2u);
  }
  // A single date has no gap, so there is no cadence.
  EXPECT_FALSE(publishingCadence({parsedTime("2026-01-01T00:00:00Z")}));
  // The newest day in its own offset, not in UTC.
  auto cad = publishingCadence(
      {parsedTime("2026-01-01T00:00:00Z"), parsedTime("2026-03-01T23:30:00-05:00")});
  // In UTC this moment is already 2026-03-02.
  EXPECT_EQ(cad->mostRecent, "2026-03-01");
}

TEST(SourceHelpers, CadenceOverBogusDatesSaturates) {
  // Year 1 to 2026 is longer than a duration can hold; three such gaps
  // would overflow a sum that does not saturate.
  auto cad = publishingCadence({base::Time{}, parsedTime("2026-01-01T00:00:00Z"), base::Time{},
                                parsedTime("9999-12-31T00:00:00Z")});
  ASSERT_TRUE(cad);
  // A sum that wrapped round could come out negative, which this would catch. The dates are given
  // out of order, and the latest must still be found.
  EXPECT_GT(cad->days, 0);
  EXPECT_EQ(cad->label, "sporadic");
  EXPECT_EQ(cad->mostRecent, "9999-12-31");
}

TEST(SourceHelpers, TemplatesCarryTheirFixedFields) {
  const schema::Memory m = memoryFromTemplate(Template::kHnTopComments);
  EXPECT_EQ(m.ID, "mem-hn-top-comments");
  EXPECT_EQ(m.Type, "user");
  EXPECT_EQ(m.Confidence, 0.8);
  EXPECT_EQ(m.Source, "hn:top-comments");
  EXPECT_EQ(memoryFromTemplate(Template::kDevtoTags).Name, "DEV article tags (topic focus)");
  EXPECT_EQ(memoryFromTemplate(Template::kDevtoCadence).Confidence, 0.95);
  EXPECT_EQ(memoryFromTemplate(Template::kGithubRepo).Confidence, 1.0);
}

TEST(SourceGet, ErrorForms) {
  HttpFixtureServer server;
  server.route("/ok", jsonReply(R"({"a":1})"));
  // One byte over the limit of 200, so the message shows 199 bytes and the ellipsis.
  server.route("/missing", jsonReply(std::string(201, 'm'), 404));
  server.route("/limited", jsonReply(R"({"message":"API rate limit exceeded"})", 403));
  server.route("/forbidden", jsonReply(R"({"message":"nope"})", 403));
  server.route("/garbage", jsonReply("not json"));
  const auto http = newSourceHttp();

  auto ok = getJson(http, server.url() + "/ok", {});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ((*ok)["a"], 1);

  auto missing = getJson(http, server.url() + "/missing", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "GET " + server.url() + "/missing: 404 Not Found (" +
                                         std::string(199, 'm') + "\u2026)");

  bool limited = false;
  // A 403 whose body speaks of the rate limit sets the flag and gives a message without the
  // address; the other 403 below keeps the usual form.
  auto rl = getJson(http, server.url() + "/limited", {}, true, &limited);
  ASSERT_FALSE(rl);
  EXPECT_TRUE(limited);
  EXPECT_EQ(rl.error().message, R"(403 Forbidden: {"message":"API rate limit exceeded"})");

  // Cleared because the previous call set it; a stale true would fail the check below.
  limited = false;
  auto forbidden = getJson(http, server.url() + "/forbidden", {}, true, &limited);
  ASSERT_FALSE(forbidden);
  EXPECT_FALSE(limited);
  EXPECT_EQ(forbidden.error().message,
            "GET " + server.url() + R"(/forbidden: 403 Forbidden ({"message":"nope"}))");

  EXPECT_FALSE(getJson(http, server.url() + "/garbage", {}));
}

// Only the start and the closing parenthesis are fixed, so the rest of the project address can
// change.
TEST(SourceGet, UserAgentNamesTheVersionAndTheProject) {
  EXPECT_TRUE(userAgent("0.20").starts_with("kestrove/0.20 (+https://github.com/"));
  EXPECT_TRUE(userAgent("0.20").ends_with(")"));
}

}  // namespace
}  // namespace ostrivel::bootstrap
