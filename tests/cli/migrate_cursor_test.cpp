// `ostrivel migrate` between Claude Code and Cursor on the real binary: the
// example home into a project and back, with the counts of the two legs
// compared and the written files checked by python3, the default root
// (~/.cursor) with a dry run, and a .cursor link planted in a project.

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

// What other programs make of a written Cursor project: the front matter of
// every rule by PyYAML (the type of each value), mcp.json and the manifest by
// json, with the types Cursor expects of the servers, and the files.
const std::string kCursorProjectCheck = std::string(kPythonHomeHelpers) + R"PY(
import json, sys, yaml
root = sys.argv[1]
rules = os.path.join(root, ".cursor", "rules")
front = {}
for n in sorted(os.listdir(rules)):
    text = open(os.path.join(rules, n), encoding="utf-8").read()
    fm = yaml.safe_load(text[4:text.index("\n---\n", 3)])
    front[n] = {k: type(v).__name__ for k, v in fm.items()}
mcp = json.load(open(os.path.join(root, ".cursor", "mcp.json"), encoding="utf-8"))["mcpServers"]
man = json.load(open(os.path.join(root, "kestrove-manifest.json"), encoding="utf-8"))
print(json.dumps({"front": front, "servers": sorted(mcp), "typed": servers_typed(mcp),
                  "degradations": man.get("known_degradations"),
                  "files": written_files(root)}))
)PY";

TEST(MigrateCursor, ExampleHomeIntoAProjectAndBack) {
  TempDir tmp;
  tmp.mkdir("app");
  const RunResult there =
      runMigrate(tmp, "claude-code", "cursor", kExampleClaudeHome, {"--dst", tmp / "app"});
  ASSERT_EQ(there.exitCode, 0) << there.err;
  EXPECT_EQ(there.out,
            "migrated claude-code \u2192 cursor at " + (tmp / "app") + " (policy=strict)\n");

  const nlohmann::json project = runPythonJson(tmp, kCursorProjectCheck, {tmp / "app"});
  const nlohmann::json described = nlohmann::json::parse(R"({"alwaysApply": "bool",
      "description": "str"})");
  ASSERT_TRUE(project["front"].is_object());
  for (const auto& [name, types] : project["front"].items()) EXPECT_EQ(types, described) << name;
  EXPECT_EQ(project["servers"], (nlohmann::json{"docs", "issues"}));
  EXPECT_TRUE(project["typed"].get<bool>());
  EXPECT_EQ(project["degradations"], nlohmann::json::parse(R"([{"kind": "hooks_dropped",
      "reason": "Cursor has no event system", "source_count": 1},
      {"kind": "commands_dropped", "reason": "cursor has no place for slash commands",
       "source_count": 1},
      {"kind": "settings_dropped", "reason": "cursor has no place for the source's settings",
       "source_count": 5}])"));
  EXPECT_EQ(project["files"],
            (nlohmann::json{
                ".cursor/kestrove-assets/release-notes/scripts/changes.sh", ".cursor/mcp.json",
                ".cursor/rules/0-kestrove-init.mdc", ".cursor/rules/00-kestrove-core.mdc",
                ".cursor/rules/agent-reviewer.mdc", ".cursor/rules/mem-feedback-indentation.mdc",
                ".cursor/rules/mem-user-user-profile.mdc", ".cursor/rules/skill-release-notes.mdc",
                ".cursor/rules/zz-kestrove-hooks-lost.mdc", "kestrove-manifest.json"}));

  const RunResult back =
      runMigrate(tmp, "cursor", "claude-code", tmp / "app", {"--dst", tmp / "claude"});
  ASSERT_EQ(back.exitCode, 0) << back.err;

  const std::map<std::string, int> first = readCounts(there.err, "claude-code");
  const std::map<std::string, int> second = readCounts(back.err, "cursor");
  // Cursor has no commands and no hooks: the command is not written and the
  // hook only named in the hooks notice, which is never read back.
  // Everything else comes back.
  EXPECT_EQ(first.at("commands"), 1);
  EXPECT_EQ(first.at("hooks"), 1);
  expectCountsBack(first, second, {"commands", "hooks"});
  EXPECT_EQ(second.at("skills"), 1);
  EXPECT_EQ(second.at("memories"), 2);
  EXPECT_EQ(second.at("agents"), 1);
  EXPECT_EQ(second.at("mcp servers"), 2);

  // The skill's file in a subdirectory came back with it.
  EXPECT_EQ(tmp.read("claude/skills/release-notes/scripts/changes.sh"),
            tmp.read("app/.cursor/kestrove-assets/release-notes/scripts/changes.sh"));
  EXPECT_NE(tmp.read("claude/skills/release-notes/SKILL.md").find("Group them under Added"),
            std::string::npos);
  // The identity came back through the core rule, whose identity sections
  // are not carried a second time inside the instructions.
  const std::string claudeMd = tmp.read("claude/CLAUDE.md");
  EXPECT_NE(claudeMd.find("## Mission\n\nHelp the team ship small"), std::string::npos) << claudeMd;
  EXPECT_NE(claudeMd.find("- Rule 4: Ask before deleting data"), std::string::npos);
  EXPECT_NE(claudeMd.find("# Working agreement"), std::string::npos);
  EXPECT_EQ(claudeMd.find("\n# Mission\n"), std::string::npos) << claudeMd;
  EXPECT_NE(tmp.read("claude/agents/reviewer.md").find("You review code changes."),
            std::string::npos);
}

// Without --dst the home's .cursor is the target, with Cursor's own layout;
// a dry run lists the files there and creates nothing.
TEST(MigrateCursor, DefaultRootAndDryRun) {
  TempDir tmp;
  const RunResult dry = runMigrate(tmp, "claude-code", "cursor", kExampleClaudeHome, {"--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with(
      "DRY RUN \u2014 would migrate claude-code \u2192 cursor (10 files, policy=strict)\n"))
      << dry.out;
  EXPECT_NE(dry.out.find(tmp / "home/.cursor/rules/00-kestrove-core.mdc"), std::string::npos)
      << dry.out;
  EXPECT_FALSE(tmp.exists("home"));

  const RunResult real = runMigrate(tmp, "claude-code", "cursor", kExampleClaudeHome);
  ASSERT_EQ(real.exitCode, 0) << real.err;
  EXPECT_TRUE(tmp.exists("home/.cursor/rules/00-kestrove-core.mdc"));
  EXPECT_TRUE(tmp.exists("home/.cursor/mcp.json"));
  EXPECT_TRUE(tmp.exists("home/.cursor/kestrove-manifest.json"));
  EXPECT_FALSE(tmp.exists("home/.cursor/.cursor"));

  // Read back from there by default too.
  const RunResult exported = runOstrivel({"export", "--from", "cursor", "--out", tmp / "b.json"},
                                         "", {{"HOME", tmp / "home"}}, tmp.path());
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_NE(tmp.read("b.json").find("\"root\": \"" + (tmp / "home/.cursor") + "\""),
            std::string::npos);
  EXPECT_NE(tmp.read("b.json").find("\"id\": \"mem-mem-user-user-profile\""), std::string::npos);
}

// A .cursor link in a project, as a cloned repository may hold, fails the
// write instead of redirecting it.
TEST(MigrateCursor, CursorLinkPlantedInAProjectFailsTheWrite) {
  TempDir tmp;
  tmp.write("repo/README.md", "a cloned repository\n");
  tmp.mkdir("elsewhere");
  tmp.symlink(tmp / "elsewhere", "repo/.cursor");
  const RunResult r = runMigrate(tmp, "claude-code", "cursor", kExampleClaudeHome,
                                 {"--dst", tmp / "repo", "--policy", "merge"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("refusing to follow symbolic link " + (tmp / "repo/.cursor")),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(treeSnapshot(tmp / "elsewhere").empty());
}

}  // namespace
}  // namespace ostrivel::testing
