/*
 * Runs the GitHub source against a local fixture server, from the profile through repositories and
 * commits to pull requests. A failed profile request ends the run with an error and no bundle;
 * failures after it are collected in the stats while the bundle is still built. The tests
 * therefore look at three places: the returned error, the Errors list and the bundle. Recorded
 * requests show what was asked, in which order and with which headers.
 */
#include "bootstrap/github.hpp"

#include <gtest/gtest.h>

#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/source_fixtures.hpp"

namespace ostrivel::bootstrap {
namespace {

using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::jsonReply;

// With the default empty token, requests carry no authorization header. BaseURL has to be replaced
// before the first call so that requests reach the fixture server.
GitHubClient gitHubClientFor(const HttpFixtureServer& server, std::string token = "") {
  GitHubClient c = NewGitHubClient(std::move(token));
  c.BaseURL = server.url();
  return c;
}

TEST(GitHubSource, BuildsTheStarterBundle) {
  HttpFixtureServer server;
  testing::routeGitHub(server);
  const auto r = gitHubClientFor(server).FromGitHub("octo");
  ASSERT_FALSE(r.error) << r.error->message;
  ASSERT_TRUE(r.bundle);
  const GitHubStats& s = *r.stats;
  EXPECT_EQ(s.ReposFetched, 6);
  EXPECT_EQ(s.CommitsFetched, 5);
  EXPECT_EQ(s.PRsFetched, 3);
  EXPECT_FALSE(s.RateLimited);
  // The commits of "beta" cannot be read, yet the run succeeds: the failure is noted under the
  // repository's name, and the commits counted above come from the other repositories.
  ASSERT_EQ(s.Errors.size(), 1u);
  EXPECT_EQ(s.Errors[0],
            "commits(beta): GET " + server.url() +
                "/repos/octo/beta/commits?author=octo&per_page=30: 500 Internal Server "
                "Error ({\"message\":\"boom\"})");
  EXPECT_EQ(r.bundle->User.Name, "Octo Cat");
  EXPECT_EQ(r.bundle->Identity.Mission, "Builds small sharp tools.");
  EXPECT_EQ(r.bundle->Source.Root, server.url() + "/users/octo");

  auto encoded = schema::encodeBundle(*r.bundle);
  ASSERT_TRUE(encoded);
  testing::expectMatchesGolden(*encoded, server.url(), testing::goldenSourcePath("github.json"));

  // Commits were asked of the top three kept repositories only, in rank order.
  std::vector<std::string> commitTargets;
  // The search for "/commits?" picks out the commit requests by path and query, while the header
  // checks apply to each request whatever its target.
  for (const auto& req : server.requests()) {
    if (req.target.find("/commits?") != std::string::npos) commitTargets.push_back(req.target);
    EXPECT_EQ(req.header("accept"), "application/vnd.github+json");
    EXPECT_TRUE(req.header("user-agent").starts_with("kestrove/0.4 (+https://github.com/"));
    EXPECT_FALSE(req.has("authorization"));
  }
  // "beta" comes first and fails, and the two after it are still asked.
  EXPECT_EQ(commitTargets,
            (std::vector<std::string>{"/repos/octo/beta/commits?author=octo&per_page=30",
                                      "/repos/octo/alpha/commits?author=octo&per_page=30",
                                      "/repos/octo/gamma/commits?author=octo&per_page=30"}));
}

// The token must be on each request and must not leak into the encoded bundle or the error texts.
// These routes make the commits of "beta" fail, so the error list has an entry to search.
TEST(GitHubSource, SendsTheTokenOnlyAsABearerHeader) {
  HttpFixtureServer server;
  testing::routeGitHub(server);
  const auto r = gitHubClientFor(server, "ghp_TESTTOKEN123").FromGitHub("octo");
  ASSERT_FALSE(r.error);
  for (const auto& req : server.requests()) {
    EXPECT_EQ(req.header("authorization"), "Bearer ghp_TESTTOKEN123") << req.target;
  }
  auto encoded = schema::encodeBundle(*r.bundle);
  ASSERT_TRUE(encoded);
  // Searching for the middle of the token also catches a copy whose prefix was cut off or changed.
  EXPECT_EQ(encoded->find("TESTTOKEN"), std::string::npos);
  for (const auto& e : r.stats->Errors) EXPECT_EQ(e.find("TESTTOKEN"), std::string::npos);
}

// A limit hit on the profile leaves nothing to build from, so there is no bundle, but the stats
// are returned to tell the caller why.
TEST(GitHubSource, RateLimitedProfile) {
  HttpFixtureServer server;
  testing::routeGitHub(server);
  const auto r = gitHubClientFor(server).FromGitHub("limited");
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.bundle);
  ASSERT_TRUE(r.stats);
  EXPECT_TRUE(r.stats->RateLimited);
  EXPECT_EQ(
      r.error->message,
      R"(fetch user: 403 Forbidden: {"message":"API rate limit exceeded for 10.0.0.1.","documentation_url":"x"})");
}

TEST(GitHubSource, ProfileErrorsAndInputCheck) {
  HttpFixtureServer server;
  server.route("/users/nobody", jsonReply(R"({"message":"Not Found"})", 404));
  server.route("/users/odd", jsonReply(R"(["not", "a", "user"])"));

  const auto empty = gitHubClientFor(server).FromGitHub("");
  ASSERT_TRUE(empty.error);
  EXPECT_EQ(empty.error->message, "username is required");
  EXPECT_FALSE(empty.stats);
  // The empty name is refused before anything is sent, which is also why there are no stats.
  EXPECT_TRUE(server.requests().empty());

  const auto missing = gitHubClientFor(server).FromGitHub("nobody");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->message,
            "fetch user: GET " + server.url() +
                R"(/users/nobody: 404 Not Found ({"message":"Not Found"}))");
  // An ordinary 404 is not taken for a rate limit.
  EXPECT_FALSE(missing.stats->RateLimited);

  // The reply is valid JSON but an array, so it is refused by its shape and not by the parser.
  const auto odd = gitHubClientFor(server).FromGitHub("odd");
  ASSERT_TRUE(odd.error);
  EXPECT_EQ(odd.error->message, "fetch user: json: cannot unmarshal array into user");
}

TEST(GitHubSource, PartialFailuresAndEscaping) {
  HttpFixtureServer server;
  // "a b/c?d" is one path segment and one query value, whatever it holds.
  server.route("/users/a%20b%2Fc%3Fd", jsonReply(R"({"login":"a b/c?d","name":null,"bio":""})"));
  // This route has no query, yet it answers targets that do; the search route below works the same
  // way.
  server.route("/users/a%20b%2Fc%3Fd/repos",
               jsonReply(R"({"message":"API rate limit exceeded"})", 403));
  server.route("/search/issues", jsonReply(R"({"items":[]})"));
  const auto r = gitHubClientFor(server).FromGitHub("a b/c?d");
  ASSERT_FALSE(r.error) << r.error->message;
  // The profile's name is null, so the bundle falls back to the login, here the same string as the
  // name asked for.
  EXPECT_EQ(r.bundle->User.Name, "a b/c?d");
  EXPECT_EQ(r.bundle->Identity.Mission, "");
  // The source root keeps the name as given; only request targets are escaped.
  EXPECT_EQ(r.bundle->Source.Root, server.url() + "/users/a b/c?d");
  EXPECT_TRUE(r.bundle->Memories.empty());
  // RateLimited stays false although the repositories were refused for that reason: such a failure
  // goes into Errors, while the limited profile above sets the flag.
  EXPECT_FALSE(r.stats->RateLimited);
  ASSERT_EQ(r.stats->Errors.size(), 1u);
  EXPECT_EQ(r.stats->Errors[0], R"(repos: 403 Forbidden: {"message":"API rate limit exceeded"})");

  const auto reqs = server.requests();
  // Profile, repositories and search: without a repository list there is nothing to ask commits
  // of.
  ASSERT_EQ(reqs.size(), 3u);
  // Only the user name is escaped. The ":" and "+" belong to the search syntax, with "+" standing
  // for the blank between two terms, and have to stay as they are.
  EXPECT_EQ(reqs[2].target,
            "/search/issues?q=author:a%20b%2Fc%3Fd+type:pr&sort=created&order=desc&per_page=25");
}

TEST(GitHubSource, ForksAndArchivedOnlyGiveNoRepositoryMemories) {
  HttpFixtureServer server;
  server.route("/users/f", jsonReply(R"({"login":"f"})"));
  // One fork and one archived repository, given a language and a topic to show that neither feeds
  // a memory.
  server.route("/users/f/repos",
               jsonReply(R"([{"name":"x","full_name":"f/x","fork":true,"language":"Go"},
                                               {"name":"y","full_name":"f/y","archived":true,"topics":["t"]}])"));
  HttpReply prs = jsonReply(R"({"items":[{"title":""}]})");
  server.route("/search/issues", prs);
  const auto r = gitHubClientFor(server).FromGitHub("f");
  ASSERT_FALSE(r.error);
  // Counted before forks and archived repositories are dropped, so both are included.
  EXPECT_EQ(r.stats->ReposFetched, 2);
  EXPECT_EQ(r.stats->CommitsFetched, 0);
  // Only the pull-request memory, whose titles were all empty.
  ASSERT_EQ(r.bundle->Memories.size(), 1u);
  // A pull request without a title still yields the memory, with its heading alone as the body and
  // the lowest confidence.
  EXPECT_EQ(r.bundle->Memories[0].ID, "mem-github-pr-voice");
  EXPECT_EQ(r.bundle->Memories[0].Body, "Recent PR titles:");
  EXPECT_EQ(r.bundle->Memories[0].Confidence, 0.5);
  for (const auto& req : server.requests())
    EXPECT_EQ(req.target.find("/commits"), std::string::npos);
}

// Confidence here moves in steps, not along a ramp. Commits give 0.5 below 5, then 0.6 from 5,
// 0.75 from 10 and 0.9 from 20; pull requests give 0.5 below 5, 0.7 from 5 and 0.85 from 15. The
// cases sit on the thresholds or one below, and mix high with low counts so that a swap of the two
// would show.
TEST(GitHubSource, CommitAndPullRequestConfidenceSteps) {
  struct Case {
    int commits, prs;
    double commitConf, prConf;
  };
  for (const Case c : {Case{4, 14, 0.5, 0.7}, Case{5, 15, 0.6, 0.85}, Case{10, 4, 0.75, 0.5},
                       Case{20, 5, 0.9, 0.7}}) {
    SCOPED_TRACE(c.commits);
    HttpFixtureServer server;
    server.route("/users/u", jsonReply(R"({"login":"u"})"));
    server.route("/users/u/repos", jsonReply(R"([{"name":"r","full_name":"u/r"}])"));
    // Commits arrive as a bare array and pull requests inside an "items" object, hence the
    // different endings added when the routes are set.
    std::string commits = "[", prs = R"({"items":[)";
    for (int i = 0; i < c.commits; ++i) {
      commits += std::string(i ? "," : "") + R"({"commit":{"message":"add x"}})";
    }
    for (int i = 0; i < c.prs; ++i) prs += std::string(i ? "," : "") + R"({"title":"t"})";
    server.route("/repos/u/r/commits", jsonReply(commits + "]"));
    server.route("/search/issues", jsonReply(prs + "]}"));
    const auto r = gitHubClientFor(server).FromGitHub("u");
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.bundle->Memories.size(), 3u);  // the repository, commit style, PR voice
    EXPECT_EQ(r.bundle->Memories[1].Confidence, c.commitConf);
    EXPECT_EQ(r.bundle->Memories[2].Confidence, c.prConf);
  }
}

// Repository i has i stars, so the order by stars is r8 down to r0, the reverse of the order sent.
// The limit of eight memories drops r0, and only the first three are asked for commits.
TEST(GitHubSource, NineKeptRepositoriesGiveEightMemoriesAndThreeCommitRequests) {
  HttpFixtureServer server;
  server.route("/users/n", jsonReply(R"({"login":"n"})"));
  std::string repos = "[";
  for (int i = 0; i < 9; ++i) {
    repos += std::string(i ? "," : "") + R"({"name":"r)" + std::to_string(i) +
             R"(","full_name":"n/r)" + std::to_string(i) + R"(","stargazers_count":)" +
             std::to_string(i) + "}";
  }
  server.route("/users/n/repos", jsonReply(repos + "]"));
  // No pull requests, and no route for commits either, so the eight memories counted below can
  // only be repositories.
  server.route("/search/issues", jsonReply(R"({"items":[]})"));
  const auto r = gitHubClientFor(server).FromGitHub("n");
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.bundle->Memories.size(), 8u);
  EXPECT_EQ(r.bundle->Memories[0].ID, "mem-github-repo-r8");  // most stars first
  EXPECT_EQ(r.bundle->Memories[7].ID, "mem-github-repo-r1");
  std::vector<std::string> commitTargets;
  for (const auto& req : server.requests()) {
    if (req.target.find("/commits") != std::string::npos) commitTargets.push_back(req.target);
  }
  EXPECT_EQ(commitTargets, (std::vector<std::string>{"/repos/n/r8/commits?author=n&per_page=30",
                                                     "/repos/n/r7/commits?author=n&per_page=30",
                                                     "/repos/n/r6/commits?author=n&per_page=30"}));
  // The commit requests all failed (404): one entry each, in request order.
  ASSERT_EQ(r.stats->Errors.size(), 3u);
  // The list follows the requests, so the failure for r8, the repository with the most stars,
  // comes first.
  EXPECT_TRUE(r.stats->Errors[0].starts_with("commits(r8): GET ")) << r.stats->Errors[0];
}

}  // namespace
}  // namespace ostrivel::bootstrap
