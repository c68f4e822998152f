// The tools that keep memories, skills and agents inline in one Markdown
// file (Goose, Aider, Zed, the Claude web app) on the real binary: item
// texts holding lines that look like the file's own headings, or like a
// description line, come back whole, and so does every item after them.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

struct Memory {
  std::string name;
  std::string body;
};

// Bodies with a line of every heading level, a rule, a fence, description-
// like lines and backslashes ahead of them.
const std::vector<Memory> kMemories = {
    {"first", "Before.\n# Top heading\nAfter the top heading."},
    {"second", "## Second-level heading\nand its text"},
    {"third", "### Third-level\n---\n```\n# fenced\n## fenced\n```"},
    {"fourth", "_looks like a description_\nthen text\n\\# already a backslash"},
    {"fifth", "\\## two backslashes\n#### deep heading\nlast memory"},
};

std::string memoryFile(const Memory& m) {
  return "---\nname: " + m.name + "\ntype: user\n---\n\n" + m.body + "\n";
}

nlohmann::json exported(const TempDir& tmp, const std::string& tool, const std::string& root) {
  const std::string out = tmp / (tool + "-export.json");
  const RunResult r = runOstrivel({"export", "--from", tool, "--root", root, "--out", out});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::ifstream f(out);
  return nlohmann::json::parse(std::string((std::istreambuf_iterator<char>(f)), {}), nullptr,
                               false);
}

TEST(FlattenedItems, BodiesThatLookLikeHeadingsHideNoLaterItem) {
  for (const char* tool : {"goose", "aider", "zed", "claude-ai"}) {
    SCOPED_TRACE(tool);
    TempDir tmp;
    tmp.write("claude/CLAUDE.md", "Be terse.\n");
    for (std::size_t i = 0; i < kMemories.size(); ++i) {
      tmp.write("claude/projects/-/memory/user_m" + std::to_string(i) + ".md",
                memoryFile(kMemories[i]));
    }
    const std::string root = tmp / tool;
    const RunResult r = runMigrate(tmp, "claude-code", tool, tmp / "claude", {"--dst", root});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const nlohmann::json back = exported(tmp, tool, root);
    ASSERT_TRUE(back.is_object());
    ASSERT_TRUE(back["memories"].is_array());
    ASSERT_EQ(back["memories"].size(), kMemories.size());
    for (std::size_t i = 0; i < kMemories.size(); ++i) {
      EXPECT_EQ(back["memories"][i]["name"], kMemories[i].name);
      EXPECT_EQ(back["memories"][i]["body"], kMemories[i].body);
    }
  }
}

}  // namespace
}  // namespace ostrivel::testing
