// `ostrivel migrate` between Claude Code and each of Cline and Roo, both ways,
// on the example home with the real binary: the counts of the two legs, each
// difference explained by what the Cline and Roo layouts cannot hold, and the
// project in the working directory, where a link planted by a cloned
// repository must not lead the write elsewhere.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "manifest/manifest.hpp"
#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

struct ClineMigrateTool {
  const char* key;
  const char* rules;  // the rules directory, with a final "/"
  const char* mcp;
};

class MigrateCline : public ::testing::TestWithParam<ClineMigrateTool> {};

INSTANTIATE_TEST_SUITE_P(Tools, MigrateCline,
                         ::testing::Values(ClineMigrateTool{"cline", ".clinerules/",
                                                            "cline-mcp.json"},
                                           ClineMigrateTool{"roo", ".roo/rules/", "roo-mcp.json"}),
                         [](const ::testing::TestParamInfo<ClineMigrateTool>& param) {
                           return std::string(param.param.key);
                         });

TEST_P(MigrateCline, ToTheToolAndBackWithEveryDifferenceExplained) {
  const ClineMigrateTool& tool = GetParam();
  TempDir tmp;
  const std::string project = tmp / "project";
  const std::string claude = tmp / "claude";

  const RunResult there = runMigrate(tmp, {"--from", "claude-code", "--to", tool.key, "--src",
                                           kExampleClaudeHome, "--dst", project});
  ASSERT_EQ(there.exitCode, 0) << there.err;
  EXPECT_EQ(there.out, std::string("migrated claude-code \u2192 ") + tool.key + " at " + project +
                           " (policy=strict)\n");
  const RunResult back = runMigrate(
      tmp, {"--from", tool.key, "--to", "claude-code", "--src", project, "--dst", claude});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(back.err.find("warnings:"), std::string::npos) << back.err;

  const auto before = readCounts(there.err, "claude-code");
  const auto after = readCounts(back.err, tool.key);
  ASSERT_EQ(before.size(), 8u) << there.err;
  EXPECT_EQ(before, (std::map<std::string, int>{{"skills", 1},
                                                {"memories", 2},
                                                {"agents", 1},
                                                {"agent memories", 0},
                                                {"commands", 1},
                                                {"plugins", 0},
                                                {"hooks", 1},
                                                {"mcp servers", 2}}));

  // What carries over, both ways.
  for (const char* kind : {"memories", "mcp servers", "agent memories", "plugins"}) {
    EXPECT_EQ(after.at(kind), before.at(kind)) << kind;
  }
  // Skills and agents live on only as reference text in the flattened rule.
  EXPECT_EQ(after.at("skills"), 0);
  EXPECT_EQ(after.at("agents"), 0);
  const std::string flattened =
      tmp.read("project/" + std::string(tool.rules) + "zz-kestrove-skills-and-agents.md");
  EXPECT_NE(flattened.find("## Skill: release-notes\n"), std::string::npos) << flattened;
  EXPECT_NE(flattened.find("## Agent: reviewer\n"), std::string::npos) << flattened;
  // Hooks are only listed in the note.
  EXPECT_EQ(after.at("hooks"), 0);
  EXPECT_NE(tmp.read("project/HOOKS-NOT-PORTED.md")
                .find("- `pre_tool_guard.sh` (event: PreToolUse, language: bash)\n"),
            std::string::npos);
  // Commands have no place in these layouts at all.
  EXPECT_EQ(after.at("commands"), 0);
  auto m = manifest::ReadManifest(project);
  ASSERT_TRUE(m) << m.error().message;
  std::map<std::string, std::int64_t> degraded;
  for (const auto& d : m->KnownDegradations) degraded[d.Kind] = d.SourceCount;
  EXPECT_EQ(degraded, (std::map<std::string, std::int64_t>{{"agents_flattened", 1},
                                                           {"commands_dropped", 1},
                                                           {"hooks_dropped", 1},
                                                           {"settings_dropped", 5},
                                                           {"skills_flattened", 1}}));
  for (const manifest::Check& c : m->Checks) {
    if (c.Kind == "command" || c.Kind == "hook") {
      EXPECT_EQ(c.ExpectedLocation, "") << c.ID;
    }
  }
  EXPECT_EQ(before.size(), after.size());

  // The Claude Code home holds what came back: the identity in CLAUDE.md,
  // the memories under their slugs, both servers.
  const std::string claudeMd = tmp.read("claude/CLAUDE.md");
  EXPECT_NE(claudeMd.find("## Mission\n\nHelp the team ship small, well-tested changes"),
            std::string::npos)
      << claudeMd;
  EXPECT_TRUE(tmp.exists("claude/projects/-/memory/feedback_indentation.md"));
  EXPECT_TRUE(tmp.exists("claude/projects/-/memory/user_user-profile.md"));

  // The MCP file and the settings as python3 reads them: the arguments a list
  // of strings, the environment strings, the URL server's type in the tool's
  // words in the MCP file and as the user wrote it in the settings.
  const nlohmann::json servers =
      runPythonJson(tmp,
                    "import json, sys\n"
                    "mcp = json.load(open(sys.argv[1]))['mcpServers']\n"
                    "settings = json.load(open(sys.argv[2]))['mcpServers']\n"
                    "for s in list(mcp.values()) + list(settings.values()):\n"
                    "    assert all(isinstance(a, str) for a in s.get('args', [])), s\n"
                    "    assert all(isinstance(v, str) for v in s.get('env', {}).values()), s\n"
                    "assert mcp['docs'].pop('type') == sys.argv[3], mcp\n"
                    "assert settings['docs'].pop('type') == 'http', settings\n"
                    "print(json.dumps({'mcp': mcp, 'settings': sorted(settings)}))\n",
                    {project + "/" + tool.mcp, claude + "/settings.json",
                     tool.key == std::string("cline") ? "streamableHttp" : "streamable-http"});
  EXPECT_EQ(servers, nlohmann::json::parse(R"({
    "mcp": {
      "docs": {"url": "https://docs.example.internal/mcp"},
      "issues": {"command": "npx", "args": ["-y", "@example/issues-mcp", "--read-only"],
                 "env": {"ISSUES_URL": "https://issues.example.internal"}}
    },
    "settings": ["docs", "issues"]
  })"));
}

// From the tool's own project (the fixture) to Claude Code and back: every
// count is the same on both legs. Project rules are instructions of scope
// "project" and do not travel (they are not counted); the core rule's
// instructions and the identity do. The identity is read from the core rule
// alone: a project rule's "# Mission" is that rule's own text.
TEST_P(MigrateCline, FromTheToolsProjectAndBack) {
  const ClineMigrateTool& tool = GetParam();
  TempDir tmp;
  const std::string fixture = std::string(OSTRIVEL_FIXTURES) + "/" + tool.key + "-home";
  const RunResult there = runMigrate(
      tmp, {"--from", tool.key, "--to", "claude-code", "--src", fixture, "--dst", tmp / "claude"});
  ASSERT_EQ(there.exitCode, 0) << there.err;
  const RunResult back = runMigrate(tmp, {"--from", "claude-code", "--to", tool.key, "--src",
                                          tmp / "claude", "--dst", tmp / "project"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  const auto before = readCounts(there.err, tool.key);
  EXPECT_EQ(before.at("memories"), 2);
  EXPECT_EQ(before.at("mcp servers"), tool.key == std::string("cline") ? 2 : 1);
  EXPECT_EQ(readCounts(back.err, "claude-code"), before);

  const std::string claudeMd = tmp.read("claude/CLAUDE.md");
  const std::string core = tmp.read("project/" + std::string(tool.rules) + "00-kestrove-core.md");
  if (tool.key == std::string("cline")) {
    EXPECT_NE(claudeMd.find("Ask before running database migrations."), std::string::npos);
    EXPECT_NE(core.find("Ask before running database migrations."), std::string::npos) << core;
    EXPECT_EQ(claudeMd.find("TypeScript strict mode"), std::string::npos) << "a project rule";
  } else {
    EXPECT_EQ(claudeMd.find("SQL keywords"), std::string::npos) << "a project rule";
  }
  if (tool.key == std::string("cline")) {
    EXPECT_TRUE(core.starts_with("# Mission\n\n")) << core;
  } else {
    EXPECT_EQ(core.find("# Mission"), std::string::npos) << core;
    EXPECT_EQ(claudeMd.find("nightly pipelines"), std::string::npos) << claudeMd;
  }
}

// Without --dst the project is the working directory; a dry run lists paths
// relative to it and creates nothing.
TEST_P(MigrateCline, DefaultRootIsTheWorkingDirectory) {
  const ClineMigrateTool& tool = GetParam();
  TempDir tmp;
  tmp.mkdir("repo");
  const RunResult dry = runMigrate(
      tmp, {"--from", "claude-code", "--to", tool.key, "--src", kExampleClaudeHome, "--dry-run"},
      tmp / "repo");
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find(std::string("  ") + tool.rules + "00-kestrove-core.md\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find(std::string("  ") + tool.mcp + "\n"), std::string::npos) << dry.out;
  EXPECT_EQ(tmp.list(), std::vector<std::string>{"repo/"});

  const RunResult real = runMigrate(
      tmp, {"--from", "claude-code", "--to", tool.key, "--src", kExampleClaudeHome}, tmp / "repo");
  ASSERT_EQ(real.exitCode, 0) << real.err;
  EXPECT_EQ(real.out, std::string("migrated claude-code \u2192 ") + tool.key +
                          " at <per-tool default> (policy=strict)\n");
  EXPECT_TRUE(tmp.exists("repo/" + std::string(tool.rules) + "0-kestrove-init.md"));
  EXPECT_TRUE(tmp.exists(std::string("repo/") + tool.mcp));
}

// A cloned repository whose rules directory is a link elsewhere: the write
// fails before it puts anything there, and what the link points to is as it
// was.
TEST_P(MigrateCline, LinkedRulesDirectoryInTheWorkingDirectoryIsNotFollowed) {
  const ClineMigrateTool& tool = GetParam();
  TempDir tmp;
  tmp.write("elsewhere/keep.md", "not the project's\n");
  const std::string top = std::string(tool.rules).substr(0, std::string(tool.rules).find('/'));
  tmp.write("repo/README.md", "a cloned repository\n");
  tmp.symlink(tmp / "elsewhere", "repo/" + top);
  const Tree elsewhere = treeSnapshot(tmp / "elsewhere");

  const RunResult r = runMigrate(
      tmp,
      {"--from", "claude-code", "--to", tool.key, "--src", kExampleClaudeHome, "--policy", "merge"},
      tmp / "repo");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  // The root is ".", so the path is shown relative to it.
  EXPECT_TRUE(
      r.err.ends_with("migrate write failed: refusing to follow symbolic link " + top + "\n"))
      << r.err;
  EXPECT_EQ(treeSnapshot(tmp / "elsewhere"), elsewhere);
  EXPECT_FALSE(tmp.exists("repo/kestrove-manifest.json"));
}

}  // namespace
}  // namespace ostrivel::testing
