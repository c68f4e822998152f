// `migrate` between Claude Code and the Claude web app on the real binary:
// the example home carried to a paste-ready project file and back, with the
// counts of the two legs compared.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

TEST(MigrateClaudeAI, ClaudeCodeToClaudeAIAndBack) {
  TempDir tmp;
  tmp.mkdir("project");
  // The default root is the working directory.
  const RunResult there =
      runMigrate(tmp, {"--from", "claude-code", "--to", "claude-ai", "--src", kExampleClaudeHome},
                 tmp / "project");
  ASSERT_EQ(there.exitCode, 0) << there.err;
  EXPECT_EQ(there.out, "migrated claude-code → claude-ai at <per-tool default> (policy=strict)\n");
  EXPECT_EQ(tmp.list(), (std::vector<std::string>{"project/", "project/CLAUDE-AI-NOT-PORTED.md",
                                                  "project/CLAUDE-AI-PROJECT.md",
                                                  "project/kestrove-manifest.json"}));
  // The manifest as python's json reads it.
  const nlohmann::json manifest =
      runPythonJson(tmp,
                    "import json, sys\n"
                    "m = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                    "print(json.dumps({'target': m['target_tool'], 'checks': len(m['checks'])}))\n",
                    {tmp / "project/kestrove-manifest.json"});
  EXPECT_EQ(manifest["target"], "claude-ai");
  EXPECT_GT(manifest["checks"].get<int>(), 0);
  const std::string note = tmp.read("project/CLAUDE-AI-NOT-PORTED.md");
  EXPECT_NE(note.find("\n- 1 hooks — no event system.\n"), std::string::npos) << note;
  EXPECT_NE(note.find("\n- 2 MCP servers — "), std::string::npos) << note;

  const RunResult back =
      runMigrate(tmp, "claude-ai", "claude-code", tmp / "project", {"--dst", tmp / "claude"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  // The project file holds memories, skills and agents as reference text and
  // they come back; commands, hooks, MCP servers and agent memories have no
  // place in it. The skill's files stay behind (only its body is carried).
  const std::map<std::string, int> first = readCounts(there.err, "claude-code");
  const std::map<std::string, int> second = readCounts(back.err, "claude-ai");
  expectCountsBack(first, second, {"commands", "hooks", "mcp servers"});

  // The skill's body, with its heading line and code, comes back whole.
  const std::string skill = tmp.read("claude/skills/release-notes/SKILL.md");
  EXPECT_NE(skill.find("# Release notes"), std::string::npos) << skill;
  std::ifstream f(kExampleClaudeHome + "/skills/release-notes/SKILL.md");
  const std::string source(std::istreambuf_iterator<char>(f), {});
  const std::string tail = source.substr(source.rfind('\n', source.size() - 2) + 1);
  EXPECT_NE(skill.find(tail), std::string::npos) << "last line " << tail << " lost:\n" << skill;
  EXPECT_TRUE(tmp.exists("claude/agents/reviewer.md"));
}

TEST(MigrateClaudeAI, DryRunCreatesNothing) {
  TempDir tmp;
  const RunResult r = runMigrate(tmp, "claude-code", "claude-ai", kExampleClaudeHome,
                                 {"--dst", tmp / "p", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(tmp.exists("p"));
  for (const char* rel :
       {"CLAUDE-AI-PROJECT.md", "CLAUDE-AI-NOT-PORTED.md", "kestrove-manifest.json"}) {
    EXPECT_NE(r.out.find(std::string(rel) + "\n"), std::string::npos) << rel << "\n" << r.out;
  }
}

}  // namespace
}  // namespace ostrivel::testing
