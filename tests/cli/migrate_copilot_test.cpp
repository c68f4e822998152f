// `migrate` from Claude Code to Copilot on the real binary: the example home
// flattened into a repository (the working directory, Copilot's default
// root), every file written checked, the manifest read by python3, and a
// `.github` link planted in the repository, which must fail the run and
// never lead it elsewhere.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

const std::string kCopilotCheck = std::string(kPythonHomeHelpers) + R"PY(
import json, sys
root = sys.argv[1]
man = json.load(open(os.path.join(root, "kestrove-manifest.json"), encoding="utf-8"))
doc = open(os.path.join(root, ".github", "copilot-instructions.md"), encoding="utf-8").read()
agents = open(os.path.join(root, "AGENTS.md"), encoding="utf-8").read()
places = sorted({c["kind"] + " " + c.get("expected_location", "") for c in man["checks"]})
print(json.dumps({"same": doc == agents, "target": man["target_tool"],
                  "limitations": man["target_limitations"],
                  "degradations": [(d["kind"], d["source_count"]) for d in man["known_degradations"]],
                  "places": places, "files": written_files(root)}))
)PY";

TEST(MigrateCopilot, ExampleHomeIntoTheWorkingDirectory) {
  TempDir tmp;
  tmp.mkdir("repo");
  const RunResult r = runMigrate(
      tmp, {"--from", "claude-code", "--to", "copilot", "--src", kExampleClaudeHome}, tmp / "repo");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "migrated claude-code \u2192 copilot at <per-tool default> (policy=strict)\n");

  const nlohmann::json got = runPythonJson(tmp, kCopilotCheck, {tmp / "repo"});
  EXPECT_TRUE(got["same"].get<bool>());
  EXPECT_EQ(got["target"], "copilot");
  EXPECT_EQ(got["limitations"].size(), 1u);
  EXPECT_EQ(got["degradations"], nlohmann::json::parse(R"([["hooks_dropped", 1],
      ["mcp_dropped", 2], ["agents_flattened", 1], ["commands_dropped", 1],
      ["settings_dropped", 5]])"));
  // The document holds only the agents' number: their checks name no file.
  EXPECT_EQ(got["places"], nlohmann::json::parse(R"(["agent ",
      "command ", "hook ", "identity ", "mcp ", "memory .github/copilot-instructions.md",
      "principle ", "skill .github/copilot-instructions.md"])"));
  EXPECT_EQ(got["files"], (nlohmann::json{".github/copilot-instructions.md", "AGENTS.md",
                                          "kestrove-manifest.json"}));

  const std::string doc = tmp.read("repo/AGENTS.md");
  for (const char* phrase :
       {"# Copilot instructions\n\n", "## Mission\n\nHelp the team ship small",
        "## CLAUDE.md (global)\n\n# Working agreement",
        "### indentation\n_Formatting preference_\n\n", "### release-notes\nDraft release notes",
        "- 1 hooks (Copilot has no event system)\n",
        "- 2 MCP servers (Copilot does not yet support MCP)\n",
        "- 1 custom agents (Copilot has no subagent model)\n",
        "\n---\n\n# First-run Ostrivel verification", "Target tool: **copilot**."}) {
    EXPECT_NE(doc.find(phrase), std::string::npos) << phrase;
  }
  // Neither the skill's body nor the agent's prompt nor the command is there.
  EXPECT_EQ(doc.find("Group them under Added"), std::string::npos);
  EXPECT_EQ(doc.find("You review code changes"), std::string::npos);
}

TEST(MigrateCopilot, AGithubLinkFailsTheRunAndLeadsNowhere) {
  for (const char* policy : {"merge", "overwrite"}) {
    SCOPED_TRACE(policy);
    TempDir tmp;
    tmp.write("elsewhere/keep.md", "theirs\n");
    tmp.mkdir("repo");
    tmp.symlink(tmp / "elsewhere", "repo/.github");
    const Tree before = treeSnapshot(tmp / "elsewhere");
    const RunResult r = runMigrate(tmp,
                                   {"--from", "claude-code", "--to", "copilot", "--src",
                                    kExampleClaudeHome, "--policy", policy},
                                   tmp / "repo");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("refusing to follow symbolic link .github"), std::string::npos) << r.err;
    EXPECT_EQ(treeSnapshot(tmp / "elsewhere"), before);
    EXPECT_FALSE(tmp.exists("repo/AGENTS.md"));
  }
}

TEST(MigrateCopilot, DryRunCreatesNothing) {
  TempDir tmp;
  const RunResult r = runMigrate(tmp, "claude-code", "copilot", kExampleClaudeHome,
                                 {"--dst", tmp / "repo", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(tmp.exists("repo"));
  for (const char* rel :
       {".github/copilot-instructions.md", "AGENTS.md", "kestrove-manifest.json"}) {
    EXPECT_NE(r.out.find(std::string(rel) + "\n"), std::string::npos) << rel << "\n" << r.out;
  }
}

}  // namespace
}  // namespace ostrivel::testing
