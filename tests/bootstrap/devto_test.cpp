/*
 * Runs the DEV source against a local fixture server and checks the bundle, statistics and error
 * it returns. One article request feeds the tag, cadence and voice memories. The error, bundle and
 * stats of a result are each optional, so the tests settle whether there was an error before they
 * read the rest.
 */
#include "bootstrap/devto.hpp"

#include <gtest/gtest.h>

#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/source_fixtures.hpp"

namespace ostrivel::bootstrap {
namespace {

using testing::HttpFixtureServer;
using testing::jsonReply;

// The address must be replaced before FromDevTo is called, or the request would go to the default
// one. The "/api" suffix is why the routes below start with it.
DevToClient devToClientFor(const HttpFixtureServer& server) {
  DevToClient c = NewDevToClient();
  c.BaseURL = server.url() + "/api";
  return c;
}

TEST(DevSource, TagsCadenceAndVoice) {
  HttpFixtureServer server;
  testing::routeDevTo(server);
  const auto r = devToClientFor(server).FromDevTo("ben");
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.stats->ArticlesFetched, 4);
  EXPECT_EQ(r.bundle->User.Name, "ben");
  auto encoded = schema::encodeBundle(*r.bundle);
  ASSERT_TRUE(encoded);
  testing::expectMatchesGolden(*encoded, server.url(), testing::goldenSourcePath("devto.json"));
  const auto reqs = server.requests();
  // All three memories have to come from this single request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("accept"), "application/json");
  EXPECT_TRUE(reqs[0].header("user-agent").starts_with("kestrove/0.24 (+"));
}

TEST(DevSource, FailuresAndEscaping) {
  HttpFixtureServer server;
  server.route("/api/articles?username=a%20b%26per_page%3D1&per_page=30", jsonReply("oops", 500));
  server.route("/api/articles?username=obj&per_page=30", jsonReply(R"({"error":"not a list"})"));
  server.route("/api/articles?username=none&per_page=30", jsonReply("[]"));

  // Unescaped, the "&" in this name would add a second per_page parameter. The request carries it
  // encoded, while Source.Root below keeps the name as typed.
  const auto failed = devToClientFor(server).FromDevTo("a b&per_page=1");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message, "fetch articles: GET " + server.url() +
                                       "/api/articles?username=a%20b%26per_page%3D1&per_page=30: "
                                       "500 Internal Server Error (oops)");
  ASSERT_TRUE(failed.bundle);  // beside the error, without memories
  EXPECT_TRUE(failed.bundle->Memories.empty());
  EXPECT_EQ(failed.bundle->Source.Root, server.url() + "/api/articles?username=a b&per_page=1");

  // Valid JSON of the wrong shape is an error, whereas the empty list below is a success without
  // memories.
  const auto obj = devToClientFor(server).FromDevTo("obj");
  ASSERT_TRUE(obj.error);
  EXPECT_EQ(obj.error->message,
            "fetch articles: json: cannot unmarshal object into a list of articles");

  const auto none = devToClientFor(server).FromDevTo("none");
  ASSERT_FALSE(none.error);
  EXPECT_TRUE(none.bundle->Memories.empty());

  // An empty name is refused without even the bare bundle that accompanies a failed fetch.
  const auto empty = devToClientFor(server).FromDevTo("");
  ASSERT_TRUE(empty.error);
  EXPECT_EQ(empty.error->message, "DEV username required");
  EXPECT_FALSE(empty.bundle);
}

TEST(DevSource, TwelveArticlesGiveTenVoiceEntries) {
  std::string list = "[";
  for (int i = 0; i < 12; ++i) {
    // The articles share one date, so the average gap is 0 days. They carry no reaction count,
    // which the voice entries show as 0.
    list += std::string(i ? "," : "") + R"({"title":"Post )" + std::to_string(i) +
            R"(","tag_list":"x","published_at":"2026-01-01T00:00:00Z"})";
  }
  HttpFixtureServer server;
  server.route("/api/articles?username=many&per_page=30", jsonReply(list + "]"));
  const auto r = devToClientFor(server).FromDevTo("many");
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.bundle->Memories.size(), 3u);
  const std::string& voice = r.bundle->Memories[2].Body;
  // Numbering starts at 0, so "Post 9" is the tenth and last entry kept.
  EXPECT_NE(voice.find("- [0 \u2764] Post 9\n"), std::string::npos);
  EXPECT_EQ(voice.find("Post 10"), std::string::npos);
  // The first term is the ramp from 3 to 15 at 7, and the second adds the five steps up to 12: 0.5
  // + 0.4 * 9 / 12 = 0.8.
  EXPECT_DOUBLE_EQ(r.bundle->Memories[0].Confidence, 0.6333333333333333 + (12 - 7) * 0.4 / 12);
  EXPECT_EQ(
      r.bundle->Memories[1].Body,
      "- Articles sampled: 12\n- Average gap: 0 days (roughly daily)\n- Most recent: 2026-01-01");
}

}  // namespace
}  // namespace ostrivel::bootstrap
