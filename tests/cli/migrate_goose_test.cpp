// `migrate` between Claude Code and Goose on the real binary: the example
// home carried to Goose and back, with the counts of the two legs compared,
// and an existing Goose configuration edited, kept or refused.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/pyyaml.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

const std::string kExampleHome = std::string(OSTRIVEL_SOURCE_DIR) + "/examples/claude-home";

// The counts of the "read <tool>: ..." line on standard error, by label.
std::map<std::string, int> countsOf(const std::string& err, const std::string& tool) {
  std::map<std::string, int> out;
  std::string line;
  EXPECT_TRUE(RE2::PartialMatch(err, "(?m)^read " + tool + ": (.*)$", &line)) << err;
  re2::StringPiece rest(line);
  int n = 0;
  std::string label;
  while (RE2::FindAndConsume(&rest, "(\\d+) ([a-z ]+?)(?:, |$)", &n, &label)) out[label] = n;
  return out;
}

RunResult migrate(const TempDir& tmp, const std::string& from, const std::string& to,
                  const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"migrate", "--from", from, "--to", to};
  args.insert(args.end(), extra.begin(), extra.end());
  return runOstrivel(args, "", {{"HOME", tmp / "home"}}, tmp.path());
}

TEST(MigrateGoose, ClaudeCodeToGooseAndBack) {
  TempDir tmp;
  const RunResult there =
      migrate(tmp, "claude-code", "goose", {"--src", kExampleHome});  // the default root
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
  EXPECT_EQ(config["extensions"]["docs"], (nlohmann::json{{"type", "stdio"}}));

  const RunResult back =
      migrate(tmp, "goose", "claude-code", {"--src", goose, "--dst", tmp / "claude"});
  ASSERT_EQ(back.exitCode, 0) << back.err;

  // What Goose cannot hold does not come back; everything else does.
  std::map<std::string, int> first = countsOf(there.err, "claude-code");
  const std::map<std::string, int> second = countsOf(back.err, "goose");
  ASSERT_EQ(first.size(), 8u) << there.err;
  EXPECT_EQ(first["commands"], 1);     // Goose has no commands
  EXPECT_EQ(first["hooks"], 1);        // nor hooks: listed in HOOKS-NOT-PORTED.md only
  EXPECT_EQ(first["mcp servers"], 2);  // written as extensions, which the reader does not read
  first["commands"] = first["hooks"] = first["mcp servers"] = 0;
  EXPECT_EQ(second, first) << back.err;

  for (const char* rel : {"skills/release-notes/SKILL.md", "agents/reviewer.md", "CLAUDE.md"}) {
    EXPECT_TRUE(tmp.exists("claude/" + std::string(rel))) << rel;
  }
  EXPECT_NE(tmp.read("claude/CLAUDE.md").find("Ask before deleting data"), std::string::npos);
}

// A Goose home of the user's own, as Goose writes it.
const char* const kUserConfig =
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
  tmp.write("home/.config/goose/config.yaml", kUserConfig);
  const std::string goose = tmp / "home/.config/goose";

  const RunResult merge =
      migrate(tmp, "claude-code", "goose", {"--src", kExampleHome, "--policy", "merge"});
  ASSERT_EQ(merge.exitCode, 0) << merge.err;
  EXPECT_EQ(tmp.read("home/.config/goose/config.yaml"), kUserConfig);

  const RunResult over =
      migrate(tmp, "claude-code", "goose", {"--src", kExampleHome, "--policy", "overwrite"});
  ASSERT_EQ(over.exitCode, 0) << over.err;
  const nlohmann::json config = loadYamlFile(tmp, goose + "/config.yaml");
  EXPECT_EQ(config["GOOSE_PROVIDER"], "anthropic");
  EXPECT_EQ(config["extensions"]["developer"]["timeout"], 300);
  EXPECT_EQ(config["extensions"]["developer"]["bundled"], true);
  EXPECT_EQ(config["model"], "claude-sonnet-4-5");
  EXPECT_EQ(config["extensions"]["issues"]["type"], "stdio");
  EXPECT_TRUE(tmp.read("home/.config/goose/config.yaml").starts_with(kUserConfig));
}

TEST(MigrateGoose, AConfigItCannotEditStopsTheRunBeforeTheSnapshot) {
  TempDir tmp;
  tmp.write("home/.config/goose/config.yaml", "extensions: [broken\n");
  const Tree before = treeSnapshot(tmp / "home");
  const RunResult r =
      migrate(tmp, "claude-code", "goose", {"--src", kExampleHome, "--policy", "overwrite"});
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
  const RunResult r = migrate(tmp, "claude-code", "goose",
                              {"--src", kExampleHome, "--dst", tmp / "g", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(tmp.exists("g"));
  for (const char* rel : {"GOOSE.md", "config.yaml", "recipes/skill-release-notes.md",
                          "recipes/0-kestrove-init.md", "kestrove-manifest.json"}) {
    EXPECT_NE(r.out.find(std::string(rel) + "\n"), std::string::npos) << rel << "\n" << r.out;
  }
}

}  // namespace
}  // namespace ostrivel::testing
