// The Claude web app writer: the project file and its exact text, the fence
// that no text inside can close, the guarded item lines, the not-ported
// note, the manifest, links planted in the root, dry runs, and the round
// trips through the reader (registered with the shared table).

#include "writer/claude_ai.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "layout/claude_ai.hpp"
#include "manifest/manifest.hpp"
#include "reader/claude_ai.hpp"
#include "reader/identity.hpp"
#include "support/round_trip.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/tree.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

const std::string kClaudeAIIntro =
    "# Claude.ai Project — paste-ready instructions\n\n"
    "Open Claude.ai → your Project → Edit project → paste the block below into the 'Project "
    "instructions' field.\n\n"
    "Unlike ChatGPT custom instructions, Claude.ai project instructions have no hard character "
    "limit, so the full imported context can live in one block.\n\n"
    "---\n\n";

// ---- Bundles ---------------------------------------------------------------------

schema::Bundle richClaudeAIBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Identity.Mission = " Ship careful, tested changes. ";
  b.Identity.Voice = "Terse and direct.";
  b.Identity.Principles = {"Be kind", "Rule 2: Ship small"};
  b.User.Voice = "Plain English.";
  b.Instructions.push_back({.ID = "i1", .Scope = "global", .Title = "House rules", .Body = "No."});
  b.Instructions.push_back({.ID = "i2", .Scope = "project", .Title = "Repo", .Body = "project"});
  b.Instructions.push_back({.ID = "i3", .Scope = "global", .Body = "Untitled rule."});
  b.Memories.push_back({.ID = "m1",
                        .Name = "Style",
                        .Description = "Short\nanswers",
                        .Type = "feedback",
                        .Body = "Use bullet lists.\n",
                        .Confidence = 0.59});
  b.Memories.push_back({.ID = "m2", .Name = "Stack", .Body = "C++23.", .Confidence = 0.6});
  b.Memories.push_back({.ID = "m3", .Name = "Editor", .Body = "Vim."});
  b.Skills.push_back({.ID = "s1",
                      .Name = "Deploy It",
                      .Description = "Ships it\nsafely",
                      .Body = "Run:\n\n```sh\n# deploy\n./deploy\n```\n",
                      .Files = {{.Path = "run.sh", .Content = "echo\n"}}});
  b.Agents.push_back({.ID = "a1",
                      .Name = "reviewer",
                      .Description = "Reviews diffs",
                      .Model = "sonnet",
                      .SystemPrompt = "Review it.\n"});
  b.Commands.push_back({.ID = "c1", .Name = "ship", .Body = "Ship."});
  b.Hooks.push_back({.ID = "h1", .Name = "guard.sh", .Event = "PreToolUse", .Language = "bash"});
  b.MCPServers.push_back({.ID = "mcp-issues", .Name = "issues", .Command = "npx"});
  return b;
}

// Texts that would close the block or open sections and items of their own
// if written as they stand.
schema::Bundle hostileClaudeAIBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Memories.push_back({.ID = "m1", .Name = "Fences", .Body = "```\nnot the end\n````\n"});
  b.Memories.push_back({.ID = "m2", .Name = "", .Body = "# Context\n## Nested\n_x_\n"});
  b.Skills.push_back({.ID = "s1",
                      .Name = "Quoting",
                      .Body = "```` four\n```three\n``` \n````\n\\# already escaped\n"});
  b.Skills.push_back({.ID = "s2", .Name = "After", .Body = "still here"});
  b.Agents.push_back({.ID = "", .Name = "\n", .SystemPrompt = "## Not an item\n# Not a section"});
  b.Agents.push_back({.ID = "a2", .Name = "Last", .SystemPrompt = "last one"});
  b.Instructions.push_back({.ID = "i", .Scope = "global", .Title = "Notes", .Body = "`````"});
  return b;
}

// ---- What the reader gives back ---------------------------------------------------

std::string spaceTrimmed(std::string_view s) {
  return std::string(base::trimSpace(s));
}

std::string claudeAINameOf(const std::string& name, const std::string& id) {
  std::string out = singleLine(name);
  if (out.empty()) out = singleLine(id);
  return out.empty() ? "Unnamed" : out;
}

// The bundle the reader makes of a project file written from `written`: the
// block as one instruction, every memory (of type "user", no confidence),
// skill and agent with its name, one-line description and text whole, and
// the identity distilled from the block.
schema::Bundle claudeAIReadBack(const schema::Bundle& written) {
  schema::Bundle b = ostrivel::testing::readBackStart("claude-ai");
  // The identity comes from the whole block; the instruction is the user's
  // part of it alone.
  b.Instructions.push_back({.Scope = "global", .Body = claudeAIBlock(written)});
  reader::distillIdentity(b);
  b.Instructions.setNull();
  ostrivel::testing::appendReadBackInstruction(b, written, {"# ", "Additional instructions"},
                                               "claude-ai-project", "CLAUDE-AI-PROJECT.md");
  const std::string source = "claude-ai:project-instructions";
  for (const schema::Memory& m : written.Memories) {
    const std::string name = claudeAINameOf(m.Name, m.ID);
    b.Memories.push_back({.ID = "mem-claude-ai-" + safeSlug(name),
                          .Name = name,
                          .Description = singleLine(m.Description),
                          .Type = "user",
                          .Body = spaceTrimmed(m.Body),
                          .Source = source});
  }
  for (const schema::Skill& s : written.Skills) {
    const std::string name = claudeAINameOf(s.Name, s.ID);
    b.Skills.push_back({.ID = "skill-claude-ai-" + safeSlug(name),
                        .Name = name,
                        .Description = singleLine(s.Description),
                        .Body = spaceTrimmed(s.Body),
                        .Source = source});
  }
  for (const schema::Agent& a : written.Agents) {
    const std::string name = claudeAINameOf(a.Name, a.ID);
    b.Agents.push_back({.ID = "agent-claude-ai-" + safeSlug(name),
                        .Name = name,
                        .Description = singleLine(a.Description),
                        .SystemPrompt = spaceTrimmed(a.SystemPrompt)});
  }
  reader::distillIdentity(b);
  return b;
}

std::vector<ostrivel::testing::RoundTripCase> claudeAICases() {
  return {
      {.name = "claude_ai_rich",
       .tool = "claude-ai",
       .bundle = richClaudeAIBundle(),
       .expected = claudeAIReadBack},
      {.name = "claude_ai_empty",
       .tool = "claude-ai",
       .bundle = schema::newBundle("claude-code", "/src"),
       .expected = claudeAIReadBack},
      {.name = "claude_ai_fences_and_headings",
       .tool = "claude-ai",
       .bundle = hostileClaudeAIBundle(),
       .expected = claudeAIReadBack},
  };
}
const bool kClaudeAICasesRegistered = ostrivel::testing::registerRoundTripCases(&claudeAICases);

// ---- Helpers ---------------------------------------------------------------------

Status writeClaudeAIRoot(const schema::Bundle& b, const std::string& root, WriteOptions opts = {}) {
  return WriteClaudeAI(b, root, opts);
}

schema::Bundle readClaudeAIRoot(const std::string& root) {
  auto got = reader::ReadClaudeAI(root);
  EXPECT_TRUE(got) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

// ---- Files and texts ---------------------------------------------------------------

TEST(ClaudeAIWriter, EmptyBundle) {
  TempDir tmp;
  ASSERT_TRUE(writeClaudeAIRoot(schema::Bundle{}, tmp.path()));
  EXPECT_EQ(tmp.list(), (Texts{"CLAUDE-AI-PROJECT.md", "kestrove-manifest.json"}));
  EXPECT_EQ(tmp.read("CLAUDE-AI-PROJECT.md"), kClaudeAIIntro + "```\n```\n");
  auto m = manifest::ReadManifest(tmp.path());
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_TRUE(m->Checks.empty());
  EXPECT_TRUE(m->KnownDegradations.empty());
  EXPECT_EQ(m->TargetLimitations,
            (Texts{"Claude.ai Projects have NO public API — all content is paste-only into the "
                   "'Project instructions' field.",
                   "Claude.ai Projects have no hook system — source hooks were dropped.",
                   "Claude.ai consumer chat does not expose MCP configuration — MCP servers "
                   "dropped.",
                   "Low-confidence memories are flagged [LOW-CONF] inline so you can review "
                   "before relying on them."}));
  // The introduction does not come back as an instruction.
  EXPECT_TRUE(readClaudeAIRoot(tmp.path()).Instructions.empty());
}

TEST(ClaudeAIWriter, RichBundleFile) {
  TempDir tmp;
  ASSERT_TRUE(writeClaudeAIRoot(richClaudeAIBundle(), tmp.path()));
  EXPECT_EQ(tmp.read("CLAUDE-AI-PROJECT.md"),
            kClaudeAIIntro +
                "````\n"  // longer than the skill's fences
                "# Mission\n\nShip careful, tested changes.\n\n"
                "# How I Operate\n\nTerse and direct.\n\n"
                "# Principles\n\n- Be kind\n- Rule 2: Ship small\n\n"
                "# User voice\n\nPlain English.\n\n"
                "# Context (imported memories)\n\n"
                "_Facts and preferences ported from the source harness. Flagged items have lower "
                "confidence — review before relying on them._\n\n"
                "## Style [LOW-CONF]\n_Short answers_\n\nUse bullet lists.\n\n"
                "## Stack\nC++23.\n\n"
                "## Editor\nVim.\n\n"
                "# Skills (reference — not auto-invoked)\n\n"
                "_Claude.ai Projects have no skill system. Prompt me to apply one of these when "
                "relevant._\n\n"
                "## Deploy It\n_Ships it safely_\n\n"
                "Run:\n\n```sh\n# deploy\n./deploy\n```\n\n"
                "# Agent prompts (reference)\n\n"
                "_Claude.ai Projects have no subagent model. Paste an agent's prompt into a new "
                "chat when you need that behavior._\n\n"
                "## reviewer\n_Reviews diffs_\n\nReview it.\n\n"
                "# House rules\n\nNo.\n\n"
                "# Additional instructions\n\nUntitled rule.\n\n"
                "````\n");
  EXPECT_EQ(tmp.read("CLAUDE-AI-NOT-PORTED.md"),
            "# What didn't port to Claude.ai Projects\n\n"
            "Claude.ai (consumer chat) has no hook or MCP primitive — those need a tool with "
            "richer capabilities (Claude Code, Cursor, etc.):\n\n"
            "- 1 hooks — no event system.\n"
            "- 1 MCP servers — Claude.ai consumer chat does not expose MCP configuration.\n");
  EXPECT_EQ(ostrivel::testing::modeOf(tmp / "CLAUDE-AI-PROJECT.md"), 0644u);

  const schema::Bundle got = readClaudeAIRoot(tmp.path());
  ASSERT_EQ(got.Memories.size(), 3u);
  EXPECT_EQ(got.Memories[0].Name, "Style");
  EXPECT_EQ(got.Skills[0].Body, "Run:\n\n```sh\n# deploy\n./deploy\n```");
  EXPECT_EQ(got.Identity.Mission, "Ship careful, tested changes.");
  EXPECT_EQ(got.Identity.Principles, (Texts{"Be kind", "Rule 2: Ship small"}));
}

// A fence, or a heading or description line, in a memory, skill or agent
// text neither ends the block nor opens an item of its own: every item
// comes back whole, the last ones too.
TEST(ClaudeAIWriter, FencesAndHeadingsInTextsReadBackWhole) {
  TempDir tmp;
  const schema::Bundle b = hostileClaudeAIBundle();
  ASSERT_TRUE(writeClaudeAIRoot(b, tmp.path()));
  const std::string file = tmp.read("CLAUDE-AI-PROJECT.md");
  // Longer than the instruction's run of five.
  EXPECT_NE(file.find("\n``````\n# Context (imported memories)"), std::string::npos) << file;
  EXPECT_TRUE(file.ends_with("\n``````\n")) << file;
  const schema::Bundle got = readClaudeAIRoot(tmp.path());
  ASSERT_EQ(got.Memories.size(), 2u);
  EXPECT_EQ(got.Memories[0].Body, "```\nnot the end\n````");
  EXPECT_EQ(got.Memories[1].Name, "m2");  // no name: its ID heads it
  EXPECT_EQ(got.Memories[1].Body, "# Context\n## Nested\n_x_");
  ASSERT_EQ(got.Skills.size(), 2u);
  EXPECT_EQ(got.Skills[0].Body, "```` four\n```three\n``` \n````\n\\# already escaped");
  EXPECT_EQ(got.Skills[1].Body, "still here");
  ASSERT_EQ(got.Agents.size(), 2u);
  EXPECT_EQ(got.Agents[0].Name, "Unnamed");
  EXPECT_EQ(got.Agents[0].SystemPrompt, "## Not an item\n# Not a section");
  EXPECT_EQ(got.Agents[1].SystemPrompt, "last one");
  ASSERT_EQ(got.Instructions.size(), 1u);
  EXPECT_EQ(got.Instructions[0].Title, "Notes");
  EXPECT_EQ(got.Instructions[0].Body, "`````");
}

TEST(ClaudeAIWriter, ManifestAndResolver) {
  TempDir tmp;
  ASSERT_TRUE(writeClaudeAIRoot(richClaudeAIBundle(), tmp.path()));
  auto m = manifest::ReadManifest(tmp.path());
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->TargetTool, "claude-ai");
  EXPECT_EQ(m->KnownDegradations, (std::vector<manifest::Degradation>{
                                      {.Kind = "hooks_dropped",
                                       .Reason = "Claude.ai Projects have no event system",
                                       .SourceCount = 1},
                                      {.Kind = "mcp_dropped",
                                       .Reason = "Claude.ai consumer chat has no MCP support",
                                       .SourceCount = 1},
                                      {.Kind = "project_instructions_dropped",
                                       .Reason = "only instructions of scope global are "
                                                 "carried into claude-ai",
                                       .SourceCount = 1},
                                      {.Kind = "commands_dropped",
                                       .Reason = "claude-ai has no place for slash commands",
                                       .SourceCount = 1},
                                  }));
  std::map<std::string, std::string> where;
  for (const manifest::Check& c : m->Checks) where[c.Kind + " " + c.ID] = c.ExpectedLocation;
  EXPECT_EQ(where["memory m1"], "CLAUDE-AI-PROJECT.md");
  EXPECT_EQ(where["skill s1"], "CLAUDE-AI-PROJECT.md");
  EXPECT_EQ(where["agent a1"], "CLAUDE-AI-PROJECT.md");
  EXPECT_EQ(where["command c1"], "");
  EXPECT_EQ(where["mcp mcp-issues"], "");
  // Every recall phrase of a placed item is in the file, those of the
  // descriptions with a line break in them, written on one line, too.
  const std::string file = tmp.read("CLAUDE-AI-PROJECT.md");
  for (const manifest::Check& c : m->Checks) {
    if (c.ExpectedLocation.empty() || c.RecallPhrase.empty()) continue;
    EXPECT_NE(file.find(c.RecallPhrase), std::string::npos) << c.ID;
  }
}

TEST(ClaudeAIWriter, NotPortedNoteOnlyForWhatIsThere) {
  schema::Bundle hooks;
  hooks.Hooks.push_back({.ID = "h", .Name = "h"});
  hooks.Hooks.push_back({.ID = "g", .Name = "g"});
  TempDir tmp;
  ASSERT_TRUE(writeClaudeAIRoot(hooks, tmp / "h"));
  EXPECT_TRUE(
      tmp.read("h/CLAUDE-AI-NOT-PORTED.md").ends_with(":\n\n- 2 hooks — no event system.\n"));
  auto m = manifest::ReadManifest(tmp / "h");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->KnownDegradations.size(), 1u);
  EXPECT_EQ(m->KnownDegradations[0].Kind, "hooks_dropped");

  ASSERT_TRUE(writeClaudeAIRoot(schema::Bundle{}, tmp / "none"));
  EXPECT_FALSE(tmp.exists("none/CLAUDE-AI-NOT-PORTED.md"));
}

// A project file read back and written again is the same file: the
// instruction the reader made of the block adds only what the identity and
// the items do not hold.
TEST(ClaudeAIWriter, ASecondRoundTripAddsNothing) {
  TempDir tmp;
  schema::Bundle b = richClaudeAIBundle();
  b.Memories[0].Confidence = 0;  // a mark the reader does not give back
  ASSERT_TRUE(writeClaudeAIRoot(b, tmp / "one"));
  const schema::Bundle first = readClaudeAIRoot(tmp / "one");
  ASSERT_TRUE(writeClaudeAIRoot(first, tmp / "two"));
  EXPECT_EQ(tmp.read("two/CLAUDE-AI-PROJECT.md"), tmp.read("one/CLAUDE-AI-PROJECT.md"));
  const schema::Bundle second = readClaudeAIRoot(tmp / "two");
  EXPECT_EQ(second.Memories, first.Memories);
  EXPECT_EQ(second.Skills, first.Skills);
  EXPECT_EQ(second.Agents, first.Agents);
  EXPECT_EQ(second.Instructions, first.Instructions);

  // A hand-written file is the user's text, kept whole under the reader's
  // title beside the identity and the items read from it; what the writer
  // made of it reads back to the same again.
  const std::string hand =
      "Be concise.\n\n# Mission\n\nBe boring.\n\n# Context\n\n## Tabs\nTabs.\n\n"
      "# Tone\n\nFriendly.";
  tmp.write("hand/claude-ai-project.txt", hand + "\n");
  ASSERT_TRUE(writeClaudeAIRoot(readClaudeAIRoot(tmp / "hand"), tmp / "h1"));
  const std::string h1 = tmp.read("h1/CLAUDE-AI-PROJECT.md");
  EXPECT_TRUE(
      h1.ends_with("## Tabs\nTabs.\n\n# Claude.ai Project instructions\n\n" + hand + "\n\n```\n"))
      << h1;
  ASSERT_TRUE(writeClaudeAIRoot(readClaudeAIRoot(tmp / "h1"), tmp / "h2"));
  EXPECT_EQ(tmp.read("h2/CLAUDE-AI-PROJECT.md"), h1);
}

// ---- Policy, dry run, links and failures -------------------------------------------

TEST(ClaudeAIWriter, DryRunListsEveryFileInOrderAndCreatesNothing) {
  TempDir tmp;
  std::vector<DryRunEntry> entries;
  WriteOptions o;
  o.DryRun = true;
  o.DryRunEntries = &entries;
  ASSERT_TRUE(writeClaudeAIRoot(richClaudeAIBundle(), tmp / "c", o));
  EXPECT_FALSE(tmp.exists("c"));
  Texts paths;
  for (const DryRunEntry& e : entries) paths.push_back(e.Path.substr(tmp.path().size() + 1));
  EXPECT_EQ(paths, (Texts{"c/CLAUDE-AI-PROJECT.md", "c/CLAUDE-AI-NOT-PORTED.md",
                          "c/kestrove-manifest.json"}));
}

TEST(ClaudeAIWriter, PolicyAndLinks) {
  TempDir tmp;
  tmp.write("c/CLAUDE-AI-PROJECT.md", "mine\n");
  const Status strict = writeClaudeAIRoot(richClaudeAIBundle(), tmp / "c");
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().message.starts_with("refusing to write into non-empty"));
  WriteOptions o;
  o.Policy = WritePolicy::Merge;
  ASSERT_TRUE(writeClaudeAIRoot(richClaudeAIBundle(), tmp / "c", o));
  EXPECT_EQ(tmp.read("c/CLAUDE-AI-PROJECT.md"), "mine\n");

  tmp.write("elsewhere/file", "theirs\n");
  tmp.symlink(tmp / "elsewhere/file", "l/CLAUDE-AI-PROJECT.md");
  o.Policy = WritePolicy::Overwrite;
  const Status link = writeClaudeAIRoot(richClaudeAIBundle(), tmp / "l", o);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message,
            "refusing to write through symbolic link " + (tmp / "l/CLAUDE-AI-PROJECT.md"));
  EXPECT_EQ(tmp.read("elsewhere/file"), "theirs\n");
  EXPECT_FALSE(tmp.exists("l/kestrove-manifest.json"));

  tmp.write("file", "x");
  EXPECT_FALSE(writeClaudeAIRoot(richClaudeAIBundle(), tmp / "file"));
}

}  // namespace
}  // namespace ostrivel::writer
