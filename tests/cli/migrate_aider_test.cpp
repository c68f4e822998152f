// `migrate` between Claude Code and Aider on the real binary: the example
// home carried to an Aider project and back, with the counts of the two legs
// compared, and a user's .aider.conf.yml kept, edited or refused.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/pyyaml.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

// The second run reads the project the first run wrote, so a failure in the first leg would make
// the second meaningless; that is why both exit codes are ASSERTs.
TEST(MigrateAider, ClaudeCodeToAiderAndBack) {
  TempDir tmp;
  tmp.mkdir("project");
  // The default root is the working directory.
  const RunResult there =
      runMigrate(tmp, {"--from", "claude-code", "--to", "aider", "--src", kExampleClaudeHome},
                 tmp / "project");
  ASSERT_EQ(there.exitCode, 0) << there.err;
  // No --dst is given, so the summary prints the placeholder instead of a path, and strict is the
  // policy in force without a --policy option.
  EXPECT_EQ(there.out, "migrated claude-code → aider at <per-tool default> (policy=strict)\n");
  // The whole listing is compared, so one stray file or directory fails the test as surely as a
  // missing one.
  EXPECT_EQ(tmp.list(), (std::vector<std::string>{
                            "project/", "project/.aider.conf.yml", "project/CONVENTIONS.md",
                            "project/kestrove-aider-notes.md", "project/kestrove-manifest.json"}));
  // The manifest as python's json reads it.
  const nlohmann::json manifest =
      runPythonJson(tmp,
                    "import json, sys\n"
                    "m = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                    "print(json.dumps({'target': m['target_tool'], 'checks': len(m['checks'])}))\n",
                    {tmp / "project/kestrove-manifest.json"});
  EXPECT_EQ(manifest["target"], "aider");
  EXPECT_GT(manifest["checks"].get<int>(), 0);
  const nlohmann::json config = loadYamlFile(tmp, tmp / "project/.aider.conf.yml");
  EXPECT_EQ(config["model"], "claude-sonnet-4-5");
  // Braces around one string build a one-element array, so a plain scalar `read: CONVENTIONS.md`
  // would not match.
  EXPECT_EQ(config["read"], (nlohmann::json{"CONVENTIONS.md"}));
  const std::string notes = tmp.read("project/kestrove-aider-notes.md");
  EXPECT_NE(notes.find("- `release-notes` — "), std::string::npos) << notes;
  EXPECT_NE(notes.find("## 2 MCP servers — experimental in Aider"), std::string::npos) << notes;

  const RunResult back =
      runMigrate(tmp, "aider", "claude-code", tmp / "project", {"--dst", tmp / "claude"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  // What Aider cannot hold does not come back: skills and subagents are only
  // listed in the notes, MCP servers counted there; commands and hooks are
  // not carried. Instructions, memories and the model come back.
  const std::map<std::string, int> first = readCounts(there.err, "claude-code");
  const std::map<std::string, int> second = readCounts(back.err, "aider");
  // These two counts show that the first leg did have a skill and an agent to lose; at() throws if
  // the report has no such line.
  EXPECT_EQ(first.at("skills"), 1);
  EXPECT_EQ(first.at("agents"), 1);
  expectCountsBack(first, second, {"skills", "agents", "commands", "hooks", "mcp servers"});
  EXPECT_NE(tmp.read("claude/CLAUDE.md").find("Ask before deleting data"), std::string::npos);
}

// Holds what a parse and re-dump of the YAML would lose or a careless edit would break: a heading
// comment, a trailing comment, a key the migration does not set, and a read list that already has
// an entry.
const char* const kAiderUserConfig =
    "# my Aider settings\n"
    "model: gpt-4o  # for now\n"
    "dark-mode: true\n"
    "read:\n"
    "  - STYLE.md\n";

// Merge has to run first: it leaves the file byte for byte as it was, so overwrite then starts
// from the same user config in the same directory.
TEST(MigrateAider, OverwriteEditsTheUsersConfigMergeKeepsIt) {
  TempDir tmp;
  tmp.write("p/.aider.conf.yml", kAiderUserConfig);
  const RunResult merge = runMigrate(tmp, "claude-code", "aider", kExampleClaudeHome,
                                     {"--dst", tmp / "p", "--policy", "merge"});
  ASSERT_EQ(merge.exitCode, 0) << merge.err;
  EXPECT_EQ(tmp.read("p/.aider.conf.yml"), kAiderUserConfig);

  const RunResult over = runMigrate(tmp, "claude-code", "aider", kExampleClaudeHome,
                                    {"--dst", tmp / "p", "--policy", "overwrite"});
  ASSERT_EQ(over.exitCode, 0) << over.err;
  // Only the model line and the end of the list change. The trailing comment goes with the old
  // value, while STYLE.md stays ahead of the appended CONVENTIONS.md.
  EXPECT_EQ(tmp.read("p/.aider.conf.yml"),
            "# my Aider settings\n"
            "model: claude-sonnet-4-5\n"
            "dark-mode: true\n"
            "read:\n"
            "  - STYLE.md\n"
            "  - CONVENTIONS.md\n");
  const nlohmann::json config = loadYamlFile(tmp, tmp / "p/.aider.conf.yml");
  EXPECT_EQ(config["dark-mode"], true);
  EXPECT_EQ(config["read"], (nlohmann::json{"STYLE.md", "CONVENTIONS.md"}));
}

// The flow list `[broken` is never closed, so the file is not valid YAML and there is nothing to
// edit in place.
TEST(MigrateAider, AConfigItCannotEditStopsTheRunBeforeTheSnapshot) {
  TempDir tmp;
  tmp.write("p/.aider.conf.yml", "read: [broken\n");
  const Tree before = treeSnapshot(tmp / "p");
  const RunResult r = runMigrate(tmp, "claude-code", "aider", kExampleClaudeHome,
                                 {"--dst", tmp / "p", "--policy", "overwrite"});
  EXPECT_EQ(r.exitCode, 1);
  // The match stops at the opening parenthesis, which leaves the parser's own wording free to
  // vary.
  EXPECT_NE(r.err.find("migrate write failed: .aider.conf.yml " + (tmp / "p/.aider.conf.yml") +
                       ": does not parse as YAML ("),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("rollback snapshot"), std::string::npos) << r.err;
  // Equal trees mean that the refused run neither altered the broken config nor left any of the
  // other target files beside it.
  EXPECT_EQ(treeSnapshot(tmp / "p"), before);
}

TEST(MigrateAider, DryRunCreatesNothing) {
  TempDir tmp;
  const RunResult r = runMigrate(tmp, "claude-code", "aider", kExampleClaudeHome,
                                 {"--dst", tmp / "p", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The destination did not exist beforehand, so even an empty directory left by the dry run would
  // fail here.
  EXPECT_FALSE(tmp.exists("p"));
  for (const char* rel :
       {"CONVENTIONS.md", ".aider.conf.yml", "kestrove-aider-notes.md", "kestrove-manifest.json"}) {
    // The line feed after the name requires the path to end its line, so a mention in mid-sentence
    // does not count as a listed file.
    EXPECT_NE(r.out.find(std::string(rel) + "\n"), std::string::npos) << rel << "\n" << r.out;
  }
}

}  // namespace
}  // namespace ostrivel::testing
