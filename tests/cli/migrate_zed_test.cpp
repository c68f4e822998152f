// `migrate` between Claude Code and Zed on the real binary: the example home
// carried into Zed's default directory and back, with the counts of the two
// legs compared and the written JSON read by python3, and a Zed directory
// with the user's own settings.json, which no write touches and the way back
// reads.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

// What python's json makes of a written Zed directory: the patch's model,
// its servers and their types, the manifest's degradations, and the files.
const std::string kZedCheck = std::string(kPythonHomeHelpers) + R"PY(
import json, sys
root = sys.argv[1]
patch = json.load(open(os.path.join(root, "settings.json.kestrove-patch"), encoding="utf-8"))
man = json.load(open(os.path.join(root, "kestrove-manifest.json"), encoding="utf-8"))
servers = patch["context_servers"]
print(json.dumps({"keys": list(patch), "model": patch["assistant"]["default_model"],
                  "version": patch["assistant"]["version"], "servers": servers,
                  "typed": servers_typed(servers),
                  "degradations": [(d["kind"], d["source_count"]) for d in man["known_degradations"]],
                  "files": written_files(root)}))
)PY";

TEST(MigrateZed, ClaudeCodeToZedAndBack) {
  TempDir tmp;
  const RunResult there = runMigrate(tmp, "claude-code", "zed", kExampleClaudeHome);
  ASSERT_EQ(there.exitCode, 0) << there.err;
  EXPECT_EQ(there.out, "migrated claude-code \u2192 zed at <per-tool default> (policy=strict)\n");
  const std::string zed = tmp / "home/.config/zed";

  const nlohmann::json got = runPythonJson(tmp, kZedCheck, {zed});
  EXPECT_EQ(got["keys"], (nlohmann::json{"// kestrove", "assistant", "context_servers"}));
  EXPECT_EQ(got["model"],
            nlohmann::json::parse(R"({"provider": "anthropic", "model": "claude-sonnet-4-5"})"));
  EXPECT_EQ(got["version"], "2");
  EXPECT_EQ(got["servers"], nlohmann::json::parse(R"({
      "docs": {"source": "custom", "url": "https://docs.example.internal/mcp"},
      "issues": {"source": "custom", "command": "npx",
                 "args": ["-y", "@example/issues-mcp", "--read-only"],
                 "env": {"ISSUES_URL": "https://issues.example.internal"}}})"));
  EXPECT_TRUE(got["typed"].get<bool>());
  EXPECT_EQ(got["degradations"], nlohmann::json::parse(
                                     R"([["hooks_dropped", 1], ["skills_flattened", 1],
                                         ["agents_flattened", 1], ["commands_dropped", 1],
                                         ["settings_dropped", 4]])"));
  EXPECT_EQ(got["files"],
            (nlohmann::json{"HOOKS-NOT-PORTED.md", "KESTROVE-CONTEXT.md", "kestrove-manifest.json",
                            "settings.json.kestrove-patch"}));
  const std::string context = tmp.read("home/.config/zed/KESTROVE-CONTEXT.md");
  for (const char* phrase : {"### release-notes\n_Draft release notes", "### reviewer\n",
                             "### indentation\n_Formatting preference_", "# Working agreement"}) {
    EXPECT_NE(context.find(phrase), std::string::npos) << phrase;
  }

  const RunResult back = runMigrate(tmp, "zed", "claude-code", zed, {"--dst", tmp / "claude"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  const std::map<std::string, int> first = readCounts(there.err, "claude-code");
  const std::map<std::string, int> second = readCounts(back.err, "zed");
  // Zed has no commands and no hooks (the hook is only named in the note),
  // and the servers wait in the patch, which is never read, until the user
  // merges it into settings.json. Everything else comes back.
  EXPECT_EQ(first.at("commands"), 1);
  EXPECT_EQ(first.at("hooks"), 1);
  EXPECT_EQ(first.at("mcp servers"), 2);
  expectCountsBack(first, second, {"commands", "hooks", "mcp servers"});
  for (const char* rel : {"skills/release-notes/SKILL.md", "agents/reviewer.md", "CLAUDE.md"}) {
    EXPECT_TRUE(tmp.exists("claude/" + std::string(rel))) << rel;
  }
  EXPECT_NE(tmp.read("claude/CLAUDE.md").find("Ask before deleting data"), std::string::npos);
}

// Zed's settings.json holds the user's editor settings, with comments and
// trailing commas: no policy touches it, and the way back reads its model and
// servers.
TEST(MigrateZed, TheUsersSettingsAreLeftAloneAndReadBack) {
  const std::string settings =
      "// Zed settings\n"
      "{\n"
      "  \"theme\": \"One Dark\", // mine\n"
      "  \"assistant\": {\"version\": \"2\",\n"
      "    \"default_model\": {\"provider\": \"zed.dev\", \"model\": \"claude-opus-4\"},},\n"
      "  \"context_servers\": {\"files\": {\"source\": \"custom\", \"command\": \"mcp-files\"},},\n"
      "}\n";
  for (const char* policy : {"merge", "overwrite"}) {
    SCOPED_TRACE(policy);
    TempDir tmp;
    tmp.write("home/.config/zed/settings.json", settings);
    const RunResult there =
        runMigrate(tmp, "claude-code", "zed", kExampleClaudeHome, {"--policy", policy});
    ASSERT_EQ(there.exitCode, 0) << there.err;
    EXPECT_EQ(tmp.read("home/.config/zed/settings.json"), settings);
    EXPECT_TRUE(tmp.exists("home/.config/zed/KESTROVE-CONTEXT.md"));

    const RunResult back =
        runMigrate(tmp, "zed", "claude-code", tmp / "home/.config/zed", {"--dst", tmp / "claude"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(readCounts(back.err, "zed").at("mcp servers"), 1);
    // The bundle of the directory, exported and read by python's json.
    const RunResult exported =
        runOstrivel({"export", "--from", "zed", "--out", tmp / "bundle.json"}, "",
                    {{"HOME", tmp / "home"}}, tmp.path());
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const nlohmann::json bundle = runPythonJson(tmp, R"PY(
import json, sys
b = json.load(open(sys.argv[1], encoding="utf-8"))
print(json.dumps({"model": b["settings"].get("default_model"),
                  "servers": [(s["name"], s["command"]) for s in b["mcp_servers"]]}))
)PY",
                                                {tmp / "bundle.json"});
    EXPECT_EQ(bundle["model"], "claude-opus-4");
    EXPECT_EQ(bundle["servers"], nlohmann::json::parse(R"([["files", "mcp-files"]])"));
  }
}

TEST(MigrateZed, DryRunCreatesNothing) {
  TempDir tmp;
  const RunResult r = runMigrate(tmp, "claude-code", "zed", kExampleClaudeHome, {"--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(tmp.exists("home/.config/zed"));
  for (const char* rel : {"KESTROVE-CONTEXT.md", "settings.json.kestrove-patch",
                          "HOOKS-NOT-PORTED.md", "kestrove-manifest.json"}) {
    EXPECT_NE(r.out.find(std::string(rel) + "\n"), std::string::npos) << rel << "\n" << r.out;
  }
}

}  // namespace
}  // namespace ostrivel::testing
