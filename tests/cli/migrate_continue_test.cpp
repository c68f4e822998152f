// `ostrivel migrate` between Claude Code and Continue on the real binary: the
// example home there and back, with the counts of the two legs compared, the
// written files checked by python3, the default root, a dry run, and a link
// planted in the target.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

// What python3 makes of a written Continue home: config.json and the
// manifest parsed, with the types Continue expects of the servers.
const std::string kContinueHomeCheck = std::string(kPythonHomeHelpers) + R"PY(
import json, sys
root = sys.argv[1]
cfg = json.load(open(os.path.join(root, "config.json"), encoding="utf-8"))
man = json.load(open(os.path.join(root, "kestrove-manifest.json"), encoding="utf-8"))
servers = cfg.get("mcpServers", {})
print(json.dumps({"servers": sorted(servers), "typed": servers_typed(servers),
                  "models": cfg.get("models"), "degradations": man.get("known_degradations"),
                  "files": written_files(root)}))
)PY";

TEST(MigrateContinue, ExampleHomeThereAndBack) {
  TempDir tmp;
  const RunResult there =
      runMigrate(tmp, "claude-code", "continue", kExampleClaudeHome, {"--dst", tmp / "continue"});
  ASSERT_EQ(there.exitCode, 0) << there.err;
  EXPECT_EQ(there.out,
            "migrated claude-code \u2192 continue at " + (tmp / "continue") + " (policy=strict)\n");

  const nlohmann::json home = runPythonJson(tmp, kContinueHomeCheck, {tmp / "continue"});
  EXPECT_EQ(home["servers"], (nlohmann::json{"docs", "issues"}));
  EXPECT_TRUE(home["typed"].get<bool>());
  EXPECT_EQ(home["models"], nlohmann::json::parse(R"([{"model": "claude-sonnet-4-5",
      "provider": "anthropic", "title": "Default"}])"));
  EXPECT_EQ(home["degradations"], nlohmann::json::parse(R"([{"kind": "hooks_dropped",
      "reason": "Continue has no event system", "source_count": 1},
      {"kind": "commands_dropped", "reason": "continue has no place for slash commands",
       "source_count": 1}])"));
  EXPECT_EQ(
      home["files"],
      (nlohmann::json{"HOOKS-NOT-PORTED.md", "config.json", "kestrove-manifest.json",
                      "prompts/agent-reviewer.md", "prompts/skill-release-notes.md",
                      "rules/0-kestrove-init.md", "rules/00-kestrove-core.md",
                      "rules/mem-feedback-indentation.md", "rules/mem-user-user-profile.md"}));

  const RunResult back =
      runMigrate(tmp, "continue", "claude-code", tmp / "continue", {"--dst", tmp / "claude"});
  ASSERT_EQ(back.exitCode, 0) << back.err;

  const std::map<std::string, int> first = readCounts(there.err, "claude-code");
  const std::map<std::string, int> second = readCounts(back.err, "continue");
  // Continue has no commands and no hooks: the command is not written and
  // the hook only named in HOOKS-NOT-PORTED.md. Everything else comes back.
  EXPECT_EQ(first.at("commands"), 1);
  EXPECT_EQ(first.at("hooks"), 1);
  expectCountsBack(first, second, {"commands", "hooks"});
  EXPECT_EQ(second.at("skills"), 1);
  EXPECT_EQ(second.at("memories"), 2);
  EXPECT_EQ(second.at("agents"), 1);
  EXPECT_EQ(second.at("mcp servers"), 2);

  // The identity went through the core rule and came back.
  const std::string claudeMd = tmp.read("claude/CLAUDE.md");
  EXPECT_NE(claudeMd.find("## Mission\n\nHelp the team ship small"), std::string::npos);
  EXPECT_NE(claudeMd.find("- Rule 4: Ask before deleting data"), std::string::npos);
  EXPECT_TRUE(tmp.exists("claude/agents/reviewer.md"));
  EXPECT_TRUE(tmp.exists("claude/skills/release-notes/SKILL.md"));
}

// Without --dst the home's .continue is the target; a dry run lists the files
// and creates nothing.
TEST(MigrateContinue, DefaultRootAndDryRun) {
  TempDir tmp;
  const RunResult dry =
      runMigrate(tmp, "claude-code", "continue", kExampleClaudeHome, {"--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with(
      "DRY RUN \u2014 would migrate claude-code \u2192 continue (9 files, policy=strict)\n"))
      << dry.out;
  EXPECT_NE(dry.out.find(tmp / "home/.continue/config.json"), std::string::npos) << dry.out;
  EXPECT_FALSE(tmp.exists("home"));

  const RunResult real = runMigrate(tmp, "claude-code", "continue", kExampleClaudeHome);
  ASSERT_EQ(real.exitCode, 0) << real.err;
  EXPECT_TRUE(tmp.exists("home/.continue/rules/00-kestrove-core.md"));
  EXPECT_TRUE(tmp.exists("home/.continue/config.json"));
}

// A link in the target home, as a synced or cloned home may hold, fails the
// write instead of redirecting it.
TEST(MigrateContinue, LinkPlantedInTheTargetFailsTheWrite) {
  TempDir tmp;
  tmp.mkdir("elsewhere");
  tmp.mkdir("home/.continue");
  tmp.symlink(tmp / "elsewhere", "home/.continue/prompts");
  const RunResult r =
      runMigrate(tmp, "claude-code", "continue", kExampleClaudeHome, {"--policy", "merge"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("migrate write failed: refusing to follow symbolic link " +
                       (tmp / "home/.continue/prompts")),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(treeSnapshot(tmp / "elsewhere").empty());
}

}  // namespace
}  // namespace ostrivel::testing
