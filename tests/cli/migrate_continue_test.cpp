// `ostrivel migrate` between Claude Code and Continue on the real binary: the
// example home there and back, with the counts of the two legs compared, the
// written files checked by python3, the default root, a dry run, and a link
// planted in the target.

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

// What python3 makes of a written Continue home: config.json and the
// manifest parsed, with the types Continue expects of the servers.
constexpr const char* kContinueHomeCheck = R"PY(
import json, os, sys
root = sys.argv[1]
cfg = json.load(open(os.path.join(root, "config.json"), encoding="utf-8"))
man = json.load(open(os.path.join(root, "kestrove-manifest.json"), encoding="utf-8"))
servers = cfg.get("mcpServers", {})
typed = all(isinstance(n, str) and
            all(isinstance(a, str) for a in s.get("args", [])) and
            all(isinstance(v, str) for v in s.get("env", {}).values()) and
            isinstance(s.get("command", ""), str) and isinstance(s.get("url", ""), str)
            for n, s in servers.items())
print(json.dumps({"servers": sorted(servers), "typed": typed, "models": cfg.get("models"),
                  "degradations": man.get("known_degradations"),
                  "files": sorted(os.path.relpath(os.path.join(d, f), root)
                                  for d, _, fs in os.walk(root) for f in fs
                                  if ".kestrove" not in d)}))
)PY";

TEST(MigrateContinue, ExampleHomeThereAndBack) {
  TempDir tmp;
  const RunResult there =
      migrate(tmp, "claude-code", "continue", kExampleHome, {"--dst", tmp / "continue"});
  ASSERT_EQ(there.exitCode, 0) << there.err;
  EXPECT_EQ(there.out,
            "migrated claude-code \u2192 continue at " + (tmp / "continue") + " (policy=strict)\n");

  const nlohmann::json home = runPythonJson(tmp, kContinueHomeCheck, {tmp / "continue"});
  EXPECT_EQ(home["servers"], (nlohmann::json{"docs", "issues"}));
  EXPECT_TRUE(home["typed"].get<bool>());
  EXPECT_EQ(home["models"], nlohmann::json::parse(R"([{"model": "claude-sonnet-4-5",
      "provider": "anthropic", "title": "Default"}])"));
  EXPECT_EQ(home["degradations"], nlohmann::json::parse(R"([{"kind": "hooks_dropped",
      "reason": "Continue has no event system", "source_count": 1}])"));
  EXPECT_EQ(
      home["files"],
      (nlohmann::json{"HOOKS-NOT-PORTED.md", "config.json", "kestrove-manifest.json",
                      "prompts/agent-reviewer.md", "prompts/skill-release-notes.md",
                      "rules/0-kestrove-init.md", "rules/00-kestrove-core.md",
                      "rules/mem-feedback-indentation.md", "rules/mem-user-user-profile.md"}));

  const RunResult back =
      migrate(tmp, "continue", "claude-code", tmp / "continue", {"--dst", tmp / "claude"});
  ASSERT_EQ(back.exitCode, 0) << back.err;

  const std::map<std::string, int> first = readCounts(there.err, "claude-code");
  const std::map<std::string, int> second = readCounts(back.err, "continue");
  ASSERT_EQ(first.size(), 8u) << there.err;
  ASSERT_EQ(second.size(), 8u) << back.err;
  // Continue has no commands and no hooks: the command is not written and
  // the hook only named in HOOKS-NOT-PORTED.md. Everything else comes back.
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
  const RunResult dry = migrate(tmp, "claude-code", "continue", kExampleHome, {"--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with(
      "DRY RUN \u2014 would migrate claude-code \u2192 continue (9 files, policy=strict)\n"))
      << dry.out;
  EXPECT_NE(dry.out.find(tmp / "home/.continue/config.json"), std::string::npos) << dry.out;
  EXPECT_FALSE(tmp.exists("home"));

  const RunResult real = migrate(tmp, "claude-code", "continue", kExampleHome);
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
  const RunResult r = migrate(tmp, "claude-code", "continue", kExampleHome, {"--policy", "merge"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("migrate write failed: refusing to follow symbolic link " +
                       (tmp / "home/.continue/prompts")),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(treeSnapshot(tmp / "elsewhere").empty());
}

}  // namespace
}  // namespace ostrivel::testing
