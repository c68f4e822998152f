// The Claude web app reader: a generated and a hand-written project file
// against golden bundles, the fenced block, the sections and which file is
// read.

#include "reader/claude_ai.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

// A read error is reported with EXPECT and an empty bundle is returned, so the calling test
// carries on. A test that indexes into a list has to assert its size first, or a failed read turns
// into an out-of-range access.
schema::Bundle readClaudeAIHome(const std::string& root) {
  auto got = ReadClaudeAI(root);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

// Reads a copy of the fixture, then compares the whole encoded bundle with the golden file of the
// same name. The home path goes along to the comparison because it lies in a temporary directory
// and differs from run to run. The bundle is returned so that the test can also check single
// values.
schema::Bundle readClaudeAIFixture(const TempDir& tmp, const std::string& name) {
  const std::string home = tmp / name;
  std::filesystem::copy(std::string(OSTRIVEL_FIXTURES) + "/" + name, home,
                        std::filesystem::copy_options::recursive);
  schema::Bundle b = readClaudeAIHome(home);
  auto encoded = schema::encodeBundle(b);
  EXPECT_TRUE(encoded) << encoded.error().message;
  if (encoded) {
    ostrivel::testing::expectMatchesGolden(
        *encoded, home, std::string(OSTRIVEL_FIXTURES) + "/golden/" + name + ".json");
  }
  return b;
}

// Works for any item type with a Name. The order is kept, so one comparison checks the number of
// items, their names and their order.
template <class T>
Texts claudeAINamesOf(const schema::List<T>& items) {
  Texts out;
  for (const T& item : items) out.push_back(item.Name);
  return out;
}

TEST(ClaudeAIReader, GeneratedProjectFileMatchesGolden) {
  TempDir tmp;
  const schema::Bundle b = readClaudeAIFixture(tmp, "claude-ai-home");
  EXPECT_EQ(b.Source.Tool, "claude-ai");
  ASSERT_EQ(b.Instructions.size(), 1u);
  EXPECT_EQ(b.Instructions[0].ID, "claude-ai-project");
  // Only the user's part of the block: not the introduction, the identity
  // or the items, and its first heading as the title.
  EXPECT_EQ(b.Instructions[0].Title, "CLAUDE.md");
  EXPECT_EQ(b.Instructions[0].Source, "CLAUDE-AI-PROJECT.md");
  EXPECT_EQ(b.Instructions[0].Body, "Keep pull requests small.");

  EXPECT_EQ(claudeAINamesOf(b.Memories), (Texts{"Tabs over spaces", "user profile"}));
  EXPECT_EQ(b.Memories[0].ID, "mem-claude-ai-tabs-over-spaces");
  EXPECT_EQ(b.Memories[0].Description, "Formatting preference");
  // A bare "# " line would end the memory and open a new section, as the cases in the Sections
  // test show. A guarded line comes back without its backslash, which is how such a line can stay
  // in the text.
  EXPECT_EQ(b.Memories[0].Body, "Use tabs in Go.\n# Not a section: this line stays in the memory");
  EXPECT_EQ(b.Memories[0].Source, "claude-ai:project-instructions");
  // The skill's code fences, and the lines that would read as headings or a
  // description, come back as they were, and every later item with them.
  EXPECT_EQ(claudeAINamesOf(b.Skills), (Texts{"release-notes", "lint"}));
  // The body itself holds a run of four backticks. A run at least as long as the opening one
  // closes a block, so the fence around all of this must have five or more, or the project text
  // would be cut off inside this skill.
  EXPECT_EQ(b.Skills[0].Body,
            "# Release notes\n\nRun this first:\n\n```bash\n# merges since the last tag\n"
            "git log --merges \"$(git describe --tags --abbrev=0)\"..HEAD\n```\n\n"
            "A longer fence may quote one:\n\n````markdown\n```\ninner\n```\n````\n\n"
            "_Keep it short._");
  EXPECT_EQ(b.Skills[1].Body, "Run the linter.");
  EXPECT_EQ(claudeAINamesOf(b.Agents), (Texts{"reviewer"}));
  // Inside a section an unguarded "## " line starts the next entry, so without its guard
  // "Checklist" would become a second agent and the prompt would end after its first line.
  EXPECT_EQ(b.Agents[0].SystemPrompt, "Review the diff.\n## Checklist\n- tests");
  EXPECT_EQ(b.Identity.Mission, "Help the team ship small, well-tested changes.");
  EXPECT_EQ(b.Identity.Voice, "Plain and brief.");
  EXPECT_EQ(b.Identity.Principles, (Texts{"Tests before merge", "Never commit secrets"}));
  EXPECT_EQ(b.User.Voice, "Short sentences.");
  EXPECT_EQ(b.User.Name, "Dana");
  EXPECT_TRUE(b.Hooks.empty());  // the not-ported note is not read
}

TEST(ClaudeAIReader, HandWrittenProjectFileMatchesGolden) {
  TempDir tmp;
  const schema::Bundle b = readClaudeAIFixture(tmp, "claude-ai-hand-home");
  ASSERT_EQ(b.Instructions.size(), 1u);  // the empty .md passed over for the .txt
  // The source is a fixed label, not the name of the file that was read: the text came from the
  // .txt here.
  EXPECT_EQ(b.Instructions[0].Source, "CLAUDE-AI-PROJECT.md");
  EXPECT_TRUE(b.Instructions[0].Body.starts_with("You are the platform team's assistant."));
  EXPECT_TRUE(b.Instructions[0].Body.ends_with("Be friendly."));
  EXPECT_EQ(claudeAINamesOf(b.Memories),
            (Texts{"Tabs over spaces", "Coffee"}));  // "[LOW-CONF]" dropped
  EXPECT_EQ(b.Memories[0].Description, "how I indent");
  EXPECT_EQ(b.Memories[1].Description, "");
  // The first line opens with an underscore but does not end with one, so it is text. The second
  // is wrapped in underscores, but it follows text and therefore stays in the body.
  EXPECT_EQ(b.Memories[1].Body, "_not a description after text_ is text here\n_this is text too_");
  ASSERT_EQ(b.Skills.size(), 1u);
  EXPECT_EQ(b.Skills[0].ID, "skill-claude-ai-changelog");
  // Headings of one or two "#" structure the file; "###" is ordinary text and needs no guard.
  EXPECT_EQ(b.Skills[0].Body, "Write the changelog entry.\n### Format\nOne line per change.");
  ASSERT_EQ(b.Agents.size(), 1u);
  EXPECT_EQ(b.Agents[0].Description, "");  // a description across lines is text
  EXPECT_EQ(b.Agents[0].SystemPrompt, "_Reviews\nacross lines_\nCheck the tests first.");
  EXPECT_EQ(b.Identity.Mission, "Keep the billing service boring.");
}

TEST(ClaudeAIReader, FirstFencedBlock) {
  struct Case {
    const char* name;
    const char* text;
    const char* block;
  };
  // The block comes back trimmed, as " a " giving "a" shows. The rest of the opening line is
  // dropped when a line feed ends it; in "```x```" there is none, so "x" is the content. A fence
  // of five backticks is not closed by the runs of three and four inside it, while a fence of
  // three is closed by a run of four.
  const Case cases[] = {
      {"no fence", "just text\n", ""},
      {"the fence line's rest is dropped", "intro\n```markdown\n a \n```\nafter", "a"},
      {"an unclosed fence runs to the end", "```\nall of it\n", "all of it"},
      {"a fence without a line feed after it", "```x```", "x"},
      {"only the first block", "```\none\n```\n```\ntwo\n```\n", "one"},
      {"a longer fence holds shorter runs", "`````\na\n```\nb\n````\n`````\n", "a\n```\nb\n````"},
      {"three backticks are closed by more", "```\na\n````\nb\n", "a"},
      {"two backticks are no fence", "``x``\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extractFirstFencedBlock(c.text), c.block) << c.name;
  }
}

// A "# " heading picks the kind of item and a "## " heading starts an item of that kind. The kind
// does not depend on the whole heading: "Skills too" still gives skills. Entries before the first
// section, or under a heading of no known kind such as "Tone", are dropped.
TEST(ClaudeAIReader, Sections) {
  struct Case {
    const char* name;
    const char* text;
    Texts memories, skills, agents;  // "<name>|<description>|<text>" each
  };
  // An empty description leaves two bars side by side, as in "M||m". In the last case the C++
  // escapes halve first: the file line \\# j loses one backslash and becomes \# j, while "\not
  // guarded" keeps its backslash because neither "#" nor "_" follows it.
  const Case cases[] = {
      {"text before any section and in a section that is none",
       "## Lost\nx\n# Tone\n## Also lost\ny\n",
       {},
       {},
       {}},
      {"the kinds by heading, in any case",
       "# KESTROVE-CONTEXT.md\n## M\nm\n# SKILLS\n## S\ns\n# Agent prompts\n## A\na\n",
       {"M||m"},
       {"S||s"},
       {"A||a"}},
      {"a heading line in a text opens a section",
       "# Context\n## M\nbody\n# Skills too\n## S\ns\n",
       {"M||body"},
       {"S||s"},
       {}},
      {"an entry heading ends the text; ### is text",
       "# Context\n## One\n### sub\n## Two\nt\n",
       {"One||### sub", "Two||t"},
       {},
       {}},
      {"the low-confidence mark and an empty name",
       "# Context\n## Tabs [LOW-CONF]\nx\n## [LOW-CONF]\ndropped\n## low [low-conf]\ny\n",
       {"Tabs||x", "low [low-conf]||y"},
       {},
       {}},
      {"a description after blank lines, not after text",
       "# Context\n## A\n\n_first_\nbody\n## B\ntext\n_no_\n",
       {"A|first|body", "B||text\n_no_"},
       {},
       {}},
      {"guarded lines lose one backslash",
       "# Skills\n## S\n\\# h\n  \\## i\n\\\\# j\n\\_k_\n\\not guarded\n",
       {},
       {"S||# h\n  ## i\n\\# j\n_k_\n\\not guarded"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser adds to the bundle it is given, so each case needs a new one, or items of earlier
    // cases would be counted again.
    schema::Bundle b;
    parseClaudeAISections(c.text, b);
    Texts memories, skills, agents;
    for (const auto& m : b.Memories) {
      memories.push_back(m.Name + "|" + m.Description + "|" + m.Body);
      EXPECT_EQ(m.Type, "user");
    }
    for (const auto& s : b.Skills) skills.push_back(s.Name + "|" + s.Description + "|" + s.Body);
    for (const auto& a : b.Agents) {
      agents.push_back(a.Name + "|" + a.Description + "|" + a.SystemPrompt);
    }
    EXPECT_EQ(memories, c.memories);
    EXPECT_EQ(skills, c.skills);
    EXPECT_EQ(agents, c.agents);
  }
}

TEST(ClaudeAIReader, WhichFileIsRead) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* body;  // "" for no instruction
  };
  // A file without a fence gives its whole text, trimmed: "  text \n" becomes "text". A file whose
  // block is empty gives no instruction at all, so the reader has to tell "no block" from "empty
  // block" and must not fall back to the whole text for the second.
  const Case cases[] = {
      {"the upper-case name first",
       {{"CLAUDE-AI-PROJECT.md", "upper"}, {"claude-ai-project.md", "lower"}},
       "upper"},
      {"an empty file passes on",
       {{"CLAUDE-AI-PROJECT.md", ""}, {"claude-ai-project.md", "lower"}},
       "lower"},
      {"the text file alone", {{"claude-ai-project.txt", "  text \n"}}, "text"},
      {"none", {{"notes.md", "x"}}, ""},
      // The introduction around an empty block is never the project's text.
      {"an empty block", {{"CLAUDE-AI-PROJECT.md", "# Intro\n\n```\n```\n"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.mkdir("p");
    for (const auto& [name, text] : c.files) tmp.write("p/" + name, text);
    const schema::Bundle b = readClaudeAIHome(tmp / "p");
    // Finding no usable project file is not an error: readClaudeAIHome has already expected a
    // value, and the instruction list is simply empty. The loop moves on here because there is no
    // element to index.
    if (std::string(c.body).empty()) {
      EXPECT_TRUE(b.Instructions.empty());
      continue;
    }
    // ASSERT leaves the whole test function, so a failure here also skips the cases that follow.
    ASSERT_EQ(b.Instructions.size(), 1u);
    EXPECT_EQ(b.Instructions[0].Body, c.body);
    // The label and the scope are the same whichever of the file names supplied the text.
    EXPECT_EQ(b.Instructions[0].Source, "CLAUDE-AI-PROJECT.md");
    EXPECT_EQ(b.Instructions[0].Scope, "global");
  }
}

}  // namespace
}  // namespace ostrivel::reader
