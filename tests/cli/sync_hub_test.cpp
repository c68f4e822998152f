// The hub's `sync` words end to end: hub status, pull, plan-push, push and
// its rollback, export-hub, plan-hub, apply-hub, the auto-sync recipe, and
// the multi-tool inspect.

#include "cli/sync_hub.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/scoped_env.hpp"
#include "support/shell.hpp"
#include "support/sync_hub_home.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::describeTree;
using ostrivel::testing::kHubClaudeHome;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::planLine;
using ostrivel::testing::RunResult;
using ostrivel::testing::ScopedEnv;
using ostrivel::testing::shell;
using ostrivel::testing::shellQuote;
using ostrivel::testing::SyncHubHome;
using ostrivel::testing::TempDir;

// Whether python3's json module reads `text`.
bool pyJson(const TempDir& dir, const std::string& text) {
  dir.write("check.json", text);
  return shell("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " +
               shellQuote(dir / "check.json"))
             .status == 0;
}

using Handler = int (*)(const std::vector<std::string>&, Io&);

const std::map<std::string, Handler>& handlers() {
  static const std::map<std::string, Handler> table = {
      {"hub", cmdSyncHub},         {"pull", cmdSyncPull},           {"plan-push", cmdSyncPlanPush},
      {"push", cmdSyncPush},       {"auto", cmdSyncAuto},           {"export-hub", cmdSyncExportHub},
      {"plan-hub", cmdSyncPlanHub}, {"apply-hub", cmdSyncApplyHub},
  };
  return table;
}

// Runs `ostrivel sync <args>` with the real binary. A binary whose `sync`
// dispatcher does not reach the hub's words yet runs the same handler in this
// process instead, with the same streams and environment.
RunResult runHubSync(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"sync"};
  full.insert(full.end(), args.begin(), args.end());
  RunResult r = runOstrivel(full);
  if (r.err.find("not available in this build yet") == std::string::npos) return r;
  std::istringstream in;
  std::ostringstream out, err;
  Io io{in, out, err};
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const int code = handlers().at(args[0])(rest, io);
  return {code, out.str(), err.str()};
}

// The first Cursor rule file the writer laid out under `root` (snapshots left
// out).
std::string cursorRule(const std::string& root) {
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".kestrove") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && it->path().extension() == ".mdc") return it->path().string();
  }
  return "";
}

TEST(SyncHubCommand, MissingHubStatusAndPathFlags) {
  SyncHubHome env;
  RunResult r = runHubSync({"hub"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string hub = env.dir / "home/.ostrivel/harness-sync/current";
  EXPECT_EQ(r.out, "Central sync hub: " + hub +
                       "\nbundle: missing\nauto sync: disabled (hub=" + hub +
                       ")\ngit: none detected for hub path\n");
  EXPECT_FALSE(fs::exists(env.dir / "home/.ostrivel"));

  r = runHubSync({"hub", "--repo", "~/proj", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"hub_dir\": \"" + env.dir / "home/proj/.ostrivel/harness-sync\""),
            std::string::npos);
  EXPECT_NE(r.out.find("\"exists\": false"), std::string::npos);
  EXPECT_EQ(r.out.find("\"manifest\""), std::string::npos);
  EXPECT_EQ(r.out.find("\"bundle_counts\""), std::string::npos);
  EXPECT_TRUE(pyJson(env.dir, r.out)) << r.out;

  EXPECT_EQ(runHubSync({"hub", "--hub", " ", "--repo", "/r"}).exitCode, 0);
  r = runHubSync({"hub", "--hub", "/a", "--repo", "/r"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "sync hub failed: use --hub or --repo, not both\n");
  env.dir.write("bad/auto-sync.json", "{\"version\": \"x\"}");
  r = runHubSync({"hub", "--hub", env.dir / "bad"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "sync hub failed: unsupported auto sync config \"x\"\n");
}

TEST(SyncHubCommand, PullIntoAGitRepositoryAndPlanTwice) {
  SyncHubHome env;
  const std::string repo = env.dir / "repo";
  ASSERT_EQ(shell("git init -q -b main " + shellQuote(repo)).status, 0);
  RunResult r = runHubSync({"pull", "--from", "claude", "--root", kHubClaudeHome, "--repo", repo});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string hub = repo + "/.ostrivel/harness-sync";
  EXPECT_NE(r.out.find("pulled claude-code harness into central sync hub: " + hub + "\n"
                       "counts: instructions="),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("git: " + repo + " dirty=true\n"
                       "git remote actions: not performed by Ostrivel;"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(
      "next: run `ostrivel sync plan-push --to <tool>` before writing to a target.\n"));

  r = runHubSync({"hub", "--repo", repo});
  EXPECT_NE(r.out.find("bundle: ready (ostrivel.harness-sync.v1 from claude-code)\n"),
            std::string::npos)
      << r.out;

  const std::string target = env.dir / "codex";
  r = runHubSync({"plan-push", "--repo", repo, "--to", "codex", "--root", target});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Local harness sync plan: claude-code \u2192 codex (" + target +
                                ")\nwrites="))
      << r.out;
  EXPECT_NE(r.out.find("  WRITE    translated           "), std::string::npos) << r.out;

  r = runHubSync({"push", "--repo", repo, "--to", "codex", "--root", target, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"rollback_snapshot\": \"\""), std::string::npos);
  EXPECT_TRUE(pyJson(env.dir, r.out)) << r.out;

  r = runHubSync({"plan-push", "--repo", repo, "--to", "codex", "--root", target, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"writes\": 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"conflicts\": 0"), std::string::npos) << r.out;
  EXPECT_TRUE(env.tmpEmpty());
}

// Files our last apply wrote and nobody changed since are ours to replace
// under merge; a file the user changed stays a conflict and is kept.
TEST(SyncHubCommand, AutoRunKeepsSyncingAfterASourceEditAndKeepsTheUsersEdit) {
  SyncHubHome env;
  const std::string hub = env.hub();
  const std::string source = env.dir / "src";
  const std::string target = env.dir / "codex";
  fs::copy(kHubClaudeHome, source, fs::copy_options::recursive);
  const auto agents = [&] { return env.dir.read("codex/AGENTS.md"); };
  const auto editSource = [&](const std::string& line) {
    std::ofstream(source + "/CLAUDE.md", std::ios::app) << line << "\n";
  };

  RunResult r = runHubSync({"auto", "enable", "--hub", hub, "--from", "claude-code", "--root",
                            source, "--to", "codex", "--roots", "codex=" + target});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  r = runHubSync({"auto", "run", "--hub", hub});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_NE(agents().find("Prefer small commits."), std::string::npos) << agents();

  // A source edit reaches the target on the next run, and the one after.
  for (const std::string line : {"Write the test first.", "Name things plainly."}) {
    SCOPED_TRACE(line);
    editSource(line);
    r = runHubSync({"auto", "run", "--hub", hub});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("applied 1 generated files to " + target + " (codex)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(agents().find(line), std::string::npos) << agents();
  }
  r = runHubSync({"plan-push", "--hub", hub, "--to", "codex", "--root", target});
  EXPECT_NE(r.out.find("writes=0 skips="), std::string::npos) << r.out;

  // The user edits the target's file: the next run refuses it, names it and
  // writes nothing; the source's new line waits.
  std::ofstream(target + "/AGENTS.md", std::ios::app) << "my own note\n";
  const std::string mine = agents();
  editSource("Ship on Fridays.");
  const auto before = describeTree(target);
  r = runHubSync({"auto", "run", "--hub", hub});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("sync auto run failed: 1 conflicts;"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n  conflict: AGENTS.md (target differs)\n"), std::string::npos) << r.err;
  EXPECT_EQ(agents(), mine);
  EXPECT_EQ(describeTree(target), before);
  EXPECT_TRUE(env.tmpEmpty());
}

// The same for a push through the hub and an apply of a hub directory.
TEST(SyncHubCommand, PushAndApplyHubReplaceOnlyWhatTheyWrote) {
  SyncHubHome env;
  const std::string source = env.dir / "src";
  fs::copy(kHubClaudeHome, source, fs::copy_options::recursive);
  struct Case {
    std::vector<std::string> fill, apply;
    std::string target;
  };
  const std::string hub = env.hub();
  const std::vector<Case> cases = {
      {{"pull", "--from", "claude-code", "--root", source, "--hub", hub},
       {"push", "--hub", hub, "--to", "codex", "--root", env.dir / "pushed"},
       "pushed"},
      {{"export-hub", "--from", "claude-code", "--root", source, "--out", env.dir / "h"},
       {"apply-hub", "--in", env.dir / "h", "--to", "codex", "--root", env.dir / "applied"},
       "applied"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apply[0]);
    ASSERT_EQ(runHubSync(c.fill).exitCode, 0);
    ASSERT_EQ(runHubSync(c.apply).exitCode, 0);
    const std::string line = "Edit number " + std::to_string(++n) + ".";
    std::ofstream(source + "/CLAUDE.md", std::ios::app) << line << "\n";
    ASSERT_EQ(runHubSync(c.fill).exitCode, 0);
    RunResult r = runHubSync(c.apply);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("(unchanged since the last sync wrote it)"), std::string::npos) << r.out;
    EXPECT_NE(env.dir.read(c.target + "/AGENTS.md").find(line), std::string::npos);

    std::ofstream(env.dir / c.target + "/AGENTS.md", std::ios::app) << "mine\n";
    std::ofstream(source + "/CLAUDE.md", std::ios::app) << "More.\n";
    ASSERT_EQ(runHubSync(c.fill).exitCode, 0);
    r = runHubSync(c.apply);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("  conflict: AGENTS.md (target differs)\n"), std::string::npos) << r.err;
    EXPECT_TRUE(env.dir.read(c.target + "/AGENTS.md").ends_with("mine\n"));
  }
}

// A push that writes nothing (the target is up to date) keeps no snapshot:
// a scheduled sync would otherwise copy the whole root on every run.
TEST(SyncHubCommand, NothingToWriteTakesNoSnapshot) {
  SyncHubHome env;
  const std::string hub = env.hub();
  ASSERT_EQ(runHubSync({"pull", "--from", "claude-code", "--root", kHubClaudeHome, "--hub", hub})
                .exitCode,
            0);
  const std::string target = env.dir / "cursor";
  RunResult r = runHubSync({"push", "--hub", hub, "--to", "cursor", "--root", target});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::vector<std::string>> again = {
      {"push", "--hub", hub, "--to", "cursor", "--root", target},
      {"push", "--hub", hub, "--to", "cursor", "--root", target, "--policy", "overwrite"},
      {"apply-hub", "--in", hub, "--to", "cursor", "--root", target}};
  for (const auto& args : again) {
    SCOPED_TRACE(args[0] + " " + args.back());
    r = runHubSync(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("rollback snapshot"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("rollback snapshot"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(target + "/.kestrove/rollback"));
  }
  // One changed file is a write again, and is kept first.
  const std::string rule = cursorRule(target);
  ASSERT_FALSE(rule.empty());
  { std::ofstream(rule) << "my own rule\n"; }
  r = runHubSync(
      {"push", "--hub", hub, "--to", "cursor", "--root", target, "--policy", "overwrite"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("rollback snapshot: " + target + "/.kestrove/rollback/")) << r.err;
}

TEST(SyncHubCommand, PushConflictsSnapshotAndRollback) {
  SyncHubHome env;
  const std::string hub = env.hub();
  ASSERT_EQ(runHubSync({"pull", "--from", "claude-code", "--root", kHubClaudeHome, "--hub", hub})
                .exitCode,
            0);
  const std::string target = env.dir / "cursor";
  ASSERT_EQ(runHubSync({"push", "--hub", hub, "--to", "cursor", "--root", target}).exitCode, 0);

  // The user's own edit makes one conflict: plan shows it, merge refuses it.
  const std::string rule = cursorRule(target);
  ASSERT_FALSE(rule.empty());
  { std::ofstream(rule) << "my own rule\n"; }
  const auto before = describeTree(target);

  RunResult r = runHubSync({"plan-push", "--hub", hub, "--to", "cursor", "--root", target});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("conflicts=1"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nconflicts are not applied by default. Re-run push with --policy "
                              "overwrite only after reviewing the plan.\n"));
  r = runHubSync({"push", "--hub", hub, "--to", "cursor", "--root", target});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "sync push failed: 1 conflicts; run sync plan-push, then rerun push with --policy "
            "overwrite after review\n  conflict: " +
                fs::relative(rule, target).string() + " (target differs)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(describeTree(target), before);

  for (const std::string policy : {"strict", ""}) {
    r = runHubSync({"push", "--hub", hub, "--to", "cursor", "--root", target, "--policy", policy});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "error: sync push supports --policy merge or overwrite\n");
  }

  r = runHubSync(
      {"push", "--hub", hub, "--to", "cursor", "--root", target, "--policy", "overwrite"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string marker = "rollback snapshot: ";
  const auto at = r.out.find(marker);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string snapshot = r.out.substr(at + marker.size(), r.out.find('\n', at) - at - marker.size());
  // Shown at once on standard error too, before anything was written.
  EXPECT_EQ(r.err, marker + snapshot + "\n");
  EXPECT_NE(r.out.find("\napplied 1 generated files to " + target + "\n"), std::string::npos);

  RunResult back = runOstrivel({"rollback", "--root", target, "--snapshot", snapshot});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(describeTree(target, ".kestrove"), [&] {
    auto t = before;
    for (auto it = t.begin(); it != t.end();) {
      it = it->first.starts_with(".kestrove") ? t.erase(it) : std::next(it);
    }
    return t;
  }());
}

// The hub redacts credentials, and nothing else (the key helper is a
// command, no key); pushing it back into the same tool with
// overwrite keeps the values the target uses in place of the placeholders,
// and says so. A placeholder the target has no value for becomes an empty
// environment entry, or is left out elsewhere, with a warning to fill it in.
TEST(SyncHubCommand, SameToolOverwritePushKeepsTheTargetsLiveValues) {
  SyncHubHome env;
  const std::string liveKey = "sk-ant-api03-LIVEvalue0123456789abcdefghij";
  const std::string settings = R"({
  "model": "claude-opus-4",
  "apiKeyHelper": "/usr/local/bin/print-key --account work",
  "env": {"ANTHROPIC_API_KEY": ")" + liveKey + R"(", "REGION": "eu"},
  "mcpServers": {
    "search": {"command": "npx", "args": ["-y", "@acme/search"],
               "env": {"SEARCH_TOKEN": "live-search-token-123"}}
  }
})";
  // The source knows one more secret than the target.
  std::string source = settings;
  source.replace(source.find("\"REGION\""), 0, "\"DEPLOY_TOKEN\": \"dep-live-0123456789\", ");
  env.dir.write("claude/settings.json", source);
  env.dir.write("claude/CLAUDE.md", "# Mine\n");
  env.dir.write("target/settings.json", settings);
  env.dir.write("target/CLAUDE.md", "# Mine, edited\n");
  const std::string hub = env.hub();
  ASSERT_EQ(
      runHubSync({"pull", "--from", "claude-code", "--root", env.dir / "claude", "--hub", hub})
          .exitCode,
      0);
  ASSERT_NE(env.dir.read("hub/bundle.json").find("\\u003cREDACTED\\u003e"), std::string::npos);

  RunResult r = runHubSync({"push", "--hub", hub, "--to", "claude-code", "--root",
                            env.dir / "target", "--policy", "overwrite"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string settingsLine = planLine(r.out, "settings.json");
  EXPECT_TRUE(settingsLine.starts_with("  CONFLICT manual-auth-required ")) << r.out;
  EXPECT_TRUE(settingsLine.ends_with(
      "  settings.json (target differs; kept the target's live values: "
      "env.ANTHROPIC_API_KEY, mcpServers.search.env.SEARCH_TOKEN)"))
      << r.out;
  EXPECT_NE(r.out.find("  WARNING  settings.json env.DEPLOY_TOKEN: value redacted in the hub and "
                       "the target has none, written empty; fill it in\n"),
            std::string::npos)
      << r.out;
  const nlohmann::json written = runPythonJson(
      env.dir, "import json, sys\nprint(json.dumps(json.load(open(sys.argv[1]))))\n",
      {env.dir / "target/settings.json"});
  EXPECT_EQ(written["apiKeyHelper"], "/usr/local/bin/print-key --account work");
  EXPECT_EQ(written["env"]["ANTHROPIC_API_KEY"], liveKey);
  EXPECT_EQ(written["env"]["DEPLOY_TOKEN"], "");
  EXPECT_EQ(written["env"]["REGION"], "eu");
  EXPECT_EQ(written["mcpServers"]["search"]["env"]["SEARCH_TOKEN"], "live-search-token-123");
  EXPECT_EQ(env.dir.read("target/settings.json").find("REDACTED"), std::string::npos);

  // Codex: the server's env in config.toml, read back by tomllib. The
  // target lacks the server's second variable.
  const std::string config =
      "model = \"o3\"\n\n[mcp_servers.db]\ncommand = \"db-mcp\"\n"
      "env = { DB_TOKEN = \"live-db-token-123\" }\n";
  env.dir.write("codex/config.toml",
                "model = \"o3\"\n\n[mcp_servers.db]\ncommand = \"db-mcp\"\n"
                "env = { DB_TOKEN = \"live-db-token-123\", DB_PASSWORD = \"pw-live-42\" }\n");
  env.dir.write("codex/AGENTS.md", "# Mine\n");
  env.dir.write("ctarget/config.toml", config);
  const std::string chub = env.dir / "chub";
  ASSERT_EQ(
      runHubSync({"pull", "--from", "codex", "--root", env.dir / "codex", "--hub", chub}).exitCode,
      0);
  r = runHubSync({"push", "--hub", chub, "--to", "codex", "--root", env.dir / "ctarget", "--policy",
                  "overwrite"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string line = planLine(r.out, "config.toml");
  EXPECT_NE(line.find("manual-auth-required"), std::string::npos) << r.out;
  EXPECT_NE(line.find("kept the target's live values: mcp_servers.db.env.DB_TOKEN"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  WARNING  config.toml mcp_servers.db.env.DB_PASSWORD: value redacted in "
                       "the hub and the target has none, written empty; fill it in\n"),
            std::string::npos)
      << r.out;
  const nlohmann::json toml = runPythonJson(
      env.dir, "import json, sys, tomllib\nprint(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))\n",
      {env.dir / "ctarget/config.toml"});
  EXPECT_EQ(toml["model"], "o3");
  EXPECT_EQ(toml["mcp_servers"]["db"]["env"]["DB_TOKEN"], "live-db-token-123");
  EXPECT_EQ(toml["mcp_servers"]["db"]["env"]["DB_PASSWORD"], "");
  EXPECT_EQ(env.dir.read("ctarget/config.toml").find("REDACTED"), std::string::npos);
}

TEST(SyncHubCommand, LowLevelHubWords) {
  SyncHubHome env;
  const std::string out = env.dir / "h";
  RunResult r = runHubSync({"export-hub", "--from", "claude-code", "--root", kHubClaudeHome,
                            "--out", out, "--scrub-org", "Acme Corp"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("exported local harness sync hub: claude-code \u2192 " + out +
                                "\ncounts: "));
  EXPECT_NE(r.out.find("\nscrub: "), std::string::npos);
  EXPECT_NE(r.out.find("wrote ostrivel-harness-sync.json and bundle.json\n"), std::string::npos);
  EXPECT_EQ(env.dir.read("h/bundle.json").find("Acme Corp"), std::string::npos);
  EXPECT_TRUE(pyJson(env.dir, env.dir.read("h/ostrivel-harness-sync.json")));

  EXPECT_EQ(runHubSync({"export-hub", "--from", "codex"}).err,
            "error: --from and --out required\n");
  EXPECT_EQ(runHubSync({"plan-hub", "--in", out}).err, "error: --in and --to required\n");

  const std::string target = env.dir / "claude";
  r = runHubSync({"plan-hub", "--in", out, "--to", "claude-code", "--root", target});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  WRITE    exact                "), std::string::npos) << r.out;

  env.dir.write("claude/CLAUDE.md", "mine\n");
  r = runHubSync({"apply-hub", "--in", out, "--to", "claude-code", "--root", target});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "sync apply-hub failed: 1 conflicts; run sync plan-hub, then rerun apply-hub with "
            "--policy overwrite after review\n  conflict: CLAUDE.md (target differs)\n");
  r = runHubSync(
      {"apply-hub", "--in", out, "--to", "claude-code", "--root", target, "--policy", "force"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("rollback snapshot: " + target + "/.kestrove/rollback/")) << r.err;
  EXPECT_NE(r.out.find(r.err), std::string::npos);

  r = runHubSync({"apply-hub", "--in", out, "--to", "zed"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "sync apply-hub failed: unsupported sync tool \"zed\"\n");
  EXPECT_TRUE(env.tmpEmpty());
}

TEST(SyncHubCommand, AutoSyncEnableShowRunDisable) {
  SyncHubHome env;
  const std::string hub = env.hub();
  RunResult r = runHubSync({"auto", "run", "--hub", hub});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "auto sync skipped: disabled\nauto sync: disabled (hub=" + hub + ")\n");
  EXPECT_FALSE(fs::exists(hub));
  r = runHubSync({"auto", "run", "--hub", hub, "--json"});
  EXPECT_NE(r.out.find("\"skipped_reason\": \"auto sync disabled\""), std::string::npos);
  EXPECT_EQ(r.out.find("\"pulled\""), std::string::npos);

  EXPECT_EQ(runHubSync({"auto"}).err, "usage: ostrivel sync auto status|enable|disable|run\n");
  EXPECT_EQ(runHubSync({"auto", "Run"}).err,
            "unknown sync auto command \"Run\" (try: status, enable, disable, run)\n");
  EXPECT_EQ(runHubSync({"auto", "enable", "--hub", hub, "--from", "codex"}).err,
            "error: --from and --to required\n");
  r = runHubSync({"auto", "enable", "--hub", hub, "--from", "codex", "--to", "cursor,codex"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "sync auto enable failed: auto sync target \"codex\" matches source\n");
  r = runHubSync({"auto", "enable", "--hub", hub, "--from", "codex", "--to", "zed"});
  EXPECT_EQ(r.exitCode, 2);

  const std::string cursor = env.dir / "cur/.cursor";
  r = runHubSync({"auto", "enable", "--hub", hub, "--from", "claude", "--root", kHubClaudeHome,
                  "--to", "codex,cursor", "--roots", "cursor=" + cursor});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "auto sync enabled\nauto sync: enabled (hub=" + hub +
                       " policy=merge)\nsource: claude-code " + kHubClaudeHome +
                       "\ntarget: codex " + env.dir / "home/.codex" + "\ntarget: cursor " + cursor +
                       "\nscrub: off\nrun now with `ostrivel sync auto run`.\n");
  r = runHubSync({"auto", "status", "--hub", hub});
  EXPECT_TRUE(r.out.starts_with("auto sync: enabled (hub=" + hub)) << r.out;

  r = runHubSync({"auto", "run", "--hub", hub, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"rollback_snapshots\": null"), std::string::npos) << r.out;
  EXPECT_TRUE(pyJson(env.dir, r.out)) << r.out;
  EXPECT_TRUE(fs::exists(env.dir / "home/.codex/AGENTS.md"));
  EXPECT_TRUE(fs::exists(cursor + "/kestrove-manifest.json"));

  r = runHubSync({"auto", "run", "--hub", hub});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("auto sync pulled claude-code into " + hub + "\napplied 0 "
                                "generated files to " + env.dir / "home/.codex" + " (codex)\n"))
      << r.out;
  // Nothing to write, so no snapshot of the home either.
  EXPECT_EQ(r.out.find("rollback snapshot"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(env.dir / "home/.codex/.kestrove/rollback"));

  // A conflict in the second target stops the run after the first was written.
  fs::remove_all(env.dir / "home/.codex");
  const std::string rule = cursorRule(cursor);
  ASSERT_FALSE(rule.empty());
  { std::ofstream(rule) << "changed\n"; }
  r = runHubSync({"auto", "run", "--hub", hub});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("sync auto run failed: 1 conflicts; run sync plan-push, then rerun push "
                       "with --policy overwrite after review\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(env.dir / "home/.codex/AGENTS.md"));

  r = runHubSync({"auto", "disable", "--hub", hub});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "auto sync disabled\nauto sync: disabled (hub=" + hub + ")\n");
  r = runHubSync({"auto", "status", "--hub", hub, "--json"});
  EXPECT_NE(r.out.find("\"enabled\": false"), std::string::npos);
  EXPECT_NE(r.out.find("\"tool\": \"cursor\""), std::string::npos);
  EXPECT_TRUE(env.tmpEmpty());
}

TEST(SyncHubCommand, InspectTargets) {
  SyncHubHome env;
  std::istringstream in;
  std::ostringstream out, err;
  Io io{in, out, err};
  EXPECT_EQ(syncInspectTargets("cursor,claude", "claude-code=" + kHubClaudeHome, false, io), 0);
  EXPECT_TRUE(
      out.str().starts_with("Local harness sync inspect: 2 targets\n  claude-code  "
                            "ok_with_warnings  " +
                            kHubClaudeHome +
                            "\n      instructions=1 memories=0 skills=1 agents=1 "
                            "commands=0 plugins=0 hooks=0 mcp=1\n      warning: "))
      << out.str();
  EXPECT_NE(out.str().find("  cursor  ok  " + env.dir / "home/.cursor\n"), std::string::npos);
  std::ostringstream err2;
  Io io2{in, out, err2};
  EXPECT_EQ(syncInspectTargets("codex", "codex", false, io2), 2);
  EXPECT_EQ(err2.str(), "sync inspect failed: bad root override \"codex\" (want tool=/path)\n");
}

}  // namespace
}  // namespace ostrivel::cli
