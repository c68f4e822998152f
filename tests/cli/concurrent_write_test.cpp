// End-to-end: runs started at once that write into one harness root, or one
// distill output directory, take turns: each writes its whole result or
// stops with "in use", so the root always passes `verify` (the distill
// bundle `distill verify`) afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_lock.hpp"
#include "rollback/snapshot.hpp"
#include "support/fixture_homes.hpp"
#include "support/mcp_import.hpp"
#include "support/process.hpp"
#include "support/source_fixtures.hpp"
#include "support/sync_hub_home.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

// Runs every argument list at once and gives their results in order; an
// argument list {"mcp", <line>} runs the MCP server with that input line.
std::vector<RunResult> runAtOnce(const std::vector<std::vector<std::string>>& runs) {
  std::vector<std::future<RunResult>> started;
  for (const auto& args : runs) {
    started.push_back(std::async(std::launch::async, [args] {
      if (args.front() == "mcp") return mcpAsCommand(runOstrivel({"mcp"}, args.at(1)));
      return runOstrivel(args);
    }));
  }
  std::vector<RunResult> out;
  for (auto& f : started) out.push_back(f.get());
  return out;
}

// Each run wrote its whole result (exit 0) or found the directory in use.
void expectWholeOrInUse(const std::vector<RunResult>& results) {
  int wrote = 0;
  for (const RunResult& r : results) {
    if (r.exitCode == 0) {
      ++wrote;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(" is in use by another ostrivel run"), std::string::npos) << r.err;
  }
  EXPECT_GE(wrote, 1);
}

// Exports the small hub home to `out`; whether that worked.
bool exportBundle(const std::string& out) {
  const RunResult r =
      runOstrivel({"export", "--from", "claude-code", "--root", kHubClaudeHome, "--out", out});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.exitCode == 0;
}

// Migrates of one home and imports of another, into one Codex root, under
// --policy overwrite: without turns, the manifest of one source ends up
// beside the memories of the other.
TEST(ConcurrentWrites, MigratesAndImportsIntoOneRootTakeTurns) {
  SyncHubHome home;
  const TempDir& dir = home.dir;
  ASSERT_TRUE(exportBundle(dir / "b.json"));

  const std::string dst = dir / "dst";
  std::vector<std::vector<std::string>> runs;
  for (int i = 0; i < 6; ++i) {
    if (i % 2 == 0) {
      runs.push_back({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                      kFullClaudeHome, "--dst", dst, "--policy", "overwrite"});
    } else {
      runs.push_back(
          {"import", "--to", "codex", "--root", dst, "--in", dir / "b.json", "--policy",
           "overwrite"});
    }
  }
  expectWholeOrInUse(runAtOnce(runs));
  const RunResult v = runOstrivel({"verify", "--root", dst});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
}

// MCP imports of two bundles into one Codex root, at once with each other and
// with imports on the command line: without turns, one import writes into
// the root while another replaces its files.
TEST(ConcurrentWrites, McpImportsAndCliImportsIntoOneRootTakeTurns) {
  SyncHubHome home;
  const TempDir& dir = home.dir;
  ASSERT_TRUE(exportBundle(dir / "small.json"));
  const RunResult full = runOstrivel(
      {"export", "--from", "claude-code", "--root", kFullClaudeHome, "--out", dir / "full.json"});
  ASSERT_EQ(full.exitCode, 0) << full.err;
  for (const bool withCli : {false, true}) {
    SCOPED_TRACE(withCli ? "MCP and command-line imports" : "MCP imports");
    const std::string dst = dir / (withCli ? "mixed" : "mcp");
    std::vector<std::vector<std::string>> runs;
    for (int i = 0; i < 6; ++i) {
      const std::string bundle = dir / (i % 2 == 0 ? "full.json" : "small.json");
      if (withCli && i % 3 == 2) {
        runs.push_back(
            {"import", "--to", "codex", "--root", dst, "--in", bundle, "--policy", "overwrite"});
      } else {
        runs.push_back({"mcp", mcpImportLine(bundle, dst)});
      }
    }
    expectWholeOrInUse(runAtOnce(runs));
    const RunResult v = runOstrivel({"verify", "--root", dst});
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  }
}

// Applies of two homes into one --out, each replacing the bundle before it.
TEST(ConcurrentWrites, DistillAppliesIntoOneOutTakeTurns) {
  SyncHubHome home;
  const TempDir& dir = home.dir;
  for (const std::string h : {"a", "b"}) {
    for (int i = 0; i < 40; ++i) {
      dir.write(h + "/.claude/skills/s" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".md",
                h + " body " + std::to_string(i) + "\n" + std::string(20000, h[0]));
    }
    dir.write(h + "/.claude/CLAUDE.md", "# " + h + "\n");
  }
  // Every other home has a file the first has not, which no copy of the
  // first may list.
  dir.write("b/.claude/skills/only-b/SKILL.md", "b alone\n");

  const std::string out = dir / "out";
  std::vector<std::vector<std::string>> runs;
  for (int i = 0; i < 6; ++i) {
    runs.push_back({"distill", "apply", "--root", dir / (i % 2 == 0 ? "a/.claude" : "b/.claude"),
                    "--out", out, "--overwrite"});
  }
  expectWholeOrInUse(runAtOnce(runs));
  const RunResult v = runOstrivel({"distill", "verify", "--bundle", out});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
}

// Every command that writes a root or an output directory waits while
// another run holds its lock (here the test) and writes once it is free; a
// dry run writes nothing and does not wait.
TEST(ConcurrentWrites, EveryWriteWaitsForTheLockOfItsRoot) {
  SyncHubHome home;
  const TempDir& dir = home.dir;
  ASSERT_TRUE(exportBundle(dir / "b.json"));
  const RunResult synced = runOstrivel({"sync", "export", "--root",
                                        std::string(OSTRIVEL_FIXTURES) + "/codexsync-home",
                                        "--out", dir / "sync"});
  ASSERT_EQ(synced.exitCode, 0) << synced.err;
  dir.write("cur/.cursor/mcp.json", R"({"mcpServers":{"gh":{"command":"npx","args":["gh"]}}})");
  dir.mkdir("mcp");
  dir.write("home/.claude/CLAUDE.md", "# Mine\n");
  dir.write("back/a.md", "old");
  const auto snap = rollback::snapshotRoot(dir / "back");
  ASSERT_TRUE(snap && *snap);
  dir.write("back/a.md", "new");
  HttpFixtureServer feeds;
  routeFeeds(feeds);

  struct Case {
    std::string root;
    std::vector<std::string> args;  // {"mcp", <line>}: the MCP server with that input
    bool waits;
  };
  const std::vector<Case> cases = {
      {dir / "m",
       {"migrate", "--from", "claude-code", "--to", "codex", "--src", kHubClaudeHome, "--dst",
        dir / "m"},
       true},
      {dir / "dry",
       {"migrate", "--from", "claude-code", "--to", "codex", "--src", kHubClaudeHome, "--dst",
        dir / "dry", "--dry-run"},
       false},
      {dir / "i", {"import", "--to", "codex", "--root", dir / "i", "--in", dir / "b.json"}, true},
      {dir / "back", {"rollback", "--root", dir / "back", "--snapshot", **snap}, true},
      {dir / "built",
       {"build", "--to", "codex", "--root", dir / "built", "--rss", feeds.url() + "/feed.xml",
        "--no-synth"},
       true},
      {dir / "d", {"distill", "apply", "--root", dir / "home/.claude", "--out", dir / "d"}, true},
      {dir / "c", {"sync", "apply", "--in", dir / "sync", "--root", dir / "c"}, true},
      {dir / "mcp",
       {"migrate", "--project-mcp", "--from", "cursor", "--to", "claude-code", "--src", dir / "cur",
        "--dst", dir / "mcp"},
       true},
      {dir / "tool", {"mcp", mcpImportLine(dir / "b.json", dir / "tool")}, true},
  };
  std::vector<base::FileLock> held;
  for (const Case& c : cases) {
    fs::create_directories(c.root);
    auto lock = base::FileLock::acquireDir(c.root, "root", std::chrono::milliseconds(0));
    ASSERT_TRUE(lock) << lock.error().message;
    held.push_back(std::move(*lock));
  }
  using Clock = std::chrono::steady_clock;
  std::vector<std::future<std::pair<RunResult, Clock::time_point>>> started;
  for (const Case& c : cases) {
    started.push_back(std::async(std::launch::async, [&c] {
      RunResult r = runAtOnce({c.args}).front();
      return std::pair(std::move(r), Clock::now());
    }));
  }
  // Long enough for a run that does not wait to end first on a busy machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  const auto released = Clock::now();
  held.clear();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].args[0] + " " + cases[i].args[1]);
    const auto [r, ended] = started[i].get();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ended >= released, cases[i].waits);
  }
  EXPECT_EQ(dir.read("back/a.md"), "old");
}

}  // namespace
}  // namespace ostrivel::testing
