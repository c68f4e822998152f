/*
 * Checks the feed source at two levels: the parsing functions for XML and dates directly, and the
 * whole fetch through a client against a local HTTP server. A fetch reads a capped body, parses it
 * and builds a bundle, and the tests tell these stages apart by the prefix of the error message.
 * Stats can come back beside an error, so both are looked at. Routes are registered before the
 * fetch that uses them.
 */
#include "bootstrap/rss.hpp"

#include <gtest/gtest.h>

#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/source_fixtures.hpp"

namespace ostrivel::bootstrap {
namespace {

using testing::HttpFixtureServer;
using testing::HttpReply;

// The status parameter lets the 404 case send an XML reply too, so that case differs from a good
// feed in status as well as body.
HttpReply xmlReply(std::string body, int status = 200) {
  HttpReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/xml"}};
  r.body = std::move(body);
  return r;
}

TEST(FeedSource, RssFeedGivesCadenceTopicsAndVoice) {
  HttpFixtureServer server;
  testing::routeFeeds(server);
  const auto r = NewRSSClient().FromRSS(server.url() + "/feed.xml");
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.stats->FeedTitle, "Garden & Code");
  EXPECT_EQ(r.stats->ItemsFetched, 5);
  EXPECT_FALSE(r.stats->Truncated);
  auto encoded = schema::encodeBundle(*r.bundle);
  ASSERT_TRUE(encoded);
  testing::expectMatchesGolden(*encoded, server.url(), testing::goldenSourcePath("rss.json"));

  const auto reqs = server.requests();
  // One feed means one request; the size is asserted first because the next checks index into the
  // list.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("accept"),
            "application/atom+xml, application/rss+xml, application/xml, text/xml");
  EXPECT_TRUE(reqs[0].header("user-agent").starts_with("kestrove/0.5 (+"));
}

TEST(FeedSource, AtomFeedUsesEntriesAndTheRootTitle) {
  HttpFixtureServer server;
  testing::routeFeeds(server);
  const auto r = NewRSSClient().FromRSS(server.url() + "/atom.xml");
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.stats->FeedTitle, "Atom Blog");
  EXPECT_EQ(r.stats->ItemsFetched, 2);
  auto encoded = schema::encodeBundle(*r.bundle);
  ASSERT_TRUE(encoded);
  testing::expectMatchesGolden(*encoded, server.url(), testing::goldenSourcePath("atom.json"));
}

TEST(FeedSource, ParserMatchesByLocalNameAndPrefersChannelItems) {
  // The elements carry the prefix a:, yet they have to be found as feed, title and entry, since a
  // feed may bind the Atom namespace to whatever prefix it likes.
  auto prefixed = parseFeed(
      "<a:feed xmlns:a='http://www.w3.org/2005/Atom'><a:title>T</a:title>"
      "<a:entry><a:title>E<b>nested</b>!</a:title></a:entry></a:feed>");
  ASSERT_TRUE(prefixed) << prefixed.error().message;
  EXPECT_EQ(prefixed->RootTitle, "T");
  ASSERT_EQ(prefixed->Entries.size(), 1u);
  EXPECT_EQ(prefixed->Entries[0].Title, "E!");  // text of deeper elements is not included

  auto both = parseFeed(
      "<rss><channel><item><title>c</title></item></channel><entry><title>e</title></entry></rss>");
  ASSERT_TRUE(both);
  // Parsing keeps the two lists apart, so an entry outside the channel neither replaces nor joins
  // the channel's items.
  EXPECT_EQ(both->ChannelItems.size(), 1u);
  EXPECT_EQ(both->Entries.size(), 1u);
}

TEST(FeedSource, ParserRefusals) {
  struct Case {
    const char* name;
    std::string xml;
    std::string error;
  };
  const Case cases[] = {
      {"undefined entity", "<rss>\n<channel><title>a&nbsp;b</title></channel></rss>",
       "XML syntax error on line 2: invalid character entity &nbsp;"},
      {"bare ampersand", "<rss><channel><title>a & b</title></channel></rss>",
       "XML syntax error on line 1: invalid character entity &"},
      {"declared entity is never expanded",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [\n<!ENTITY boom \"BOOM BOOM\">\n]>\n"
       "<rss><channel><title>&boom;</title></channel></rss>",
       "XML syntax error on line 5: invalid character entity &boom;"},
      {"latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?><rss/>",
       "xml: encoding \"ISO-8859-1\" declared but only UTF-8 is read"},
      {"invalid utf-8", "<rss><channel><title>\xff</title></channel></rss>",
       "XML syntax error: invalid UTF-8"},
      {"unclosed", "<rss><channel><title>x</title>", ""},
      {"empty", "", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseFeed(c.xml);
    ASSERT_FALSE(r);
    // A case without an expected message checks just that parsing is refused, leaving the wording
    // open.
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // Character references, the five entities, CDATA and an encoding named in
  // another letter case all read.
  auto ok = parseFeed(
      "<?xml version='1.0' encoding='Utf-8'?><!-- & --><rss><channel><title>&#65;&#x42;&lt;&amp;"
      "<![CDATA[&raw;]]></title></channel></rss>");
  ASSERT_TRUE(ok) << ok.error().message;
  // The two references give A (decimal 65) and B (hex 42), the entities give < and &, and CDATA
  // keeps &raw; as plain text. The bare & in the XML comment is not read as an entity either.
  EXPECT_EQ(ok->ChannelTitle, "AB<&&raw;");
}

TEST(FeedSource, FeedTimes) {
  struct Case {
    const char* text;
    const char* rfc3339;  // empty: no date
  };
  // Two families of date are read, the RFC 822 style and RFC 3339, with month and weekday names in
  // either letter case. A day that does not exist (30 Feb), a date without a time and a leading
  // space give no date.
  for (const Case c :
       {Case{"Mon, 02 Mar 2026 09:00:00 +0000", "2026-03-02T09:00:00Z"},
        Case{"Sun, 1 Mar 2026 09:00:00 -0130", "2026-03-01T09:00:00-01:30"},
        Case{"Mon, 02 Mar 2026 09:00:00 GMT", "2026-03-02T09:00:00Z"},
        Case{"mon, 02 mar 2026 09:00:00 +0000", "2026-03-02T09:00:00Z"},
        Case{"2026-03-02T09:00:00Z", "2026-03-02T09:00:00Z"},
        Case{"2026-03-02T09:00:00.5+02:00", "2026-03-02T09:00:00.5+02:00"},
        Case{"Mon, 30 Feb 2026 09:00:00 +0000", ""}, Case{"Mon, 1 Mar 2026 09:00:00 GMT", ""},
        Case{"2026-03-02", ""}, Case{" Mon, 02 Mar 2026 09:00:00 +0000", ""}}) {
    SCOPED_TRACE(c.text);
    const auto t = parseFeedTime(c.text);
    if (std::string_view(c.rfc3339).empty()) {
      EXPECT_FALSE(t);
    } else {
      ASSERT_TRUE(t);
      // Formatting the parsed time back shows that its own offset and fraction survive: -0130
      // comes out as -01:30 and .5 stays, with no shift to UTC.
      EXPECT_EQ(*base::formatRFC3339(*t), c.rfc3339);
    }
  }
}

TEST(FeedSource, UsesTheFirst25ItemsOf40) {
  std::string xml = "<rss><channel><title>Many</title>";
  // The titles share three words and differ in their number, so the word counts below show how
  // many items were used.
  for (int i = 0; i < 40; ++i) {
    xml += "<item><title>Same topic words " + std::to_string(i) + "</title>";
    // The remainder keeps days within 1 to 28, valid in any month, and the zero pads one-digit
    // days: i = 8 gives 09, i = 9 gives 10, and i = 28 starts again at 01.
    xml += "<pubDate>2026-01-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) +
           "T00:00:00Z</pubDate></item>";
  }
  xml += "</channel></rss>";
  HttpFixtureServer server;
  server.route("/many.xml", xmlReply(xml));
  const auto r = NewRSSClient().FromRSS(server.url() + "/many.xml");
  ASSERT_FALSE(r.error) << r.error->message;
  // The stats count what the feed held, 40, while the memories are drawn from 25 items, as their
  // source label and the word counts say.
  EXPECT_EQ(r.stats->ItemsFetched, 40);
  ASSERT_EQ(r.bundle->Memories.size(), 3u);
  for (const auto& m : r.bundle->Memories.items()) EXPECT_EQ(m.Source, "rss:25-posts");
  EXPECT_EQ(r.bundle->Memories[1].Body, "Recurring title words: same(25), topic(25), words(25)");
  EXPECT_EQ(r.bundle->Memories[1].Confidence, 0.75);
  EXPECT_EQ(r.bundle->Memories[2].Confidence, 0.9);
}

TEST(FeedSource, BodyCapSetsTruncated) {
  const std::string feed = "<rss><channel><title>Big</title></channel></rss>";
  std::string exact = feed + "<!--";
  // At this point the string already ends in the comment opener, so subtracting its size and 3 for
  // the closing mark makes the document exactly kFeedReadLimit bytes. The padding may not contain
  // two hyphens in a row, which XML forbids inside a comment.
  exact += std::string(kFeedReadLimit - exact.size() - 3, 'p') + "-->";
  ASSERT_EQ(exact.size(), kFeedReadLimit);
  HttpFixtureServer server;
  server.route("/exact.xml", xmlReply(exact));
  // The title text alone is as long as the limit, so the cut falls inside it and the closing tags
  // are lost.
  server.route("/over.xml", xmlReply("<rss><channel><title>" + std::string(kFeedReadLimit, 'o') +
                                     "</title></channel></rss>"));

  const auto r = NewRSSClient().FromRSS(server.url() + "/exact.xml");
  ASSERT_FALSE(r.error) << r.error->message;
  // Reaching the limit sets the flag even when nothing was cut off: this document is complete and
  // still parses. Truncated therefore means that the cap was reached, not that data is missing.
  EXPECT_TRUE(r.stats->Truncated);
  EXPECT_EQ(r.bundle->User.Name, "Big");

  const auto over = NewRSSClient().FromRSS(server.url() + "/over.xml");
  ASSERT_TRUE(over.error);
  EXPECT_TRUE(over.error->message.starts_with("parse feed xml: ")) << over.error->message;
  // Stats come back with the parse error, so a caller can see that the cap was the likely cause.
  ASSERT_TRUE(over.stats);
  EXPECT_TRUE(over.stats->Truncated);
  EXPECT_FALSE(over.bundle);
}

TEST(FeedSource, FatalFailures) {
  HttpFixtureServer server;
  server.route("/gone.xml", xmlReply("<html>gone</html>", 404));
  server.route("/bad.xml", xmlReply("<rss><channel><title>&bogus;</title></channel></rss>"));
  HttpReply cut = xmlReply("<rss><channel><title>cut short</title></channel></rss>");
  // The server breaks the reply off early. That has to surface as a read failure, not as a parse
  // error on half a document and not as the size cap being reached.
  cut.truncate = true;
  server.route("/cut.xml", cut);
  // A redirect could lead to a scheme that the feed address itself may not use, so the file scheme
  // is tried both directly and through this route.
  server.route("/to-file", testing::redirectReply("file:///etc/passwd"));

  struct Case {
    std::string url;
    std::string error;  // exact, or a prefix when it ends with "*"
    // True when stats are expected beside the error. In this table a missing address is the one
    // failure without them.
    bool stats;
  };
  const std::string base = server.url();
  // The prefix of each message names the stage that failed: fetch, status, read or parse. Port 1
  // on the loopback address is expected to have no listener, which gives a connection failure.
  const Case cases[] = {
      {"", "feed URL required", false},
      {base + "/gone.xml", "feed returned 404 Not Found", true},
      {base + "/bad.xml",
       "parse feed xml: XML syntax error on line 1: invalid character entity &bogus;", true},
      {base + "/cut.xml", "read feed: GET " + base + "/cut.xml: *", true},
      {"file:///etc/passwd",
       "fetch feed: GET file:///etc/passwd: unsupported protocol scheme \"file\"", true},
      {base + "/to-file", "fetch feed: *", true},
      {"http://127.0.0.1:1/none", "fetch feed: GET http://127.0.0.1:1/none: *", true},
      {"not a url", "parse \"not a url\": *", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto r = NewRSSClient().FromRSS(c.url);
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.bundle);
    EXPECT_EQ(r.stats.has_value(), c.stats);
    if (c.error.ends_with("*")) {
      // The star is a mark of this table and not part of the message, so it is cut off first:
      // "fetch feed: *" is compared as "fetch feed: ".
      EXPECT_TRUE(r.error->message.starts_with(c.error.substr(0, c.error.size() - 1)))
          << r.error->message;
    } else {
      EXPECT_EQ(r.error->message, c.error);
    }
  }
}

TEST(FeedSource, AFeedWithoutItemsIsNoFailure) {
  HttpFixtureServer server;
  server.route("/empty.xml", xmlReply("<rss><channel></channel></rss>"));
  const auto r = NewRSSClient().FromRSS(server.url() + "/empty.xml");
  ASSERT_FALSE(r.error);
  EXPECT_TRUE(r.bundle->Memories.empty());
  // The user's name comes from the feed title, so a feed without one leaves it empty instead of
  // failing.
  EXPECT_EQ(r.bundle->User.Name, "");
  EXPECT_EQ(r.bundle->Source.Root, server.url() + "/empty.xml");
  EXPECT_EQ(r.bundle->Source.Tool, "rss-bootstrap");

  // A password in the feed address reaches the feed's host, never the bundle.
  const std::string hostPort = server.url().substr(7);
  const auto withPassword = NewRSSClient().FromRSS("http://reader:pw@" + hostPort + "/empty.xml");
  ASSERT_FALSE(withPassword.error) << withPassword.error->message;
  EXPECT_EQ(withPassword.bundle->Source.Root, "http://reader:xxxxx@" + hostPort + "/empty.xml");
  // The credentials do travel, in the Authorization header. The last request is the one to look
  // at, since the fetch without a password is recorded before it.
  EXPECT_EQ(server.requests().back().header("authorization"), "Basic cmVhZGVyOnB3");
}

}  // namespace
}  // namespace ostrivel::bootstrap
