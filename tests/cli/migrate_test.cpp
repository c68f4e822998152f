// End-to-end tests of `ostrivel migrate` on the real binary.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/dry_run.hpp"
#include "support/files.hpp"
#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

const std::string kReadLine =
    "read claude-code: 1 skills, 2 memories, 1 agents, 0 agent memories, 1 commands, 0 plugins, 1 "
    "hooks, 2 mcp servers\n";

// A Codex home that already holds the user's own files.
struct CodexHome {
  TempDir dir;
  std::string home = dir / "home";
  std::string codex = dir / "home/.codex";
  CodexHome() {
    dir.write("home/.codex/config.toml", "# mine\nmodel = \"o3\"\n");
    dir.write("home/.codex/AGENTS.md", "my own agents file\n");
    dir.write("home/.codex/auth.json", "{\"token\":\"t0ps3cret\"}\n", 0600);
    dir.write("home/.codex/notes/deep/n.md", "nested note\n");
    dir.mkdir("home/.codex/empty");
  }
  RunResult migrate(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"migrate", "--from", "claude-code",     "--to",
                                     "codex",   "--src",  kExampleClaudeHome};
    args.insert(args.end(), extra.begin(), extra.end());
    return runOstrivel(args, "", {{"HOME", home}}, dir.path());
  }
};

TEST(MigrateCommand, UsageAndEarlyRefusals) {
  TempDir dir;
  dir.write("t/keep.md", "mine\n");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;  // the whole of standard error, or its start when it ends with "..."
  };
  const Case cases[] = {
      {{"migrate"},
       2,
       "error: --from and --to required\nexample: ostrivel migrate --from claude-code --to "
       "codex\n"},
      {{"migrate", "--from", "codex"},
       2,
       "error: --from and --to required\nexample: ostrivel migrate --from claude-code --to "
       "codex\n"},
      {{"migrate", "--from", "codex", "--to", "codex", "--src", dir / "a", "--dst", dir / "t"},
       2,
       "error: --from and --to are the same tool (nothing to migrate)\n"},
      {{"migrate", "--from", "claude-code", "--to", "codex", "--policy", "Strict"},
       2,
       "error: unknown policy \"Strict\" (want: strict, merge, overwrite)\n"},
      {{"migrate", "--project-mcp", "--from", "cursor", "--to", "claude-code", "--scrub-org", "x"},
       2,
       "--project-mcp cannot be combined with --include-sessions or --scrub-org\n"},
      {{"migrate", "--project-mcp", "--from", "cursor", "--to", "claude-code",
        "--include-sessions"},
       2,
       "--project-mcp cannot be combined with --include-sessions or --scrub-org\n"},
      {{"migrate", "--from", "copilot", "--to", "codex", "--dst", dir / "t"},
       1,
       "migrate read failed: unsupported source \"copilot\"..."},
      // An unknown target is refused after the read but before any snapshot.
      {{"migrate", "--from", "claude-code", "--to", "codx", "--src", kExampleClaudeHome, "--dst",
        dir / "t", "--policy", "overwrite"},
       1,
       kReadLine + "migrate write failed: unsupported target \"codx\" (try: claude-code, cursor, "
                   "codex, openclaw, copilot, aider, continue, cline, goose, zed, roo, chatgpt, "
                   "claude-ai)\n"},
      {{"migrate", "--bogus"}, 2, "flag provided but not defined: -bogus\nUsage of migrate:\n..."},
      {{"migrate", "-h"}, 0, "Usage of migrate:\n..."},
  };
  const Tree before = treeSnapshot(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = runOstrivel(c.args, "", {{"HOME", dir / "home"}}, dir.path());
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_EQ(r.out, "");
    if (c.err.ends_with("...")) {
      const std::string start = c.err.substr(0, c.err.size() - 3);
      EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_EQ(treeSnapshot(dir.path()), before) << "no refused run leaves anything behind";
}

TEST(MigrateCommand, HelpListsEveryFlag) {
  RunResult r = runOstrivel({"migrate", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* flag :
       {"-dry-run", "-dst string", "-from string", "-include-sessions", "-policy string",
        "-project-mcp", "-scrub-org string", "-src string", "-to string", "(default \"strict\")"}) {
    EXPECT_NE(r.err.find(flag), std::string::npos) << flag;
  }
}

TEST(MigrateCommand, StrictRefusalIntoExistingCodexHomeLeavesNothingBehind) {
  CodexHome h;
  const Tree before = treeSnapshot(h.codex);
  RunResult r = h.migrate({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kReadLine + "migrate write failed: refusing to write into non-empty \"" +
                       h.codex +
                       "\" without --policy (strict mode). Use --policy=merge to add new files "
                       "only, --policy=overwrite to replace everything, or point --root at an "
                       "empty directory\n");
  EXPECT_EQ(treeSnapshot(h.codex), before);
  EXPECT_FALSE(h.dir.exists("home/.codex/.kestrove"));
}

TEST(MigrateCommand, DryRunTouchesNothingAndListsTheWriterOrder) {
  CodexHome h;
  const Tree before = treeSnapshot(h.dir.path());

  // Without --dst the paths are shown whole.
  RunResult whole = h.migrate({"--dry-run", "--scrub-org", "Acme"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_EQ(whole.err.rfind(kReadLine + "scrub: ", 0), 0u) << whole.err;
  EXPECT_TRUE(whole.err.ends_with(" dropped) \u2014 org=Acme\n")) << whole.err;
  EXPECT_EQ(whole.out.rfind("DRY RUN \u2014 would migrate claude-code \u2192 codex (23 files, "
                            "policy=strict)\n\n  SKIP       ",
                            0),
            0u)
      << whole.out;
  EXPECT_NE(whole.out.find(" B  " + h.codex + "/AGENTS.md\n"), std::string::npos);
  EXPECT_NE(whole.out.find("\n  WRITE       222 B  " + h.codex +
                           "/skills/release-notes/scripts/changes.sh\n"),
            std::string::npos)
      << whole.out;

  // With --dst the destination is cut from the front; the listing and its
  // closing lines follow, config.toml among the entries.
  RunResult cut = h.migrate({"--dry-run", "--dst", h.codex, "--policy", "merge"});
  ASSERT_EQ(cut.exitCode, 0) << cut.err;
  EXPECT_EQ(cut.err, kReadLine);
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = cut.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(cut.out.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 28u) << cut.out;
  EXPECT_EQ(lines[0],
            "DRY RUN \u2014 would migrate claude-code \u2192 codex (23 files, policy=merge)");
  EXPECT_NE(cut.out.find(" B  config.toml\n"), std::string::npos) << cut.out;
  EXPECT_EQ(lines[25], "");
  EXPECT_EQ(lines[26].find(" files would be written, "), 2u) << lines[26];
  EXPECT_EQ(lines[27],
            "1 skipped file differs from what this run would write (--policy overwrite would "
            "replace it).");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2].substr(0, 9), "  SKIP   ");
  EXPECT_TRUE(lines[2].ends_with(" B  AGENTS.md")) << lines[2];
  EXPECT_EQ(lines[3], "  WRITE       194 B  memories/imported-claude/feedback-tabs.md");
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("\u2514"), std::string::npos) << "no reason lines: " << lines[i];
    EXPECT_EQ(lines[i].find(h.codex), std::string::npos) << lines[i];
  }

  EXPECT_EQ(treeSnapshot(h.dir.path()), before) << "no snapshot, no .kestrove, no file";
}

TEST(MigrateCommand, OverwriteSnapshotsTheUsersFilesThenWrites) {
  CodexHome h;
  const Tree before = treeSnapshot(h.codex);
  RunResult r = h.migrate({"--policy", "force"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string snapPrefix = "rollback snapshot: " + h.codex + "/.kestrove/rollback/";
  ASSERT_EQ(r.err.rfind(kReadLine + snapPrefix, 0), 0u) << r.err;
  const std::string snap =
      r.err.substr(kReadLine.size() + 19, r.err.size() - kReadLine.size() - 20);
  EXPECT_EQ(r.err.find("warnings:"), std::string::npos) << "the example home gives none";
  EXPECT_EQ(r.out,
            "migrated claude-code \u2192 codex at <per-tool default> (policy=overwrite)\n"
            "rollback snapshot: " +
                snap + "\n");

  // The snapshot is the home as it was, modes and empty directories included,
  // and carries the mark of a finished snapshot.
  Tree snapTree = treeSnapshot(snap);
  EXPECT_EQ(snapTree[".kestrove/snapshot-complete"], "384:complete\n");
  snapTree.erase(".kestrove");
  snapTree.erase(".kestrove/snapshot-complete");
  EXPECT_EQ(snapTree, before);
  EXPECT_EQ(modeOf(snap + "/auth.json"), 0600u);

  // The bundle is in place; files the bundle does not carry are untouched.
  EXPECT_EQ(h.dir.read("home/.codex/auth.json"), "{\"token\":\"t0ps3cret\"}\n");
  EXPECT_EQ(modeOf(h.codex + "/auth.json"), 0600u);
  EXPECT_EQ(h.dir.read("home/.codex/notes/deep/n.md"), "nested note\n");
  EXPECT_TRUE(h.dir.exists("home/.codex/empty"));
  EXPECT_TRUE(h.dir.exists("home/.codex/skills/release-notes/SKILL.md"));
  EXPECT_NE(h.dir.read("home/.codex/AGENTS.md"), "my own agents file\n");
  ShellResult toml = shell(
      "python3 -c 'import sys,tomllib; d=tomllib.load(open(sys.argv[1],\"rb\")); "
      "print(d[\"model\"])' " +
      shellQuote(h.codex + "/config.toml"));
  EXPECT_EQ(toml.status, 0) << toml.out;
  EXPECT_EQ(toml.out, "o3\n") << "the user's own setting survives";
}

// The snapshot an overwriting migration printed puts the Codex home back as
// it was, and the rollback can be previewed, repeated and refused.
TEST(MigrateCommand, RollbackUndoesAnOverwritingMigration) {
  CodexHome h;
  const Tree before = describeTree(h.codex);
  RunResult m = h.migrate({"--policy", "overwrite"});
  ASSERT_EQ(m.exitCode, 0) << m.err;
  const std::string prefix = "rollback snapshot: ";
  const auto at = m.out.find(prefix);
  ASSERT_NE(at, std::string::npos) << m.out;
  const std::string snap = m.out.substr(at + prefix.size(), m.out.size() - at - prefix.size() - 1);
  ASSERT_NE(describeTree(h.codex, ".kestrove"), before);
  const auto rollback = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"rollback", "--root", h.codex, "--snapshot", snap};
    args.insert(args.end(), extra.begin(), extra.end());
    return runOstrivel(args, "", {{"HOME", h.home}}, h.dir.path());
  };

  RunResult plan = rollback({"--dry-run", "--json"});
  ASSERT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_EQ(std::count(plan.out.begin(), plan.out.end(), '\n'), 1) << plan.out;
  h.dir.write("plan.json", plan.out);
  ShellResult py = shell(
      "python3 -c 'import json,sys; p=json.load(open(sys.argv[1])); c=p[\"counts\"]; "
      "print(p[\"complete\"], c[\"remove\"] > 0, c[\"replace\"] > 0)' " +
      shellQuote(h.dir / "plan.json"));
  EXPECT_EQ(py.out, "True True True\n") << plan.out;

  RunResult real = rollback({});
  ASSERT_EQ(real.exitCode, 0) << real.err;
  EXPECT_EQ(real.out, "restored files from " + snap + " into " + h.codex + "\n");
  EXPECT_TRUE(real.err.starts_with(prefix + h.codex + "/.kestrove/rollback/")) << real.err;
  EXPECT_EQ(describeTree(h.codex, ".kestrove"), before)
      << "content, modes and the empty directory are back";

  RunResult again = rollback({"--dry-run"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find(" entries: create=0 replace=0 remove=0 unchanged="), std::string::npos)
      << again.out;
  RunResult second = rollback({});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(describeTree(h.codex, ".kestrove"), before);

  // A link inside the root: the plan refuses and nothing changes.
  h.dir.symlink(h.home, "home/.codex/notes/home-link");
  const Tree linked = describeTree(h.dir.path());
  RunResult refused = rollback({});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "rollback failed: inspect target: unsupported file type at \"" + h.codex +
                             "/notes/home-link\"\n");
  EXPECT_EQ(describeTree(h.dir.path()), linked);
}

// (A source root that does not exist is refused: see source_root_test.cpp.)
TEST(MigrateCommand, EmptySourceReadsEmptyAndMigrationGoesOn) {
  TempDir dir;
  dir.mkdir("empty");
  RunResult ok = runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                              dir / "empty", "--dst", dir / "out", "--include-sessions"},
                             "", {{"HOME", dir / "home"}}, dir.path());
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  // Every count is 0; the reader's notes on what it could not open follow.
  EXPECT_EQ(ok.err.rfind("read claude-code: 0 skills, 0 memories, 0 agents, 0 agent memories, 0 "
                         "commands, 0 plugins, 0 hooks, 0 mcp servers\nwarnings:\n  - ",
                         0),
            0u)
      << ok.err;
  // A destination that did not exist has nothing to snapshot.
  EXPECT_EQ(ok.out, "migrated claude-code \u2192 codex at " + dir / "out" + " (policy=strict)\n");
  EXPECT_TRUE(dir.exists("out/AGENTS.md"));
}

TEST(MigrateCommand, SessionsAndWarningsAreReported) {
  TempDir dir;
  dir.write("cc/history.jsonl", "{\"display\":\"hi\"}\n");
  RunResult r = runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                             dir / "cc", "--dst", dir / "out", "--include-sessions"},
                            "", {}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("\nsession analytics: 1 files, 17 bytes\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nwarnings:\n  - "), std::string::npos) << r.err;
}

// The literal values of a server's environment are keys as often as not:
// the Codex files that carry them are private. So is every file written from
// a source only its owner may read (the servers' settings.json, CLAUDE.md),
// and a config.toml that was there keeps its own mode.
TEST(MigrateCommand, FilesCarryingLiteralOrPrivateValuesArePrivate) {
  struct Case {
    const char* name;
    bool literal;
    mode_t settings, claudeMd;
    mode_t servers, agentsMd;  // the modes written
  };
  const Case cases[] = {
      {"literal, private settings", true, 0600, 0644, 0600, 0644},
      {"literal, readable settings", true, 0644, 0644, 0600, 0644},
      {"reference, private settings", false, 0600, 0644, 0600, 0644},
      {"reference, readable settings", false, 0644, 0644, 0644, 0644},
      {"private CLAUDE.md", false, 0644, 0600, 0644, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("cc/settings.json",
              std::string(R"({"mcpServers": {"db": {"command": "db-mcp", "env": {"DB_TOKEN": ")") +
                  (c.literal ? "tk9Qw2Rt7Yp4Lm8Zx3Vb" : "${DB_TOKEN}") + "\"}}}}\n",
              c.settings);
    dir.write("cc/CLAUDE.md", "# Rules\n\nDeploy with the key in the vault.\n", c.claudeMd);
    RunResult r = runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                               dir / "cc", "--dst", dir / "out"},
                              "", {}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* rel : {"out/config.toml", "out/codex-mcp.json"}) {
      EXPECT_EQ(modeOf(dir / rel) & 0777, c.servers) << rel;
    }
    EXPECT_EQ(modeOf(dir / "out/AGENTS.md") & 0777, c.agentsMd);
  }
  // An existing config.toml keeps its mode, private sources or not.
  TempDir dir;
  dir.write("cc/settings.json", R"({"mcpServers": {"db": {"command": "db-mcp"}}})", 0600);
  dir.write("out/config.toml", "model = \"gpt-5\"\n", 0640);
  RunResult r = runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                             dir / "cc", "--dst", dir / "out", "--policy", "merge"},
                            "", {}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(readFile(dir / "out/config.toml").find("command = \"db-mcp\""), std::string::npos);
  EXPECT_EQ(modeOf(dir / "out/config.toml") & 0777, 0640u);
}

}  // namespace
}  // namespace ostrivel::testing

namespace ostrivel::testing {
namespace {

TEST(MigrateDryRun, EntriesCutOnlyTheDestinationDirectory) {
  const std::vector<writer::DryRunEntry> entries = {
      {"/x/a/b.md", 12, false, ""},
      {"/xy/a.md", 123456789, true, "merge mode keeps existing file"},
      {"/x", 0, false, ""},
  };
  std::ostringstream out;
  cli::printDryRunEntries(out, entries, "/x", false);
  EXPECT_EQ(out.str(),
            "  WRITE        12 B  a/b.md\n"
            "  SKIP   123456789 B  /xy/a.md\n"
            "  WRITE         0 B  /x\n");
}

}  // namespace
}  // namespace ostrivel::testing
