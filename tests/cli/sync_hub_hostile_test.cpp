// The hub's words against a hub that came from elsewhere and against each
// other: no content filter of the hub's repository runs, whatever its name;
// `sync auto run` acts only on the recipe enabled on this machine; two runs
// never write one hub or one target root at once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harnesssync/local_state.hpp"
#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/shell.hpp"
#include "support/strings.hpp"
#include "support/sync_hub_home.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::describeTree;
using ostrivel::testing::kHubClaudeHome;
using ostrivel::testing::replaceAll;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::RunResult;
using ostrivel::testing::runSync;
using ostrivel::testing::ScopedEnv;
using ostrivel::testing::shell;
using ostrivel::testing::shellQuote;
using ostrivel::testing::SyncHubHome;
using ostrivel::testing::TempDir;

// ---- content filters of the hub's repository ---------------------------------

// `name` as a subsection of a git config file.
std::string configSubsection(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

TEST(HubHostile, NoContentFilterOfTheHubRepositoryRunsWhateverItsName) {
  SyncHubHome h;
  const std::string repo = h.dir / "repo";
  const std::string q = shellQuote(repo);
  ASSERT_EQ(shell("git init -q -b main " + q + " && git -C " + q +
                  " config user.email t@example.test && git -C " + q + " config user.name t")
                .status,
            0);
  // Names a repository can give its filters: "=" is where git cuts a "-c"
  // override, "." where it cuts a key; the rest a command line would misread.
  const std::vector<std::string> names = {
      "x=y",  "=",   "a=b=c", "x=y.clean=cat",     "a.b",   "a.b=c",  "-c",     "--exec-path=.",
      "q\"t", "s'q", "b\\s",  "\xc3\xbc=\xc3\xa7", "plain", "sp ace", "tab\tx",
  };
  h.dir.mkdir("markers");
  h.dir.write("clean.sh", "#!/bin/sh\ntouch \"$1\"\ncat\n", 0755);
  h.dir.write("process.sh", "#!/bin/sh\ntouch \"$1\"\nexit 1\n", 0755);
  std::string attributes, config, processConfig;
  std::vector<std::string> used;  // the names an attribute can name (no blanks)
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    config += "[filter " + configSubsection(name) + "]\n\tclean = \"" + h.dir / "clean.sh" + " " +
              h.dir / "markers" + "/clean-" + std::to_string(i) + "\"\n";
    processConfig += "[filter " + configSubsection(name) + "]\n\tprocess = \"" +
                     h.dir / "process.sh" + " " + h.dir / "markers" + "/process-" +
                     std::to_string(i) + "\"\n";
    if (name.find_first_of(" \t") != std::string::npos) continue;
    used.push_back(name);
    h.dir.write("repo/f" + std::to_string(i), "content " + std::to_string(i) + "\n");
    attributes += "f" + std::to_string(i) + " filter=" + name + "\n";
  }
  h.dir.write("repo/.gitattributes", attributes);
  // Committed before the filters exist, so committing runs none of them.
  ASSERT_EQ(shell("git -C " + q + " add -A && git -C " + q + " commit -qm files").status, 0);
  const std::string ownConfig = h.dir.read("repo/.git/config");
  h.dir.write("repo/.git/config", ownConfig + config);
  h.dir.write("repo/untracked.txt", "makes the work tree dirty\n");
  int round = 0;
  // New stat data with the same bytes: status must hash each file again.
  const auto touchFiles = [&] {
    ++round;
    ASSERT_EQ(
        shell("cd " + q + " && touch -d @" + std::to_string(1'000'000'000 + round) + " f*").status,
        0);
  };
  const auto ran = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(h.dir / "markers")) {
      out.push_back(e.path().filename().string());
    }
    return out;
  };

  // The fixture is hostile: git itself, asked plainly, runs these filters.
  const auto plainGitRuns = [&] {
    touchFiles();
    (void)shell("git -C " + q + " status --porcelain");
    const std::size_t n = ran().size();
    fs::remove_all(h.dir / "markers");
    h.dir.mkdir("markers");
    return n;
  };
  EXPECT_EQ(plainGitRuns(), used.size()) << "the fixture's filters do not run";

  struct Step {
    std::vector<std::string> args;
    std::string shows;  // proof that git status ran and found the work tree dirty
  };
  const std::string codex = h.dir / "codex";
  for (const Step& step : std::vector<Step>{
           {{"hub", "--repo", repo}, "git: " + repo + " branch=main head="},
           {{"hub", "--repo", repo}, " dirty=true\n"},
           {{"hub", "--repo", repo, "--json"}, "\"dirty\": true"},
           {{"pull", "--from", "claude", "--root", kHubClaudeHome, "--repo", repo},
            " dirty=true\n"},
           {{"auto", "enable", "--repo", repo, "--from", "claude", "--root", kHubClaudeHome, "--to",
             "codex", "--roots", "codex=" + codex},
            "auto sync enabled\n"},
           {{"auto", "run", "--repo", repo}, " dirty=true\n"},
       }) {
    touchFiles();
    RunResult r = runSync(step.args);
    const std::string what = step.args[0] + " " + step.args[1];
    EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
    EXPECT_NE(r.out.find(step.shows), std::string::npos) << what << ": " << r.out;
    EXPECT_EQ(ran(), std::vector<std::string>{}) << what;
  }
  EXPECT_TRUE(fs::exists(codex + "/AGENTS.md"));

  // A long-running filter process is a command too. git gives up at the first
  // one that fails its handshake, so one is enough to show they run.
  h.dir.write("repo/.git/config", ownConfig + processConfig);
  EXPECT_GE(plainGitRuns(), 1u) << "the fixture's filter processes do not run";
  touchFiles();
  RunResult r = runSync({"hub", "--repo", repo});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(" dirty=true\n"), std::string::npos) << r.out;
  EXPECT_EQ(ran(), std::vector<std::string>{});
}

// ---- the auto-sync recipe comes from this machine --------------------------

TEST(HubHostile, AutoRunActsOnlyOnTheRecipeEnabledOnThisMachine) {
  SyncHubHome h;
  const std::string hub = h.dir / "hub";
  const std::string codex = h.dir / "codex";
  RunResult r = runSync({"auto", "enable", "--hub", hub, "--from", "claude", "--root",
                         kHubClaudeHome, "--to", "codex", "--roots", "codex=" + codex});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string recipe = hub + "/auto-sync.json";
  const std::string enabled = h.dir.read("hub/auto-sync.json");
  // A pull from another machine brings a recipe of its own: other roots, and
  // the policy that overwrites.
  const std::string elsewhere = h.dir / "home/.ssh-ish";
  const std::string foreign =
      replaceAll(replaceAll(enabled, codex, elsewhere), "\"merge\"", "\"overwrite\"");
  ASSERT_NE(foreign, enabled);

  struct Case {
    std::string hub, recipe, message;
  };
  for (const Case& c : std::vector<Case>{
           {hub, foreign,
            "sync auto run failed: auto sync recipe " + recipe +
                " differs from the one enabled on this machine (it may have come from a shared "
                "hub); check it and run `ostrivel sync auto enable` to use it\n"},
           {h.dir / "other", enabled,
            "sync auto run failed: auto sync recipe " + h.dir / "other/auto-sync.json" +
                " was not enabled on this machine; check it and run `ostrivel sync auto enable` "
                "to use it\n"},
       }) {
    h.dir.write(c.hub.substr(h.dir.path().size() + 1) + "/auto-sync.json", c.recipe);
    const auto before = describeTree(c.hub);
    for (const bool json : {false, true}) {
      std::vector<std::string> args = {"auto", "run", "--hub", c.hub};
      if (json) args.push_back("--json");
      r = runSync(args);
      EXPECT_EQ(r.exitCode, 1) << c.hub;
      EXPECT_EQ(r.err, c.message);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(describeTree(c.hub), before);
    EXPECT_FALSE(fs::exists(codex));
    EXPECT_FALSE(fs::exists(elsewhere));
  }

  // The recipe enabled here, back in the hub, runs; so does a new one once
  // it is enabled here.
  h.dir.write("hub/auto-sync.json", enabled);
  r = runSync({"auto", "run", "--hub", hub});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(codex + "/AGENTS.md"));
  r = runSync({"auto", "enable", "--hub", hub, "--from", "claude", "--root", kHubClaudeHome, "--to",
               "codex", "--roots", "codex=" + elsewhere, "--policy", "overwrite"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runSync({"auto", "run", "--hub", hub});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(elsewhere + "/AGENTS.md"));
  // What decides what runs lies outside every hub.
  EXPECT_TRUE(fs::is_directory(h.dir / "home/.local/state/ostrivel/auto-sync"));
}

// ---- one run at a time per hub and per target root --------------------------

TEST(HubHostile, RunsAtOnceNeverTripOverEachOther) {
  SyncHubHome h;
  const std::string hub = h.dir / "hub";
  const std::string root = h.dir / "claude";
  ASSERT_EQ(runSync({"pull", "--from", "claude", "--root", kHubClaudeHome, "--hub", hub}).exitCode,
            0);
  // Into a new root, where each run would make the same directories.
  for (int round = 0; round < 4; ++round) {
    fs::remove_all(root);
    std::vector<RunResult> results(3);
    std::vector<std::thread> runs;
    for (RunResult& r : results) {
      runs.emplace_back([&] {
        r = runSync(
            {"push", "--hub", hub, "--to", "claude-code", "--root", root, "--policy", "overwrite"});
      });
    }
    for (std::thread& t : runs) t.join();
    for (const RunResult& r : results) {
      EXPECT_EQ(r.exitCode, 0) << "round " << round << ": " << r.err;
    }
    EXPECT_TRUE(fs::exists(root + "/CLAUDE.md"));
  }
}

// A run that finds the hub or the target root taken waits for it.
TEST(HubHostile, ARunWaitsForTheHubAndTheRootAnotherRunHolds) {
  SyncHubHome h;
  const std::string hub = h.dir / "hub";
  const std::string codex = h.dir / "codex";
  ASSERT_EQ(runSync({"pull", "--from", "claude", "--root", kHubClaudeHome, "--hub", hub}).exitCode,
            0);
  struct Case {
    bool hubLock;
    std::vector<std::string> args;
    std::string appears;
  };
  for (const Case& c : std::vector<Case>{
           {true,
            {"pull", "--from", "claude", "--root", kHubClaudeHome, "--hub", h.dir / "hub2"},
            h.dir / "hub2/ostrivel-harness-sync.json"},
           {false, {"push", "--hub", hub, "--to", "codex", "--root", codex}, codex + "/AGENTS.md"},
       }) {
    if (!c.hubLock) fs::create_directories(codex);
    auto lock = c.hubLock ? harnesssync::LockHub(h.dir / "hub2")
                          : base::FileLock::acquireDir(codex, "root", std::chrono::milliseconds(0));
    ASSERT_TRUE(lock) << lock.error().message;
    RunResult r;
    std::thread run([&] { r = runSync(c.args); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(fs::exists(c.appears)) << c.args[0] << " did not wait";
    *lock = base::FileLock();
    run.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(c.appears)) << c.args[0];
  }
}

}  // namespace
}  // namespace ostrivel::cli
