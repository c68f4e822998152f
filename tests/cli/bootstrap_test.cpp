// The bootstrap command end to end: the real binary against the local
// fixture server, every service's base URL pointed at it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/python.hpp"
#include "support/source_fixtures.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

class BootstrapCommand : public ::testing::Test {
 protected:
  BootstrapCommand() {
    routeGitHub(server_, "/gh");
    routeFeeds(server_);
    routeHN(server_, "/hn/api/v1");
    routeDevTo(server_, "/dev/api");
    routeStackOverflow(server_, "/se/2.3");
  }

  RunResult run(std::vector<std::string> args,
                std::map<std::string, std::optional<std::string>> env = {}) {
    env.emplace("OSTRIVEL_GITHUB_API_URL", server_.url() + "/gh");
    env.emplace("OSTRIVEL_HN_API_URL", server_.url() + "/hn");
    env.emplace("OSTRIVEL_DEVTO_API_URL", server_.url() + "/dev");
    env.emplace("OSTRIVEL_STACKEXCHANGE_API_URL", server_.url() + "/se");
    env.emplace("GITHUB_TOKEN", std::nullopt);
    env.emplace("HOME", dir_.path());
    return runOstrivel(args, "", env, dir_.path());
  }

  // The bundle file as python's json module reads it.
  nlohmann::json readBundle(const std::string& rel) {
    return runPythonJson(dir_,
                         "import json, sys\n"
                         "print(json.dumps(json.load(open(sys.argv[1], encoding='utf-8'))))\n",
                         {dir_ / rel});
  }

  static std::vector<std::string> memoryIds(const nlohmann::json& bundle) {
    std::vector<std::string> ids;
    for (const auto& m : bundle["memories"]) ids.push_back(m["id"].get<std::string>());
    return ids;
  }

  HttpFixtureServer server_;
  TempDir dir_;
};

TEST_F(BootstrapCommand, AllFiveSourcesMergeIntoOneBundle) {
  const RunResult r = run({"bootstrap", "--stackoverflow", "22656", "--devto", "ben", "--hn", "pg",
                           "--rss", server_.url() + "/feed.xml", "--github", "octo"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Fixed order, whatever the order of the flags.
  EXPECT_EQ(r.err,
            "github: 6 repos, 5 commits, 3 PRs \u2192 8 memories\n"
            "  warning: commits(beta): GET " +
                server_.url() +
                "/gh/repos/octo/beta/commits?author=octo&per_page=30: 500 Internal Server Error "
                "({\"message\":\"boom\"})\n"
                "rss: \"Garden & Code\", 5 items \u2192 3 memories\n"
                "hn: 12 comments, 4 stories \u2192 3 memories\n"
                "devto: 4 articles \u2192 3 memories\n"
                "stackoverflow: 6 tags, 3 answers \u2192 3 memories\n");
  EXPECT_EQ(r.out,
            "wrote bootstrap-bundle.json (20 total memories, identity=\"Octo Cat\")\n\n"
            "next steps:\n"
            "  ostrivel synthesize --in bootstrap-bundle.json --out rich.json   # (requires "
            "ANTHROPIC_API_KEY)\n"
            "  ostrivel scrub --in bootstrap-bundle.json --out clean.json --org \"Your Company\"\n"
            "  ostrivel import --to codex --in clean.json --root ~/.codex\n"
            "\n"
            "or run the full pipeline in one command: ostrivel enrich --github <name> [--rss "
            "<url>]\n");
  const auto b = readBundle("bootstrap-bundle.json");
  EXPECT_EQ(b["source"]["tool"], "multi-bootstrap");
  EXPECT_EQ(b["source"]["root"], server_.url() + "/gh/users/octo");
  EXPECT_EQ(b["user"]["name"], "Octo Cat");
  EXPECT_EQ(b["identity"]["mission"], "Builds small sharp tools.");
  const auto ids = memoryIds(b);
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), "mem-github-langmix");
  EXPECT_EQ(ids[8], "mem-rss-cadence");
  EXPECT_EQ(ids.back(), "mem-so-profile");
}

TEST_F(BootstrapCommand, UsageErrors) {
  const RunResult none = run({"bootstrap", "--github-token", "ghp_x"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(
      none.err,
      "error: at least one source flag required (--github <u>, --rss <url>, --hn <u>, --devto "
      "<u>, --stackoverflow <id>)\n");
  EXPECT_TRUE(server_.requests().empty());

  const RunResult bad = run({"bootstrap", "--nope"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_TRUE(bad.err.starts_with("flag provided but not defined: -nope\nUsage of bootstrap:\n"))
      << bad.err;
}

TEST_F(BootstrapCommand, HelpNeverShowsTheToken) {
  const RunResult r = run({"bootstrap", "--help"}, {{"GITHUB_TOKEN", "ghp_SECRET_FROM_ENV"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("  -github-token string\n    \tOptional PAT for higher rate limits\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  -devto string\n    \tDEV username (public Forem API, no OAuth)\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("(default \"bootstrap-bundle.json\")"), std::string::npos);
  EXPECT_EQ(r.err.find("SECRET"), std::string::npos);
}

TEST_F(BootstrapCommand, TokenFromTheEnvironmentGoesOnlyIntoTheHeader) {
  const RunResult r = run({"bootstrap", "--github", "octo", "--out", "b.json"},
                          {{"GITHUB_TOKEN", "ghp_SECRET_FROM_ENV"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const auto& req : server_.requests()) {
    EXPECT_EQ(req.header("authorization"), "Bearer ghp_SECRET_FROM_ENV") << req.target;
  }
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
  EXPECT_EQ(r.err.find("SECRET"), std::string::npos);
  EXPECT_EQ(dir_.read("b.json").find("SECRET"), std::string::npos);
  EXPECT_EQ(readBundle("b.json")["source"]["tool"], "github-bootstrap");

  // A flag given, even empty, wins over the environment.
  const RunResult cleared =
      run({"bootstrap", "--github", "octo", "--github-token=", "--out", "c.json"},
          {{"GITHUB_TOKEN", "ghp_SECRET_FROM_ENV"}});
  ASSERT_EQ(cleared.exitCode, 0) << cleared.err;
  const auto reqs = server_.requests();
  EXPECT_FALSE(reqs.back().has("authorization"));
}

TEST_F(BootstrapCommand, TokenIsNotSentAfterACrossHostRedirect) {
  HttpFixtureServer front({"127.0.0.1", "127.0.0.2"});
  // The profile request is sent on to the second address.
  front.route("/users/octo", redirectReply(front.url(1) + "/users/octo", 307));
  front.route("/users/octo/repos", jsonReply("[]"));
  front.route("/search/issues", jsonReply(R"({"items":[]})"));
  const RunResult r =
      run({"bootstrap", "--github", "octo"},
          {{"OSTRIVEL_GITHUB_API_URL", front.url()}, {"GITHUB_TOKEN", "ghp_SECRET"}});
  EXPECT_EQ(r.exitCode, 1);  // the second address redirects to itself up to the limit
  const auto reqs = front.requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].address, "127.0.0.1");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer ghp_SECRET");
  EXPECT_EQ(reqs[1].address, "127.0.0.2");
  EXPECT_FALSE(reqs[1].has("authorization"));
  EXPECT_EQ(r.err.find("SECRET"), std::string::npos);
}

// A server that answers with the Authorization header it was sent: in a
// 401's body, in a rate-limit body, in profile fields the bundle carries.
// The token is on no line of standard error and in no byte of the bundle.
TEST_F(BootstrapCommand, AnAnswerRepeatingTheTokenNeverShowsIt) {
  const std::string token = "ghp_LEAKYtoken0123456789abcdefABCDEF";
  const std::string echo = "Bad credentials: Bearer " + token;
  server_.route("/gh/users/leaky", jsonReply(R"({"login":"leaky","name":"Leaky )" + token +
                                             R"(","bio":"seen: Bearer )" + token + R"("})"));
  server_.route("/gh/users/leaky/repos?per_page=100&type=owner&sort=updated",
                jsonReply(R"({"message":")" + echo + R"("})", 401));
  server_.route("/gh/search/issues?q=author:leaky+type:pr&sort=created&order=desc&per_page=25",
                jsonReply(R"({"message":"API rate limit: )" + echo + R"("})", 403));
  server_.route("/gh/users/denied", jsonReply(R"({"message":")" + echo + R"("})", 401));

  const RunResult partial =
      run({"bootstrap", "--github", "leaky", "--out", "b.json"}, {{"GITHUB_TOKEN", token}});
  ASSERT_EQ(partial.exitCode, 0) << partial.err;
  EXPECT_NE(partial.err.find("  warning: repos: GET " + server_.url() +
                             "/gh/users/leaky/repos?per_page=100&type=owner&sort=updated: 401 "
                             "Unauthorized ({\"message\":\"Bad credentials: <REDACTED_KEY>\"})\n"),
            std::string::npos)
      << partial.err;
  EXPECT_NE(partial.err.find("  warning: prs: "), std::string::npos) << partial.err;
  const std::string bundle = dir_.read("b.json");
  EXPECT_EQ(readBundle("b.json")["identity"]["mission"], "seen: <REDACTED_KEY>");

  const RunResult fatal = run({"bootstrap", "--github", "denied", "--github-token", token});
  EXPECT_EQ(fatal.exitCode, 1);
  EXPECT_NE(fatal.err.find("401 Unauthorized ({\"message\":\"Bad credentials: <REDACTED_KEY>\"})"),
            std::string::npos)
      << fatal.err;

  for (const std::string_view text :
       {std::string_view(partial.out), std::string_view(partial.err), std::string_view(bundle),
        std::string_view(fatal.out), std::string_view(fatal.err)}) {
    EXPECT_EQ(text.find("LEAKYtoken"), std::string::npos) << text;
  }
  for (const auto& req : server_.requests()) {
    EXPECT_EQ(req.header("authorization"), "Bearer " + token) << req.target;
  }
}

TEST_F(BootstrapCommand, RateLimitedGitHubPrintsTheHint) {
  const RunResult r = run({"bootstrap", "--github", "limited", "--hn", "pg"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "github bootstrap failed: fetch user: 403 Forbidden: {\"message\":\"API rate limit "
            "exceeded for 10.0.0.1.\",\"documentation_url\":\"x\"}\n"
            "  \u2192 rate limited. Set GITHUB_TOKEN or --github-token to raise the limit.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(dir_.exists("bootstrap-bundle.json"));
  for (const auto& req : server_.requests()) EXPECT_FALSE(req.target.starts_with("/hn"));
}

TEST_F(BootstrapCommand, AFailingFirstSourceStopsTheRun) {
  const RunResult r = run({"bootstrap", "--hn", "pg", "--rss", server_.url() + "/missing.xml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "rss bootstrap failed: feed returned 404 Not Found\n");
  EXPECT_FALSE(dir_.exists("bootstrap-bundle.json"));
  for (const auto& req : server_.requests())
    EXPECT_FALSE(req.target.starts_with("/hn")) << req.target;
}

TEST_F(BootstrapCommand, ALaterFailureIsReportedAndTheRunGoesOn) {
  const RunResult r = run({"bootstrap", "--github", "octo", "--devto", "nobody"});
  // The bundle of the sources that worked is written and the failure is said
  // on standard error; as in build, the run succeeds.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("DEV bootstrap failed: fetch articles: GET " + server_.url() +
                       "/dev/api/articles?username=nobody&per_page=30: 404 Not Found (no route)\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(
      r.out.starts_with("wrote bootstrap-bundle.json (8 total memories, identity=\"Octo Cat\")"))
      << r.out;
  const auto b = readBundle("bootstrap-bundle.json");
  EXPECT_EQ(b["source"]["tool"], "github-bootstrap");
  EXPECT_EQ(memoryIds(b).size(), 8u);
}

TEST_F(BootstrapCommand, AnAnswerOverItsLimitFailsEarlyAndNamesTheLimit) {
  // 64 MiB of zeros sent as some 420 KB of gzip, and a plain profile of 17 MiB.
  server_.route("/gh/users/bomb", gzipBombReply(std::size_t{64} << 20, "application/json"));
  server_.route("/gh/users/big",
                jsonReply(R"({"login":"big","bio":")" + std::string(17 << 20, 'b') + R"("})"));
  for (const std::string user : {"bomb", "big"}) {
    SCOPED_TRACE(user);
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = run({"bootstrap", "--github", user});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("fetch user: GET " + server_.url() + "/gh/users/" + user +
                         ": answer body over the 16 MiB limit\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(dir_.exists("bootstrap-bundle.json"));
  }
}

// Hacker News as the only source that cannot be reached, or that answers
// neither search, fails the run as GitHub does: exit 1 and no bundle. One
// search answered is a source that worked.
TEST_F(BootstrapCommand, HackerNewsThatGivesNothingFailsTheRun) {
  server_.route("/hn/api/v1/search_by_date?tags=comment,author_half&hitsPerPage=25",
                jsonReply(sourceFixture("hn/comments.json")));
  struct Case {
    std::string name;
    std::string base;  // OSTRIVEL_HN_API_URL
    std::string user;
    std::string err;  // the start of standard error
  };
  const std::vector<Case> cases = {
      {"unreachable", "http://127.0.0.1:1", "pg",
       "hn bootstrap failed: fetch comments: GET "
       "http://127.0.0.1:1/api/v1/search_by_date?tags=comment,author_pg&hitsPerPage=25: "},
      {"both searches refused", server_.url() + "/hn", "nobody",
       "hn bootstrap failed: fetch comments: GET " + server_.url() +
           "/hn/api/v1/search_by_date?tags=comment,author_nobody&hitsPerPage=25: 404 Not Found "
           "(no route)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run({"bootstrap", "--hn", c.user}, {{"OSTRIVEL_HN_API_URL", c.base}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(dir_.exists("bootstrap-bundle.json"));
  }

  const RunResult half = run({"bootstrap", "--hn", "half"});
  ASSERT_EQ(half.exitCode, 0) << half.err;
  EXPECT_TRUE(
      half.err.starts_with("hn: 12 comments, 0 stories \u2192 2 memories\n  warning: stories: "))
      << half.err;
  EXPECT_EQ(memoryIds(readBundle("bootstrap-bundle.json")).size(), 2u);
}

// An answer whose body stops halfway, its connection left open, ends at the
// time-out, and every source and model provider says so in the words the
// feed source uses, never as an answer that is not JSON.
TEST_F(BootstrapCommand, ABodyThatStallsIsReportedAsTimedOut) {
  HttpReply stalled = jsonReply(R"({"login": "slow", "name": "Slow Poke", "items": []})");
  stalled.truncate = true;
  stalled.stallAfterHalf = std::chrono::seconds(8);
  for (const std::string target :
       {"/gh/users/slow", "/dev/api/articles?username=slow&per_page=30",
        "/se/2.3/users/7?site=stackoverflow",
        "/hn/api/v1/search_by_date?tags=comment,author_slow&hitsPerPage=25",
        "/hn/api/v1/search_by_date?tags=story,author_slow&hitsPerPage=15", "/slow.xml",
        "/v1/messages", "/v1/chat/completions", "/api/chat"}) {
    server_.route(target, stalled);
  }
  dir_.write("in.json",
             R"({"schema_version": "kestrove.v1", "user": {"name": "Slow Poke"},)"
             R"( "memories": [{"id": "m", "name": "n", "type": "user", "body": "Writes C++."}]})");
  const std::string url = server_.url();
  const std::vector<std::string> synthesize = {"synthesize", "--in", "in.json", "--out",
                                               "out.json"};
  const auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::vector<std::string> args;
    std::string failure;  // what comes before the time-out's own words
  };
  const std::vector<Case> cases = {
      {{"bootstrap", "--github", "slow"},
       "github bootstrap failed: fetch user: GET " + url + "/gh/users/slow: "},
      {{"bootstrap", "--devto", "slow"},
       "DEV bootstrap failed: fetch articles: GET " + url +
           "/dev/api/articles?username=slow&per_page=30: "},
      {{"bootstrap", "--stackoverflow", "7"},
       "stackoverflow bootstrap failed: fetch user: GET " + url +
           "/se/2.3/users/7?site=stackoverflow: "},
      {{"bootstrap", "--hn", "slow"},
       "hn bootstrap failed: fetch comments: GET " + url +
           "/hn/api/v1/search_by_date?tags=comment,author_slow&hitsPerPage=25: "},
      {{"bootstrap", "--rss", url + "/slow.xml"},
       "rss bootstrap failed: read feed: GET " + url + "/slow.xml: "},
      {with(synthesize, {"--provider", "anthropic", "--api-key", "k"}),
       "synthesize: POST " + url + "/v1/messages: "},
      {with(synthesize, {"--provider", "openai", "--api-key", "k"}),
       "synthesize: POST " + url + "/v1/chat/completions: "},
      {with(synthesize, {"--provider", "ollama", "--ollama-url", url}),
       "synthesize: POST " + url + "/api/chat: "},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& a : c.args) words += a + " ";
    SCOPED_TRACE(words);
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = run(c.args, {{"OSTRIVEL_HTTP_TIMEOUT_MS", "600"},
                                     {"OSTRIVEL_ANTHROPIC_API_URL", url},
                                     {"OSTRIVEL_OPENAI_API_URL", url}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    EXPECT_EQ(r.exitCode, 1);
    // curl's words: "operation timed out after 600 milliseconds with 25 out
    // of 51 bytes received".
    EXPECT_TRUE(r.err.starts_with(c.failure + "operation timed out after ")) << r.err;
    EXPECT_NE(r.err.find(" bytes received\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("JSON"), std::string::npos) << r.err;
    EXPECT_FALSE(dir_.exists("bootstrap-bundle.json"));
    EXPECT_FALSE(dir_.exists("out.json"));
  }
}

TEST_F(BootstrapCommand, HackerNewsAndStackOverflowMerge) {
  const RunResult r =
      run({"bootstrap", "--hn", "pg", "--stackoverflow", "22656", "--out", "m.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto b = readBundle("m.json");
  EXPECT_EQ(b["source"]["tool"], "multi-bootstrap");
  EXPECT_EQ(b["source"]["root"], server_.url() + "/hn/api/v1/users/pg");
  EXPECT_EQ(b["user"]["name"], "pg");
  EXPECT_FALSE(b.contains("identity") && b["identity"].contains("mission"));
  EXPECT_EQ(memoryIds(b).size(), 6u);
}

TEST_F(BootstrapCommand, FeedWithoutTitle) {
  server_.route(
      "/untitled.xml",
      HttpReply{200, "", {}, "<rss><channel><item><title>x</title></item></channel></rss>"});
  const RunResult r = run({"bootstrap", "--rss", server_.url() + "/untitled.xml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "rss: \"\", 1 items \u2192 1 memories\n");
  EXPECT_TRUE(r.out.starts_with("wrote bootstrap-bundle.json (1 total memories, identity=\"\")\n"));
  EXPECT_EQ(readBundle("bootstrap-bundle.json")["source"]["tool"], "rss-bootstrap");
}

TEST_F(BootstrapCommand, UnwritableOutput) {
  const RunResult r = run({"bootstrap", "--hn", "pg", "--out", dir_ / "no/such/dir/b.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("write failed: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace ostrivel::testing
