// The ChatGPT writer: the paste-ready files and their exact text, the cuts
// of answers and bodies, the order and marks of memory entries, the
// manifest, links planted in the root, failures, dry runs, and the round
// trips through the reader (registered with the shared table), a second
// round trip among them.

#include "writer/chatgpt.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "manifest/manifest.hpp"
#include "reader/chatgpt.hpp"
#include "reader/identity.hpp"
#include "support/degradations.hpp"
#include "support/python.hpp"
#include "support/round_trip.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/tree.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

const std::string kChatGPTInstructionsHead =
    "# ChatGPT Custom Instructions (paste-ready)\n\n"
    "Open ChatGPT → Settings → Personalization → Custom Instructions. Paste each block into its "
    "matching textarea. If either block exceeds the UI character limit, the section below shows "
    "[TRUNCATED] — review what got cut and either shorten manually or accept the truncation.\n\n"
    "---\n\n"
    "## 1. \"What would you like ChatGPT to know about you to provide better responses?\"\n\n";
const std::string kChatGPTSecondHeading = "## 2. \"How would you like ChatGPT to respond?\"\n\n";
const std::string kChatGPTMemoryHead =
    "# ChatGPT Memory (paste-ready)\n\n"
    "ChatGPT Memory accepts one free-form fact at a time. Go to Settings → Personalization → "
    "Memory → Manage. Click 'Add new memory' and paste each numbered item below as a separate "
    "entry.\n\n"
    "Items are sorted by confidence descending — paste the high-confidence ones first; review the "
    "low-confidence ones (marked ⚠️) before adding.\n\n";
const std::string kChatGPTTruncatedMarker =
    "[TRUNCATED — source had more content; see CHATGPT-NOT-PORTED.md or import into "
    "Cursor/Claude Code for full fidelity]";

// ---- Bundles -----------------------------------------------------------------------

schema::Bundle richChatGPTBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Identity.Mission = "\nShip careful, tested changes.\n";
  b.Identity.Voice = "Terse and direct.";
  b.Identity.Principles = {"Be kind", "Rule 2: Ship small"};
  b.User.Voice = "Plain English, short sentences.";
  b.Instructions.push_back({.ID = "i1", .Scope = "global", .Title = "House", .Body = "No pushes."});
  b.Memories.push_back({.ID = "mem-style",
                        .Name = "Style",
                        .Description = "Short\nanswers",
                        .Type = "feedback",
                        .Body = "Use bullet lists.\n",
                        .Confidence = 0.5,
                        .Source = "memory/style.md"});
  b.Memories.push_back({.ID = "mem-stack",
                        .Name = "Stack",
                        .Type = "user",
                        .Body = "My name is Ada. C++23.",
                        .Confidence = 0.9});
  b.Memories.push_back({.ID = "mem-tz", .Name = "Time zone", .Type = "user", .Body = "UTC+1"});
  b.Skills.push_back({.ID = "skill-deploy", .Name = "Deploy", .Body = "Run it."});
  b.Agents.push_back({.ID = "agent-reviewer", .Name = "reviewer", .SystemPrompt = "Review."});
  b.Commands.push_back({.ID = "cmd-ship", .Name = "ship", .Body = "Ship."});
  b.Hooks.push_back({.ID = "hook-guard", .Name = "guard.sh", .Event = "PreToolUse"});
  b.Hooks.push_back({.ID = "hook-lint", .Name = "lint.sh", .Event = "PostToolUse"});
  b.MCPServers.push_back({.ID = "mcp-issues", .Name = "issues", .Command = "npx"});
  return b;
}

// Texts that would break the files if written as they stand.
schema::Bundle hostileChatGPTBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Identity.Mission = "Ship ```code``` safely.\n```\nnot the end of the block";
  b.Identity.Voice = "Answer with a fence:\n````\nx\n````";
  b.Memories.push_back({.ID = "m1", .Name = "First\n## 2. Second", .Type = "user", .Body = "one"});
  b.Memories.push_back({.ID = "m2",
                        .Name = "3.5 litres of water a day",
                        .Type = "user",
                        .Body = "1. fill the bottle\n2. drink it\n## 7. stays here\n- a bullet"});
  b.Memories.push_back({.ID = "m3", .Name = "", .Type = "user", .Body = "no name"});
  b.Memories.push_back(
      {.ID = "m4", .Name = "Looks like a line", .Type = "user", .Body = "_Description: body_"});
  b.Memories.push_back({.ID = "m5",
                        .Name = std::string(70, 'n'),
                        .Type = "user",
                        .Body = "_confidence 0.90 · source body_\nrest"});
  b.Memories.push_back({.ID = "m6",
                        .Name = "Unnamed and unsure",
                        .Type = "user",
                        .Body = std::string(399, 'b') + "éé",
                        .Confidence = 0.3,
                        .Source = "two\nlines"});
  b.Memories.push_back({.ID = "m7", .Name = "", .Type = "user", .Confidence = 0.2});
  return b;
}

// ---- What the reader gives back -----------------------------------------------------

double shownConfidence(double c) {
  return std::stod(fmt::format("{:.2f}", c));
}

// The bundle the ChatGPT reader makes of a root `written` was written into:
// the identity the answers were built from; the memories in the order of the
// memory file (most confident first), each named by its heading, with its
// description, the confidence as shown, its source and its body cut to 400
// bytes; the identity distilled from that.
schema::Bundle chatgptReadBack(const schema::Bundle& written) {
  schema::Bundle b = ostrivel::testing::readBackStart("chatgpt");
  b.Identity.Mission = std::string(base::trimSpace(written.Identity.Mission));
  b.Identity.Principles = written.Identity.Principles;
  b.Identity.Voice = std::string(base::trimSpace(written.Identity.Voice));
  b.User.Voice = std::string(base::trimSpace(written.User.Voice));
  std::vector<schema::Memory> sorted(written.Memories.begin(), written.Memories.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& x, const auto& y) { return x.Confidence > y.Confidence; });
  for (const schema::Memory& m : sorted) {
    const std::size_t n = b.Memories.size();
    const double shown = m.Confidence > 0 ? shownConfidence(m.Confidence) : 0;
    std::string name = singleLine(m.Name);
    if (name.empty()) name = "ChatGPT memory " + std::to_string(n + 1);
    std::string body(base::trimSpace(m.Body));
    if (body.size() > 400) body = std::string(base::cutUtf8(body, 400)) + "…";
    b.Memories.push_back({.ID = "mem-chatgpt-" + std::to_string(n),
                          .Name = reader::chatgpt::firstN(name, 60),
                          .Description = singleLine(m.Description),
                          .Type = "user",
                          .Body = body,
                          .Confidence = shown,
                          .Source = shown > 0 && !m.Source.empty() ? singleLine(m.Source)
                                                                   : "chatgpt:memory-export"});
  }
  reader::distillIdentity(b);
  return b;
}

// A bundle read back once, written again: nothing changes.
schema::Bundle sameAsWritten(const schema::Bundle& written) {
  return written;
}

std::vector<ostrivel::testing::RoundTripCase> chatgptCases() {
  return {
      {.name = "chatgpt_rich",
       .tool = "chatgpt",
       .bundle = richChatGPTBundle(),
       .expected = chatgptReadBack},
      {.name = "chatgpt_empty",
       .tool = "chatgpt",
       .bundle = schema::newBundle("claude-code", "/src"),
       .expected = chatgptReadBack},
      {.name = "chatgpt_hostile",
       .tool = "chatgpt",
       .bundle = hostileChatGPTBundle(),
       .expected = chatgptReadBack},
      {.name = "chatgpt_rich_second_trip",
       .tool = "chatgpt",
       .bundle = chatgptReadBack(richChatGPTBundle()),
       .expected = sameAsWritten},
      {.name = "chatgpt_hostile_second_trip",
       .tool = "chatgpt",
       .bundle = chatgptReadBack(hostileChatGPTBundle()),
       .expected = sameAsWritten},
  };
}
const bool kChatGPTCasesRegistered = ostrivel::testing::registerRoundTripCases(&chatgptCases);

// ---- Helpers -----------------------------------------------------------------------

Status writeChatGPTRoot(const schema::Bundle& b, const std::string& root, WriteOptions opts = {}) {
  return WriteChatGPT(b, root, opts);
}

schema::Bundle readChatGPTRoot(const std::string& root) {
  auto got = reader::ReadChatGPT(root);
  EXPECT_TRUE(got) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

// ---- Files and texts -------------------------------------------------------------------

TEST(ChatGPTWriter, EmptyBundle) {
  TempDir tmp;
  ASSERT_TRUE(writeChatGPTRoot(schema::Bundle{}, tmp / "c"));
  EXPECT_EQ(tmp.list(),
            (Texts{"c/", "c/CHATGPT-CUSTOM-INSTRUCTIONS.md", "c/kestrove-manifest.json"}));
  EXPECT_EQ(tmp.read("c/CHATGPT-CUSTOM-INSTRUCTIONS.md"),
            kChatGPTInstructionsHead + "```\n\n```\n\n" + kChatGPTSecondHeading + "```\n\n```\n");
  auto m = manifest::ReadManifest(tmp / "c");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->TargetTool, "chatgpt");
  EXPECT_TRUE(m->Checks.empty());
  EXPECT_TRUE(m->KnownDegradations.empty());
  EXPECT_EQ(m->TargetLimitations.size(), 4u);
  const schema::Bundle back = readChatGPTRoot(tmp / "c");
  EXPECT_TRUE(back.Instructions.empty());
  EXPECT_TRUE(back.Memories.empty());
}

TEST(ChatGPTWriter, RichBundleFiles) {
  TempDir tmp;
  ASSERT_TRUE(writeChatGPTRoot(richChatGPTBundle(), tmp.path()));
  EXPECT_EQ(tmp.list(), (Texts{"CHATGPT-CUSTOM-INSTRUCTIONS.md", "CHATGPT-MEMORY.md",
                               "CHATGPT-NOT-PORTED.md", "kestrove-manifest.json"}));
  EXPECT_EQ(tmp.read("CHATGPT-CUSTOM-INSTRUCTIONS.md"),
            kChatGPTInstructionsHead +
                "```\n"
                "My mission: Ship careful, tested changes.\n\n"
                "My principles:\n- Be kind\n- Rule 2: Ship small\n\n"
                "Context about me and my work:\n- Style: Short answers\n- Stack\n- Time zone\n"
                "\n```\n\n" +
                kChatGPTSecondHeading +
                "```\n"
                "Terse and direct.\n\n"
                "When you draft or reply on my behalf, match this voice:\n\n"
                "Plain English, short sentences.\n"
                "\n```\n");
  EXPECT_EQ(tmp.read("CHATGPT-MEMORY.md"),
            kChatGPTMemoryHead +
                "## 1. Stack\n_confidence 0.90 · source unknown_\n\nMy name is Ada. C++23.\n\n"
                "## 2. Style ⚠️ REVIEW\n_confidence 0.50 · source memory/style.md_\n\n"
                "_Description: Short answers_\n\nUse bullet lists.\n\n"
                "## 3. Time zone\nUTC+1\n\n");
  EXPECT_EQ(tmp.read("CHATGPT-NOT-PORTED.md"),
            "# What didn't port to ChatGPT\n\n"
            "ChatGPT's context surface is two short textareas + a free-form memory list. "
            "Everything below is on record for when you're ready to move to a tool with richer "
            "primitives (Cursor, Claude Code, etc.):\n\n"
            "- 1 global instructions — the custom instructions have no place for standing "
            "instructions (and no room for them); carry what matters into the blocks by hand.\n"
            "- 1 skills — ChatGPT has no skill/invocable-prompt system (use GPTs for that, "
            "separate export path).\n"
            "- 1 subagents — ChatGPT has no subagent model.\n"
            "- 2 hooks — ChatGPT has no event system.\n"
            "- 1 MCP servers — ChatGPT does not support MCP.\n");
  EXPECT_EQ(ostrivel::testing::modeOf(tmp / "CHATGPT-MEMORY.md"), 0644u);
}

TEST(ChatGPTWriter, ManifestAndResolver) {
  TempDir tmp;
  ASSERT_TRUE(writeChatGPTRoot(richChatGPTBundle(), tmp.path()));
  // python3's json reads the manifest as well as ours does.
  const nlohmann::json py = ostrivel::testing::runPythonJson(
      tmp, "import json, sys\nprint(json.dumps(json.load(open(sys.argv[1], encoding='utf-8'))))\n",
      {tmp / "kestrove-manifest.json"});
  EXPECT_EQ(py["target_tool"], "chatgpt");
  auto m = manifest::ReadManifest(tmp.path());
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->TargetLimitations,
            (Texts{"ChatGPT has NO filesystem or API — all content is paste-only. User must "
                   "copy-paste each block into Settings → Personalization.",
                   "'What would you like ChatGPT to know' and 'How should ChatGPT respond' are "
                   "capped at ~1500 chars each; overflow is marked [TRUNCATED].",
                   "ChatGPT memory entries are added one-at-a-time via the UI — no batch import "
                   "path exists.",
                   "Skills, subagents, hooks, and MCP are ALL dropped on ChatGPT import — "
                   "documented in CHATGPT-NOT-PORTED.md."}));
  EXPECT_EQ(
      m->KnownDegradations,
      (std::vector<manifest::Degradation>{
          {.Kind = "skills_dropped", .Reason = "ChatGPT has no skill system", .SourceCount = 1},
          {.Kind = "agents_dropped", .Reason = "ChatGPT has no subagent model", .SourceCount = 1},
          {.Kind = "hooks_dropped", .Reason = "ChatGPT has no event system", .SourceCount = 2},
          {.Kind = "mcp_dropped", .Reason = "ChatGPT does not support MCP", .SourceCount = 1},
          {.Kind = "instructions_dropped",
           .Reason = "chatgpt has no place for standing instructions",
           .SourceCount = 1},
          {.Kind = "commands_dropped",
           .Reason = "chatgpt has no place for slash commands",
           .SourceCount = 1}}));
  std::map<std::string, std::string> where;
  for (const manifest::Check& c : m->Checks) where[c.Kind + " " + c.ID] += c.ExpectedLocation + ";";
  EXPECT_EQ(where["memory mem-style"], "CHATGPT-MEMORY.md;");
  EXPECT_EQ(where["memory mem-tz"], "CHATGPT-MEMORY.md;");
  EXPECT_EQ(where["skill skill-deploy"], ";");
  EXPECT_EQ(where["mcp mcp-issues"], ";");
  // Every memory check finds its recall phrase where it points, the one taken
  // from a description too (the memory file carries descriptions), also from
  // the description that had a line break in it.
  for (const manifest::Check& c : m->Checks) {
    if (c.ExpectedLocation.empty() || c.RecallPhrase.empty()) continue;
    EXPECT_NE(tmp.read(c.ExpectedLocation).find(c.RecallPhrase), std::string::npos)
        << c.ID << ": " << c.RecallPhrase;
  }
}

TEST(ChatGPTWriter, OnlyCommandsAndPluginsLeaveNoNote) {
  schema::Bundle b;
  b.Commands.push_back({.ID = "cmd", .Name = "ship", .Body = "Ship."});
  b.Plugins.push_back({.ID = "plugin-x", .Name = "x"});
  TempDir tmp;
  ASSERT_TRUE(writeChatGPTRoot(b, tmp.path()));
  EXPECT_FALSE(tmp.exists("CHATGPT-NOT-PORTED.md"));
  EXPECT_FALSE(tmp.exists("CHATGPT-MEMORY.md"));
  auto m = manifest::ReadManifest(tmp.path());
  ASSERT_TRUE(m) << m.error().message;
  // Left out of the note, they are named in the manifest.
  EXPECT_EQ(ostrivel::testing::kindsOf(m->KnownDegradations),
            (std::vector<std::string>{"commands_dropped 1", "plugins_dropped 1"}));
}

// ---- Cuts, order and marks ---------------------------------------------------------------

TEST(ChatGPTWriter, AnswerCuts) {
  struct Case {
    const char* what;
    std::string text;
    std::string kept;  // "" for the text unchanged
  };
  std::string blankAt1379(1501, 'a');
  blankAt1379[1379] = ' ';
  blankAt1379[1378] = ' ';
  std::string blankAt1299(1501, 'a');
  blankAt1299[1299] = ' ';
  // A three-byte character across the cut at byte 1380.
  std::string wide = std::string(1379, 'a') + "€" + std::string(200, 'b');
  const std::vector<Case> cases = {
      {"exactly 1500 bytes", std::string(1500, 'a'), ""},
      {"a blank at byte 1379", blankAt1379, std::string(1378, 'a')},
      {"no blank between 1300 and 1379", blankAt1299,
       std::string(1299, 'a') + ' ' + std::string(80, 'a')},
      {"never inside a character", wide, std::string(1379, 'a')},
  };
  for (const Case& c : cases) {
    const std::string got = chatgptTrimTo(c.text, 1500);
    if (c.kept.empty()) {
      EXPECT_EQ(got, c.text) << c.what;
      continue;
    }
    EXPECT_EQ(got, c.kept + "\n\n" + kChatGPTTruncatedMarker) << c.what;
    EXPECT_LE(got.size(), 1500u) << c.what;
    EXPECT_TRUE(base::isValidUtf8(got)) << c.what;
  }
  EXPECT_EQ(kChatGPTTruncatedMarker.size(), 118u);
  // A small maximum cuts 20 bytes short of it.
  EXPECT_EQ(chatgptTrimTo(std::string(200, 'z'), 150),
            std::string(130, 'z') + "\n\n" + kChatGPTTruncatedMarker);

  // The cut answer reads back whole, marker and all, as the instruction.
  schema::Bundle b;
  b.Identity.Mission = std::string(2000, 'm');
  TempDir tmp;
  ASSERT_TRUE(writeChatGPTRoot(b, tmp.path()));
  const schema::Bundle back = readChatGPTRoot(tmp.path());
  ASSERT_EQ(back.Instructions.size(), 1u);
  EXPECT_EQ(back.Instructions[0].ID, "chatgpt-about");
  EXPECT_TRUE(back.Instructions[0].Body.ends_with("\n\n" + kChatGPTTruncatedMarker));
  EXPECT_LE(back.Instructions[0].Body.size(), 1500u);
}

TEST(ChatGPTWriter, MemoryOrderMarksAndBodyCuts) {
  schema::Bundle b;
  const auto memory = [](std::string id, double confidence, std::string source, std::string body) {
    return schema::Memory{.ID = id,
                          .Name = id,
                          .Type = "user",
                          .Body = std::move(body),
                          .Confidence = confidence,
                          .Source = std::move(source)};
  };
  b.Memories.push_back(memory("a", 0.5, "s", "x"));
  b.Memories.push_back(memory("b", 0.9, "", "x"));
  b.Memories.push_back(memory("c", 0.5, "s", "x"));
  b.Memories.push_back(memory("d", 0.59, "s", "x"));
  b.Memories.push_back(memory("e", 0.6, "s", "x"));
  b.Memories.push_back(memory("f", 0, "s", std::string(400, 'k')));
  b.Memories.push_back(memory("g", 0, "s", std::string(401, 'k')));
  b.Memories.push_back(memory("h", 0, "s", std::string(399, 'k') + "é"));
  const std::string text = chatgptMemoryContent(b);
  EXPECT_EQ(text, kChatGPTMemoryHead +
                      "## 1. b\n_confidence 0.90 · source unknown_\n\nx\n\n"
                      "## 2. e\n_confidence 0.60 · source s_\n\nx\n\n"
                      "## 3. d ⚠️ REVIEW\n_confidence 0.59 · source s_\n\nx\n\n"
                      "## 4. a ⚠️ REVIEW\n_confidence 0.50 · source s_\n\nx\n\n"
                      "## 5. c ⚠️ REVIEW\n_confidence 0.50 · source s_\n\nx\n\n"
                      "## 6. f\n" +
                      std::string(400, 'k') +
                      "\n\n"
                      "## 7. g\n" +
                      std::string(400, 'k') +
                      "…\n\n"
                      "## 8. h\n" +
                      std::string(399, 'k') + "…\n\n");
  // The first answer lists them in bundle order.
  TempDir tmp;
  ASSERT_TRUE(writeChatGPTRoot(b, tmp.path()));
  EXPECT_NE(tmp.read("CHATGPT-CUSTOM-INSTRUCTIONS.md")
                .find("Context about me and my work:\n- a\n- b\n- c\n- d\n- e\n- f\n- g\n- h\n"),
            std::string::npos);
  // Read back: confidences and sources come back, the marks do not stay in
  // the names.
  const schema::Bundle back = readChatGPTRoot(tmp.path());
  Texts names;
  for (const auto& m : back.Memories) names.push_back(m.Name);
  EXPECT_EQ(names, (Texts{"b", "e", "d", "a", "c", "f", "g", "h"}));
  EXPECT_EQ(back.Memories[2].Confidence, 0.59);
  EXPECT_EQ(back.Memories[0].Source, "chatgpt:memory-export");
  EXPECT_EQ(back.Memories[3].Source, "s");
}

// A body or name with a fence, numbered lines or the writer's own line
// shapes reads back as written.
TEST(ChatGPTWriter, HostileTextsReadBackWhole) {
  TempDir tmp;
  ASSERT_TRUE(writeChatGPTRoot(hostileChatGPTBundle(), tmp.path()));
  const std::string instructions = tmp.read("CHATGPT-CUSTOM-INSTRUCTIONS.md");
  EXPECT_NE(instructions.find("\n\n````\nMy mission: Ship"), std::string::npos);
  EXPECT_NE(instructions.find("\n\n`````\nAnswer with a fence:"), std::string::npos);
  const schema::Bundle back = readChatGPTRoot(tmp.path());
  EXPECT_TRUE(back.Instructions.empty());
  EXPECT_EQ(back.Identity.Mission, hostileChatGPTBundle().Identity.Mission);
  EXPECT_EQ(back.Identity.Voice, hostileChatGPTBundle().Identity.Voice);
  ASSERT_EQ(back.Memories.size(), 7u);
  EXPECT_EQ(back.Memories[2].Name, "First ## 2. Second");
  EXPECT_EQ(back.Memories[3].Name, "3.5 litres of water a day");
  EXPECT_EQ(back.Memories[3].Body, "1. fill the bottle\n2. drink it\n## 7. stays here\n- a bullet");
  EXPECT_EQ(back.Memories[4].Name, "ChatGPT memory 5");
  EXPECT_EQ(back.Memories[5].Body, "_Description: body_");
  EXPECT_EQ(back.Memories[6].Body, "_confidence 0.90 · source body_\nrest");
  EXPECT_EQ(back.Memories[0].Source, "two lines");
}

// ---- Policy, dry run, links and failures ---------------------------------------------------

TEST(ChatGPTWriter, DryRunListsEveryFileInOrderAndCreatesNothing) {
  TempDir tmp;
  std::vector<DryRunEntry> entries;
  WriteOptions o;
  o.DryRun = true;
  o.DryRunEntries = &entries;
  ASSERT_TRUE(writeChatGPTRoot(richChatGPTBundle(), tmp / "c", o));
  EXPECT_FALSE(tmp.exists("c"));
  Texts paths;
  for (const DryRunEntry& e : entries) paths.push_back(e.Path.substr(tmp.path().size() + 1));
  EXPECT_EQ(paths, (Texts{"c/CHATGPT-CUSTOM-INSTRUCTIONS.md", "c/CHATGPT-MEMORY.md",
                          "c/CHATGPT-NOT-PORTED.md", "c/kestrove-manifest.json"}));
  ASSERT_TRUE(writeChatGPTRoot(richChatGPTBundle(), tmp / "real"));
  for (const DryRunEntry& e : entries) {
    const std::string rel = "real" + e.Path.substr((tmp / "c").size());
    if (rel == "real/kestrove-manifest.json") continue;  // its time stamp differs
    EXPECT_EQ(static_cast<std::size_t>(e.Bytes), tmp.read(rel).size()) << rel;
  }
}

TEST(ChatGPTWriter, StrictRefusesAForeignDirectoryMergeKeepsOverwriteReplaces) {
  TempDir tmp;
  tmp.write("c/CHATGPT-MEMORY.md", "my own\n");
  const Status s = writeChatGPTRoot(richChatGPTBundle(), tmp / "c");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message.starts_with("refusing to write into non-empty"))
      << s.error().message;
  EXPECT_EQ(tmp.list(), (Texts{"c/", "c/CHATGPT-MEMORY.md"}));
  WriteOptions o;
  o.Policy = WritePolicy::Merge;
  ASSERT_TRUE(writeChatGPTRoot(richChatGPTBundle(), tmp / "c", o));
  EXPECT_EQ(tmp.read("c/CHATGPT-MEMORY.md"), "my own\n");
  EXPECT_TRUE(tmp.exists("c/CHATGPT-CUSTOM-INSTRUCTIONS.md"));
  o.Policy = WritePolicy::Overwrite;
  ASSERT_TRUE(writeChatGPTRoot(richChatGPTBundle(), tmp / "c", o));
  EXPECT_TRUE(tmp.read("c/CHATGPT-MEMORY.md").starts_with("# ChatGPT Memory"));
}

TEST(ChatGPTWriter, LinksPlantedInTheRootAreNeverWrittenThrough) {
  TempDir tmp;
  tmp.write("elsewhere/memory.md", "theirs\n");
  tmp.symlink(tmp / "elsewhere/memory.md", "c/CHATGPT-MEMORY.md");
  tmp.symlink(tmp / "elsewhere/missing.md", "c/CHATGPT-CUSTOM-INSTRUCTIONS.md");
  WriteOptions o;
  o.Policy = WritePolicy::Overwrite;
  const Status s = writeChatGPTRoot(richChatGPTBundle(), tmp / "c", o);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "refusing to write through symbolic link " +
                                   (tmp / "c/CHATGPT-CUSTOM-INSTRUCTIONS.md"));
  EXPECT_EQ(tmp.read("elsewhere/memory.md"), "theirs\n");
  EXPECT_FALSE(tmp.exists("elsewhere/missing.md"));
  o.Policy = WritePolicy::Merge;
  ASSERT_TRUE(
      writeChatGPTRoot(richChatGPTBundle(), tmp / "c", o));  // kept: the links are left as they are
  EXPECT_EQ(tmp.read("elsewhere/memory.md"), "theirs\n");
  EXPECT_FALSE(tmp.exists("elsewhere/missing.md"));
  EXPECT_TRUE(tmp.exists("c/kestrove-manifest.json"));
}

TEST(ChatGPTWriter, FailuresEndTheWriteButTheNoteIsBestEffort) {
  WriteOptions o;
  o.Policy = WritePolicy::Overwrite;
  {
    // The note cannot be written: the write goes on to the manifest.
    TempDir tmp;
    tmp.mkdir("c/CHATGPT-NOT-PORTED.md");
    ASSERT_TRUE(writeChatGPTRoot(richChatGPTBundle(), tmp / "c", o));
    EXPECT_TRUE(tmp.exists("c/kestrove-manifest.json"));
  }
  {
    // The memory file cannot be written: its error ends the write.
    TempDir tmp;
    tmp.mkdir("c/CHATGPT-MEMORY.md");
    const Status s = writeChatGPTRoot(richChatGPTBundle(), tmp / "c", o);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "open " + (tmp / "c/CHATGPT-MEMORY.md") + ": is a directory");
    EXPECT_TRUE(tmp.exists("c/CHATGPT-CUSTOM-INSTRUCTIONS.md"));
    EXPECT_FALSE(tmp.exists("c/kestrove-manifest.json"));
  }
  {
    // A file where the root should be.
    TempDir tmp;
    tmp.write("c", "a file");
    const Status s = writeChatGPTRoot(richChatGPTBundle(), tmp / "c/d");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("mkdir ")) << s.error().message;
  }
}

}  // namespace
}  // namespace ostrivel::writer
