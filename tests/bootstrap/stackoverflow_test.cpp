/*
 * Tests the Stack Overflow source against a local HTTP server. A fetch looks up the user, then the
 * top tags and answers, and joins them into one bundle. The tests fix how failures are ranked:
 * without a user the fetch ends in an error, while a failed tag or answer request is just recorded
 * in the stats. Replies are small JSON bodies routed per user id, so one server can serve several
 * outcomes.
 */
#include "bootstrap/stackoverflow.hpp"

#include <gtest/gtest.h>

#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/source_fixtures.hpp"

namespace ostrivel::bootstrap {
namespace {

using testing::HttpFixtureServer;
using testing::jsonReply;

StackOverflowClient stackOverflowClientFor(const HttpFixtureServer& server) {
  StackOverflowClient c = NewStackOverflowClient();
  // The version segment belongs to the base, so the routes in this file start with /2.3.
  c.BaseURL = server.url() + "/2.3";
  return c;
}

TEST(StackOverflowSource, TagsAnswersAndProfile) {
  HttpFixtureServer server;
  testing::routeStackOverflow(server);
  const auto r = stackOverflowClientFor(server).FromStackOverflow("22656");
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_TRUE(r.stats->UserFound);
  EXPECT_EQ(r.stats->TagsFetched, 6);
  EXPECT_EQ(r.stats->AnswersFetched, 3);
  EXPECT_TRUE(r.stats->Errors.empty());
  auto encoded = schema::encodeBundle(*r.bundle);
  ASSERT_TRUE(encoded);
  testing::expectMatchesGolden(*encoded, server.url(),
                               testing::goldenSourcePath("stackoverflow.json"));
  for (const auto& req : server.requests()) {
    // Both headers are checked on every recorded request, the user lookup as well as the tag and
    // answer calls.
    EXPECT_EQ(req.header("accept"), "application/json");
    EXPECT_FALSE(req.header("accept-encoding").empty());
  }
}

TEST(StackOverflowSource, UserFailuresAreFatalOthersPartial) {
  HttpFixtureServer server;
  server.route("/2.3/users/1?site=stackoverflow", jsonReply(R"({"items":[]})"));
  server.route("/2.3/users/2?site=stackoverflow", jsonReply("{\"error_id\":502}", 400));
  server.route(
      "/2.3/users/3?site=stackoverflow",
      jsonReply(
          R"({"items":[{"display_name":"Zero","reputation":0,"answer_count":0,"about_me":"<p> </p>"}]})"));
  // Status 200 with broken JSON makes the failure one of decoding. The answers route below
  // succeeds with an empty list, so exactly one error is expected for this user.
  server.route("/2.3/users/3/top-tags", jsonReply("{", 200));
  server.route("/2.3/users/3/answers", jsonReply(R"({"items":[]})"));
  // The slash and question mark of the id are percent-encoded, which keeps "me/..?x" a single path
  // segment that can neither climb to another path nor start the query.
  server.route("/2.3/users/me%2F..%3Fx?site=stackoverflow", jsonReply(R"({"items":[]})"));

  const auto notFound = stackOverflowClientFor(server).FromStackOverflow("1");
  ASSERT_TRUE(notFound.error);
  EXPECT_EQ(notFound.error->message, "user 1 not found");
  // An unknown user gives an error together with an empty bundle, so a caller has to test the
  // error and not the presence of a bundle.
  ASSERT_TRUE(notFound.bundle);
  EXPECT_TRUE(notFound.bundle->Memories.empty());
  EXPECT_FALSE(notFound.stats->UserFound);

  const auto bad = stackOverflowClientFor(server).FromStackOverflow("2");
  ASSERT_TRUE(bad.error);
  // The reply body is added in parentheses after the status, which carries the API's own error
  // code to the reader.
  EXPECT_EQ(bad.error->message,
            "fetch user: GET " + server.url() +
                "/2.3/users/2?site=stackoverflow: 400 Bad Request ({\"error_id\":502})");

  const auto zero = stackOverflowClientFor(server).FromStackOverflow("3");
  ASSERT_FALSE(zero.error);
  EXPECT_EQ(zero.bundle->User.Name, "Zero");
  // The about text is only markup and a space, so nothing is left for the mission after clean-up.
  EXPECT_EQ(zero.bundle->Identity.Mission, "");
  EXPECT_TRUE(zero.bundle->Memories.empty());  // no tags, no answers, reputation 0
  ASSERT_EQ(zero.stats->Errors.size(), 1u);
  EXPECT_TRUE(zero.stats->Errors[0].starts_with("top-tags: ")) << zero.stats->Errors[0];

  const auto odd = stackOverflowClientFor(server).FromStackOverflow("me/..?x");
  ASSERT_TRUE(odd.error);
  // The message shows the id as it was given, not in its encoded form.
  EXPECT_EQ(odd.error->message, "user me/..?x not found");

  const auto empty = stackOverflowClientFor(server).FromStackOverflow("");
  ASSERT_TRUE(empty.error);
  EXPECT_EQ(empty.error->message,
            "stackoverflow user_id required (numeric, visible in /users/<id>/... URL)");
}

TEST(StackOverflowSource, ProfileMemoryWithReputationOnly) {
  HttpFixtureServer server;
  server.route(
      "/2.3/users/7?site=stackoverflow",
      jsonReply(
          R"({"items":[{"display_name":"New","reputation":1,"answer_count":0,"question_count":2,"about_me":")" +
          std::string(310, 'a') + R"("}]})"));
  const auto r = stackOverflowClientFor(server).FromStackOverflow("7");
  ASSERT_FALSE(r.error);
  // The mission is cut to 300 characters with the ellipsis counted in: 299 letters and one mark.
  // The limit counts characters, not bytes, as the mark takes three bytes in UTF-8.
  EXPECT_EQ(r.bundle->Identity.Mission, std::string(299, 'a') + "\u2026");
  // A reputation of 1 is enough for a profile memory even with no answers; the user with
  // reputation 0 in the test above gets none.
  ASSERT_EQ(r.bundle->Memories.size(), 1u);
  EXPECT_EQ(r.bundle->Memories[0].Body,
            "- Reputation: 1\n- Answers: 0\n- Questions: 2\n- Profile: ");
  EXPECT_EQ(r.bundle->Memories[0].Source, "stackoverflow:user:7");
  // Neither path is routed here, and both failures are recorded without costing the profile.
  EXPECT_EQ(r.stats->Errors.size(), 2u);  // tags and answers answered 404
}

}  // namespace
}  // namespace ostrivel::bootstrap
