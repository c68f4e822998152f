// `migrate` between Claude Code and ChatGPT on the real binary: the example
// home into the working directory (ChatGPT's default root) and back, with the
// counts of the two legs compared and the manifest read by python3; a second
// round trip that writes the same paste-ready files; a dry run; and a link
// planted where a file goes.

#include <gtest/gtest.h>

#include <filesystem>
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

const std::string kChatGPTCheck = std::string(kPythonHomeHelpers) + R"PY(
import json, sys
root = sys.argv[1]
man = json.load(open(os.path.join(root, "kestrove-manifest.json"), encoding="utf-8"))
print(json.dumps({"tool": man.get("target_tool"),
                  "degradations": [d["kind"] for d in man.get("known_degradations") or []],
                  "files": written_files(root)}))
)PY";

TEST(MigrateChatGPT, ClaudeCodeIntoTheWorkingDirectoryAndBack) {
  TempDir tmp;
  tmp.mkdir("paste");
  const RunResult there =
      runMigrate(tmp, {"--from", "claude-code", "--to", "chatgpt", "--src", kExampleClaudeHome},
                 tmp / "paste");
  ASSERT_EQ(there.exitCode, 0) << there.err;
  EXPECT_EQ(there.out,
            "migrated claude-code \u2192 chatgpt at <per-tool default> (policy=strict)\n");

  const nlohmann::json written = runPythonJson(tmp, kChatGPTCheck, {tmp / "paste"});
  EXPECT_EQ(written["tool"], "chatgpt");
  EXPECT_EQ(written["degradations"],
            (nlohmann::json{"skills_dropped", "agents_dropped", "hooks_dropped", "mcp_dropped",
                            "instructions_dropped", "commands_dropped", "settings_dropped"}));
  EXPECT_EQ(written["files"], (nlohmann::json{"CHATGPT-CUSTOM-INSTRUCTIONS.md", "CHATGPT-MEMORY.md",
                                              "CHATGPT-NOT-PORTED.md", "kestrove-manifest.json"}));
  const std::string instructions = tmp.read("paste/CHATGPT-CUSTOM-INSTRUCTIONS.md");
  EXPECT_NE(instructions.find("My mission: Help the team ship small"), std::string::npos);
  EXPECT_NE(instructions.find("- Rule 4: Ask before deleting data\n"), std::string::npos);
  EXPECT_NE(instructions.find("match this voice:\n\nShort sentences."), std::string::npos);

  const RunResult back =
      runMigrate(tmp, "chatgpt", "claude-code", tmp / "paste", {"--dst", tmp / "claude"});
  ASSERT_EQ(back.exitCode, 0) << back.err;

  // ChatGPT takes only the identity and the memories: everything else is
  // counted in the not-ported note and does not come back. The memories
  // come back without the memory file's title as one more.
  const std::map<std::string, int> first = readCounts(there.err, "claude-code");
  const std::map<std::string, int> second = readCounts(back.err, "chatgpt");
  std::vector<std::string> lost;
  for (const char* kind :
       {"skills", "agents", "agent memories", "commands", "plugins", "hooks", "mcp servers"}) {
    if (first.count(kind) != 0 && first.at(kind) > 0) lost.push_back(kind);
  }
  EXPECT_EQ(lost,
            (std::vector<std::string>{"skills", "agents", "commands", "hooks", "mcp servers"}));
  expectCountsBack(first, second, {"skills", "agents", "commands", "hooks", "mcp servers"});
  EXPECT_EQ(second.at("memories"), 2);

  // The identity came back as the identity, not as instructions.
  const std::string claudeMd = tmp.read("claude/CLAUDE.md");
  EXPECT_NE(claudeMd.find("## Mission\n\nHelp the team ship small"), std::string::npos) << claudeMd;
  EXPECT_NE(claudeMd.find("- Rule 4: Ask before deleting data"), std::string::npos);
  EXPECT_NE(claudeMd.find("Short sentences. No marketing words."), std::string::npos);
  EXPECT_EQ(claudeMd.find("What would you like ChatGPT to know"), std::string::npos) << claudeMd;
  EXPECT_EQ(claudeMd.find("paste-ready"), std::string::npos) << claudeMd;
}

// Carried on once more, the home gives the same paste-ready files: the
// second round trip adds nothing.
TEST(MigrateChatGPT, ASecondRoundTripWritesTheSameFiles) {
  TempDir tmp;
  ASSERT_EQ(
      runMigrate(tmp, "claude-code", "chatgpt", kExampleClaudeHome, {"--dst", tmp / "c1"}).exitCode,
      0);
  ASSERT_EQ(
      runMigrate(tmp, "chatgpt", "claude-code", tmp / "c1", {"--dst", tmp / "claude"}).exitCode, 0);
  const RunResult again =
      runMigrate(tmp, "claude-code", "chatgpt", tmp / "claude", {"--dst", tmp / "c2"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  for (const char* rel : {"CHATGPT-CUSTOM-INSTRUCTIONS.md", "CHATGPT-MEMORY.md"}) {
    EXPECT_EQ(tmp.read(std::string("c2/") + rel), tmp.read(std::string("c1/") + rel)) << rel;
  }
}

TEST(MigrateChatGPT, DryRunCreatesNothing) {
  TempDir tmp;
  tmp.mkdir("paste");
  const RunResult r = runMigrate(
      tmp, {"--from", "claude-code", "--to", "chatgpt", "--src", kExampleClaudeHome, "--dry-run"},
      tmp / "paste");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "paste"));
  for (const char* rel : {"CHATGPT-CUSTOM-INSTRUCTIONS.md", "CHATGPT-MEMORY.md",
                          "CHATGPT-NOT-PORTED.md", "kestrove-manifest.json"}) {
    EXPECT_NE(r.out.find(std::string(rel) + "\n"), std::string::npos) << rel << "\n" << r.out;
  }
}

// A memory file that is a link to a file elsewhere is never written through.
TEST(MigrateChatGPT, ALinkWhereAFileGoesIsNotWrittenThrough) {
  TempDir tmp;
  tmp.write("elsewhere/notes.md", "mine\n");
  tmp.symlink(tmp / "elsewhere/notes.md", "paste/CHATGPT-MEMORY.md");
  const RunResult r = runMigrate(tmp, "claude-code", "chatgpt", kExampleClaudeHome,
                                 {"--dst", tmp / "paste", "--policy", "overwrite"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(
      r.err.find("refusing to write through symbolic link " + (tmp / "paste/CHATGPT-MEMORY.md")),
      std::string::npos)
      << r.err;
  EXPECT_EQ(tmp.read("elsewhere/notes.md"), "mine\n");
}

}  // namespace
}  // namespace ostrivel::testing
