// The synthesize and review commands end to end on the real binary:
// synthesize against a local server speaking each provider's API, review
// driven through standard input.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "support/body_server.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

constexpr const char* kReviewKey = "sk-ant-cli-test-key-42";

std::string fixture(const std::string& rel) {
  std::ifstream f(std::string(OSTRIVEL_FIXTURES) + "/synthesize/" + rel, std::ios::binary);
  EXPECT_TRUE(f) << rel;
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// An Anthropic answer whose text is `reply`.
HttpReply anthropicAnswer(const std::string& reply) {
  nlohmann::json body = {{"content", {{{"type", "text"}, {"text", reply}}}}};
  return jsonReply(body.dump());
}

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() { dir_.write("in.json", fixture("starter-bundle.json")); }

  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                std::map<std::string, std::optional<std::string>> env = {}) {
    env.emplace("OSTRIVEL_ANTHROPIC_API_URL", server_.url());
    env.emplace("OSTRIVEL_OPENAI_API_URL", server_.url());
    env.emplace("ANTHROPIC_API_KEY", std::nullopt);
    env.emplace("OPENAI_API_KEY", std::nullopt);
    env.emplace("HOME", dir_.path());
    return runOstrivel(args, input, env, dir_.path());
  }

  nlohmann::json readBundle(const std::string& rel) {
    return runPythonJson(dir_,
                         "import json, sys\n"
                         "print(json.dumps(json.load(open(sys.argv[1], encoding='utf-8'))))\n",
                         {dir_ / rel});
  }

  BodyRecordingServer server_;
  TempDir dir_;
};

using SynthesizeCommand = CommandTest;

TEST_F(SynthesizeCommand, AnthropicEnrichesIntoTheOutputFile) {
  server_.route("/v1/messages", anthropicAnswer(fixture("replies/prose.txt")));
  const RunResult r = run({"synthesize", "--in", "in.json", "--out", "rich.json"}, "",
                          {{"ANTHROPIC_API_KEY", kReviewKey}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "enriched \u2192 rich.json\n"
            "  mission added:     true\n"
            "  voice added:       true\n"
            "  principles added:  2\n"
            "  memories added:    6\n");
  EXPECT_EQ(r.err, "");
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("x-api-key"), kReviewKey);
  const auto sent = nlohmann::json::parse(log[0].body);
  EXPECT_EQ(sent["model"], "claude-haiku-4-5-20251001");
  EXPECT_EQ(sent["max_tokens"], 4096);

  const auto b = readBundle("rich.json");
  EXPECT_EQ(b["identity"]["mission"], "Builds small, sharp command-line tools in Go.");
  EXPECT_EQ(b["memories"].size(), 8u);
  // The key is in no file the command wrote.
  EXPECT_EQ(readFile(dir_ / "rich.json").find(kReviewKey), std::string::npos);
}

TEST_F(SynthesizeCommand, ProviderChoiceAndMissingKeysAreUsageErrors) {
  struct Case {
    std::vector<std::string> extra;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{},
       "error: ANTHROPIC_API_KEY required for provider=anthropic. Set env var or pass "
       "--api-key, or use --provider=ollama for a local model.\n"},
      {{"--provider", "openai"},
       "error: OPENAI_API_KEY required for provider=openai. Set env var or pass --api-key.\n"},
      {{"--provider", "Anthropic", "--api-key", kReviewKey},
       "error: unknown provider \"Anthropic\" (anthropic|openai|ollama)\n"},
      // An empty flag wins over the variable.
      {{"--api-key="},
       "error: ANTHROPIC_API_KEY required for provider=anthropic. Set env var "
       "or pass --api-key, or use --provider=ollama for a local model.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"synthesize", "--in", "missing.json", "--out", "o.json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::map<std::string, std::optional<std::string>> env;
    if (c.extra.size() == 1) env["ANTHROPIC_API_KEY"] = kReviewKey;
    const RunResult r = run(args, "", env);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  const RunResult r = run({"synthesize", "--in", "in.json"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "error: --in and --out required\n");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "o.json"));
}

TEST_F(SynthesizeCommand, OpenAIWithTheKeyFromItsVariable) {
  nlohmann::json answer = {
      {"choices",
       {{{"message", {{"role", "assistant"}, {"content", fixture("replies/clean.json")}}}}}}};
  server_.route("/v1/chat/completions", jsonReply(answer.dump()));
  const RunResult r =
      run({"synthesize", "--in", "in.json", "--out", "rich.json", "--provider", "openai", "--model",
           "gpt-x"},
          "", {{"OPENAI_API_KEY", "sk-openai-9"}, {"ANTHROPIC_API_KEY", kReviewKey}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/v1/chat/completions");
  EXPECT_EQ(log[0].header("authorization"), "Bearer sk-openai-9");
  EXPECT_EQ(nlohmann::json::parse(log[0].body)["model"], "gpt-x");
}

TEST_F(SynthesizeCommand, OllamaNeedsNoKeyAndSendsTheTokenLimit) {
  nlohmann::json answer = {{"message", {{"role", "assistant"}, {"content", "{}"}}}, {"done", true}};
  server_.route("/api/chat", jsonReply(answer.dump()));
  for (const auto& [flag, want] : std::vector<std::pair<std::string, std::optional<int>>>{
           {"", 4096}, {"--max-tokens=0", std::nullopt}}) {
    SCOPED_TRACE(flag);
    std::vector<std::string> args = {"synthesize", "--in",         "in.json",
                                     "--out",      "rich.json",    "--provider",
                                     "ollama",     "--ollama-url", server_.url()};
    if (!flag.empty()) args.push_back(flag);
    const RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto sent = nlohmann::json::parse(server_.requests().back().body);
    EXPECT_EQ(sent["model"], "llama3.1:8b");
    if (want) {
      EXPECT_EQ(sent["options"]["num_predict"], *want);
    } else {
      EXPECT_FALSE(sent.contains("options"));
    }
  }
}

TEST_F(SynthesizeCommand, FailuresExitOneAndWriteNothing) {
  // The service echoes the key in its error body: it never reaches the terminal.
  server_.route(
      "/v1/messages",
      jsonReply(std::string(R"({"error":{"message":"invalid x-api-key )") + kReviewKey + "\"}}",
                401));
  RunResult r =
      run({"synthesize", "--in", "in.json", "--out", "rich.json", "--api-key", kReviewKey});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "synthesize: anthropic 401 Unauthorized: {\"error\":{\"message\":\"invalid x-api-key "
            "<REDACTED_KEY>\"}}\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "rich.json"));

  server_.route("/v1/messages", anthropicAnswer(fixture("replies/malformed.txt")));
  r = run({"synthesize", "--in", "in.json", "--out", "rich.json", "--api-key", kReviewKey});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("synthesize: parse LLM response as JSON: ", 0), 0u) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "rich.json"));

  r = run({"synthesize", "--in", "nope.json", "--out", "rich.json", "--api-key", kReviewKey});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("read: ", 0), 0u) << r.err;
}

// A redirect is never followed, so the key goes to one address only; the
// message says where the provider pointed instead of failing to parse an
// empty body.
TEST_F(SynthesizeCommand, ARedirectIsNamedNotParsed) {
  struct Case {
    std::string provider, path;
    HttpReply reply;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"anthropic", "/v1/messages", redirectReply("https://api.elsewhere.example/v1/messages"),
       "synthesize: anthropic 302 Found: the provider redirected to api.elsewhere.example; "
       "redirects are not followed\n"},
      {"openai", "/v1/chat/completions", redirectReply("/v2/chat", 307),
       "synthesize: openai 307 Temporary Redirect: the provider redirected to 127.0.0.1; "
       "redirects are not followed\n"},
      {"ollama", "/api/chat", redirectReply("http://[::1]:9/api/chat", 301),
       "synthesize: ollama 301 Moved Permanently: the provider redirected to ::1; redirects "
       "are not followed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    server_.route(c.path, c.reply);
    const RunResult r = run({"synthesize", "--in", "in.json", "--out", "rich.json", "--provider",
                             c.provider, "--api-key", kReviewKey, "--ollama-url", server_.url()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "rich.json"));
  }
  EXPECT_EQ(server_.requests().size(), cases.size()) << "no redirect may be followed";
}

TEST_F(SynthesizeCommand, AnAnswerOverItsLimitFailsEarlyAndNamesTheLimit) {
  struct Case {
    std::string what;
    HttpReply reply;
  };
  const std::vector<Case> cases = {
      {"gzip bomb", gzipBombReply(std::size_t{64} << 20, "application/json")},
      {"plain", anthropicAnswer(std::string(9 << 20, 'r'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.route("/v1/messages", c.reply);
    const auto started = std::chrono::steady_clock::now();
    const RunResult r =
        run({"synthesize", "--in", "in.json", "--out", "rich.json", "--api-key", kReviewKey});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "synthesize: POST " + server_.url() +
                         "/v1/messages: answer body over the 8 MiB limit\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "rich.json"));
  }
}

TEST_F(SynthesizeCommand, ABundleWithoutSignalsIsWrittenAndSaysSkipped) {
  dir_.write("empty.json", R"({"schema_version":"kestrove.v1","source":{"tool":"codex"}})");
  const RunResult r =
      run({"synthesize", "--in", "empty.json", "--out", "o.json", "--api-key", kReviewKey});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "skipped: no signals in bundle \u2014 nothing to synthesize\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(readBundle("o.json")["source"]["tool"], "codex");
}

using ReviewCommand = CommandTest;

TEST_F(ReviewCommand, AnswersFromStandardInputReplaceTheInput) {
  // Two flagged memories in the starter bundle: Commit voice (0.55) comes first.
  ::chmod((dir_ / "in.json").c_str(), 0640);
  const RunResult r = run({"review", "--in", "in.json", "--threshold", "0.95"}, "d\nk\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("[1/2] REVIEW \u2014 confidence 0.55"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  \u2192 dropped\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with(
      "\nreviewed 2 flagged memories \u2014 kept 1, dropped 1, skipped 0.\n\nwrote in.json\n"))
      << r.out;
  // Replaced by rename: the mode stays, no temporary file is left beside it.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "in.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"in.json"}));
  const auto b = readBundle("in.json");
  ASSERT_EQ(b["memories"].size(), 1u);
  EXPECT_EQ(b["memories"][0]["name"], "Language mix");
}

TEST_F(ReviewCommand, AutoModeListsTheFlaggedAndKeepsAll) {
  const std::string before = readFile(dir_ / "in.json");
  // A threshold of 0 is 0.6: only Commit voice is flagged.
  const RunResult r =
      run({"review", "--in", "in.json", "--out", "out.json", "--auto", "--threshold", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "\nreviewed 1 flagged memories \u2014 kept 0, dropped 0, skipped 0.\n"
            "\nflagged (below threshold, would prompt in interactive mode):\n"
            "  \u2022 Commit voice\n"
            "\nwrote out.json\n");
  EXPECT_EQ(readFile(dir_ / "in.json"), before);
  EXPECT_EQ(readBundle("out.json")["memories"].size(), 2u);
}

TEST_F(ReviewCommand, EndOfInputQuitsAndStillWrites) {
  const RunResult r = run({"review", "--in", "in.json", "--out", "out.json"}, "");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("quitting review \u2014 remaining items kept unchanged\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("reviewed 1 flagged memories \u2014 kept 0, dropped 0, skipped 0."),
            std::string::npos);
  EXPECT_EQ(readBundle("out.json")["memories"].size(), 2u);
}

TEST_F(ReviewCommand, UsageReadAndWriteErrors) {
  RunResult r = run({"review"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "error: --in required\n");
  r = run({"review", "--in", "nope.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("read: ", 0), 0u) << r.err;
  // A failed write leaves the input as it was.
  const std::string before = readFile(dir_ / "in.json");
  r = run({"review", "--in", "in.json", "--out", "no/such/dir/out.json"}, "d\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("write: ", 0), 0u) << r.err;
  EXPECT_EQ(readFile(dir_ / "in.json"), before);
}

}  // namespace
}  // namespace ostrivel::testing
