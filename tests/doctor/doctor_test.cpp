#include "doctor/doctor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "base/json.hpp"
#include "doctor/statfs.hpp"
#include "support/http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::doctor {
namespace {

using namespace std::chrono_literals;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::ScopedEnv;
using testing::statusReply;
using testing::TempDir;

std::string originalPath() {
  const char* p = std::getenv("PATH");
  return p != nullptr ? p : "/usr/bin:/bin";
}

// A `find` of our own first on PATH, running `body` as a shell script.
class FakeFind {
 public:
  FakeFind(const TempDir& dir, const std::string& body)
      : path_("PATH", dir / "fakebin" + ":" + originalPath()) {
    dir.write("fakebin/find", "#!/bin/sh\n" + body, 0755);
  }

 private:
  ScopedEnv path_;
};

std::string listing(std::size_t n, const std::string& home) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += home + "/p" + std::to_string(i) + "/kestrove-manifest.json\n";
  return out;
}

TEST(OrphanManifestsTest, RealFindHonoursDepthAndSkippedDirectories) {
  TempDir home;
  home.writeAll({{"kestrove-manifest.json", "{}"},
                 {"a/b/c/kestrove-manifest.json", "{}"},    // depth 4
                 {"a/b/c/d/kestrove-manifest.json", "{}"},  // depth 5
                 {"proj/node_modules/kestrove-manifest.json", "{}"},
                 {"proj/.git/kestrove-manifest.json", "{}"},
                 {"proj/other.json", "{}"}});
  auto found = findOrphanManifests(home.path(), 5s);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{home / "a/b/c/kestrove-manifest.json",
                                             home / "kestrove-manifest.json"}));
}

TEST(OrphanManifestsTest, KeepsWhatFindFoundBesideAnUnreadableDirectory) {
  TempDir home;
  home.write("work/kestrove-manifest.json", "{}");
  home.write("locked/kestrove-manifest.json", "{}");
  ::chmod((home / "locked").c_str(), 0000);
  const std::string out = testing::runUnprivileged(home.path(), [&] {
    std::string joined;
    for (const std::string& p : findOrphanManifests(home.path(), 5s)) joined += p + "\n";
    return joined;
  });
  ::chmod((home / "locked").c_str(), 0755);
  EXPECT_EQ(out, home / "work/kestrove-manifest.json\n");
}

TEST(OrphanManifestsTest, FakeFindOutcomes) {
  struct Case {
    const char* name;
    std::string body;
    std::size_t expected;
    std::chrono::milliseconds deadline = 5s;
  };
  const std::vector<Case> cases = {
      {"lines trimmed, blanks dropped", "printf '  /h/a/kestrove-manifest.json \\n\\n/h/b\\n'\n",
       2},
      {"exit 1 keeps output", "echo /h/a; exit 1\n", 1},
      {"other failure drops output", "echo /h/a; exit 2\n", 0},
      {"killed by a signal", "echo /h/a; kill -KILL $$\n", 0},
      {"past the deadline", "echo /h/a; sleep 30\n", 0, 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const FakeFind find(dir, c.body);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(findOrphanManifests(dir.path(), c.deadline).size(), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

TEST(OrphanManifestsTest, NoSearchWithoutAnAbsoluteHomeOrWithoutFind) {
  TempDir dir;
  // This find would answer; a relative or empty home never reaches it.
  const FakeFind find(dir, "echo /h/a\n");
  EXPECT_TRUE(findOrphanManifests("", 1s).empty());
  EXPECT_TRUE(findOrphanManifests("relative/home", 1s).empty());
  const ScopedEnv noPath("PATH", dir / "empty");
  EXPECT_TRUE(findOrphanManifests(dir.path(), 1s).empty());
}

TEST(OrphanManifestsTest, FindGetsTheDocumentedArguments) {
  TempDir dir;
  const FakeFind find(dir, "for a in \"$@\"; do echo \"$a\"; done\n");
  EXPECT_EQ(
      findOrphanManifests(dir.path(), 5s),
      (std::vector<std::string>{dir.path(), "-maxdepth", "4", "-name", "kestrove-manifest.json",
                                "-not", "-path", "*/node_modules/*", "-not", "-path", "*/.git/*"}));
}

TEST(HarnessesTest, DetectsDirectoriesAndCountsTheirParts) {
  TempDir home;
  home.writeAll({{".claude/settings.json", "{}"},
                 {".claude/skills/a/SKILL.md", "x"},
                 {".claude/skills/b/SKILL.md", "x"},
                 {".claude/projects/-/memory/one.md", "x"},
                 {".claude/memory/ignored.md", "x"},
                 {".claude/hooks/h.sh", "x"},
                 {".codex/prompts/p.md", "x"},
                 {".codex/.cursor/rules/r1.mdc", "x"},
                 {".codex/.cursor/rules/r2.mdc", "x"},
                 {".cursor", "a file, not a harness"},
                 {"elsewhere/.openclaw/memory/m.md", "x"}});
  home.symlink(home / "elsewhere/.openclaw", ".openclaw");
  const auto rows = detectHarnesses(home.path());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Tool, "claude-code");
  EXPECT_EQ(rows[0].Root, home / ".claude");
  EXPECT_EQ(rows[0].FileSize, 5);  // settings.json, skills, projects, memory, hooks
  EXPECT_EQ(rows[0].Summary, "skills=2 mem/rules=1 hooks=1");
  EXPECT_EQ(rows[1].Tool, "codex");
  EXPECT_EQ(rows[1].Summary, "skills=1 mem/rules=2 hooks=0");
  EXPECT_EQ(rows[2].Tool, "openclaw");  // a link to a directory counts
  EXPECT_EQ(rows[2].Summary, "skills=0 mem/rules=1 hooks=0");
  EXPECT_TRUE(detectHarnesses("").empty());
}

// A home, a find that prints `manifests` lines, and both services on a local
// server.
class DoctorRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("/github", HttpReply());
    server_.route("/anthropic", statusReply(404));
    settings_.githubApiUrl = server_.url() + "/github";
    settings_.anthropicApiUrl = server_.url() + "/anthropic";
    settings_.diskFree = [this](const std::string&) { return free_; };
  }

  Report run(std::size_t manifests = 0) {
    const FakeFind find(home_, "printf '" + listing(manifests, home_.path()) + "'\n");
    return doctor::Run("v1.2.3", settings_);
  }

  TempDir home_;
  ScopedEnv homeEnv_{"HOME", home_.path()};
  ScopedEnv anthropic_{"ANTHROPIC_API_KEY", "sk-ant-secret-value"};
  ScopedEnv openai_{"OPENAI_API_KEY", std::nullopt};
  ScopedEnv github_{"GITHUB_TOKEN", "ghp_secret_value"};
  HttpFixtureServer server_;
  Settings settings_;
  double free_ = 50;
};

TEST_F(DoctorRunTest, AllGoodGivesNoWarnings) {
  home_.mkdir(".codex");
  const Report r = run();
  EXPECT_EQ(r.KestroveVersion, "v1.2.3");
  EXPECT_EQ(r.HomeDir, home_.path());
  EXPECT_EQ(r.OS, "linux");
  EXPECT_EQ(r.Arch, "amd64");
  EXPECT_TRUE(r.AnthropicKeySet);
  EXPECT_FALSE(r.OpenAIKeySet);
  EXPECT_TRUE(r.GithubTokenSet);
  ASSERT_EQ(r.NetworkChecks.size(), 2u);
  EXPECT_EQ(r.NetworkChecks[0].Name, "GitHub API");
  EXPECT_TRUE(r.NetworkChecks[0].Reachable);
  EXPECT_EQ(r.NetworkChecks[0].Note, "200 OK");
  // A 4xx answer still shows the service is there.
  EXPECT_TRUE(r.NetworkChecks[1].Reachable);
  EXPECT_EQ(r.NetworkChecks[1].Note, "404 Not Found");
  EXPECT_TRUE(r.Warnings.empty()) << r.Warnings.front();
  EXPECT_TRUE(r.Errors.empty());
  for (const auto& req : server_.requests()) {
    EXPECT_EQ(req.method, "HEAD");
    EXPECT_EQ(req.header("user-agent"), "ostrivel/doctor");
  }
  std::ostringstream text;
  r.Print(text);
  EXPECT_TRUE(text.str().ends_with("\nAll checks passed. You're ready to Ostrivel.\n"));
  // Presence only: the values never show.
  const std::string all = text.str() + EncodeJson(r);
  EXPECT_EQ(all.find("secret"), std::string::npos);
}

TEST_F(DoctorRunTest, WarningsComeInTheirOrder) {
  const ScopedEnv noAnthropic("ANTHROPIC_API_KEY", "");  // empty counts as missing
  const ScopedEnv noGithub("GITHUB_TOKEN", std::nullopt);
  server_.route("/anthropic", statusReply(503));
  const Report r = run(4);
  EXPECT_EQ(r.Warnings,
            (std::vector<std::string>{
                "ANTHROPIC_API_KEY is not set — optional synthesis will be skipped.",
                "GITHUB_TOKEN is not set — GitHub bootstrap is rate-limited to 60 req/hour.",
                "No AI agent harnesses detected in $HOME — migration won't have a source. Try "
                "`ostrivel build --github <username> --to codex` to build a first setup.",
                "Anthropic API unreachable: 503 Service Unavailable",
                "4 kestrove-manifest.json files found scattered in $HOME — consider "
                "consolidating or cleaning up stale imports."}));
  EXPECT_TRUE(r.Errors.empty());
}

TEST_F(DoctorRunTest, ThreeManifestsRaiseNoWarning) {
  home_.mkdir(".claude");
  const Report r = run(3);
  EXPECT_EQ(r.OrphanManifests.size(), 3u);
  EXPECT_TRUE(r.Warnings.empty());
}

TEST_F(DoctorRunTest, FreeSpaceBelowOneGiBIsTheOneError) {
  struct Case {
    double free;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {0.5, {"Less than 1GB free in $HOME (0.50 GB) — writer output may fail."}},
      {0, {"Less than 1GB free in $HOME (0.00 GB) — writer output may fail."}},
      {1, {}},
      {-1, {}},  // unknown
  };
  home_.mkdir(".claude");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    free_ = c.free;
    const Report r = run();
    EXPECT_EQ(r.DiskFreeGB, c.free);
    EXPECT_EQ(r.Errors, c.errors);
  }
}

TEST_F(DoctorRunTest, RedirectsAreFollowedToTheLastAnswer) {
  server_.route("/github", testing::redirectReply("/moved", 301));
  server_.route("/moved", testing::redirectReply("/final"));
  server_.route("/final", HttpReply());
  server_.route("/anthropic", testing::redirectReply("/anthropic"));  // a loop
  const Report r = run();
  EXPECT_TRUE(r.NetworkChecks[0].Reachable);
  EXPECT_EQ(r.NetworkChecks[0].Note, "200 OK");
  EXPECT_FALSE(r.NetworkChecks[1].Reachable);
  EXPECT_NE(r.NetworkChecks[1].Note.find("redirect"), std::string::npos) << r.NetworkChecks[1].Note;
}

TEST_F(DoctorRunTest, ASlowServiceTimesOut) {
  HttpReply slow;
  slow.delay = 3s;
  server_.route("/github", slow);
  settings_.httpTimeout = 200ms;
  const Report r = run();
  EXPECT_FALSE(r.NetworkChecks[0].Reachable);
  EXPECT_GE(r.NetworkChecks[0].Latency, 200ms);
  EXPECT_LT(r.NetworkChecks[0].Latency, 2s);
  EXPECT_NE(r.NetworkChecks[0].Note.find("timed out"), std::string::npos)
      << r.NetworkChecks[0].Note;
}

TEST(DoctorHomelessTest, NoHomeLeavesItsPartsEmpty) {
  const ScopedEnv home("HOME", std::nullopt);
  Settings s;
  s.githubApiUrl = "http://127.0.0.1:1/";
  s.anthropicApiUrl = "http://127.0.0.1:1/";
  s.diskFree = [](const std::string&) -> double {
    ADD_FAILURE() << "no home, no free-space query";
    return 0;
  };
  const Report r = doctor::Run("", s);
  EXPECT_EQ(r.HomeDir, "");
  EXPECT_EQ(r.DiskFreeGB, -1);
  EXPECT_TRUE(r.Harnesses.empty());
  EXPECT_TRUE(r.OrphanManifests.empty());
  EXPECT_TRUE(r.Errors.empty());
  EXPECT_FALSE(r.NetworkChecks[0].Reachable);
  std::ostringstream text;
  r.Print(text);
  EXPECT_NE(text.str().find("\nHOME:   (-1.0 GB free)\n"), std::string::npos) << text.str();
  // No version line when no version is given.
  EXPECT_TRUE(text.str().starts_with("── Ostrivel doctor ──\ngcc ")) << text.str();
}

TEST(DoctorPrintTest, TheTextLayout) {
  Report r;
  r.KestroveVersion = "latest-20260911";
  r.RuntimeVersion = "12.2.0";
  r.OS = "linux";
  r.Arch = "amd64";
  r.HomeDir = "/home/u";
  r.DiskFreeGB = 12.345;
  r.OpenAIKeySet = true;
  r.Harnesses = {{"claude-code", "/home/u/.claude", true, 4, "skills=1 mem/rules=2 hooks=3"}};
  r.NetworkChecks = {
      {"GitHub API", "https://api.github.com", true, 42'900'000ns, "200 OK"},
      {"Anthropic API", "https://api.anthropic.com", false, 3s, "DNS resolution failed"}};
  for (int i = 0; i < 12; ++i) r.OrphanManifests.push_back("/home/u/m" + std::to_string(i));
  r.Warnings = {"w1"};
  r.Errors = {"e1"};
  std::ostringstream text;
  r.Print(text);
  std::string manifests;
  for (int i = 0; i < 10; ++i) manifests += "  /home/u/m" + std::to_string(i) + "\n";
  EXPECT_EQ(text.str(),
            "── Ostrivel doctor ──\n"
            "ostrivel latest-20260911\n"
            "gcc 12.2.0 on linux/amd64\n"
            "HOME: /home/u  (12.3 GB free)\n"
            "\n"
            "API keys (presence only — values never read):\n"
            "  ANTHROPIC_API_KEY: [missing]\n"
            "  OPENAI_API_KEY   : [ok]\n"
            "  GITHUB_TOKEN     : [missing]\n"
            "\n"
            "Installed harnesses:\n"
            "  claude-code  /home/u/.claude  —  skills=1 mem/rules=2 hooks=3\n"
            "\n"
            "Network checks:\n"
            "  GitHub API                     [ok] (42ms)  200 OK\n"
            "  Anthropic API                  [missing]  DNS resolution failed\n"
            "\n"
            "Found 12 kestrove-manifest.json files:\n" +
                manifests +
                "  ... and 2 more\n"
                "\n"
                "Warnings:\n"
                "  ! w1\n"
                "\n"
                "Errors (fix these before proceeding):\n"
                "  x e1\n"
                "\n");
}

TEST(DoctorJsonTest, FieldNamesNullListsAndNanoseconds) {
  Report r;
  r.DiskFreeGB = 0.5;
  r.NetworkChecks = {{"GitHub API", "u", true, 1500ns, "200 OK"}};
  auto parsed = base::parseJson(EncodeJson(r));
  ASSERT_TRUE(parsed);
  const auto& j = *parsed;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.size(), 14u);
  EXPECT_TRUE(j["Harnesses"].is_null());
  EXPECT_TRUE(j["OrphanManifests"].is_null());
  EXPECT_TRUE(j["Warnings"].is_null());
  EXPECT_TRUE(j["Errors"].is_null());
  EXPECT_EQ(j["DiskFreeGB"], 0.5);
  EXPECT_EQ(j["NetworkChecks"][0]["Latency"], 1500);
  EXPECT_TRUE(j["NetworkChecks"][0]["Latency"].is_number_integer());
  EXPECT_EQ(j["NetworkChecks"][0]["Reachable"], true);
}

TEST(StatfsTest, MeasuresAnExistingPathOnly) {
  TempDir dir;
  EXPECT_GT(diskFreeGB(dir.path()), 0);
  EXPECT_EQ(diskFreeGB(""), -1);
  EXPECT_EQ(diskFreeGB(dir / "missing"), -1);
}

}  // namespace
}  // namespace ostrivel::doctor
