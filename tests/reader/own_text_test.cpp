// What the readers recognise as the program's own text in a home a writer
// made (first-run files, the agent skill's frame, the AGENTS.md pieces around
// the instructions) and leave out, and that anything the user changed in it
// is kept as the user's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/codex.hpp"
#include "layout/firstrun.hpp"
#include "reader/claude_code.hpp"
#include "reader/codex.hpp"
#include "reader/identity.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "writer/codex.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::collect;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

schema::Bundle readClaude(const std::string& root) {
  auto b = ReadClaudeCode(root);
  EXPECT_TRUE(b);
  return b ? *b : schema::Bundle{};
}

schema::Bundle readCodex(const std::string& root) {
  auto b = ReadCodex(root);
  EXPECT_TRUE(b);
  return b ? *b : schema::Bundle{};
}

std::string skillIDs(const schema::Bundle& b) {
  std::string out;
  for (const schema::Skill& s : b.Skills) out += s.ID + ";";
  return out;
}

// ---- First-run files ------------------------------------------------------------

TEST(OwnText, FirstRunFilesUnchangedAreLeftOutEditedOnesAreKept) {
  const std::string initSkill = layout::InitSkillClaudeCode();
  const struct {
    const char* name;
    std::string skill;       // skills/0-kestrove-init/SKILL.md
    const char* extra;       // another file in that directory, or nullptr
    std::string wantSkills;  // IDs read
  } cases[] = {
      {"unchanged", initSkill, nullptr, "skill-other;"},
      {"edited", initSkill + "Also check the hooks.\n", nullptr,
       "skill-0-kestrove-init;skill-other;"},
      {"another file beside it", initSkill, "notes.md", "skill-0-kestrove-init;skill-other;"},
      {"the OpenClaw text", layout::InitSkillOpenClaw(), nullptr,
       "skill-0-kestrove-init;skill-other;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("skills/0-kestrove-init/SKILL.md", c.skill);
    if (c.extra != nullptr) tmp.write(std::string("skills/0-kestrove-init/") + c.extra, "x\n");
    tmp.write("skills/other/SKILL.md", initSkill);  // the same text elsewhere is a skill
    EXPECT_EQ(skillIDs(readClaude(tmp.path())), c.wantSkills);
  }

  const struct {
    const char* name;
    std::string prompt;  // prompts/0-kestrove-init.md
    std::size_t instructions;
  } prompts[] = {
      {"unchanged", layout::InitRule(layout::kCodexTool), 0},
      {"edited", layout::InitRule(layout::kCodexTool) + "\nMine.\n", 1},
      {"another target's text", layout::InitRule("cline"), 1},
  };
  for (const auto& c : prompts) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("prompts/0-kestrove-init.md", c.prompt);
    tmp.write("prompts/notes.md", layout::InitRule(layout::kCodexTool));
    const schema::Bundle b = readCodex(tmp.path());
    EXPECT_EQ(b.Instructions.size(), c.instructions + 1) << "notes.md is always the user's";
  }
}

// ---- Agent skills and skills ------------------------------------------------------

schema::Bundle agentsBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Agents.push_back(
      {.ID = "agent-reviewer",
       .Name = "reviewer",
       .Description = "Reviews code: carefully",
       .Model = "opus",
       .Tools = {"Read", "Grep"},
       .SystemPrompt = "\nYou review code.\n\n## Operating instructions\n\nnested\n"});
  b.Agents.push_back({.ID = "agent-plain", .Name = "plain", .SystemPrompt = "Plain prompt."});
  // The default text as the agent's own description.
  b.Agents.push_back({.ID = "agent-odd",
                      .Name = "odd",
                      .Description = std::string(layout::kCodexDefaultAgentDescription),
                      .SystemPrompt = ""});
  // A description of several lines: the skill's front matter holds it on one
  // line, the frame as it is.
  b.Agents.push_back({.ID = "agent-planner",
                      .Name = "planner",
                      .Description = "Plans changes.\n\nUse it before: a big refactor.\n",
                      .SystemPrompt = "Plan."});
  b.AgentMemories.push_back(
      {.ID = "am", .Agent = "reviewer", .Path = "reviewer/notes.md", .Content = "n\n"});
  b.Skills.push_back({.ID = "skill-bare", .Name = "bare", .Body = "Bare."});
  b.Skills.push_back({.ID = "skill-told",
                      .Name = "told",
                      .Description = "Told",
                      .Body = "Told.",
                      .Frontmatter = {{"description", "Told"}, {"argument-hint", "[x]"}}});
  return b;
}

std::string agentLine(const schema::Agent& a) {
  std::string tools;
  for (const std::string& t : a.Tools) tools += t + ",";
  return a.Name + " | " + a.Description + " | " + a.Model + " | " + tools + " | " + a.SystemPrompt;
}

TEST(OwnText, AgentSkillFrameAndDefaultDescriptionsComeBackAsTheAgentsOwn) {
  TempDir tmp;
  ASSERT_TRUE(writer::WriteCodex(agentsBundle(), tmp / "codex"));
  const schema::Bundle b = readCodex(tmp / "codex");
  EXPECT_EQ(collect(b.Agents, agentLine),
            (Texts{"odd | Imported Claude Code subagent profile. |  |  | ",
                   "plain |  |  |  | Plain prompt.",
                   "planner | Plans changes.\n\nUse it before: a big refactor.\n |  |  | Plan.",
                   "reviewer | Reviews code: carefully | opus | Read,Grep, | You review "
                   "code.\n\n## Operating instructions\n\nnested"}));
  ASSERT_EQ(b.Skills.size(), 2u);
  EXPECT_EQ(b.Skills[0].Description, "") << "the default description is the writer's";
  EXPECT_FALSE(b.Skills[0].Frontmatter.contains("description"));
  EXPECT_EQ(b.Skills[1].Description, "Told");
  EXPECT_EQ(b.Skills[1].Frontmatter.at("argument-hint"), "[x]");

  // A frame the user changed is the user's text: it all stays in the prompt.
  const std::string skill = tmp.read("codex/skills/agent-reviewer/SKILL.md");
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"Before work, load", "Before any work, load"},
      {"## Operating instructions\n\nYou", "## How to work\n\nYou"},
      {"- Model: `opus`", "- Model: `sonnet`"},
      {"Imported Claude Code subagent profile for reviewer.", "A reviewer."},
  };
  for (const auto& [from, to] : edits) {
    SCOPED_TRACE(from);
    TempDir edited;
    std::string text = skill;
    text.replace(text.find(from), from.size(), to);
    edited.write("skills/agent-reviewer/SKILL.md", text);
    const schema::Bundle e = readCodex(edited.path());
    ASSERT_EQ(e.Agents.size(), 1u);
    EXPECT_EQ(e.Agents[0].SystemPrompt, text.substr(text.find("\n---\n") + 5));
  }
}

// ---- AGENTS.md --------------------------------------------------------------------

std::string lifecycle() {
  return "\n" + std::string(layout::kCodexLifecycleHeading) + "\n\n" +
         std::string(layout::kCodexLifecycleParagraph) + "\n";
}

TEST(OwnText, AgentsMdPiecesOfTheWriterGoWhenTheIdentityStaysTheSame) {
  const std::string rules = "# House rules\n\n## User voice\nShort.\n\n## Tabs\nUse tabs.";
  const struct {
    const char* name;
    std::string agentsMd;
    std::string prompt;  // prompts/notes.md, "" for none
    std::string want;    // the instruction's body
  } cases[] = {
      {"hand-written", "# House rules\n\nUse tabs.\n", "", "# House rules\n\nUse tabs.\n"},
      {"the writer's pieces around a CLAUDE.md",
       "# Imported Claude Code global instructions\n\n" + rules + "\n\n# User voice\n\nShort.\n" +
           lifecycle(),
       "", rules},
      {"an edited lifecycle paragraph stays",
       rules + "\n\n" + std::string(layout::kCodexLifecycleHeading) + "\n\nMine.\n", "",
       rules + "\n\n" + std::string(layout::kCodexLifecycleHeading) + "\n\nMine.\n"},
      {"a user voice found nowhere else stays", "# Rules\n\nUse tabs.\n\n# User voice\n\nShort.\n",
       "", "# Rules\n\nUse tabs.\n\n# User voice\n\nShort.\n"},
      // A prompt's sections are the prompt's: the identity is the file's.
      {"identity pieces a prompt holds too stay",
       "# Mission\n\nShip.\n\n# Principles\n\n- Be kind\n\n"
       "# Imported Claude Code global instructions\n\nUse tabs.\n\n",
       "# Notes\n\n## Mission\nShip.\n\n## Principles\n- Be kind\n",
       "# Mission\n\nShip.\n\n# Principles\n\n- Be kind\n\nUse tabs."},
      // Without its heading the mission would run on into the instructions.
      {"identity pieces found nowhere else keep the text whole",
       "# Mission\n\nShip.\n\n# Imported Claude Code global instructions\n\nUse tabs.\n\n", "",
       "# Mission\n\nShip.\n\n# Imported Claude Code global instructions\n\nUse tabs.\n\n"},
      {"identity pieces found nowhere else stay, the fixed texts go",
       "# Mission\n\nShip.\n\n# Principles\n\n- Be kind\n\n"
       "# Imported Claude Code global instructions\n\nUse tabs.\n\n# User voice\n\nShort.\n" +
           lifecycle(),
       "",
       "# Mission\n\nShip.\n\n# Principles\n\n- Be kind\n\nUse tabs.\n\n# User voice\n\n"
       "Short."},
      {"only the writer's pieces", lifecycle() + "\n# Persistent context (from ostrivel import)\n",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("AGENTS.md", c.agentsMd);
    if (!c.prompt.empty()) tmp.write("prompts/notes.md", c.prompt);
    const schema::Bundle b = readCodex(tmp.path());
    ASSERT_GE(b.Instructions.size(), 1u);
    EXPECT_EQ(b.Instructions[0].Body, c.want);

    // The identity is the one the whole file gives.
    schema::Bundle whole;
    whole.Instructions.push_back(b.Instructions[0]);
    whole.Instructions[0].Body = splitPersistentContext(c.agentsMd).instruction;
    for (std::size_t i = 1; i < b.Instructions.size(); ++i) {
      whole.Instructions.push_back(b.Instructions[i]);
    }
    distillIdentity(whole);
    EXPECT_EQ(b.Identity, whole.Identity);
    EXPECT_EQ(b.User, whole.User);
  }
}

}  // namespace
}  // namespace ostrivel::reader
