#include "writer/codex_agents_md.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "layout/codex.hpp"
#include "support/scoped_env.hpp"

namespace ostrivel::writer {
namespace {

using namespace ostrivel::layout;  // the Codex layout names

using ostrivel::testing::ScopedEnv;

schema::Instruction globalInstruction(std::string title, std::string body,
                                      std::string source = "") {
  return schema::Instruction{.ID = "i",
                             .Scope = "global",
                             .Title = std::move(title),
                             .Body = std::move(body),
                             .Source = std::move(source)};
}

schema::Bundle claudeSourceBundle(const std::string& sourceRoot) {
  schema::Bundle b;
  b.Source.Tool = "claude-code";
  b.Source.Root = sourceRoot;
  return b;
}

// ---- The assembled file -----------------------------------------------------

TEST(CodexAgentsMd, AssemblesEveryPieceInOrder) {
  schema::Bundle b = claudeSourceBundle("/src/.claude");
  b.Identity.Mission = "Ship small changes.";
  b.Identity.Voice = "Plain and short.";
  b.Identity.Principles = {"Tests first", "Never commit secrets"};
  b.Instructions.push_back(globalInstruction(
      "CLAUDE.md (global)", "Working notes.\nNever commit\n  secrets.", "CLAUDE.md"));
  b.Instructions.push_back(
      schema::Instruction{.ID = "p", .Scope = "project", .Title = "Proj", .Body = "project only"});
  b.Instructions.push_back(globalInstruction("", "Use ~/.claude/skills/x/SKILL.md"));
  b.User.Voice = "Terse.";
  b.Agents.push_back(schema::Agent{.ID = "a", .Name = "reviewer"});
  b.Memories.push_back(schema::Memory{.ID = "mem-style",
                                      .Name = "Style",
                                      .Description = "How I like code",
                                      .Type = "feedback",
                                      .Body = "\n  Prefer small functions.\n\n"});
  b.Memories.push_back(schema::Memory{.ID = "mem-x", .Body = "body"});

  const std::string head =
      "# Mission\n\nShip small changes.\n\n"
      "# How I Operate\n\nPlain and short.\n\n"
      "# Principles\n\n- Tests first\n\n"
      "# Imported Claude Code global instructions\n\nWorking notes.\nNever commit\n  secrets.\n\n"
      "# Instructions\n\nUse ~/.codex/skills/x/SKILL.md\n\n"
      "# User voice\n\nTerse.\n"
      "\n# Imported specialist agent lifecycle\n\n";
  const std::string tail =
      "\n# Persistent context (from ostrivel import)\n\n"
      "<!-- kestrove-memory:start "
      R"({"description":"How I like code","id":"mem-style","name":"Style","type":"feedback"})"
      " -->\n## Style\n_How I like code_\n\nPrefer small functions.\n"
      "<!-- kestrove-memory:end -->\n\n"
      "<!-- kestrove-memory:start "
      R"({"id":"mem-x","name":"","type":""})"
      " -->\n## \nbody\n<!-- kestrove-memory:end -->\n\n";

  const std::string out = codexAgentsMd(b, "/target/.codex");
  ASSERT_TRUE(out.starts_with(head)) << out;
  ASSERT_TRUE(out.ends_with(tail)) << out;
  // Between them: the one-line lifecycle paragraph.
  const std::string paragraph = out.substr(head.size(), out.size() - head.size() - tail.size());
  EXPECT_EQ(paragraph.find('\n'), paragraph.size() - 1) << paragraph;
  EXPECT_NE(paragraph.find("`No scoped memory update needed`"), std::string::npos);
  EXPECT_NE(paragraph.find("`Scoped memory update proposal`"), std::string::npos);
  EXPECT_NE(paragraph.find("`~/.codex/agent-memory/`"), std::string::npos);
}

TEST(CodexAgentsMd, EmptyBundleGivesZeroBytes) {
  schema::Bundle b;
  b.Instructions.push_back(schema::Instruction{.Scope = "project", .Body = "not carried"});
  EXPECT_EQ(codexAgentsMd(b, "/t"), "");
}

TEST(CodexAgentsMd, IdentityAlreadyInGlobalInstructionsIsLeftOut) {
  struct Case {
    const char* name;
    std::string mission, voice;
    std::vector<std::string> principles;
    std::string want;
  };
  const std::string body = "Our mission:\n  help   the team\nship.\n- be kind\n- be brief";
  const Case cases[] = {
      {"all contained, other spacing",
       "help the team ship.",
       "be\tkind",
       {"be kind", "be brief"},
       "# Instructions\n\n" + body + "\n\n"},
      {"one principle new",
       "",
       "",
       {"be brief", "be bold"},
       "# Principles\n\n- be bold\n\n# Instructions\n\n" + body + "\n\n"},
      {"case matters",
       "Help the team ship.",
       "",
       {},
       "# Mission\n\nHelp the team ship.\n\n# Instructions\n\n" + body + "\n\n"},
      {"blank piece is never contained",
       "   ",
       "",
       {},
       "# Mission\n\n   \n\n# Instructions\n\n" + body + "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    schema::Bundle b;
    b.Identity.Mission = c.mission;
    b.Identity.Voice = c.voice;
    b.Identity.Principles = c.principles;
    b.Instructions.push_back(globalInstruction("", body));
    EXPECT_EQ(codexAgentsMd(b, "/t"), c.want);
  }
}

TEST(CodexAgentsMd, InstructionTitles) {
  struct Case {
    std::string title, want;
  };
  const Case cases[] = {
      {"claude.md (GLOBAL)", "Imported Claude Code global instructions"},
      {"CLAUDE.md (global)", "Imported Claude Code global instructions"},
      {"", "Instructions"},
      {"CLAUDE.md", "CLAUDE.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codexInstructionTitle(globalInstruction(c.title, "")), c.want) << c.title;
  }
}

// ---- Memory blocks ----------------------------------------------------------------

struct AgentsMdBlock {
  nlohmann::json members;
  std::string content;
};

// The blocks of a persistent-context section, split the way the Codex reader
// splits them: start marker, the first " -->" after it, the next end marker.
std::vector<AgentsMdBlock> splitAgentsMdBlocks(std::string_view text) {
  std::vector<AgentsMdBlock> out;
  std::size_t pos = 0;
  while ((pos = text.find(kCodexMemoryStart, pos)) != std::string_view::npos) {
    const std::size_t json = pos + kCodexMemoryStart.size();
    const std::size_t close = text.find(kCodexMemoryStartEnd, json);
    if (close == std::string_view::npos) break;
    const std::size_t body = close + kCodexMemoryStartEnd.size();
    const std::size_t end = text.find(kCodexMemoryEnd, body);
    if (end == std::string_view::npos) break;
    auto members = base::parseJson(text.substr(json, close - json));
    out.push_back(AgentsMdBlock{members ? *members : nlohmann::json(),
                                std::string(text.substr(body, end - body))});
    pos = end + kCodexMemoryEnd.size();
  }
  return out;
}

TEST(CodexAgentsMd, MemoryBlocksSurviveHostileText) {
  schema::Bundle b;
  b.Memories.push_back(schema::Memory{.ID = "mem-a",
                                      .Name = "A <b> & \"c\"",
                                      .Description = "line one\nline two -->",
                                      .Type = "user",
                                      .Body = "## Not a memory\n<!-- comment -->\ntext -->\n"});
  b.Memories.push_back(schema::Memory{.ID = "mem-b", .Name = "B", .Body = "second"});
  const std::string out = codexAgentsMd(b, "/t");

  // The start line is one line, and no value's text ends it early.
  const std::string start = codexMemoryStart(b.Memories[0]);
  EXPECT_EQ(start.find('\n'), start.size() - 1);
  EXPECT_EQ(start.find(" -->"), start.size() - 5);
  EXPECT_NE(start.find(R"(\u003cb\u003e \u0026 \"c\")"), std::string::npos) << start;

  const std::vector<AgentsMdBlock> blocks = splitAgentsMdBlocks(out);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].members, nlohmann::json({{"id", "mem-a"},
                                               {"name", "A <b> & \"c\""},
                                               {"description", "line one\nline two -->"},
                                               {"type", "user"}}));
  EXPECT_EQ(blocks[0].content,
            "\n## A <b> & \"c\"\n_line one\nline two -->_\n\n"
            "## Not a memory\n<!-- comment -->\ntext -->\n");
  EXPECT_EQ(blocks[1].members, nlohmann::json({{"id", "mem-b"}, {"name", "B"}, {"type", ""}}));
  EXPECT_EQ(blocks[1].content, "\n## B\nsecond\n");
}

// ---- Path rewriting -------------------------------------------------------------

TEST(CodexAgentsMd, ReplaceInstructionPathNeedsDelimitedEdges) {
  const std::string old = "~/.claude/CLAUDE.md";
  struct Case {
    std::string line, want;
  };
  const Case cases[] = {
      {"see ~/.claude/CLAUDE.md.", "see NEW."},
      {"see ~/.claude/CLAUDE.md.\n", "see NEW.\n"},
      {"(~/.claude/CLAUDE.md)", "(NEW)"},
      {"`~/.claude/CLAUDE.md`, \"~/.claude/CLAUDE.md\"; [~/.claude/CLAUDE.md]",
       "`NEW`, \"NEW\"; [NEW]"},
      {"<~/.claude/CLAUDE.md>: '~/.claude/CLAUDE.md'!", "<NEW>: 'NEW'!"},
      {"~/.claude/CLAUDE.md?\r\n", "NEW?\r\n"},
      {"~/.claude/CLAUDE.md.bak", "~/.claude/CLAUDE.md.bak"},
      {"x~/.claude/CLAUDE.md", "x~/.claude/CLAUDE.md"},
      {"~/.claude/CLAUDE.md/", "~/.claude/CLAUDE.md/"},
      {"~/.claude/CLAUDE.md.md ~/.claude/CLAUDE.md", "~/.claude/CLAUDE.md.md NEW"},
      {"~/.claude/CLAUDE.md~/.claude/CLAUDE.md", "~/.claude/CLAUDE.md~/.claude/CLAUDE.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replaceInstructionPath(c.line, old, "NEW"), c.want) << c.line;
  }
}

TEST(CodexAgentsMd, ClaudeMdReferencesRewrittenOutsideCodeAndQuotes) {
  const std::string home = "/home/tester";
  ScopedEnv scoped("HOME", home);
  const std::string S = home + "/.claude";
  const schema::Bundle b = claudeSourceBundle(S);
  const std::string target = "/dst/codex";
  const std::string A = target + "/AGENTS.md";

  const std::string in =
      "See ~/.claude/CLAUDE.md.\n"
      "- list ($HOME/.claude/CLAUDE.md)\n"
      "1. 2) " +
      S +
      "/CLAUDE.md: nested markers\n"
      "## Heading ~/.claude/CLAUDE.md\n"
      "```\n"
      "~/.claude/CLAUDE.md\n"
      "~~~\n"
      "~/.claude/CLAUDE.md\n"
      "```\n"
      "````md\n"
      "```\n"
      "~/.claude/CLAUDE.md\n"
      "````\n"
      "- ```\n"
      "  ~/.claude/CLAUDE.md\n"
      "  ```\n"
      "    ~/.claude/CLAUDE.md\n"
      "\t~/.claude/CLAUDE.md\n"
      "> ~/.claude/CLAUDE.md\n"
      "  > ~/.claude/CLAUDE.md\n"
      "~/.claude/CLAUDE.md.bak x~/.claude/CLAUDE.md ~/.claude/CLAUDE.md/\n"
      "last ~/.claude/CLAUDE.md";
  const std::string want = "See " + A +
                           ".\n"
                           "- list (" +
                           A +
                           ")\n"
                           "1. 2) " +
                           A +
                           ": nested markers\n"
                           "## Heading " +
                           A +
                           "\n"
                           "```\n"
                           "~/.claude/CLAUDE.md\n"
                           "~~~\n"
                           "~/.claude/CLAUDE.md\n"
                           "```\n"
                           "````md\n"
                           "```\n"
                           "~/.claude/CLAUDE.md\n"
                           "````\n"
                           "- ```\n"
                           "  ~/.claude/CLAUDE.md\n"
                           "  ```\n"
                           "    ~/.claude/CLAUDE.md\n"
                           "\t~/.claude/CLAUDE.md\n"
                           "> ~/.claude/CLAUDE.md\n"
                           "  > ~/.claude/CLAUDE.md\n"
                           "~/.claude/CLAUDE.md.bak x~/.claude/CLAUDE.md ~/.claude/CLAUDE.md/\n"
                           "last " +
                           A;

  const schema::Instruction claudeMd = globalInstruction("CLAUDE.md (global)", in, "CLAUDE.md");
  EXPECT_EQ(rewriteImportedClaudeInstruction(in, b.Source, claudeMd, target), want);

  // A relative target root is made absolute.
  const std::string rel =
      rewriteImportedClaudeInstruction("see ~/.claude/CLAUDE.md", b.Source, claudeMd, "rel/codex");
  EXPECT_TRUE(rel.starts_with("see /")) << rel;
  EXPECT_TRUE(rel.ends_with("/rel/codex/AGENTS.md")) << rel;
}

TEST(CodexAgentsMd, ClaudeMdRewriteOnlyForTheClaudeCodeClaudeMd) {
  const std::string home = "/home/tester";
  ScopedEnv scoped("HOME", home);
  const std::string text = "read ~/.claude/CLAUDE.md and /other/.claude/CLAUDE.md\n";
  struct Case {
    const char* name;
    std::string tool, root, scope, source, want;
  };
  const Case cases[] = {
      {"other tool", "codex", home + "/.claude", "global", "CLAUDE.md", text},
      {"other source file", "claude-code", home + "/.claude", "global", "rules.md", text},
      {"project scope", "claude-code", home + "/.claude", "project", "CLAUDE.md", text},
      {"no source root", "claude-code", "", "global", "CLAUDE.md", text},
      // Only the source root's own path when that root is not the home's .claude.
      {"root elsewhere", "claude-code", "/other/.claude/", "global", "CLAUDE.md",
       "read ~/.claude/CLAUDE.md and /t/AGENTS.md\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const schema::SourceInfo src{.Tool = c.tool, .Root = c.root};
    const schema::Instruction in{.Scope = c.scope, .Body = text, .Source = c.source};
    EXPECT_EQ(rewriteImportedClaudeInstruction(text, src, in, "/t"), c.want);
  }
}

TEST(CodexAgentsMd, SkillHookAndAgentMemoryPathsRewrittenEverywhere) {
  const schema::SourceInfo src{.Tool = "cursor", .Root = "/u/.claude"};
  const schema::Instruction in = globalInstruction(
      "Notes",
      "```\n"
      "/u/.claude/skills/a ~/.claude/skills/b $HOME/.claude/skills/c\n"
      "/u/.claude/hooks/h.sh ~/.claude/hooks/i $HOME/.claude/hooks/j\n"
      "```\n"
      "    /u/.claude/agent-memory/r/x.md ~/.claude/agent-memory/s $HOME/.claude/agent-memory/t\n"
      "/u/.claude/skillsX ~/.claude/CLAUDE.md\n",
      "CLAUDE.md");
  const std::string hooks = "~/.codex/kestrove-marketplace/plugins/kestrove-imported-hooks/hooks/";
  EXPECT_EQ(rewriteClaudeGlobalRefs(src, "/t", in),
            "```\n"
            "~/.codex/skills/a ~/.codex/skills/b ~/.codex/skills/c\n" +
                hooks + "h.sh " + hooks + "i " + hooks +
                "j\n"
                "```\n"
                "    ~/.codex/agent-memory/r/x.md ~/.codex/agent-memory/s "
                "~/.codex/agent-memory/t\n"
                "/u/.claude/skillsX ~/.claude/CLAUDE.md\n");
}

TEST(CodexAgentsMd, AgentMemoryRootIsJoinedAndCleaned) {
  EXPECT_EQ(rewriteClaudeAgentMemoryRefs("a /u/.claude/agent-memory/x b", "/u/./.claude/"),
            "a ~/.codex/agent-memory/x b");
  EXPECT_EQ(rewriteClaudeAgentMemoryRefs("agent-memory/x", ""), "agent-memory/x");
}

TEST(CodexAgentsMd, NormalizeAndContain) {
  EXPECT_EQ(normalizeKestroveText(" \t a \n\u00a0 b\u2003c  "), "a b c");
  EXPECT_TRUE(containsKestroveText("x  y\nz", "y z"));
  EXPECT_FALSE(containsKestroveText("x y", " \n"));
  EXPECT_FALSE(containsKestroveText("X Y", "x y"));
  EXPECT_EQ(
      scopedInstructionText(schema::List<schema::Instruction>{globalInstruction("", "a"),
                                                              {.Scope = "Global", .Body = "b"},
                                                              globalInstruction("", "c")},
                            "global"),
      "a\nc\n");
}

}  // namespace
}  // namespace ostrivel::writer
