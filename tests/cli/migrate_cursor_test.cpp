// `ostrivel migrate` between Claude Code and Cursor on the real binary: the
// example home into a project and back, with the counts of the two legs
// compared and the written files checked by python3, the default root
// (~/.cursor) with a dry run, and a .cursor link planted in a project.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

const std::string kExampleHome = std::string(OSTRIVEL_SOURCE_DIR) + "/examples/claude-home";

// The item counts of the "read <tool>: ..." line of a migrate's standard
// error, by kind ("skills", "agent memories", ...); empty when it is missing.
std::map<std::string, int> readCounts(const std::string& err, const std::string& tool) {
  std::map<std::string, int> out;
  std::string line;
  if (!RE2::PartialMatch(err, "(?m)^read " + RE2::QuoteMeta(tool) + ": (.*)$", &line)) return out;
  re2::StringPiece rest(line);
  int n = 0;
  std::string kind;
  while (RE2::FindAndConsume(&rest, R"((\d+) ([a-z ]+?)(?:,|$))", &n, &kind)) out[kind] = n;
  return out;
}

RunResult migrate(const TempDir& tmp, const std::string& from, const std::string& to,
                  const std::string& src, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"migrate", "--from", from, "--to", to, "--src", src};
  args.insert(args.end(), extra.begin(), extra.end());
  return runOstrivel(args, "", {{"HOME", tmp / "home"}}, tmp.path());
}

// What other programs make of a written Cursor project: the front matter of
// every rule by PyYAML (the type of each value), mcp.json and the manifest by
// json, with the types Cursor expects of the servers, and the files.
constexpr const char* kCursorProjectCheck = R"PY(
import json, os, sys, yaml
root = sys.argv[1]
rules = os.path.join(root, ".cursor", "rules")
front = {}
for n in sorted(os.listdir(rules)):
    text = open(os.path.join(rules, n), encoding="utf-8").read()
    fm = yaml.safe_load(text[4:text.index("\n---\n", 3)])
    front[n] = {k: type(v).__name__ for k, v in fm.items()}
mcp = json.load(open(os.path.join(root, ".cursor", "mcp.json"), encoding="utf-8"))["mcpServers"]
typed = all(isinstance(n, str) and
            all(isinstance(a, str) for a in s.get("args", [])) and
            all(isinstance(v, str) for v in s.get("env", {}).values()) and
            isinstance(s.get("command", ""), str) and isinstance(s.get("url", ""), str)
            for n, s in mcp.items())
man = json.load(open(os.path.join(root, "kestrove-manifest.json"), encoding="utf-8"))
print(json.dumps({"front": front, "servers": sorted(mcp), "typed": typed,
                  "degradations": man.get("known_degradations"),
                  "files": sorted(os.path.relpath(os.path.join(d, f), root)
                                  for d, _, fs in os.walk(root) for f in fs
                                  if ".kestrove" not in d)}))
)PY";

TEST(MigrateCursor, ExampleHomeIntoAProjectAndBack) {
  TempDir tmp;
  tmp.mkdir("app");
  const RunResult there =
      migrate(tmp, "claude-code", "cursor", kExampleHome, {"--dst", tmp / "app"});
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
      "reason": "Cursor has no event system", "source_count": 1}])"));
  EXPECT_EQ(project["files"],
            (nlohmann::json{
                ".cursor/kestrove-assets/release-notes/scripts/changes.sh", ".cursor/mcp.json",
                ".cursor/rules/0-kestrove-init.mdc", ".cursor/rules/00-kestrove-core.mdc",
                ".cursor/rules/agent-reviewer.mdc", ".cursor/rules/mem-feedback-indentation.mdc",
                ".cursor/rules/mem-user-user-profile.mdc", ".cursor/rules/skill-release-notes.mdc",
                ".cursor/rules/zz-kestrove-hooks-lost.mdc", "kestrove-manifest.json"}));

  const RunResult back =
      migrate(tmp, "cursor", "claude-code", tmp / "app", {"--dst", tmp / "claude"});
  ASSERT_EQ(back.exitCode, 0) << back.err;

  const std::map<std::string, int> first = readCounts(there.err, "claude-code");
  const std::map<std::string, int> second = readCounts(back.err, "cursor");
  ASSERT_EQ(first.size(), 8u) << there.err;
  ASSERT_EQ(second.size(), 8u) << back.err;
  // Cursor has no commands and no hooks: the command is not written and the
  // hook only named in the hooks notice, which is never read back.
  // Everything else comes back.
  std::map<std::string, int> want = first;
  EXPECT_EQ(want["commands"], 1);
  EXPECT_EQ(want["hooks"], 1);
  want["commands"] = 0;
  want["hooks"] = 0;
  EXPECT_EQ(second, want);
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
  const RunResult dry = migrate(tmp, "claude-code", "cursor", kExampleHome, {"--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with(
      "DRY RUN \u2014 would migrate claude-code \u2192 cursor (10 files, policy=strict)\n"))
      << dry.out;
  EXPECT_NE(dry.out.find(tmp / "home/.cursor/rules/00-kestrove-core.mdc"), std::string::npos)
      << dry.out;
  EXPECT_FALSE(tmp.exists("home"));

  const RunResult real = migrate(tmp, "claude-code", "cursor", kExampleHome);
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
  const RunResult r = migrate(tmp, "claude-code", "cursor", kExampleHome,
                              {"--dst", tmp / "repo", "--policy", "merge"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("refusing to follow symbolic link " + (tmp / "repo/.cursor")),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(treeSnapshot(tmp / "elsewhere").empty());
}

}  // namespace
}  // namespace ostrivel::testing
