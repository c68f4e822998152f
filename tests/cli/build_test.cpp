// The build command end to end: the real binary against local fixture
// servers for the public-profile sources and for the model provider, writing
// a first harness into Claude Code and Codex homes that verify then accepts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "support/body_server.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/source_fixtures.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

// Handed to the binary as the provider key, then searched for in its output, its files and the
// source requests. The text must not occur in a fixture, or those searches would match something
// other than a leaked key.
constexpr const char* kBuildKey = "sk-test-KEY-9f3b2c";

// The model's answer (tests/fixtures/build/model-output.json) as the text of
// an Anthropic message or of an OpenAI choice.
std::string modelOutput() {
  return readFile(std::string(OSTRIVEL_FIXTURES) + "/build/model-output.json");
}
// The braces around the inner object make "content" an array with one text block, the shape of an
// Anthropic message. One pair fewer would make it a plain object.
HttpReply anthropicReply() {
  nlohmann::json j = {{"content", {{{"type", "text"}, {"text", modelOutput()}}}}};
  return jsonReply(j.dump());
}
// Here too the extra braces matter: "choices" is an array holding one object, whose message
// carries the same model text as the Anthropic reply.
HttpReply openaiReply() {
  nlohmann::json j = {
      {"choices", {{{"message", {{"role", "assistant"}, {"content", modelOutput()}}}}}}};
  return jsonReply(j.dump());
}

// Every regular file below `root` whose bytes hold `needle`.
std::vector<std::string> filesHolding(const std::string& root, const std::string& needle) {
  // Paths come in directory order, which is unspecified, so a comparison with a whole list is
  // sound just for none or one expected file. A walk that fails, as on a missing root, ends with
  // what was found so far, which looks the same as no match.
  std::vector<std::string> hits;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && readFile(it->path().string()).find(needle) != std::string::npos) {
      hits.push_back(it->path().string());
    }
  }
  return hits;
}

class BuildCommand : public ::testing::Test {
 protected:
  // Sources and model answer from two servers, so the tests can count model calls without sorting
  // out the profile fetches. The Anthropic and OpenAI routes return the same model text, which
  // lets both providers share the checks on what is held back.
  BuildCommand() {
    routeGitHub(sources_, "/gh");
    routeFeeds(sources_);
    routeHN(sources_, "/hn/api/v1");
    routeDevTo(sources_, "/dev/api");
    routeStackOverflow(sources_, "/se/2.3");
    model_.route("/v1/messages", anthropicReply());
    model_.route("/v1/chat/completions", openaiReply());
  }

  RunResult run(std::vector<std::string> args,
                std::map<std::string, std::optional<std::string>> env = {}) {
    // emplace leaves an existing entry alone, so whatever a test passes in env wins over these
    // defaults. A test that passes ANTHROPIC_API_KEY keeps its value, and the empty default
    // further down is ignored.
    env.emplace("OSTRIVEL_GITHUB_API_URL", sources_.url() + "/gh");
    // The address stops at /hn while the route above is /hn/api/v1: the command adds the API path
    // itself. The same holds for /dev and /se.
    env.emplace("OSTRIVEL_HN_API_URL", sources_.url() + "/hn");
    env.emplace("OSTRIVEL_DEVTO_API_URL", sources_.url() + "/dev");
    env.emplace("OSTRIVEL_STACKEXCHANGE_API_URL", sources_.url() + "/se");
    env.emplace("OSTRIVEL_ANTHROPIC_API_URL", model_.url());
    env.emplace("OSTRIVEL_OPENAI_API_URL", model_.url());
    // Entries without a value keep keys and tokens of the calling shell out of the run. The tests
    // that expect a missing key, or no model call, depend on this.
    env.emplace("GITHUB_TOKEN", std::nullopt);
    env.emplace("ANTHROPIC_API_KEY", std::nullopt);
    env.emplace("OPENAI_API_KEY", std::nullopt);
    env.emplace("HOME", home_.path());
    // The temporary home is passed as the working directory too, which is why a relative --out
    // audit.json is later read from there.
    return runOstrivel(args, "", env, home_.path());
  }

  // The GitHub fixture answers 500 for the commits of one repository, so a build from octo
  // succeeds with this warning. The text holds the server's address and has to be built at run
  // time.
  std::string betaCommitsFailure() const {
    return "github partly fetched: commits(beta): GET " + sources_.url() +
           "/gh/repos/octo/beta/commits?author=octo&per_page=30: 500 Internal Server Error "
           "({\"message\":\"boom\"})";
  }

  // Nothing the model returned below the review threshold, and nothing of
  // its identity, reached the harness (they wait in the review bundle beside
  // the checklist); its confident memories did.
  void expectHeldBack(const std::string& root) {
    // The confident texts are looked for first. Without them, a harness that was never written
    // would pass the checks for absent texts.
    EXPECT_FALSE(filesHolding(root, "MODEL-KEPT").empty());
    EXPECT_FALSE(filesHolding(root, "MODEL-CAPPED").empty());
    for (const char* held : {"MODEL-HELD", "MODEL-VOICE", "MODEL-PRINCIPLE"}) {
      // Comparing with a list of one path proves two things at once: the text is in the review
      // bundle, and no other file below the root holds it.
      EXPECT_EQ(filesHolding(root, held), std::vector<std::string>{root + "/OSTRIVEL-REVIEW.json"})
          << held;
    }
    const auto mission = filesHolding(root, "MODEL-MISSION");
    // Two outcomes are right. If a source gave a mission, the model's is dropped and appears
    // nowhere; if none did, it waits in the review bundle with the rest.
    EXPECT_TRUE(mission.empty() || mission == std::vector<std::string>{root + "/OSTRIVEL-REVIEW.json"});
  }

  // GoogleTest builds a new fixture for each test, so routes, recorded requests and files do not
  // carry over. Within one test they do: requests pile up over several runs, and the home keeps
  // what earlier runs wrote.
  HttpFixtureServer sources_;
  BodyRecordingServer model_;
  TempDir home_;
};

TEST_F(BuildCommand, ClaudeCodeEndToEndThenVerify) {
  const RunResult r = run({"build", "--to", "claude-code", "--github", "octo", "--hn", "pg"},
                          {{"ANTHROPIC_API_KEY", kBuildKey}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string root = home_ / ".claude";
  const std::string heldFile = root + "/OSTRIVEL-REVIEW.json";
  // The four items are the voice, two principles and one memory of low confidence. The mission is
  // not among them because GitHub supplied one.
  EXPECT_EQ(r.out, "built first setup for claude-code at " + root +
                       " (policy=merge)\nvalidation file: " + root +
                       "/OSTRIVEL-VALIDATE.md\nheld for review: " + heldFile +
                       " (4 items; ostrivel review --in " + heldFile + ")\n");
  const std::vector<std::string> notes = {
      betaCommitsFailure(),
      // GitHub gave a mission already: the model's never replaces it.
      "identity from the model held for review (no confidence of its own, below 0.6): voice and "
      "2 principles",
      "memory from the model held for review (confidence 0.40, below 0.6): \"Speculative taste\""};
  // The same notes serve twice: with "warning: " in front they have to equal the whole error
  // stream, and with "- " they end the checklist. A new warning in the command therefore changes
  // both expectations.
  std::string wantErr;
  for (const auto& n : notes) wantErr += "warning: " + n + "\n";
  EXPECT_EQ(r.err, wantErr);

  std::string checklist =
      "# Ostrivel Validation\n\n"
      "This setup was generated from public signals. Your original source files were not "
      "changed.\n\n"
      "Ask your agent to review this file after import and correct anything that does not match "
      "how you want it to work.\n\n"
      "## Check\n\n"
      "- Identity and voice match you.\n"
      "- Rules are useful instead of over-specific.\n"
      "- Low-confidence memories are treated as drafts.\n"
      "- Company-private details are absent.\n"
      "- The target harness loads without errors.\n\n"
      "## Source\n\n"
      "- Target: Claude Code\n"
      "- Source: multi-bootstrap\n"
      "\n## Held for review\n\n"
      "- 4 items the model gave below confidence 0.6 (its mission, voice and principles count "
      "as 0) are kept in OSTRIVEL-REVIEW.json beside this file, not in the harness. Run "
      "`ostrivel review --in OSTRIVEL-REVIEW.json` to keep or drop each, then carry what you "
      "keep over by hand.\n"
      "\n## Warnings\n\n";
  for (const auto& n : notes) checklist += "- " + n + "\n";
  EXPECT_EQ(readFile(root + "/OSTRIVEL-VALIDATE.md"), checklist);

  // Every held item waits in the review bundle with its confidence (the
  // identity's parts at 0), private to the user, and review walks them all.
  const nlohmann::json heldBundle = runPythonJson(
      home_,
      "import json, sys\nprint(json.dumps(json.load(open(sys.argv[1], encoding='utf-8'))))\n",
      {heldFile});
  // Twelve characters are enough to tell the items apart: "MODEL-PRINCIPLE" is cut to
  // "MODEL-PRINCI", and "MODEL-HELD: " keeps its trailing space. The order counts too, with the
  // identity's parts before the memory.
  std::vector<std::pair<std::string, double>> heldItems;
  for (const auto& m : heldBundle["memories"]) {
    // A confidence of 0 is left out of a bundle file.
    heldItems.emplace_back(m["body"].get<std::string>().substr(0, 12), m.value("confidence", 0.0));
  }
  EXPECT_EQ(heldItems, (std::vector<std::pair<std::string, double>>{{"MODEL-VOICE:", 0.0},
                                                                    {"MODEL-PRINCI", 0.0},
                                                                    {"MODEL-PRINCI", 0.0},
                                                                    {"MODEL-HELD: ", 0.4}}));
  // The mask leaves the read, write and execute bits for owner, group and others. The review
  // bundle must be readable by its owner alone, unlike the checklist with 0644 below.
  EXPECT_EQ(fs::status(heldFile).permissions() & fs::perms::all, fs::perms(0600));
  const RunResult review = runOstrivel({"review", "--in", heldFile, "--auto"});
  EXPECT_EQ(review.exitCode, 0) << review.err;
  // The count has to agree with the 4 items announced by the build.
  EXPECT_NE(review.out.find("reviewed 4 flagged memories"), std::string::npos) << review.out;
  EXPECT_EQ(fs::status(root + "/OSTRIVEL-VALIDATE.md").permissions() & fs::perms::all,
            fs::perms(0644));
  // Running this after the review also shows that the review copied no held text into another file
  // below the root.
  expectHeldBack(root);

  // One model call, to the configured address, with the key in its header
  // only, and the fetched text fenced off as data.
  const auto calls = model_.requests();
  // Asserted before the calls are indexed; a second call would mean that the model was asked twice
  // for one build.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/v1/messages");
  EXPECT_EQ(calls[0].header("x-api-key"), kBuildKey);
  const auto body = nlohmann::json::parse(calls[0].body);
  const std::string user = body["messages"][0]["content"].get<std::string>();
  const auto open = user.find("<signals>\n");
  ASSERT_NE(open, std::string::npos) << user;
  // The heading has to lie between the opening and closing marks. If it were missing, find would
  // return npos, which passes this comparison but fails the next one.
  EXPECT_GT(user.find("SIGNAL MEMORIES"), open);
  EXPECT_LT(user.find("SIGNAL MEMORIES"), user.find("</signals>", open));
  // The key is nowhere but in that header: not on the streams, not in a file.
  EXPECT_EQ(r.out.find(kBuildKey), std::string::npos);
  EXPECT_EQ(r.err.find(kBuildKey), std::string::npos);
  // The search covers the whole home and not just the harness root, so a copy left beside it would
  // be found too.
  EXPECT_EQ(filesHolding(home_.path(), kBuildKey), std::vector<std::string>{});
  EXPECT_EQ(sources_.allHeaderText().find(kBuildKey), std::string::npos);

  const RunResult v = runOstrivel({"verify", "--root", root});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
}

TEST_F(BuildCommand, CodexEndToEndWithOpenAIThenVerify) {
  const RunResult r =
      run({"build", "--to", "codex", "--rss", sources_.url() + "/feed.xml", "--devto", "ben",
           "--stackoverflow", "22656", "--provider", "openai", "--out", "audit.json"},
          {{"OPENAI_API_KEY", kBuildKey}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string root = home_ / ".codex";
  // Only the start is compared, because the number of held items depends on what these three
  // sources supplied.
  EXPECT_TRUE(r.out.starts_with("built first setup for codex at " + root +
                                " (policy=merge)\nvalidation file: " + root +
                                "/OSTRIVEL-VALIDATE.md\nheld for review: " + root +
                                "/OSTRIVEL-REVIEW.json ("))
      << r.out;
  expectHeldBack(root);
  const auto calls = model_.requests();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/v1/chat/completions");
  // OpenAI takes the key as a bearer token, where the Anthropic call above carries it in
  // x-api-key.
  EXPECT_EQ(calls[0].header("authorization"), std::string("Bearer ") + kBuildKey);

  // The audit copy is the bundle that was written, with what was left out
  // among its warnings, and no key.
  const nlohmann::json audit = runPythonJson(
      home_,
      "import json, sys\nprint(json.dumps(json.load(open(sys.argv[1], encoding='utf-8'))))\n",
      {home_ / "audit.json"});
  EXPECT_EQ(audit["source"]["tool"], "multi-bootstrap");
  // With several sources the bundle names a single root, here the feed's address, while the tool
  // name says that more than one took part.
  EXPECT_EQ(audit["source"]["root"], sources_.url() + "/feed.xml");
  // Searching the dumped text covers every field of the bundle, so a held item is found wherever
  // it might have slipped in.
  EXPECT_EQ(audit.dump().find("MODEL-PRINCIPLE"), std::string::npos);
  EXPECT_EQ(audit.dump().find("MODEL-HELD"), std::string::npos);
  ASSERT_TRUE(audit["warnings"].is_array());
  // The note about the held memory comes last, after any warnings from the sources.
  EXPECT_EQ(audit["warnings"].back(),
            "memory from the model held for review (confidence 0.40, below 0.6): "
            "\"Speculative taste\"");
  EXPECT_EQ(filesHolding(home_.path(), kBuildKey), std::vector<std::string>{});
  // The file is checked if the build wrote one. tomllib is an independent parser, and its load
  // function needs the file opened in binary mode.
  if (fs::exists(root + "/config.toml")) {
    const nlohmann::json t = runPythonJson(
        home_,
        "import json, sys, tomllib\nprint(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))\n",
        {root + "/config.toml"}, "toml_check.py");
    EXPECT_TRUE(t.is_object());
  }

  const RunResult v = runOstrivel({"verify", "--root", root});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
}

TEST_F(BuildCommand, UsageErrorsFetchNothing) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  // Mistakes in the options themselves exit with 2; a blocklist that cannot be read and a build
  // without sources exit with 1. Target names are case-sensitive, so "Codex" is refused like an
  // unknown one.
  const Case cases[] = {
      {{"build", "--github", "octo"}, 2, "error: --to required\n"},
      {{"build", "--to", "cursor", "--github", "octo"},
       2,
       "error: build currently supports --to claude-code or --to codex\n"},
      {{"build", "--to", "Codex", "--github", "octo"},
       2,
       "error: build currently supports --to claude-code or --to codex\n"},
      {{"build", "--to", "codex", "--policy", "gentle", "--github", "octo"},
       2,
       "error: unknown policy \"gentle\" (want: strict, merge, overwrite)\n"},
      {{"build", "--to", "codex", "--github", "octo", "--blocklist", "missing.txt"},
       1,
       "blocklist: "},
      {{"build", "--to", "codex"},
       1,
       "build failed: at least one source required: --github, --rss, --hn, --devto, or "
       "--stackoverflow\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // A key is given in every case, so a missing key cannot be the reason why the model was not
    // called.
    const RunResult r = run(c.args, {{"ANTHROPIC_API_KEY", kBuildKey}});
    EXPECT_EQ(r.exitCode, c.exit);
    // Compared as a prefix, since the text after "blocklist: " is left open.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Checked once after the loop, because both servers collect requests over all the cases. One
  // fetch in one of them would show here.
  EXPECT_TRUE(sources_.requests().empty());
  EXPECT_TRUE(model_.requests().empty());
  EXPECT_FALSE(fs::exists(home_ / ".codex"));
}

TEST_F(BuildCommand, UsageShowsNoTokenOrKey) {
  // Both secrets are set so that a usage text printing option defaults taken from the environment
  // would show them. Help counts as success: it exits with 0 and goes to the error stream.
  const RunResult r = run({"build", "-h"},
                          {{"GITHUB_TOKEN", "ghp_SECRET_TOKEN"}, {"ANTHROPIC_API_KEY", kBuildKey}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("Usage of build:"), std::string::npos);
  EXPECT_NE(r.err.find("optional bundle copy for audit/debugging"), std::string::npos);
  EXPECT_EQ(r.err.find("ghp_SECRET_TOKEN"), std::string::npos);
  EXPECT_EQ(r.err.find(kBuildKey), std::string::npos);
}

TEST_F(BuildCommand, FailuresBeforeTheWriteLeaveTheRootUntouched) {
  // The only source fails.
  RunResult r = run({"build", "--to", "codex", "--rss", sources_.url() + "/missing.xml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "build failed: rss: feed returned 404 Not Found\n");
  EXPECT_FALSE(fs::exists(home_ / ".codex"));

  // The audit copy cannot be written.
  r = run(
      {"build", "--to", "codex", "--github", "octo", "--no-synth", "--out", "no/such/dir/b.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("write bundle: "), std::string::npos) << r.err;
  // The audit copy is written before the harness, so its failure leaves no root behind.
  EXPECT_FALSE(fs::exists(home_ / ".codex"));

  // Strict refuses a non-empty root without a manifest before any snapshot.
  home_.write(".codex/AGENTS.md", "mine\n");
  r = run({"build", "--to", "codex", "--github", "octo", "--no-synth", "--policy", "strict"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("build write failed: refusing to write into non-empty"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  // A snapshot would have created this directory, so its absence shows that the refusal came
  // first.
  EXPECT_FALSE(fs::exists(home_ / ".codex/.kestrove"));
  EXPECT_FALSE(fs::exists(home_ / ".codex/OSTRIVEL-VALIDATE.md"));
  EXPECT_EQ(readFile(home_ / ".codex/AGENTS.md"), "mine\n");
}

TEST_F(BuildCommand, SecondBuildSnapshotsAndMergeKeepsTheChecklist) {
  RunResult r = run({"build", "--to", "codex", "--github", "octo", "--no-synth"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The first build finds no root, so there is nothing to save and no snapshot is announced.
  EXPECT_EQ(r.err.find("rollback snapshot:"), std::string::npos) << r.err;
  EXPECT_TRUE(model_.requests().empty());
  const std::string checklist = home_ / ".codex/OSTRIVEL-VALIDATE.md";
  // Stands for a user's edit. It has to differ from the generated text, or keeping and rewriting
  // the file could not be told apart.
  home_.write(".codex/OSTRIVEL-VALIDATE.md", "checked by me\n");

  // No policy is given, so this run uses merge. It saves the existing root under
  // .kestrove/rollback and then leaves the edited checklist alone.
  r = run({"build", "--to", "codex", "--github", "octo", "--no-synth"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("rollback snapshot: " + home_.path() + "/.codex/.kestrove/rollback/"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("validation file: " + checklist + "\n"), std::string::npos);
  EXPECT_EQ(readFile(checklist), "checked by me\n");
  // The checklist is the one kept file that is not what the build writes,
  // and the build says so.
  EXPECT_NE(r.err.find("note: 1 existing file differs from what this run would write and was "
                       "kept (strict and merge keep existing files; --policy overwrite replaces "
                       "them)\n"),
            std::string::npos)
      << r.err;

  // force is overwrite, which replaces it.
  r = run({"build", "--to", "codex", "--github", "octo", "--no-synth", "--policy", "force"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("(policy=overwrite)"), std::string::npos) << r.out;
  // Nothing was kept under overwrite, so the note about differing files must be gone.
  EXPECT_EQ(r.err.find("note: "), std::string::npos) << r.err;
  EXPECT_TRUE(readFile(checklist).starts_with("# Ostrivel Validation\n")) << readFile(checklist);
  const RunResult v = runOstrivel({"verify", "--root", home_ / ".codex"});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
}

TEST_F(BuildCommand, MissingKeyAndFailedSourceAreSaid) {
  // An explicit --root takes the place of the default directory, which the last check confirms by
  // the absence of .claude.
  const RunResult r = run({"build", "--to", "claude-code", "--root", home_ / "elsewhere/cc",
                           "--github", "octo", "--rss", sources_.url() + "/missing.xml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The whole error stream is compared, so order matters: the partly fetched source, the source
  // left out, then the skipped model step. None of them changes the exit code.
  EXPECT_EQ(r.err, "warning: " + betaCommitsFailure() +
                       "\nwarning: rss left out: feed returned 404 Not Found\n"
                       "warning: synthesis skipped: no ANTHROPIC_API_KEY (set it or pass "
                       "--api-key; --no-synth builds without a model)\n");
  // The checklist repeats the warning, so it can still be read after the console output is gone.
  EXPECT_NE(readFile(home_ / "elsewhere/cc/OSTRIVEL-VALIDATE.md")
                .find("- rss left out: feed returned 404 Not Found\n"),
            std::string::npos);
  EXPECT_TRUE(model_.requests().empty());
  EXPECT_FALSE(fs::exists(home_ / ".claude"));
}

TEST_F(BuildCommand, OllamaAtItsFlagAddressNeedsNoKey) {
  // An Ollama chat reply has a single message object and a done flag, not a list of choices, so it
  // needs its own body around the same model text.
  nlohmann::json answer = {{"message", {{"role", "assistant"}, {"content", modelOutput()}}},
                           {"done", true}};
  // The fixture routes just the two hosted providers, so this path has to be added before the run.
  model_.route("/api/chat", jsonReply(answer.dump()));
  // No key is passed and the fixture clears the defaults, so success here shows that this provider
  // asks for none.
  const RunResult r = run({"build", "--to", "codex", "--hn", "pg", "--provider", "ollama",
                           "--ollama-url", model_.url(), "--model", "tiny:1b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto calls = model_.requests();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/api/chat");
  // The name from --model has to reach the request unchanged, tag included.
  EXPECT_EQ(nlohmann::json::parse(calls[0].body)["model"], "tiny:1b");
  expectHeldBack(home_ / ".codex");
  // HN gives no mission, so the model's is held with the rest.
  EXPECT_NE(r.err.find("identity from the model held for review (no confidence of its own, below "
                       "0.6): mission, voice and 2 principles\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace ostrivel::testing
