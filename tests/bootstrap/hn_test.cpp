/*
 * Runs the Hacker News source against a local HTTP server and checks the stats, error and bundle
 * of each fetch. The client helper points a new client at that server, so a route has to be
 * registered before the fetch that needs it; an unrouted search answers 404, which the failure
 * test uses on purpose. Expected addresses are built from the server's own URL because that is
 * what ends up in messages and in the bundle.
 */
#include "bootstrap/hn.hpp"

#include <gtest/gtest.h>

#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/source_fixtures.hpp"

namespace ostrivel::bootstrap {
namespace {

using testing::HttpFixtureServer;
using testing::jsonReply;

HNClient hnClientFor(const HttpFixtureServer& server) {
  HNClient c = NewHNClient();
  // The base already holds "/api/v1", so the client adds just the rest; a search arrives as
  // /api/v1/search_by_date, the form the routes below are written in.
  c.BaseURL = server.url() + "/api/v1";
  return c;
}

TEST(HackerNewsSource, StoriesCommentVoiceAndTopComments) {
  HttpFixtureServer server;
  testing::routeHN(server);
  const auto r = hnClientFor(server).FromHN("pg");
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.stats->CommentsFetched, 12);
  EXPECT_EQ(r.stats->StoriesFetched, 4);
  EXPECT_TRUE(r.stats->Errors.empty());
  EXPECT_EQ(r.bundle->User.Name, "pg");
  EXPECT_EQ(r.bundle->Source.Root, server.url() + "/api/v1/users/pg");
  auto encoded = schema::encodeBundle(*r.bundle);
  // The result has to be checked before the dereference on the next line.
  ASSERT_TRUE(encoded);
  testing::expectMatchesGolden(*encoded, server.url(), testing::goldenSourcePath("hn.json"));
  for (const auto& req : server.requests()) {
    EXPECT_FALSE(req.has("accept"));
    EXPECT_TRUE(req.header("user-agent").starts_with("kestrove/0.20 (+"));
  }
}

// One failed search is recorded and the source still gives its bundle; with
// both failed, nothing was learnt and the source fails with the first.
TEST(HackerNewsSource, OneFailedSearchIsRecordedBothFailTheSource) {
  HttpFixtureServer server;  // every request answers 404 but the one routed
  // The name holds & and =, which would add a second tags parameter if sent raw. In the search
  // address it becomes a%26tags%3Dstory.
  const auto r = hnClientFor(server).FromHN("a&tags=story");
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->message.starts_with(
      "fetch comments: GET " + server.url() +
      "/api/v1/search_by_date?tags=comment,author_a%26tags%3Dstory&hitsPerPage=25: 404 Not Found"))
      << r.error->message;
  EXPECT_FALSE(r.bundle);
  ASSERT_TRUE(r.stats);
  // The comment search fails first, so its failure is the one returned as the error, while both
  // are kept in Errors with stories at index 1.
  ASSERT_EQ(r.stats->Errors.size(), 2u);
  EXPECT_TRUE(r.stats->Errors[1].starts_with("stories: GET ")) << r.stats->Errors[1];

  // Routing the story search now makes the same call succeed by half. An empty hits list counts as
  // a successful search, so there is a bundle, just without memories.
  server.route("/api/v1/search_by_date?tags=story,author_a%26tags%3Dstory&hitsPerPage=15",
               jsonReply(R"({"hits": []})"));
  const auto half = hnClientFor(server).FromHN("a&tags=story");
  ASSERT_FALSE(half.error);
  ASSERT_TRUE(half.bundle);
  EXPECT_TRUE(half.bundle->Memories.empty());
  ASSERT_EQ(half.stats->Errors.size(), 1u);
  EXPECT_TRUE(half.stats->Errors[0].starts_with("comments: GET ")) << half.stats->Errors[0];
  EXPECT_EQ(half.bundle->Source.Root, server.url() + "/api/v1/users/a&tags=story");

  const auto empty = hnClientFor(server).FromHN("");
  ASSERT_TRUE(empty.error);
  EXPECT_EQ(empty.error->message, "HN username required");
  EXPECT_FALSE(empty.bundle);
}

TEST(HackerNewsSource, ConfidenceRampsAndEmptyComments) {
  struct Case {
    int stories, comments;
    double storyConf, commentConf;
  };
  // The expected values lie on straight lines from 0.5 at 5 items to 0.9 at 15 stories or 20
  // comments. Nine stories give 0.5 + 4 * 0.4 / 10 = 0.66, and twelve comments give 0.5 + 7 * 0.4
  // / 15 = 0.6867.
  for (const Case c :
       {Case{15, 20, 0.9, 0.9}, Case{5, 12, 0.5, 0.6866666666666666}, Case{9, 5, 0.66, 0.5}}) {
    SCOPED_TRACE(c.stories);
    HttpFixtureServer server;
    std::string stories = R"({"hits":[)", comments = R"({"hits":[)";
    for (int i = 0; i < c.stories; ++i) stories += std::string(i ? "," : "") + R"({"title":"s"})";
    for (int i = 0; i < c.comments; ++i) {
      comments += std::string(i ? "," : "") + R"({"comment_text":"<p> </p>","points":5})";
    }
    server.route("/api/v1/search_by_date?tags=comment,author_u&hitsPerPage=25",
                 jsonReply(comments + "]}"));
    server.route("/api/v1/search_by_date?tags=story,author_u&hitsPerPage=15",
                 jsonReply(stories + "]}"));
    const auto r = hnClientFor(server).FromHN("u");
    ASSERT_FALSE(r.error);
    // No top-comments memory: every comment is empty after clean-up.
    ASSERT_EQ(r.bundle->Memories.size(), 2u);
    EXPECT_DOUBLE_EQ(r.bundle->Memories[0].Confidence, c.storyConf);
    // Confidence follows the number of comments fetched, even though not one of them has text
    // left.
    EXPECT_DOUBLE_EQ(r.bundle->Memories[1].Confidence, c.commentConf);
    EXPECT_EQ(r.bundle->Memories[1].ID, "mem-hn-comment-voice");
    EXPECT_EQ(r.bundle->Memories[1].Body, "");
  }
}

}  // namespace
}  // namespace ostrivel::bootstrap
