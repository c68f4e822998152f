// End-to-end tests of `ostrivel scrub` on the real binary.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "support/planted_secrets.hpp"
#include "support/process.hpp"
#include "support/strings.hpp"
#include "support/tempdir.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::testing {
namespace {

using nlohmann::json;

// Credentials built at run time, so no token-shaped text sits in the sources.
std::string anthropicKey() {
  return "sk-ant-api03-" + repeated('K', 48) + "-q";
}
std::string openaiKey() {
  return "sk-proj-" + repeated('P', 40);
}
std::string githubPat() {
  return "github_pat_" + repeated('G', 22) + "_" + repeated('h', 30);
}
std::string githubClassic() {
  return "ghp_" + repeated('c', 36);
}
std::string awsKey() {
  return "AKIA" + repeated('Q', 16);
}
std::string stripeKey() {
  return "sk_live_" + repeated('s', 24);
}

json baseBundle() {
  return json{{"schema_version", "kestrove.v1"},
              {"source", {{"tool", "claude-code"}, {"root", "/r"}, {"read_only", true}}}};
}

struct ScrubPlant {
  std::string where;
  std::string value;  // what must not survive in the output
  std::string rule;
  json bundle;
  // A credential, which the report must not show either (not even in part);
  // other matches are shown there on purpose.
  bool secret = false;
};

// One planted value per bundle, each where the scrubber must find it.
std::vector<ScrubPlant> plants() {
  std::vector<ScrubPlant> out;
  const auto add = [&](std::string where, std::string value, std::string rule, auto fill) {
    json b = baseBundle();
    fill(b, value);
    const bool secret = value.starts_with("sk") || value.starts_with("gh") ||
                        value.starts_with("github_") || value.starts_with("AKIA");
    out.push_back({std::move(where), std::move(value), std::move(rule), std::move(b), secret});
  };
  add("organisation in an instruction", "Corvid", "org-name", [](json& b, const std::string& v) {
    b["instructions"] = {{{"id", "g"}, {"body", "work at " + v + " daily"}}};
  });
  add("linux home path in a skill body", "/home/alice", "home-path",
      [](json& b, const std::string& v) {
        b["skills"] = {{{"id", "s"}, {"name", "s"}, {"body", "cd " + v + "/src"}}};
      });
  add("macos home path in an agent prompt", "/Users/bob", "home-path",
      [](json& b, const std::string& v) {
        b["agents"] = {{{"id", "a"}, {"name", "a"}, {"system_prompt", "open " + v + "/w"}}};
      });
  add("e-mail address in a memory", "carol@example.org", "email",
      [](json& b, const std::string& v) {
        b["memories"] = {{{"id", "m"}, {"name", "m"}, {"type", "user"}, {"body", "ask " + v}}};
      });
  add("teammate from the blocklist in a user preference", "Dmitri", "blocklist",
      [](json& b, const std::string& v) {
        b["user"] = {{"preferences", {"pair with " + v}}};
      });
  add("private address in a hook", "10.2.3.4", "private-ip", [](json& b, const std::string& v) {
    b["hooks"] = {{{"id", "h"}, {"name", "h"}, {"event", "Stop"}, {"body", "ping " + v}}};
  });
  add("local host name in a skill description", "jdoe-mbp.local", "hostname-local",
      [](json& b, const std::string& v) {
        b["skills"] = {{{"id", "s"}, {"name", "s"}, {"description", "runs on " + v}}};
      });
  add("anthropic key in an mcp environment", anthropicKey(), "mcp-env-literal",
      [](json& b, const std::string& v) {
        b["mcp_servers"] = {{{"name", "x"}, {"command", "x"}, {"env", {{"API", v}}}}};
      });
  add("github token deep in raw settings", githubPat(), "settings-secret-key",
      [](json& b, const std::string& v) {
        b["settings"] = {{"raw", {{"env", {{"nested", {{"GITHUB_TOKEN", v}}}}}}}};
      });
  add("openai key in an instruction body", openaiKey(), "openai-key",
      [](json& b, const std::string& v) {
        b["instructions"] = {{{"id", "g"}, {"body", "export OPENAI=" + v}}};
      });
  add("classic github token in an agent memory file", githubClassic(), "github-token",
      [](json& b, const std::string& v) {
        b["agent_memories"] = {{{"agent", "a"}, {"path", "n.md"}, {"content", "tok " + v}}};
      });
  add("aws key in a skill file", awsKey(), "aws-key", [](json& b, const std::string& v) {
    b["skills"] = {
        {{"id", "s"}, {"name", "s"}, {"files", {{{"path", "run.sh"}, {"content", "K=" + v}}}}}};
  });
  add("stripe key in a plugin file", stripeKey(), "stripe-key", [](json& b, const std::string& v) {
    b["plugins"] = {{{"name", "p"}, {"files", {{{"path", "p.js"}, {"content", "k='" + v + "'"}}}}}};
  });
  add("anthropic key inside a url in a memory", anthropicKey(), "url",
      [](json& b, const std::string& v) {
        b["memories"] = {{{"id", "m"},
                          {"name", "m"},
                          {"type", "user"},
                          {"body", "GET https://api.example.com/k/" + v}}};
      });
  return out;
}

TEST(ScrubCommand, AutoLeavesNoPlantedValue) {
  TempDir dir;
  dir.write("block.txt", "  Dmitri \r\n\n\t\n");
  for (const ScrubPlant& p : plants()) {
    SCOPED_TRACE(p.where);
    dir.write("in.json", p.bundle.dump());
    const RunResult r = runOstrivel({"scrub", "--in", dir / "in.json", "--out", dir / "out.json",
                                     "--org", "corvid", "--blocklist", dir / "block.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string written = dir.read("out.json");
    EXPECT_EQ(written.find(p.value), std::string::npos) << written;
    if (p.secret) {
      EXPECT_EQ(r.err.find(p.value.substr(0, 8)), std::string::npos)
          << "the report shows it: " << r.err;
    }
    EXPECT_EQ(r.out.find(p.value), std::string::npos);
    EXPECT_NE(r.err.find(" " + p.rule + " :: "), std::string::npos) << r.err;
    // The report's counts, its lines and the summary agree.
    const std::size_t lines = countOf(r.err, "\n  redact ") + countOf(r.err, "\n  drop ");
    EXPECT_EQ(r.err.rfind("scrub: " + std::to_string(lines) + " findings (", 0), 0u) << r.err;
    EXPECT_EQ(r.out.rfind("scrubbed bundle \u2192 " + dir / "out.json" + " (" +
                              std::to_string(lines) + " findings, ",
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(json::parse(written).is_object());
  }
}

TEST(ScrubCommand, AllPlantsInOneBundleCountOncePerChange) {
  TempDir dir;
  json b = baseBundle();
  b["user"] = {{"preferences", {"a@example.org", "/home/eve/x", "/Users/eve/y"}}};
  b["hooks"] = {{{"id", "h"}, {"name", "h"}, {"body", "curl " + anthropicKey()}}};
  b["mcp_servers"] = {{{"name", "x"}, {"env", {{"A", githubClassic()}, {"B", "${REF}"}}}}};
  b["settings"] = {{"raw", {{"apiKey", awsKey()}, {"theme", "dark"}}}};
  b["memories"] = {{{"id", "p"}, {"name", "p"}, {"type", "project"}, {"body", "x"}}};
  dir.write("in.json", b.dump());
  const RunResult r = runOstrivel({"scrub", "--in", dir / "in.json", "--out", dir / "out.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "scrubbed bundle \u2192 " + dir / "out.json" +
                       " (7 findings, 6 redactions, 1 items dropped)\n");
  EXPECT_EQ(r.err.rfind("scrub: 7 findings (6 redactions, 1 drops)\n", 0), 0u) << r.err;
  const json out = json::parse(dir.read("out.json"));
  EXPECT_EQ(out["user"]["preferences"], json({"<REDACTED_EMAIL>", "~/x", "~/y"}));
  EXPECT_EQ(out["hooks"][0]["body"], "curl <REDACTED_ANTHROPIC_KEY>");
  EXPECT_EQ(out["mcp_servers"][0]["env"], json({{"A", "<REDACTED>"}, {"B", "${REF}"}}));
  EXPECT_EQ(out["settings"]["raw"], json({{"apiKey", "<REDACTED>"}, {"theme", "dark"}}));
  EXPECT_EQ(out["memories"], json::array());
}

TEST(ScrubCommand, InteractiveAnswersComeFromStandardInput) {
  TempDir dir;
  json b = baseBundle();
  b["user"] = {{"preferences", {"mail a@example.org"}}};
  b["memories"] = {{{"id", "p"}, {"name", "plan"}, {"type", "project"}, {"body", "x"}}};
  b["hooks"] = {{{"id", "h"}, {"name", "h"}, {"body", "cd /home/alice"}}};
  dir.write("in.json", b.dump());
  const std::vector<std::string> args = {"scrub",          "--in",   dir / "in.json", "--out",
                                         dir / "out.json", "--mode", "interactive"};
  struct Case {
    std::string name, input, summary;
    json prefs;
    std::size_t memories;
    json hookBody;
  };
  const std::vector<Case> cases = {
      {"apply, drop, keep",
       "a\na\nk\n",
       "(2 findings, 1 redactions, 1 items dropped)",
       {"mail <REDACTED_EMAIL>"},
       0,
       "cd /home/alice"},
      {"keep then apply-all",
       "k\nA\n",
       "(2 findings, 1 redactions, 1 items dropped)",
       {"mail a@example.org"},
       0,
       "cd ~"},
      {"quit",
       "q\n",
       "(0 findings, 0 redactions, 0 items dropped)",
       {"mail a@example.org"},
       1,
       "cd /home/alice"},
      {"end of input",
       "",
       "(0 findings, 0 redactions, 0 items dropped)",
       {"mail a@example.org"},
       1,
       "cd /home/alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runOstrivel(args, c.input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("\u2500\u2500 redact :: email \u2500\u2500\n"), std::string::npos);
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    const json out = json::parse(dir.read("out.json"));
    EXPECT_EQ(out["user"]["preferences"], c.prefs);
    EXPECT_EQ(out["memories"].size(), c.memories);
    EXPECT_EQ(out["hooks"][0]["body"], c.hookBody);
  }
  const RunResult quit = runOstrivel(args, "q\n");
  EXPECT_NE(quit.err.find("scrub: no findings\n"), std::string::npos) << quit.err;
}

// Asking stops at "q" or at the end of the input (a script, </dev/null,
// Ctrl-D): every credential not yet decided is then redacted, and only the
// other changes are kept. One the user answered "k" to stays as kept.
TEST(ScrubCommand, UndecidedCredentialsNeverGoOutInTheClear) {
  TempDir dir;
  json b = baseBundle();
  b["user"] = {{"preferences", {"mail a@example.org", "key " + awsKey()}}};
  b["hooks"] = {
      {{"id", "h"}, {"name", "h"}, {"body", "curl -H 'x-api-key: " + anthropicKey() + "'"}}};
  b["mcp_servers"] = {{{"name", "s"}, {"command", "srv"}, {"env", {{"TOKEN", githubClassic()}}}}};
  dir.write("in.json", b.dump());
  const std::vector<std::string> args = {"scrub",          "--in",   dir / "in.json", "--out",
                                         dir / "out.json", "--mode", "interactive"};
  struct Case {
    std::string name, input;
    bool awsKept;  // answered "k" on its own prompt
    std::size_t prompts;
  };
  const std::vector<Case> cases = {
      {"end of input at once", "", false, 1},
      {"quit at the first prompt", "q\n", false, 1},
      {"keep the address, then end of input", "k\n", false, 2},
      // The key is asked about under the engine's own rule and the shared
      // matcher's: kept only when both are answered so.
      {"keep the key, then quit", "k\nk\nk\nq\n", true, 4},
      {"keep the key once, then quit", "k\nk\nq\n", false, 3},
      // Keep-all still asks about each credential.
      {"keep-all, then end of input", "K\n", false, 2},
      {"keep-all, keep the key, end of input", "K\nk\nk\n", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runOstrivel(args, c.input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countOf(r.err, "[q]uit"), c.prompts) << r.err;
    const std::string written = dir.read("out.json");
    const json out = json::parse(written);
    EXPECT_EQ(out["user"]["preferences"][0], "mail a@example.org");
    EXPECT_EQ(written.find(awsKey()) != std::string::npos, c.awsKept) << written;
    EXPECT_EQ(written.find(anthropicKey()), std::string::npos) << written;
    EXPECT_EQ(written.find(githubClassic()), std::string::npos) << written;
    EXPECT_EQ(
        countOf(r.err, ": every credential not decided is redacted, every other change kept\n"), 1u)
        << r.err;
    // The summary counts what was redacted without asking, and the report
    // says how many of those no answer decided.
    EXPECT_EQ(r.out.find("(0 findings"), std::string::npos) << r.out;
    const std::string undecided = " credentials not decided (quit or end of input): redacted\n";
    ASSERT_EQ(countOf(r.err, undecided), 1u) << r.err;
    if (c.input.empty()) {
      // Nothing was answered: every redaction is one of them.
      const std::size_t at = r.err.find(undecided);
      const std::size_t from = r.err.rfind("\n  ", at) + 3;
      const std::size_t redactions = countOf(r.err, "\n  redact ");
      EXPECT_EQ(r.err.substr(from, at - from), std::to_string(redactions)) << r.err;
      EXPECT_GE(redactions, 3u) << r.err;
    }
  }
}

// A web address whose secret is in its path (a webhook) is shown in the
// prompt and the report with that secret masked, whatever is answered.
TEST(ScrubCommand, PromptAndReportShowNoWebhookSecret) {
  TempDir dir;
  const std::string discord = seeded(68, 11);
  const std::string telegram = "123456789:" + seeded(35, 12);
  // A Zapier catch hook's key, a Loggly input's token, an IFTTT Maker key:
  // the report cut long addresses after some 60 characters, which left a
  // token's first part.
  const std::string zapier = "u4k9x2q";
  const std::string loggly = "7b3f9c2e-41d8-4a6b-9e0f-c25d8a71e4b3";
  const std::string ifttt = seeded(22, 13);
  json b = baseBundle();
  b["hooks"] = {
      {{"id", "h"},
       {"name", "notify"},
       {"body",
        std::string("curl -X POST https://discord") + ".com/api/webhooks/123456789012345678/" +
            discord + "\ncurl https://api.telegram" + ".org/bot" + telegram +
            "/sendMessage\ncurl -d @e.json https://hooks.zapier" + ".com/hooks/catch/8234117/" +
            zapier + "/\ncurl -d @e.json https://logs-01.loggly" + ".com/inputs/" + loggly +
            "/tag/http/\ncurl https://maker.ifttt" + ".com/trigger/door/with/key/" + ifttt +
            "\n"}}};
  dir.write("in.json", b.dump());
  const auto noSecret = [&](const RunResult& r) {
    for (const std::string& secret : {discord, telegram, zapier, loggly, ifttt}) {
      // Its random end: the bot id before a Telegram token's colon is no secret.
      const std::string part = secret.size() > 12 ? secret.substr(secret.size() - 12) : secret;
      EXPECT_EQ(r.out.find(part), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(part), std::string::npos) << r.err;
    }
  };
  const auto answering = [](const std::string& answer) {
    std::string out;
    for (int i = 0; i < 12; ++i) out += answer + "\n";
    return out;
  };
  for (const std::string& answers : {answering("a"), answering("k")}) {
    SCOPED_TRACE(answers);
    const RunResult r = runOstrivel(
        {"scrub", "--in", dir / "in.json", "--out", dir / "out.json", "--mode", "interactive"},
        answers);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    noSecret(r);
  }
  const RunResult dry = runOstrivel({"scrub", "--in", dir / "in.json", "--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  noSecret(dry);
}

TEST(ScrubCommand, UsageAndReadErrors) {
  TempDir dir;
  dir.write("in.json", baseBundle().dump());
  dir.write("broken.json", "{\"memories\": 3}");
  const std::string in = dir / "in.json";
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string errStart;
  };
  const std::vector<Case> cases = {
      {{"scrub"}, 2, "error: --in required\n"},
      {{"scrub", "--in", in},
       2,
       "error: --out required (or use --dry-run to preview without writing)\n"},
      {{"scrub", "--in", dir / "none.json", "--out", dir / "o.json"}, 1, "read failed: open "},
      {{"scrub", "--in", dir / "broken.json", "--out", dir / "o.json"}, 1, "read failed: "},
      {{"scrub", "--in", in, "--out", dir / "o.json", "--blocklist", dir / "no.txt"},
       1,
       "error: --blocklist: open " + dir / "no.txt" + ": no such file or directory\n"},
      {{"scrub", "--in", in, "--out", dir / "o.json", "--keep-terms", dir / "no.txt"},
       1,
       "error: --keep-terms: open "},
      {{"scrub", "--in", in, "--out", dir / "sub/none/o.json"},
       1,
       "scrub: no findings\nwrite failed: "},
      {{"scrub", "--dry-run=maybe"}, 2, "invalid boolean value \"maybe\" for -dry-run"},
      {{"scrub", "-h"}, 0, "Usage of scrub:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args.back() : "scrub");
    const RunResult r = runOstrivel(c.args);
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
  }
  EXPECT_FALSE(dir.exists("o.json"));
}

TEST(ScrubCommand, DryRunWritesNothingAndAsksNothing) {
  TempDir dir;
  json b = baseBundle();
  b["user"] = {{"preferences", {"a@example.org /home/x/y"}}};
  b["memories"] = {{{"id", "p"}, {"name", "p"}, {"type", "reference"}}};
  dir.write("in.json", b.dump());
  const std::string before = dir.read("in.json");
  for (const char* mode : {"auto", "interactive"}) {
    SCOPED_TRACE(mode);
    const RunResult r =
        runOstrivel({"scrub", "--in", dir / "in.json", "--dry-run", "--mode", mode}, "k\nk\nk\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "\nDRY RUN \u2014 3 findings, 2 redactions, 1 items would be dropped.\n"
              "no files written. Re-run without --dry-run to apply.\n");
    EXPECT_EQ(r.err.find("[a]pply"), std::string::npos);
    EXPECT_EQ(r.err.rfind("scrub: 3 findings (2 redactions, 1 drops)\n", 0), 0u) << r.err;
  }
  EXPECT_EQ(dir.read("in.json"), before);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.json"}));

  // Any mode word but "interactive" runs like auto.
  const RunResult other = runOstrivel(
      {"scrub", "--in", dir / "in.json", "--out", dir / "o.json", "--mode", "automatic"}, "k\n");
  ASSERT_EQ(other.exitCode, 0) << other.err;
  EXPECT_EQ(other.err.find("[a]pply"), std::string::npos);
  EXPECT_NE(other.out.find("(3 findings, 2 redactions, 1 items dropped)"), std::string::npos);
}

TEST(ScrubCommand, OutputMayNameTheInput) {
  TempDir dir;
  json b = baseBundle();
  b["user"] = {{"preferences", {"a@example.org"}}};
  dir.write("b.json", b.dump());
  const std::string path = dir / "b.json";
  const RunResult r = runOstrivel({"scrub", "--in", path, "--out", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(json::parse(dir.read("b.json"))["user"]["preferences"], json({"<REDACTED_EMAIL>"}));

  // When the new file cannot be made, the input stays whole.
  dir.write("ro/b.json", b.dump());
  const std::string before = dir.read("ro/b.json");
  const std::string ro = dir / "ro";
  const std::string got = runUnprivileged(dir.path(), [&]() -> std::string {
    if (::chmod(ro.c_str(), 0555) != 0) return "chmod failed";
    std::istringstream in;
    std::ostringstream out, err;
    cli::Io io{in, out, err};
    const int code = cli::cmdScrub({"--in", ro + "/b.json", "--out", ro + "/b.json"}, io);
    const std::string text = err.str();
    const auto at = text.find("write failed:");
    return std::to_string(code) + " " + (at == std::string::npos ? text : text.substr(at));
  });
  EXPECT_EQ(got.substr(0, 16), "1 write failed: ") << got;
  ::chmod(ro.c_str(), 0755);
  EXPECT_EQ(dir.read("ro/b.json"), before);
}

}  // namespace
}  // namespace ostrivel::testing
