// The Zed writer: the context file and the settings patch byte for byte, the
// manifest and its resolver, names and bodies that cannot break the context
// file, Zed's own settings.json left alone, links planted in the root,
// failures, dry runs, a second round trip, and the round trips through the
// reader (registered with the shared table).

#include "writer/zed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "manifest/manifest.hpp"
#include "reader/identity.hpp"
#include "reader/zed.hpp"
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
using ostrivel::testing::treeSnapshot;

const std::string kZedLead =
    "_Include this file in a Zed chat via `/file KESTROVE-CONTEXT.md` to load your kestrove "
    "identity + memories. Zed has no persistent context primitive like Cursor's rules or Claude "
    "Code's skills, so this file IS the context surface._\n\n";
const std::string kNoteMember =
    "  \"// kestrove\": \"Merge this 'assistant' block into your ~/.config/zed/settings.json. Do "
    "not overwrite settings.json wholesale — it holds your other IDE preferences.\",\n";

// ---- Bundles ---------------------------------------------------------------------

schema::Bundle richZedBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Identity.Mission = " Ship careful, tested changes.\n";
  b.Identity.Voice = "Terse and direct.";
  b.Identity.Principles = {"Be kind", "Rule 2: Ship small"};
  b.User.Voice = "Plain English.";
  b.Instructions.push_back(
      {.ID = "i1", .Scope = "global", .Title = "House rules", .Body = "\nNo force pushes.\n"});
  b.Instructions.push_back({.ID = "i2", .Scope = "project", .Title = "Repo", .Body = "project"});
  b.Instructions.push_back({.ID = "i3", .Scope = "global", .Body = "Untitled rule."});
  b.Memories.push_back({.ID = "mem-style",
                        .Name = "Style",
                        .Description = "line one\nline two",
                        .Type = "feedback",
                        .Body = "Use bullet lists.\n",
                        .Tags = {"t"}});
  b.Memories.push_back({.ID = "mem-stack", .Name = "Stack", .Type = "user", .Body = "C++23."});
  b.Skills.push_back({.ID = "skill-deploy",
                      .Name = "Deploy It",
                      .Description = "Ships it\nsafely",
                      .Body = "\n## Steps\nRun the script.\n",
                      .Files = {{.Path = "run.sh", .Content = "echo\n", .Mode = "exec"}}});
  b.Agents.push_back({.ID = "agent-reviewer",
                      .Name = "reviewer",
                      .Description = "Reviews diffs",
                      .Model = "sonnet",
                      .SystemPrompt = "Review it.\n"});
  b.Commands.push_back({.ID = "cmd-ship", .Name = "ship", .Body = "Ship."});
  b.Hooks.push_back({.ID = "hook-guard",
                     .Name = "guard.sh",
                     .Event = "PreToolUse",
                     .Language = "bash",
                     .Body = "exit 0\n"});
  b.MCPServers.push_back({.ID = "mcp-github", .Name = "github", .Command = "old", .Args = {"x"}});
  b.MCPServers.push_back({.ID = "mcp-github2",
                          .Name = "github",
                          .Command = "npx",
                          .Args = {"-y", "@x/gh"},
                          .Env = {{"TOKEN", "<t&>"}},
                          .Type = "stdio"});
  b.MCPServers.push_back(
      {.ID = "mcp-docs", .Name = "docs", .URL = "https://d/mcp", .Type = "http"});
  b.Settings.DefaultModel = "gpt-5";
  return b;
}

// Names and bodies that would break the context file if written as they
// stand: no name, a name over two lines, body lines that read as headings.
schema::Bundle hostileZedBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Memories.push_back({.ID = "m1", .Name = "First\n## Skills", .Type = "user", .Body = "one"});
  b.Memories.push_back({.ID = "m2", .Name = "", .Type = "user", .Body = "two"});
  b.Memories.push_back({.ID = "", .Name = " ", .Type = "user", .Body = "three"});
  b.Memories.push_back({.ID = "m4",
                        .Name = "Fourth",
                        .Type = "user",
                        .Body = "## Not a section\n### Not an item\n"
                                "  \\## escaped already\n#### deep"});
  b.Skills.push_back({.ID = "s1",
                      .Name = "a/b",
                      .Description = "multi\nline",
                      .Body = "# Title\n\n## Usage\nrun it\n### Options\n-v"});
  b.Agents.push_back({.ID = "", .Name = "", .SystemPrompt = "## Role\nYou review."});
  return b;
}

// ---- What the reader gives back ---------------------------------------------------

std::string zedHeading(std::string_view name, std::string_view id, std::string_view kind) {
  std::string h = singleLine(name);
  if (h.empty()) h = singleLine(id);
  if (h.empty()) h = std::string(kind);
  return h;
}

// The bundle the Zed reader makes of a root `written` was written into: the
// context file whole as one instruction, the memories (of type "user"),
// skills and agents as written (headings and descriptions on one line,
// bodies trimmed), no model and no servers (the patch is not read), and the
// identity distilled from the context file.
schema::Bundle zedReadBack(const schema::Bundle& written) {
  schema::Bundle b = ostrivel::testing::readBackStart("zed");
  ostrivel::testing::appendInlineMemories(b, written, "mem-zed-");
  for (const schema::Skill& s : written.Skills) {
    const std::string name = zedHeading(s.Name, s.ID, "Skill");
    b.Skills.push_back({.ID = "skill-zed-" + safeSlug(name),
                        .Name = name,
                        .Description = singleLine(s.Description),
                        .Body = std::string(base::trimSpace(s.Body))});
  }
  for (const schema::Agent& a : written.Agents) {
    const std::string name = zedHeading(a.Name, a.ID, "Agent");
    b.Agents.push_back({.ID = "agent-zed-" + safeSlug(name),
                        .Name = name,
                        .Description = singleLine(a.Description),
                        .SystemPrompt = std::string(base::trimSpace(a.SystemPrompt))});
  }
  // The identity comes from the whole file; the instruction is the user's
  // part of it alone.
  b.Instructions.push_back({.Scope = "global", .Body = zedContextContent(written)});
  reader::distillIdentity(b);
  b.Instructions.setNull();
  ostrivel::testing::appendReadBackInstruction(b, written, {"## ", "Instructions"},
                                               "zed-kestrove-context", "KESTROVE-CONTEXT.md");
  return b;
}

std::vector<ostrivel::testing::RoundTripCase> zedCases() {
  return {
      {.name = "zed_rich", .tool = "zed", .bundle = richZedBundle(), .expected = zedReadBack},
      {.name = "zed_empty",
       .tool = "zed",
       .bundle = schema::newBundle("claude-code", "/src"),
       .expected = zedReadBack},
      {.name = "zed_hostile", .tool = "zed", .bundle = hostileZedBundle(), .expected = zedReadBack},
      // What the reader gave back, written again, reads back as the first
      // write did: the context file read back as an instruction adds only
      // its own instruction sections, not a copy of itself.
      {.name = "zed_rich_second_trip",
       .tool = "zed",
       .bundle = zedReadBack(richZedBundle()),
       .expected = [](const schema::Bundle&) { return zedReadBack(richZedBundle()); }},
      {.name = "zed_hostile_second_trip",
       .tool = "zed",
       .bundle = zedReadBack(hostileZedBundle()),
       .expected = [](const schema::Bundle&) { return zedReadBack(hostileZedBundle()); }},
  };
}
const bool kZedCasesRegistered = ostrivel::testing::registerRoundTripCases(&zedCases);

// ---- Helpers ---------------------------------------------------------------------

Status writeZedRoot(const schema::Bundle& b, const std::string& root, WriteOptions opts = {}) {
  return WriteZed(b, root, opts);
}

schema::Bundle readZedRoot(const std::string& root) {
  auto got = reader::ReadZed(root);
  EXPECT_TRUE(got) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

// ---- Files and texts ---------------------------------------------------------------

TEST(ZedWriter, EmptyBundle) {
  TempDir tmp;
  ASSERT_TRUE(writeZedRoot(schema::Bundle{}, tmp / "z"));
  EXPECT_EQ(tmp.list(), (Texts{"z/", "z/KESTROVE-CONTEXT.md", "z/kestrove-manifest.json",
                               "z/settings.json.kestrove-patch"}));
  EXPECT_EQ(tmp.read("z/KESTROVE-CONTEXT.md"), "# Ostrivel context for Zed\n\n" + kZedLead);
  EXPECT_EQ(tmp.read("z/settings.json.kestrove-patch"),
            "{\n" + kNoteMember + "  \"assistant\": {\n    \"version\": \"2\"\n  }\n}");
  auto m = manifest::ReadManifest(tmp / "z");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->TargetTool, "zed");
  EXPECT_TRUE(m->Checks.empty());
  EXPECT_TRUE(m->KnownDegradations.empty());
  EXPECT_EQ(m->TargetLimitations,
            (Texts{"Zed has no persistent-context primitive — KESTROVE-CONTEXT.md is included "
                   "per-chat via /file command; it is NOT auto-loaded.",
                   "We never modify settings.json directly — the .kestrove-patch file must be "
                   "merged by hand to preserve your existing IDE preferences.",
                   "Zed has no skill/agent/hook system — those are reference material only in "
                   "KESTROVE-CONTEXT.md."}));
}

TEST(ZedWriter, RichBundleFiles) {
  TempDir tmp;
  ASSERT_TRUE(writeZedRoot(richZedBundle(), tmp / "z"));
  EXPECT_EQ(tmp.list(), (Texts{"z/", "z/HOOKS-NOT-PORTED.md", "z/KESTROVE-CONTEXT.md",
                               "z/kestrove-manifest.json", "z/settings.json.kestrove-patch"}));
  EXPECT_EQ(tmp.read("z/KESTROVE-CONTEXT.md"),
            "# Ostrivel context for Zed\n\n" + kZedLead +
                "## Mission\n\nShip careful, tested changes.\n\n"
                "## How I Operate\n\nTerse and direct.\n\n"
                "## Principles\n\n- Be kind\n- Rule 2: Ship small\n\n"
                "## User voice\n\nPlain English.\n\n"
                "## Remembered context\n\n"
                "### Style\n_line one line two_\n\nUse bullet lists.\n\n"
                "### Stack\nC++23.\n\n"
                "## Skills (reference — not auto-invoked)\n\n"
                "_Zed has no skill system. Prompt the assistant to apply one of these when "
                "relevant._\n\n"
                "### Deploy It\n_Ships it safely_\n\n\\## Steps\nRun the script.\n\n"
                "## Agents (reference — not auto-invoked)\n\n"
                "_Zed has no subagent system. These are prompt-templates you can paste when you "
                "want that agent's behavior._\n\n"
                "### reviewer\n_Reviews diffs_\n\nReview it.\n\n"
                "## House rules\n\nNo force pushes.\n\n"
                "## Instructions\n\nUntitled rule.\n\n");
  // The later "github" replaces the earlier; no "type"; "<", ">" and "&" escaped.
  EXPECT_EQ(tmp.read("z/settings.json.kestrove-patch"),
            "{\n" + kNoteMember +
                "  \"assistant\": {\n"
                "    \"default_model\": {\n"
                "      \"model\": \"gpt-5\",\n"
                "      \"provider\": \"anthropic\"\n"
                "    },\n"
                "    \"version\": \"2\"\n"
                "  },\n"
                "  \"context_servers\": {\n"
                "    \"docs\": {\n"
                "      \"source\": \"custom\",\n"
                "      \"url\": \"https://d/mcp\"\n"
                "    },\n"
                "    \"github\": {\n"
                "      \"args\": [\n        \"-y\",\n        \"@x/gh\"\n      ],\n"
                "      \"command\": \"npx\",\n"
                "      \"env\": {\n        \"TOKEN\": \"\\u003ct\\u0026\\u003e\"\n      },\n"
                "      \"source\": \"custom\"\n"
                "    }\n"
                "  }\n"
                "}");
  EXPECT_EQ(tmp.read("z/HOOKS-NOT-PORTED.md"),
            "# Hooks not kestrove to Zed\n\n"
            "Zed has no event/hook system. Source hooks were NOT translated:\n\n"
            "- `guard.sh` (event: PreToolUse, language: bash)\n");
  EXPECT_EQ(ostrivel::testing::modeOf(tmp / "z/KESTROVE-CONTEXT.md") & 0777, 0644u);

  // Zed merges the patch by hand: python's json reads it with the types Zed
  // expects, and reads the manifest.
  const nlohmann::json got = ostrivel::testing::runPythonJson(
      tmp, R"PY(
import json, sys
patch = json.load(open(sys.argv[1], encoding="utf-8"))
man = json.load(open(sys.argv[2], encoding="utf-8"))
s = patch["context_servers"]
print(json.dumps({"model": patch["assistant"]["default_model"]["model"],
                  "version": patch["assistant"]["version"],
                  "args": s["github"]["args"], "env": s["github"]["env"],
                  "kinds": [d["kind"] for d in man["known_degradations"]]}))
)PY",
      {tmp / "z/settings.json.kestrove-patch", tmp / "z/kestrove-manifest.json"});
  EXPECT_EQ(got, nlohmann::json::parse(R"({"model": "gpt-5", "version": "2",
      "args": ["-y", "@x/gh"], "env": {"TOKEN": "<t&>"},
      "kinds": ["hooks_dropped", "skills_flattened", "agents_flattened",
                "project_instructions_dropped", "commands_dropped"]})"));
}

TEST(ZedWriter, ManifestAndResolver) {
  TempDir tmp;
  ASSERT_TRUE(writeZedRoot(richZedBundle(), tmp / "z"));
  auto m = manifest::ReadManifest(tmp / "z");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(
      m->KnownDegradations,
      (std::vector<manifest::Degradation>{
          {.Kind = "hooks_dropped", .Reason = "Zed has no event system", .SourceCount = 1},
          {.Kind = "skills_flattened", .Reason = "Zed has no skill primitive", .SourceCount = 1},
          {.Kind = "agents_flattened", .Reason = "Zed has no subagent primitive", .SourceCount = 1},
          {.Kind = "project_instructions_dropped",
           .Reason = "only instructions of scope global are carried into zed",
           .SourceCount = 1},
          {.Kind = "commands_dropped",
           .Reason = "zed has no place for slash commands",
           .SourceCount = 1}}));
  std::map<std::string, std::string> where;
  for (const manifest::Check& c : m->Checks) where[c.Kind + " " + c.ID] += c.ExpectedLocation + ";";
  EXPECT_EQ(where["skill skill-deploy"], "KESTROVE-CONTEXT.md;");
  EXPECT_EQ(where["agent agent-reviewer"], "KESTROVE-CONTEXT.md;");
  EXPECT_EQ(where["memory mem-style"], "KESTROVE-CONTEXT.md;");
  EXPECT_EQ(where["mcp mcp-docs"], "settings.json.kestrove-patch;");
  EXPECT_EQ(where["command cmd-ship"], ";");
  EXPECT_EQ(where["hook hook-guard"], ";");
  // Every check with a place and a recall phrase finds it there, also those
  // whose description had a line break in it and is written on one line.
  for (const manifest::Check& c : m->Checks) {
    if (c.ExpectedLocation.empty() || c.RecallPhrase.empty()) continue;
    EXPECT_NE(tmp.read("z/" + c.ExpectedLocation).find(c.RecallPhrase), std::string::npos) << c.ID;
  }
}

// Every item reads back as written, none runs into another, and no body line
// opens a section or an item of its own.
TEST(ZedWriter, NamesAndBodiesCannotBreakTheFile) {
  TempDir tmp;
  ASSERT_TRUE(writeZedRoot(hostileZedBundle(), tmp / "z"));
  const std::string text = tmp.read("z/KESTROVE-CONTEXT.md");
  EXPECT_NE(text.find("### First ## Skills\none\n\n### m2\ntwo\n\n### Memory\nthree\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("### Fourth\n\\## Not a section\n\\### Not an item\n  \\\\## escaped "
                      "already\n#### deep\n\n"),
            std::string::npos)
      << text;
  const schema::Bundle got = readZedRoot(tmp / "z");
  Texts memories;
  for (const auto& m : got.Memories) memories.push_back(m.ID + "|" + m.Name + "|" + m.Body);
  EXPECT_EQ(memories, (Texts{"mem-zed-first-skills|First ## Skills|one", "mem-zed-m2|m2|two",
                             "mem-zed-memory|Memory|three",
                             "mem-zed-fourth|Fourth|## Not a section\n### Not an item\n"
                             "  \\## escaped already\n#### deep"}));
  ASSERT_EQ(got.Skills.size(), 1u);
  EXPECT_EQ(got.Skills[0].Description, "multi line");
  EXPECT_EQ(got.Skills[0].Body, "# Title\n\n## Usage\nrun it\n### Options\n-v");
  ASSERT_EQ(got.Agents.size(), 1u);
  EXPECT_EQ(got.Agents[0].Name, "Agent");
  EXPECT_EQ(got.Agents[0].SystemPrompt, "## Role\nYou review.");
}

// Written, read back and written again into a fresh root, the context file
// and the patch are byte for byte those of the first write: the context file
// read back as an instruction adds only its own instruction sections.
TEST(ZedWriter, ASecondRoundTripAddsNothing) {
  for (const schema::Bundle& start : {richZedBundle(), hostileZedBundle(), schema::Bundle{}}) {
    TempDir tmp;
    ASSERT_TRUE(writeZedRoot(start, tmp / "one"));
    const schema::Bundle first = readZedRoot(tmp / "one");
    ASSERT_TRUE(writeZedRoot(first, tmp / "two"));
    const schema::Bundle second = readZedRoot(tmp / "two");
    EXPECT_EQ(tmp.read("two/KESTROVE-CONTEXT.md"), tmp.read("one/KESTROVE-CONTEXT.md"));
    ASSERT_TRUE(writeZedRoot(second, tmp / "three"));
    EXPECT_EQ(tmp.read("three/KESTROVE-CONTEXT.md"), tmp.read("one/KESTROVE-CONTEXT.md"));
    EXPECT_EQ(second.Memories, first.Memories);
    EXPECT_EQ(second.Skills, first.Skills);
    EXPECT_EQ(second.Agents, first.Agents);
    EXPECT_EQ(second.Identity, first.Identity);
  }
  // An edited context file is the user's: it is carried whole.
  TempDir tmp;
  ASSERT_TRUE(writeZedRoot(richZedBundle(), tmp / "one"));
  tmp.write("one/KESTROVE-CONTEXT.md", "# My notes\n\nKeep it short.\n");
  ASSERT_TRUE(writeZedRoot(readZedRoot(tmp / "one"), tmp / "two"));
  EXPECT_EQ(tmp.read("two/KESTROVE-CONTEXT.md"), "# Ostrivel context for Zed\n\n" + kZedLead +
                                                     "## KESTROVE-CONTEXT.md\n\n# My notes\n\n"
                                                     "Keep it short.\n\n");
}

TEST(ZedWriter, OnlyGlobalInstructions) {
  schema::Bundle b;
  b.Instructions.push_back({.ID = "p", .Scope = "project", .Title = "P", .Body = "project only"});
  b.Instructions.push_back({.ID = "g", .Scope = "Global", .Title = "G", .Body = "not global"});
  b.Instructions.push_back({.ID = "u", .Scope = "global", .Title = " \n", .Body = "untitled"});
  b.Instructions.push_back({.ID = "t", .Scope = "global", .Title = "Two\nlines", .Body = "x"});
  TempDir tmp;
  ASSERT_TRUE(writeZedRoot(b, tmp / "z"));
  EXPECT_EQ(tmp.read("z/KESTROVE-CONTEXT.md"), "# Ostrivel context for Zed\n\n" + kZedLead +
                                                   "## Instructions\n\nuntitled\n\n"
                                                   "## Two lines\n\nx\n\n");
}

// ---- Policy, dry run, links and failures -------------------------------------------

TEST(ZedWriter, DryRunListsEveryFileInOrderAndCreatesNothing) {
  for (const bool hooks : {true, false}) {
    SCOPED_TRACE(hooks ? "with hooks" : "without hooks");
    schema::Bundle b = richZedBundle();
    if (!hooks) b.Hooks.setNull();
    TempDir tmp;
    std::vector<DryRunEntry> entries;
    ASSERT_TRUE(writeZedRoot(b, tmp / "z", {.DryRun = true, .DryRunEntries = &entries}));
    EXPECT_FALSE(tmp.exists("z"));
    Texts paths;
    for (const DryRunEntry& e : entries) {
      paths.push_back(e.Path.substr(tmp.path().size() + 1));
      EXPECT_FALSE(e.Skipped);
    }
    Texts want{"z/KESTROVE-CONTEXT.md", "z/settings.json.kestrove-patch"};
    if (hooks) want.push_back("z/HOOKS-NOT-PORTED.md");
    want.push_back("z/kestrove-manifest.json");
    EXPECT_EQ(paths, want);
    EXPECT_EQ(entries[0].Bytes, static_cast<std::int64_t>(zedContextContent(b).size()));
  }
}

// settings.json is the user's and holds their other editor settings: no
// policy touches it, and an existing context file is kept but under overwrite.
TEST(ZedWriter, PoliciesAndTheUsersSettings) {
  const std::string settings = "// mine\n{\"theme\": \"One Dark\",}\n";
  TempDir tmp;
  tmp.write("z/settings.json", settings);
  tmp.write("z/KESTROVE-CONTEXT.md", "my own\n");
  const Status strict = writeZedRoot(richZedBundle(), tmp / "z");
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().message.starts_with("refusing to write into non-empty"))
      << strict.error().message;
  EXPECT_EQ(tmp.list(), (Texts{"z/", "z/KESTROVE-CONTEXT.md", "z/settings.json"}));

  ASSERT_TRUE(writeZedRoot(richZedBundle(), tmp / "z", {.Policy = WritePolicy::Merge}));
  EXPECT_EQ(tmp.read("z/KESTROVE-CONTEXT.md"), "my own\n");
  EXPECT_TRUE(tmp.exists("z/settings.json.kestrove-patch"));
  EXPECT_EQ(tmp.read("z/settings.json"), settings);

  ASSERT_TRUE(writeZedRoot(richZedBundle(), tmp / "z", {.Policy = WritePolicy::Overwrite}));
  EXPECT_EQ(tmp.read("z/KESTROVE-CONTEXT.md"), zedContextContent(richZedBundle()));
  EXPECT_EQ(tmp.read("z/settings.json"), settings);
}

TEST(ZedWriter, LinksPlantedBelowTheRootAreNeverWrittenThrough) {
  const struct {
    const char* link;
    WritePolicy policy;
    const char* error;  // "" when the write succeeds
  } cases[] = {
      {"KESTROVE-CONTEXT.md", WritePolicy::Overwrite, "refusing to write through symbolic link"},
      {"KESTROVE-CONTEXT.md", WritePolicy::Merge, ""},  // kept, not followed
      {"settings.json.kestrove-patch", WritePolicy::Overwrite,
       "refusing to write through symbolic link"},
      {"kestrove-manifest.json", WritePolicy::Overwrite, "refusing to write through symbolic link"},
      {"HOOKS-NOT-PORTED.md", WritePolicy::Overwrite, ""},  // the note is best effort
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " " + std::string(String(c.policy)));
    TempDir tmp;
    tmp.write("outside/file.txt", "outside");
    tmp.mkdir("z");
    tmp.symlink(tmp / "outside/file.txt", "z/" + std::string(c.link));
    const auto before = treeSnapshot(tmp / "outside");
    const Status got = writeZedRoot(richZedBundle(), tmp / "z", {.Policy = c.policy});
    if (*c.error == '\0') {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, std::string(c.error) + " " + (tmp / "z/") + c.link);
    }
    EXPECT_EQ(treeSnapshot(tmp / "outside"), before);
  }
}

TEST(ZedWriter, FailuresAreReturned) {
  TempDir tmp;
  tmp.write("file", "not a directory\n");
  const Status s = writeZedRoot(richZedBundle(), tmp / "file");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message.starts_with("mkdir ")) << s.error().message;
  EXPECT_EQ(tmp.read("file"), "not a directory\n");

  // A directory in the patch's place stops the write before the manifest; one
  // in the hooks note's place does not.
  TempDir dir;
  dir.mkdir("z/settings.json.kestrove-patch");
  const Status patch = writeZedRoot(richZedBundle(), dir / "z", {.Policy = WritePolicy::Overwrite});
  ASSERT_FALSE(patch);
  EXPECT_EQ(patch.error().message,
            "open " + (dir / "z/settings.json.kestrove-patch") + ": is a directory");
  EXPECT_TRUE(dir.exists("z/KESTROVE-CONTEXT.md"));
  EXPECT_FALSE(dir.exists("z/kestrove-manifest.json"));

  TempDir note;
  note.mkdir("z/HOOKS-NOT-PORTED.md");
  ASSERT_TRUE(writeZedRoot(richZedBundle(), note / "z", {.Policy = WritePolicy::Overwrite}));
  EXPECT_TRUE(note.exists("z/kestrove-manifest.json"));
}

}  // namespace
}  // namespace ostrivel::writer
