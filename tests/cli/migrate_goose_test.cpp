// `migrate` between Claude Code and Goose on the real binary: the example
// home carried to Goose and back, with the counts of the two legs compared,
// and an existing Goose configuration edited, kept or refused.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/pyyaml.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

TEST(MigrateGoose, ClaudeCodeToGooseAndBack) {
  TempDir tmp;
  const RunResult there =
      runMigrate(tmp, "claude-code", "goose", kExampleClaudeHome);  // the default root
  ASSERT_EQ(there.exitCode, 0) << there.err;
  const std::string goose = tmp / "home/.config/goose";
  EXPECT_EQ(there.out, "migrated claude-code → goose at <per-tool default> (policy=strict)\n");
  for (const char* rel : {"GOOSE.md", "config.yaml", "HOOKS-NOT-PORTED.md",
                          "kestrove-manifest.json", "recipes/skill-release-notes.md",
                          "recipes/agent-reviewer.md", "recipes/0-kestrove-init.md"}) {
    EXPECT_TRUE(tmp.exists("home/.config/goose/" + std::string(rel))) << rel;
  }
  const nlohmann::json config = loadYamlFile(tmp, goose + "/config.yaml");
  EXPECT_EQ(config["model"], "claude-sonnet-4-5");
  EXPECT_EQ(config["extensions"]["issues"]["cmd"], "npx");
  EXPECT_EQ(config["extensions"]["issues"]["args"],
            (nlohmann::json{"-y", "@example/issues-mcp", "--read-only"}));
  EXPECT_EQ(
      config["extensions"]["docs"],
      (nlohmann::json{{"type", "streamable_http"}, {"uri", "https://docs.example.internal/mcp"}}));

  const RunResult back = runMigrate(tmp, "goose", "claude-code", goose, {"--dst", tmp / "claude"});
  ASSERT_EQ(back.exitCode, 0) << back.err;

  // What Goose cannot hold does not come back; everything else does.
  const std::map<std::string, int> first = readCounts(there.err, "claude-code");
  const std::map<std::string, int> second = readCounts(back.err, "goose");
  EXPECT_EQ(first.at("commands"), 1);     // Goose has no commands
  EXPECT_EQ(first.at("hooks"), 1);        // nor hooks: listed in HOOKS-NOT-PORTED.md only
  EXPECT_EQ(first.at("mcp servers"), 2);  // written as extensions, read back from them
  expectCountsBack(first, second, {"commands", "hooks"});

  for (const char* rel : {"skills/release-notes/SKILL.md", "agents/reviewer.md", "CLAUDE.md"}) {
    EXPECT_TRUE(tmp.exists("claude/" + std::string(rel))) << rel;
  }
  EXPECT_NE(tmp.read("claude/CLAUDE.md").find("Ask before deleting data"), std::string::npos);
}

// A Goose home of the user's own, as Goose writes it.
const char* const kGooseUserConfigYaml =
    "GOOSE_PROVIDER: anthropic\n"
    "GOOSE_MODEL: claude-3-5-sonnet-latest\n"
    "extensions:\n"
    "  developer:\n"
    "    bundled: true\n"
    "    enabled: true\n"
    "    name: developer\n"
    "    timeout: 300\n"
    "    type: builtin\n";

TEST(MigrateGoose, OverwriteEditsTheUsersConfigMergeKeepsIt) {
  TempDir tmp;
  tmp.write("home/.config/goose/config.yaml", kGooseUserConfigYaml);
  const std::string goose = tmp / "home/.config/goose";

  const RunResult merge =
      runMigrate(tmp, "claude-code", "goose", kExampleClaudeHome, {"--policy", "merge"});
  ASSERT_EQ(merge.exitCode, 0) << merge.err;
  EXPECT_EQ(tmp.read("home/.config/goose/config.yaml"), kGooseUserConfigYaml);

  const RunResult over =
      runMigrate(tmp, "claude-code", "goose", kExampleClaudeHome, {"--policy", "overwrite"});
  ASSERT_EQ(over.exitCode, 0) << over.err;
  const nlohmann::json config = loadYamlFile(tmp, goose + "/config.yaml");
  EXPECT_EQ(config["GOOSE_PROVIDER"], "anthropic");
  EXPECT_EQ(config["extensions"]["developer"]["timeout"], 300);
  EXPECT_EQ(config["extensions"]["developer"]["bundled"], true);
  EXPECT_EQ(config["model"], "claude-sonnet-4-5");
  EXPECT_EQ(config["extensions"]["issues"]["type"], "stdio");
  EXPECT_TRUE(tmp.read("home/.config/goose/config.yaml").starts_with(kGooseUserConfigYaml));
}

TEST(MigrateGoose, AConfigItCannotEditStopsTheRunBeforeTheSnapshot) {
  TempDir tmp;
  tmp.write("home/.config/goose/config.yaml", "extensions: [broken\n");
  const Tree before = treeSnapshot(tmp / "home");
  const RunResult r =
      runMigrate(tmp, "claude-code", "goose", kExampleClaudeHome, {"--policy", "overwrite"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string path = tmp / "home/.config/goose/config.yaml";
  EXPECT_NE(r.err.find("migrate write failed: config.yaml " + path + ": does not parse as YAML ("),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("rollback snapshot"), std::string::npos) << r.err;
  EXPECT_EQ(treeSnapshot(tmp / "home"), before);
}

TEST(MigrateGoose, DryRunCreatesNothing) {
  TempDir tmp;
  const RunResult r = runMigrate(tmp, "claude-code", "goose", kExampleClaudeHome,
                                 {"--dst", tmp / "g", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(tmp.exists("g"));
  for (const char* rel : {"GOOSE.md", "config.yaml", "recipes/skill-release-notes.md",
                          "recipes/0-kestrove-init.md", "kestrove-manifest.json"}) {
    EXPECT_NE(r.out.find(std::string(rel) + "\n"), std::string::npos) << rel << "\n" << r.out;
  }
}

}  // namespace
}  // namespace ostrivel::testing
