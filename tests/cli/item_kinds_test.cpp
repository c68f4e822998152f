// What the user wrote is read back as the kind it is, on the real binary: a
// Codex skill whose folder begins with "agent-" is a skill unless our writer
// marked it as an agent's, an item's "## Mission" or "## Principles" is that
// item's text and never the user's identity, and the key the Cursor writer
// adds to make a rule of a skill does not stay in the skill.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/codex_homes.hpp"
#include "support/files.hpp"
#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

using nlohmann::json;

const std::string kAgentSkills =
    std::string(OSTRIVEL_SOURCE_DIR) + "/tests/fixtures/agent-skills-home/skills/";

json exportOf(const TempDir& tmp, const std::string& tool, const std::string& root) {
  const std::string out = tmp / (tool + "-export.json");
  const RunResult r = runOstrivel({"export", "--from", tool, "--root", root, "--out", out});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::ifstream f(out);
  return json::parse(std::string((std::istreambuf_iterator<char>(f)), {}), nullptr, false);
}

std::vector<std::string> itemNames(const json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const json& item : list) out.push_back(item.value("name", ""));
  return out;
}

const json* itemNamed(const json& list, const std::string& name) {
  if (!list.is_array()) return nullptr;
  for (const json& item : list) {
    if (item.value("name", "") == name) return &item;
  }
  return nullptr;
}

std::vector<std::string> skillFilePaths(const json& skill) {
  std::vector<std::string> out;
  if (!skill.contains("files")) return out;
  for (const json& f : skill["files"]) out.push_back(f.value("path", ""));
  return out;
}

// ---- Codex skills named "agent-..." ---------------------------------------------

// A Codex home with the user's own skills agent-sort and
// agent-introspection-debugging beside the skill our
// writer made of a Claude Code agent.
TEST(ItemKinds, CodexAgentNamedSkillsOfTheUserStaySkills) {
  TempDir tmp;
  tmp.write("claude/CLAUDE.md", "Be terse.\n");
  tmp.write("claude/agents/reviewer.md",
            "---\nname: reviewer\ndescription: Reviews diffs\nmodel: opus\n---\n\nReview.\n");
  const std::string codex = tmp / "codex";
  RunResult r = runMigrate(tmp, "claude-code", "codex", tmp / "claude", {"--dst", codex});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string& dir = kAgentSkills;
  for (const char* skill : {"agent-sort", "agent-introspection-debugging"}) {
    tmp.write("codex/skills/" + std::string(skill) + "/SKILL.md",
              readFile(dir + skill + "/SKILL.md"));
  }
  tmp.write("codex/skills/agent-sort/scripts/classify.sh", "#!/bin/sh\necho daily\n");

  const json b = exportOf(tmp, "codex", codex);
  ASSERT_TRUE(b.is_object());
  EXPECT_EQ(itemNames(b["agents"]), std::vector<std::string>{"reviewer"});
  const json* sort = itemNamed(b["skills"], "agent-sort");
  ASSERT_NE(sort, nullptr) << b["skills"].dump();
  EXPECT_EQ(skillFilePaths(*sort), std::vector<std::string>{"scripts/classify.sh"});
  EXPECT_NE(itemNamed(b["skills"], "agent-introspection-debugging"), nullptr);
  EXPECT_EQ((*itemNamed(b["agents"], "reviewer"))["model"], "opus");
}

// Claude Code skills named "agent-..." with files of their own, through
// Codex and back: skills with all their files, no agent.
TEST(ItemKinds, ClaudeSkillsNamedAgentComeBackThroughCodexAsSkills) {
  TempDir tmp;
  tmp.write("claude/CLAUDE.md", "Be terse.\n");
  const std::string& dir = kAgentSkills;
  tmp.write("claude/skills/agent-sort/SKILL.md", readFile(dir + "agent-sort/SKILL.md"));
  tmp.write("claude/skills/agent-sort/references/buckets.md", "DAILY and LIBRARY\n");
  tmp.write("claude/skills/agent-introspection-debugging/SKILL.md",
            readFile(dir + "agent-introspection-debugging/SKILL.md"));
  RunResult r = runMigrate(tmp, "claude-code", "codex", tmp / "claude", {"--dst", tmp / "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runMigrate(tmp, "codex", "claude-code", tmp / "codex", {"--dst", tmp / "back"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  EXPECT_FALSE(tmp.exists("back/agents/sort.md"));
  EXPECT_FALSE(tmp.exists("back/agents/introspection-debugging.md"));
  EXPECT_EQ(tmp.read("back/skills/agent-sort/references/buckets.md"), "DAILY and LIBRARY\n");
  const json b = exportOf(tmp, "claude-code", tmp / "back");
  ASSERT_TRUE(b.is_object());
  EXPECT_TRUE(itemNames(b["agents"]).empty()) << b["agents"].dump();
  std::vector<std::string> skills = itemNames(b["skills"]);
  std::ranges::sort(skills);
  EXPECT_EQ(skills, (std::vector<std::string>{"agent-introspection-debugging", "agent-sort"}));
}

// A Claude Code agent "foo" and the user's own skill "agent-foo", with a
// file of its own, through Codex, where both are skills: each has a
// directory of its own, `verify` passes, and back in Claude Code the agent
// and the skill are as the user wrote them.
TEST(ItemKinds, AnAgentAndASkillOfOneCodexFolderNameBothTravel) {
  TempDir tmp;
  const std::string skillMd =
      "---\nname: agent-foo\ndescription: Sorts the foo queue\n---\n\nSort the queue.\n";
  tmp.write("claude/CLAUDE.md", "Be terse.\n");
  tmp.write("claude/agents/foo.md",
            "---\nname: foo\ndescription: Handles foo\nmodel: opus\n---\n\nYou handle foo.\n");
  tmp.write("claude/skills/agent-foo/SKILL.md", skillMd);
  tmp.write("claude/skills/agent-foo/scripts/sort.sh", "#!/bin/sh\nsort\n");
  const std::string codex = tmp / "codex";
  RunResult r = runMigrate(tmp, "claude-code", "codex", tmp / "claude", {"--dst", codex});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  keepCodexHomeForCli(codex, treeSnapshot(codex),
                      "ItemKinds.AnAgentAndASkillOfOneCodexFolderNameBothTravel");

  const std::string own = tmp.read("codex/skills/agent-foo/SKILL.md");
  EXPECT_NE(own.find("Sort the queue."), std::string::npos) << own;
  EXPECT_EQ(own.find("kestrove-kind"), std::string::npos) << own;
  EXPECT_EQ(tmp.read("codex/skills/agent-foo/scripts/sort.sh"), "#!/bin/sh\nsort\n");
  std::vector<std::string> agentDirs;
  for (const auto& e : std::filesystem::directory_iterator(codex + "/skills")) {
    const std::string text = readFile(e.path().string() + "/SKILL.md");
    if (text.find("kestrove-kind: \"agent\"") == std::string::npos) continue;
    agentDirs.push_back(e.path().filename().string());
    EXPECT_NE(text.find("You handle foo."), std::string::npos) << text;
  }
  ASSERT_EQ(agentDirs.size(), 1u);
  EXPECT_NE(agentDirs[0], "agent-foo");
  EXPECT_TRUE(agentDirs[0].starts_with("agent-foo-")) << agentDirs[0];
  EXPECT_FALSE(tmp.exists("codex/skills/" + agentDirs[0] + "/scripts/sort.sh"));
  const RunResult v = runOstrivel({"verify", "--root", codex, "--json"});
  EXPECT_EQ(v.exitCode, 0) << runOstrivel({"verify", "--root", codex}).out;
  EXPECT_EQ(json::parse(v.out, nullptr, false).value("Failed", -1), 0) << v.out;

  r = runMigrate(tmp, "codex", "claude-code", codex, {"--dst", tmp / "back"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tmp.read("back/skills/agent-foo/SKILL.md"), skillMd);
  EXPECT_EQ(tmp.read("back/skills/agent-foo/scripts/sort.sh"), "#!/bin/sh\nsort\n");
  const json was = exportOf(tmp, "claude-code", tmp / "claude");
  const json b = exportOf(tmp, "claude-code", tmp / "back");
  ASSERT_TRUE(b.is_object() && was.is_object());
  EXPECT_EQ(itemNames(b["skills"]), std::vector<std::string>{"agent-foo"});
  ASSERT_EQ(itemNames(b["agents"]), std::vector<std::string>{"foo"});
  for (const char* key : {"name", "description", "model", "tools", "system_prompt"}) {
    EXPECT_EQ(b["agents"][0].value(key, json()), was["agents"][0].value(key, json())) << key;
  }
  EXPECT_EQ(b["agents"][0]["model"], "opus");
  r = runOstrivel({"verify", "--root", tmp / "back"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

// ---- Identity only from the user's standing instructions ------------------------

constexpr const char* kAgentWithIdentityHeadings =
    "---\nname: release-captain\ndescription: Runs releases\n---\n\n"
    "## Mission\n\nShip every release on the day it is due.\n\n"
    "## Principles\n\n- Tag before you build\n- Never skip the changelog\n";

// An agent whose prompt has "## Mission" and "## Principles" sections,
// carried into a tool that flattens agents into one file and back: CLAUDE.md
// opens with no identity, and the agent keeps its sections.
TEST(ItemKinds, AnItemsMissionAndPrinciplesAreNotTheUsersIdentity) {
  for (const char* tool : {"cline", "roo", "claude-ai", "goose", "zed"}) {
    SCOPED_TRACE(tool);
    TempDir tmp;
    tmp.write("claude/CLAUDE.md", "# Conventions\n\nBe terse.\n");
    tmp.write("claude/agents/release-captain.md", kAgentWithIdentityHeadings);
    tmp.write("claude/skills/changelog/SKILL.md",
              "---\nname: changelog\ndescription: Writes changelogs\n---\n\n"
              "## Principles\n\n- One line per change\n");
    RunResult r = runMigrate(tmp, "claude-code", tool, tmp / "claude", {"--dst", tmp / "there"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json there = exportOf(tmp, tool, tmp / "there");
    ASSERT_TRUE(there.is_object());
    EXPECT_FALSE(there["identity"].contains("mission")) << there["identity"].dump();
    EXPECT_FALSE(there["identity"].contains("principles")) << there["identity"].dump();

    r = runMigrate(tmp, tool, "claude-code", tmp / "there", {"--dst", tmp / "back"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string claudeMd = tmp.read("back/CLAUDE.md");
    EXPECT_EQ(claudeMd.find("Ship every release"), claudeMd.find("# Agent")) << claudeMd;
    EXPECT_EQ(claudeMd.find("Tag before you build"), std::string::npos) << claudeMd;
    EXPECT_EQ(claudeMd.find("One line per change"), std::string::npos) << claudeMd;
  }
}

// A Codex prompt with a "## Principles" list: Codex reads it as a prompt of
// its own, which says nothing of the agent's identity.
TEST(ItemKinds, ACodexPromptsPrinciplesAreThePromptsOwn) {
  TempDir tmp;
  tmp.write("codex/AGENTS.md", "Be terse.\n");
  tmp.write("codex/prompts/review.md",
            "# Review\n\n## Principles\n\n- Read the tests first\n- Name the risk\n");
  tmp.write("codex/skills/ship/SKILL.md",
            "---\nname: ship\ndescription: Ships\n---\n\n## Mission\n\nShip it.\n");
  const json b = exportOf(tmp, "codex", tmp / "codex");
  ASSERT_TRUE(b.is_object());
  EXPECT_FALSE(b["identity"].contains("principles")) << b["identity"].dump();
  EXPECT_FALSE(b["identity"].contains("mission")) << b["identity"].dump();

  const RunResult r =
      runMigrate(tmp, "codex", "claude-code", tmp / "codex", {"--dst", tmp / "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tmp.read("claude/CLAUDE.md").find("Read the tests first"), std::string::npos);
}

// The user's own identity, in the standing instructions, is still read and
// carried both ways.
TEST(ItemKinds, TheUsersOwnIdentityStillTravels) {
  for (const char* tool : {"cline", "claude-ai", "codex", "cursor"}) {
    SCOPED_TRACE(tool);
    TempDir tmp;
    tmp.write("claude/CLAUDE.md",
              "## Mission\n\nKeep the build green.\n\n## Principles\n\n- Small commits\n");
    tmp.write("claude/agents/release-captain.md", kAgentWithIdentityHeadings);
    RunResult r = runMigrate(tmp, "claude-code", tool, tmp / "claude", {"--dst", tmp / "there"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json there = exportOf(tmp, tool, tmp / "there");
    ASSERT_TRUE(there.is_object());
    EXPECT_EQ(there["identity"].value("mission", ""), "Keep the build green.");
    EXPECT_EQ(there["identity"]["principles"], json::array({"Small commits"}));
  }
}

// ---- Skills through Cursor ------------------------------------------------------

TEST(ItemKinds, CursorsRuleKeyIsTakenOffASkillOnTheWayBack) {
  TempDir tmp;
  tmp.write("claude/CLAUDE.md", "Be terse.\n");
  tmp.write("claude/skills/review/SKILL.md",
            "---\nname: review\ndescription: Reviews diffs\n---\n\nReview.\n");
  RunResult r = runMigrate(tmp, "claude-code", "cursor", tmp / "claude", {"--dst", tmp / "cursor"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A skill rule of the user's own that Cursor always applies says so.
  tmp.write("cursor/.cursor/rules/skill-always.mdc",
            "---\ndescription: Always on\nalwaysApply: true\n---\n\nAlways.\n");
  r = runMigrate(tmp, "cursor", "claude-code", tmp / "cursor", {"--dst", tmp / "back"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  EXPECT_EQ(tmp.read("back/skills/review/SKILL.md"),
            "---\nname: review\ndescription: Reviews diffs\n---\n\nReview.\n");
  const json b = exportOf(tmp, "claude-code", tmp / "back");
  ASSERT_TRUE(b.is_object());
  const json* always = itemNamed(b["skills"], "always");
  ASSERT_NE(always, nullptr) << b["skills"].dump();
  EXPECT_EQ((*always)["frontmatter"].value("alwaysApply", ""), "true");
}

}  // namespace
}  // namespace ostrivel::testing
