// The Cline and Roo writer: the files and their exact text, the manifest and
// its resolver, links planted in the project, failures, dry runs, and the
// round trips through the reader (registered with the shared table).

#include "writer/cline.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/slug.hpp"
#include "layout/firstrun.hpp"
#include "manifest/manifest.hpp"
#include "reader/cline.hpp"
#include "support/python.hpp"
#include "support/round_trip.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/tree.hpp"
#include "support/unprivileged.hpp"
#include "writer/core_rule.hpp"

namespace ostrivel::writer {
namespace {

using layout::ClineLayout;
using layout::kCline;
using layout::kRoo;
using ostrivel::testing::changedPaths;
using ostrivel::testing::describeTree;
using ostrivel::testing::filesOf;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;
using ostrivel::testing::Tree;
using ostrivel::testing::treeSnapshot;

// Both tools, for the tests that hold for each.
const ClineLayout* const kClineLayouts[] = {&kCline, &kRoo};

std::string clineRulesDir(const ClineLayout& l) {
  return std::string(l.rulesDir) + "/";
}

// ---- Bundles ---------------------------------------------------------------------

// One or more items of every kind a bundle holds.
schema::Bundle richClineBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Identity.Mission = "Ship careful, tested changes.";
  b.Identity.Voice = "Terse and direct.\n\nAsk before destructive steps.";
  b.Identity.Principles = {"Be kind", "Rule 2: Ship small"};
  b.User.Voice = "Plain English, short sentences.";
  b.Instructions.push_back({.ID = "i1",
                            .Scope = "global",
                            .Title = "House rules",
                            .Body = "  Use tabs <not> spaces & more.\n"});
  b.Instructions.push_back(
      {.ID = "i2", .Scope = "project", .Title = "Project only", .Body = "Never written."});
  b.Instructions.push_back({.ID = "i3", .Scope = "global", .Body = "Untitled rule."});
  b.Memories.push_back({.ID = "mem-tabs",
                        .Name = "Tabs vs spaces",
                        .Description = "Prefers tabs",
                        .Type = "feedback",
                        .Body = "The user wants tabs.\n"});
  b.Memories.push_back(
      {.ID = "mem-home", .Name = "Home town", .Body = "My name is Ada. Lives in Lisbon."});
  b.Memories.push_back({.ID = "mem-team",
                        .Name = "Team notes",
                        .Description = "Multi\nline",
                        .Type = "team",
                        .Body = "Body."});
  b.Skills.push_back({.ID = "skill-review",
                      .Name = "Code Review (v2)",
                      .Description = "Reviews diffs\nand more",
                      .Body = "Review the diff.\n",
                      .Files = {{"scripts/run.sh", "#!/bin/sh\n", "exec"}}});
  b.Agents.push_back({.ID = "agent-reviewer",
                      .Name = "reviewer",
                      .Description = "Reviews code",
                      .Model = "opus",
                      .Tools = {"Read"},
                      .SystemPrompt = "You review code.\n"});
  b.Commands.push_back({.ID = "cmd-deploy", .Name = "deploy", .Body = "Deploy."});
  b.AgentMemories.push_back({.ID = "am", .Agent = "reviewer", .Path = "reviewer/n.md"});
  b.Hooks.push_back({.ID = "hook-guard",
                     .Name = "pre_tool_guard.sh",
                     .Event = "PreToolUse",
                     .Language = "bash",
                     .Body = "exit 0\n"});
  b.MCPServers.push_back({.ID = "mcp-fs",
                          .Name = "fs",
                          .Command = "npx",
                          .Args = {"-y", "server-fs"},
                          .Env = {{"TOKEN", "<REDACTED>"}},
                          .Type = "stdio"});
  b.MCPServers.push_back({.ID = "mcp-remote", .Name = "remote", .URL = "https://mcp.example/sse"});
  b.Settings.Raw = {{"model", "opus"}};
  b.Settings.DefaultModel = "opus";
  return b;
}

const std::string kClineRichCore =
    "# Mission\n\nShip careful, tested changes.\n\n"
    "# How I Operate\n\nTerse and direct.\n\nAsk before destructive steps.\n\n"
    "# Principles\n\n- Be kind\n- Rule 2: Ship small\n\n"
    "# User voice\n\nPlain English, short sentences.\n\n"
    "# House rules\n\nUse tabs <not> spaces & more.\n\n"
    "# Instructions\n\nUntitled rule.\n\n";

std::string richClineFlattened(const ClineLayout& l) {
  return "# Skills & agents (kestrove reference \u2014 not auto-invoked)\n\n" +
         std::string(l.flattenedNote) +
         "## Skill: Code Review (v2)\n_Reviews diffs\nand more_\n\nReview the diff.\n\n"
         "## Agent: reviewer\n_Reviews code_\n\nYou review code.\n\n";
}

const std::string kClineRichMcp = R"({
  "mcpServers": {
    "fs": {
      "args": [
        "-y",
        "server-fs"
      ],
      "command": "npx",
      "env": {
        "TOKEN": "\u003cREDACTED\u003e"
      },
      "type": "stdio"
    },
    "remote": {
      "url": "https://mcp.example/sse"
    }
  }
})";

std::string withoutTrailingNewlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

schema::Bundle expectedClineRich(const ClineLayout& l) {
  schema::Bundle b = ostrivel::testing::readBackStart(std::string(l.tool));
  b.Identity.Mission = "Ship careful, tested changes.";
  b.Identity.Voice = "Terse and direct.\n\nAsk before destructive steps.";
  b.Identity.Principles = {"Be kind", "Rule 2: Ship small"};
  b.User.Voice = "Plain English, short sentences.";
  b.User.Name = "Ada";
  // The core rule's user part: its first section's heading as the title.
  b.Instructions.push_back(
      {.ID = std::string(l.ownRuleIDPrefix) + "00-kestrove-core",
       .Scope = "global",
       .Title = "House rules",
       .Body = "Use tabs <not> spaces & more.\n\n# Instructions\n\nUntitled rule.",
       .Source = "00-kestrove-core.md"});
  b.Instructions.push_back({.ID = std::string(l.flattenedID),
                            .Scope = "project",
                            .Title = std::string(l.flattenedTitle),
                            .Body = withoutTrailingNewlines(richClineFlattened(l)),
                            .Source = "zz-kestrove-skills-and-agents.md"});
  // In byte order of the file names; the name is the slug in the file name,
  // and a type other than the four stays at the front of it.
  b.Memories.push_back({.ID = "mem-mem-feedback-tabs-vs-spaces",
                        .Name = "tabs-vs-spaces",
                        .Type = "feedback",
                        .Body = "_Prefers tabs_\n\nThe user wants tabs."});
  b.Memories.push_back({.ID = "mem-mem-team-team-notes",
                        .Name = "team-team-notes",
                        .Type = "user",
                        .Body = "_Multi line_\n\nBody."});
  b.Memories.push_back({.ID = "mem-mem-user-home-town",
                        .Name = "home-town",
                        .Type = "user",
                        .Body = "My name is Ada. Lives in Lisbon."});
  b.MCPServers.push_back({.ID = "mcp-fs",
                          .Name = "fs",
                          .Command = "npx",
                          .Args = {"-y", "server-fs"},
                          .Env = {{"TOKEN", "<REDACTED>"}},
                          .Type = "stdio"});
  b.MCPServers.push_back({.ID = "mcp-remote", .Name = "remote", .URL = "https://mcp.example/sse"});
  return b;
}

// Odd values: names and a title with line breaks (one a heading the reader
// would take for the identity's), memories whose names slug alike, without a
// name or with a type that is a path, servers of one name and one with only
// a type.
schema::Bundle edgeClineBundle() {
  schema::Bundle b = schema::newBundle("codex", "/src/.codex");
  b.Instructions.push_back(
      {.ID = "t", .Scope = "global", .Title = "Multi\n# Mission\nline", .Body = "x"});
  b.Memories.push_back({.ID = "m1", .Name = "A b", .Type = "user", .Body = "first"});
  b.Memories.push_back({.ID = "m2", .Name = "a-b", .Type = "user", .Body = "second"});
  b.Memories.push_back({.ID = "m3", .Body = "nameless"});
  b.Memories.push_back({.ID = "m4", .Name = "m", .Type = "../../x", .Body = "path type"});
  b.Memories.push_back({.ID = "m5", .Name = "Two\nlines", .Type = "project", .Body = "b5"});
  b.Skills.push_back({.ID = "s", .Name = "S\n# Mission\nevil", .Body = "sb"});
  b.MCPServers.push_back({.ID = "d1", .Name = "dup", .Command = "old"});
  b.MCPServers.push_back({.ID = "o", .Name = "only-type", .Type = "sse"});
  b.MCPServers.push_back({.ID = "d2", .Name = "dup", .Command = "new", .Args = {"a b", "true"}});
  b.Hooks.push_back({.ID = "h", .Name = "h.sh", .Event = "Stop", .Language = "bash"});
  return b;
}

schema::Bundle expectedClineEdge(const ClineLayout& l) {
  schema::Bundle b = ostrivel::testing::readBackStart(std::string(l.tool));
  b.Instructions.push_back({.ID = std::string(l.ownRuleIDPrefix) + "00-kestrove-core",
                            .Scope = "global",
                            .Title = "Multi # Mission line",
                            .Body = "x",
                            .Source = "00-kestrove-core.md"});
  b.Instructions.push_back({.ID = std::string(l.flattenedID),
                            .Scope = "project",
                            .Title = std::string(l.flattenedTitle),
                            .Body = withoutTrailingNewlines(
                                std::string(layout::kClineFlattenedHeading) +
                                std::string(l.flattenedNote) + "## Skill: S # Mission evil\nsb"),
                            .Source = "zz-kestrove-skills-and-agents.md"});
  b.Memories.push_back(
      {.ID = "mem-mem-project-two-lines", .Name = "two-lines", .Type = "project", .Body = "b5"});
  // "A b" and "a-b" each in a rule of its own, the second under the hash
  // suffix of its name; the reader names each by its file.
  const std::string second = base::slugWithHash("a-b", "a-b");
  b.Memories.push_back(
      {.ID = "mem-mem-user-" + second, .Name = second, .Type = "user", .Body = "second"});
  b.Memories.push_back({.ID = "mem-mem-user-a-b", .Name = "a-b", .Type = "user", .Body = "first"});
  b.Memories.push_back(
      {.ID = "mem-mem-user-unnamed", .Name = "unnamed", .Type = "user", .Body = "nameless"});
  b.Memories.push_back({.ID = "mem-mem-x-m", .Name = "x-m", .Type = "user", .Body = "path type"});
  b.MCPServers.push_back(
      {.ID = "mcp-dup", .Name = "dup", .Command = "new", .Args = {"a b", "true"}});
  b.MCPServers.push_back({.ID = "mcp-only-type", .Name = "only-type", .Type = "sse"});
  return b;
}

std::vector<ostrivel::testing::RoundTripCase> clineCasesFor(const ClineLayout& l) {
  const std::string t(l.tool);
  return {
      {.name = t + "_rich",
       .tool = t,
       .bundle = richClineBundle(),
       .expected = [&l](const schema::Bundle&) { return expectedClineRich(l); }},
      {.name = t + "_edge",
       .tool = t,
       .bundle = edgeClineBundle(),
       .expected = [&l](const schema::Bundle&) { return expectedClineEdge(l); }},
      {.name = t + "_empty",
       .tool = t,
       .bundle = schema::newBundle("claude-code", "/src"),
       .expected = [t](const schema::Bundle&) { return ostrivel::testing::readBackStart(t); }},
  };
}

std::vector<ostrivel::testing::RoundTripCase> clineRoundTripCases() {
  return clineCasesFor(kCline);
}
std::vector<ostrivel::testing::RoundTripCase> rooRoundTripCases() {
  return clineCasesFor(kRoo);
}

const bool kClineRegistered = ostrivel::testing::registerRoundTripCases(&clineRoundTripCases);
const bool kRooRegistered = ostrivel::testing::registerRoundTripCases(&rooRoundTripCases);

// ---- Helpers ---------------------------------------------------------------------

Status writeClineRoot(const ClineLayout& l, const schema::Bundle& b, const std::string& root,
                      WriteOptions opts = {}) {
  return WriteClineLayout(b, root, opts, l);
}

schema::Bundle clineReadBack(const ClineLayout& l, const std::string& root) {
  auto got = reader::ReadClineLayout(root, l);
  EXPECT_TRUE(got) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

// ---- The files ---------------------------------------------------------------------

TEST(ClineWriter, RichBundleGivesExactlyTheseFiles) {
  for (const ClineLayout* l : kClineLayouts) {
    SCOPED_TRACE(l->tool);
    TempDir tmp;
    ASSERT_TRUE(writeClineRoot(*l, richClineBundle(), tmp / "p"));
    const Tree tree = describeTree(tmp / "p");
    Texts files;
    for (const auto& [rel, what] : tree) files.push_back(rel + " " + what.substr(0, 9));
    const std::string r = clineRulesDir(*l);
    Texts want = {
        "HOOKS-NOT-PORTED.md file 0644",
        "kestrove-manifest.json file 0644",
        r + "0-kestrove-init.md file 0644",
        r + "00-kestrove-core.md file 0644",
        r + "mem-feedback-tabs-vs-spaces.md file 0644",
        r + "mem-team-team-notes.md file 0644",
        r + "mem-user-home-town.md file 0644",
        r + "zz-kestrove-skills-and-agents.md file 0644",
        std::string(l->mcpFile) + " file 0644",
    };
    if (l == &kRoo) {
      want.push_back(".roo/ dir 0755");
      want.push_back(".roo/rules/ dir 0755");
    } else {
      want.push_back(".clinerules/ dir 0755");
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files, want);

    EXPECT_EQ(tmp.read("p/" + r + "00-kestrove-core.md"), kClineRichCore);
    EXPECT_EQ(tmp.read("p/" + r + "mem-feedback-tabs-vs-spaces.md"),
              "# Tabs vs spaces\n\n_Prefers tabs_\n\nThe user wants tabs.\n");
    EXPECT_EQ(tmp.read("p/" + r + "mem-team-team-notes.md"),
              "# Team notes\n\n_Multi line_\n\nBody.\n");
    EXPECT_EQ(tmp.read("p/" + r + "mem-user-home-town.md"),
              "# Home town\n\nMy name is Ada. Lives in Lisbon.\n");
    EXPECT_EQ(tmp.read("p/" + r + "zz-kestrove-skills-and-agents.md"), richClineFlattened(*l));
    EXPECT_EQ(tmp.read("p/" + std::string(l->mcpFile)), kClineRichMcp);
    EXPECT_EQ(tmp.read("p/HOOKS-NOT-PORTED.md"),
              std::string(l->hooksHeading) + std::string(l->hooksLead) +
                  "- `pre_tool_guard.sh` (event: PreToolUse, language: bash)\n");
    EXPECT_EQ(tmp.read("p/" + r + "0-kestrove-init.md"), layout::InitRule(l->tool));
    EXPECT_EQ(layout::initFilePath(l->tool), r + "0-kestrove-init.md");
    EXPECT_NE(layout::InitRule(l->tool).find("**" + std::string(l->tool) + "**"),
              std::string::npos);
  }
}

TEST(ClineWriter, ManifestLimitationsDegradationsAndChecks) {
  const struct {
    const char* name;
    schema::Bundle bundle;
    Texts degradations;  // kind count reason (Roo's reasons differ, so Cline's only)
  } cases[] = {
      {"rich",
       richClineBundle(),
       {"hooks_dropped 1 Cline has no event system",
        "skills_flattened 1 Cline has no skill primitive",
        "agents_flattened 1 Cline has no subagent primitive",
        "project_instructions_dropped 1 only instructions of scope global are carried into cline",
        "commands_dropped 1 cline has no place for slash commands",
        "agent_memories_dropped 1 cline has no place for subagents' memory files",
        "settings_dropped 1 cline has no place for the source's settings"}},
      {"hooks only",
       [] {
         schema::Bundle b = schema::newBundle("x", "/");
         b.Hooks.push_back({.ID = "h", .Name = "h.sh", .Event = "Stop", .Language = "bash"});
         b.Hooks.push_back({.ID = "g", .Name = "g.sh", .Event = "Stop", .Language = "bash"});
         return b;
       }(),
       {"hooks_dropped 2 Cline has no event system"}},
      {"empty", schema::newBundle("x", "/"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ASSERT_TRUE(writeClineRoot(kCline, c.bundle, tmp.path()));
    auto m = manifest::ReadManifest(tmp.path());
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->TargetTool, "cline");
    EXPECT_EQ(m->TargetLimitations,
              (Texts{std::string(kCline.flattenedLimitation), std::string(kCline.mcpLimitation)}));
    Texts got;
    for (const auto& d : m->KnownDegradations) {
      EXPECT_EQ(d.Source, "");
      EXPECT_EQ(d.TargetCount, 0);
      got.push_back(d.Kind + " " + std::to_string(d.SourceCount) + " " + d.Reason);
    }
    EXPECT_EQ(got, c.degradations);
  }

  // Every check with a location names a file of the write holding its phrase.
  for (const ClineLayout* l : kClineLayouts) {
    SCOPED_TRACE(l->tool);
    TempDir tmp;
    ASSERT_TRUE(writeClineRoot(*l, richClineBundle(), tmp.path()));
    auto m = manifest::ReadManifest(tmp.path());
    ASSERT_TRUE(m) << m.error().message;
    Texts located;
    for (const manifest::Check& c : m->Checks) {
      if (c.ExpectedLocation.empty()) continue;
      located.push_back(c.Kind + " " + c.ExpectedLocation);
      // A memory's description is put on one line, so a phrase with a line
      // break in it cannot be found.
      if (c.ID == "mem-team") continue;
      EXPECT_NE(tmp.read(c.ExpectedLocation).find(c.RecallPhrase), std::string::npos) << c.ID;
    }
    const std::string r = clineRulesDir(*l);
    EXPECT_EQ(located, (Texts{"skill " + r + "zz-kestrove-skills-and-agents.md",
                              "memory " + r + "mem-feedback-tabs-vs-spaces.md",
                              "memory " + r + "mem-user-home-town.md",
                              "memory " + r + "mem-team-team-notes.md",
                              "agent " + r + "zz-kestrove-skills-and-agents.md",
                              "mcp " + std::string(l->mcpFile), "mcp " + std::string(l->mcpFile)}))
        << "commands, agent memories and hooks have no file";
  }
}

TEST(ClineWriter, LocationResolverAnswersForEveryKind) {
  schema::Bundle b = richClineBundle();
  b.Memories.push_back({.ID = "mem-tabs", .Name = "Other", .Type = "user"});  // a second mem-tabs
  const auto resolve = clineLocationResolver(b, kRoo);
  const struct {
    const char* kind;
    const char* id;
    const char* want;
  } cases[] = {
      {"skill", "skill-review", ".roo/rules/zz-kestrove-skills-and-agents.md"},
      {"skill", "not-in-the-bundle", ".roo/rules/zz-kestrove-skills-and-agents.md"},
      {"agent", "anything", ".roo/rules/zz-kestrove-skills-and-agents.md"},
      {"memory", "mem-tabs", ".roo/rules/mem-feedback-tabs-vs-spaces.md"},
      {"memory", "mem-missing", ""},
      {"mcp", "anything", "roo-mcp.json"},
      {"command", "cmd-deploy", ""},
      {"agent_memory", "am", ""},
      {"hook", "hook-guard", ""},
      {"plugin", "p", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.kind, c.id), c.want) << c.kind << " " << c.id;
  }
}

// What other programs read, read by python3: the MCP file's types are the
// ones Cline and Roo take (args a list of strings, env strings), and the
// manifest is JSON.
TEST(ClineWriter, JsonFilesParseWithTheTypesTheToolsTake) {
  for (const ClineLayout* l : kClineLayouts) {
    SCOPED_TRACE(l->tool);
    TempDir tmp;
    schema::Bundle b = edgeClineBundle();
    b.MCPServers.push_back({.ID = "x",
                            .Name = "we\"ird <&> \xff",
                            .Command = "true",
                            .Args = {"null", "1.0", "-"},
                            .Env = {{"K", "~"}}});
    ASSERT_TRUE(writeClineRoot(*l, b, tmp / "p"));
    const nlohmann::json got = ostrivel::testing::runPythonJson(
        tmp,
        "import json, sys\n"
        "mcp = json.load(open(sys.argv[1]))\n"
        "json.load(open(sys.argv[2]))\n"
        "out = {}\n"
        "for name, s in mcp['mcpServers'].items():\n"
        "    assert isinstance(name, str)\n"
        "    assert all(isinstance(a, str) for a in s.get('args', [])), s\n"
        "    assert all(isinstance(v, str) for v in s.get('env', {}).values()), s\n"
        "    assert isinstance(s.get('command', ''), str)\n"
        "    assert s.get('type', 'sse') in ('stdio', 'sse', 'streamableHttp', 'streamable-http'), "
        "s\n"
        "    out[name] = s\n"
        "print(json.dumps(out))\n",
        {tmp / ("p/" + std::string(l->mcpFile)), tmp / "p/kestrove-manifest.json"});
    EXPECT_EQ(got, nlohmann::json::parse(R"({
      "dup": {"command": "new", "args": ["a b", "true"]},
      "only-type": {"type": "sse"},
      "we\"ird <&> \ufffd": {"command": "true", "args": ["null", "1.0", "-"], "env": {"K": "~"}}
    })"));
  }
}

// ---- Reading back -----------------------------------------------------------------------

// A project written, read back and written again into a fresh root keeps
// its core rule and MCP file byte for byte: the core rule does not nest, and
// the first-run rule is not taken for an instruction. What does not carry
// over (the flattened rule, the hooks, a memory's own name and an odd type)
// is settled by the second pass, and the third writes what the second wrote.
TEST(ClineWriter, WritingWhatWasReadBackSettles) {
  for (const ClineLayout* l : kClineLayouts) {
    SCOPED_TRACE(l->tool);
    TempDir tmp;
    ASSERT_TRUE(writeClineRoot(*l, richClineBundle(), tmp / "one"));
    const schema::Bundle back = clineReadBack(*l, tmp / "one");
    EXPECT_EQ(coreRuleText(back), kClineRichCore);
    ASSERT_TRUE(writeClineRoot(*l, back, tmp / "two"));
    const std::string r = clineRulesDir(*l);
    for (const std::string& rel :
         {r + "00-kestrove-core.md", r + "0-kestrove-init.md", std::string(l->mcpFile)}) {
      EXPECT_EQ(tmp.read("two/" + rel), tmp.read("one/" + rel)) << rel;
    }
    EXPECT_EQ(tmp.read("two/" + r + "mem-feedback-tabs-vs-spaces.md"),
              "# tabs-vs-spaces\n\n_Prefers tabs_\n\nThe user wants tabs.\n");

    const schema::Bundle again = clineReadBack(*l, tmp / "two");
    ASSERT_TRUE(writeClineRoot(*l, again, tmp / "three"));
    EXPECT_EQ(changedPaths(describeTree(tmp / "two"), describeTree(tmp / "three")),
              Texts{"kestrove-manifest.json"});
    Texts want = {r + "0-kestrove-init.md",
                  r + "00-kestrove-core.md",
                  r + "mem-feedback-tabs-vs-spaces.md",
                  r + "mem-user-home-town.md",
                  r + "mem-user-team-team-notes.md",
                  "kestrove-manifest.json",
                  std::string(l->mcpFile)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(filesOf(treeSnapshot(tmp / "three")), want);
  }
}

// A core rule of ours is read back as the user's part alone (the identity
// goes to the identity, the first section's heading to the title), so the
// next write makes the same rule again; what does not match the identity a
// writer would make stays, under its own heading, so nothing is lost.
TEST(ClineWriter, CoreRuleReadBackWritesTheSameRule) {
  const struct {
    const char* name;
    std::string file;
    std::string want;
  } cases[] = {
      {"own", "# Mission\n\nM.\n\n# Rules\n\nR.\n", "# Mission\n\nM.\n\n# Rules\n\nR.\n\n"},
      {"identity only", "# Mission\n\nM.\n", "# Mission\n\nM.\n\n"},
      {"two sections", "# Mission\n\nM.\n\n# A\n\na\n\n# B\n\nb\n",
       "# Mission\n\nM.\n\n# A\n\na\n\n# B\n\nb\n\n"},
      {"edited heading", "# Mission statement\n\nM.\n\n# Rules\n\nR.\n",
       "# Mission\n\nM.\n\n# Mission statement\n\nM.\n\n# Rules\n\nR.\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("p/.clinerules/00-kestrove-core.md", c.file);
    const schema::Bundle back = clineReadBack(kCline, tmp / "p");
    EXPECT_EQ(coreRuleText(back), c.want);
  }
}

// ---- Policies, dry runs and failures ----------------------------------------------------

TEST(ClineWriter, StrictMergeAndDryRun) {
  for (const ClineLayout* l : kClineLayouts) {
    SCOPED_TRACE(l->tool);
    TempDir tmp;
    const std::string r = clineRulesDir(*l);
    tmp.write("p/README.md", "the user's project\n");
    // Strict refuses a project that was never imported into.
    auto refused = writeClineRoot(*l, richClineBundle(), tmp / "p");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.rfind("refusing to write into non-empty \"" + (tmp / "p"), 0),
              0u);
    EXPECT_EQ(filesOf(treeSnapshot(tmp / "p")), Texts{"README.md"});

    // A dry run is not refused and touches nothing.
    tmp.write("p/" + r + "00-kestrove-core.md", "the user's own core rule\n");
    const Tree before = treeSnapshot(tmp.path());
    std::vector<DryRunEntry> entries;
    ASSERT_TRUE(writeClineRoot(*l, richClineBundle(), tmp / "p",
                               {.DryRun = true, .DryRunEntries = &entries}));
    EXPECT_EQ(treeSnapshot(tmp.path()), before);
    Texts listed;
    for (const DryRunEntry& e : entries) {
      listed.push_back(e.Path.substr((tmp / "p/").size()) + (e.Skipped ? " SKIP " + e.Reason : ""));
    }
    EXPECT_EQ(listed, (Texts{r + "00-kestrove-core.md SKIP merge mode keeps existing file",
                             r + "mem-feedback-tabs-vs-spaces.md", r + "mem-user-home-town.md",
                             r + "mem-team-team-notes.md", r + "zz-kestrove-skills-and-agents.md",
                             std::string(l->mcpFile), "HOOKS-NOT-PORTED.md",
                             "kestrove-manifest.json", r + "0-kestrove-init.md"}));
    EXPECT_EQ(entries[0].Bytes, static_cast<std::int64_t>(kClineRichCore.size()));
    EXPECT_EQ(entries[4].Bytes, static_cast<std::int64_t>(richClineFlattened(*l).size()));

    // Merge keeps the user's core rule and goes on with the memories.
    ASSERT_TRUE(writeClineRoot(*l, richClineBundle(), tmp / "p", {.Policy = WritePolicy::Merge}));
    EXPECT_EQ(tmp.read("p/" + r + "00-kestrove-core.md"), "the user's own core rule\n");
    EXPECT_TRUE(tmp.exists("p/" + r + "mem-user-home-town.md"));
    EXPECT_TRUE(tmp.exists("p/" + r + "0-kestrove-init.md"));

    // Overwrite replaces it.
    ASSERT_TRUE(
        writeClineRoot(*l, richClineBundle(), tmp / "p", {.Policy = WritePolicy::Overwrite}));
    EXPECT_EQ(tmp.read("p/" + r + "00-kestrove-core.md"), kClineRichCore);

    // A dry run into a root that does not exist creates nothing.
    ASSERT_TRUE(writeClineRoot(*l, richClineBundle(), tmp / "none", {.DryRun = true}));
    EXPECT_FALSE(tmp.exists("none"));
  }
}

TEST(ClineWriter, EmptyBundleWritesTheManifestAndTheFirstRunRule) {
  for (const ClineLayout* l : kClineLayouts) {
    SCOPED_TRACE(l->tool);
    TempDir tmp;
    ASSERT_TRUE(writeClineRoot(*l, schema::newBundle("x", "/"), tmp / "p"));
    EXPECT_EQ(filesOf(treeSnapshot(tmp / "p")),
              (Texts{clineRulesDir(*l) + "0-kestrove-init.md", "kestrove-manifest.json"}));
  }
}

// A write that fails ends the writer with that error; nothing after it is
// written, and the hooks note alone is written best effort.
TEST(ClineWriter, FailedWriteEndsTheWriteWithItsError) {
  const struct {
    const char* inTheWay;  // a directory made where the writer puts a file, below the rules dir
    bool manifestWritten;
    const char* error;
  } cases[] = {
      {"00-kestrove-core.md", false, "open {root}/{rules}00-kestrove-core.md: is a directory"},
      {"mem-user-home-town.md", false, "open {root}/{rules}mem-user-home-town.md: is a directory"},
      {"0-kestrove-init.md", true, "open {root}/{rules}0-kestrove-init.md: is a directory"},
  };
  for (const ClineLayout* l : kClineLayouts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(l->tool) + " " + c.inTheWay);
      TempDir tmp;
      tmp.mkdir(clineRulesDir(*l) + c.inTheWay);
      const auto got =
          writeClineRoot(*l, richClineBundle(), tmp.path(), {.Policy = WritePolicy::Overwrite});
      ASSERT_FALSE(got);
      std::string want = c.error;
      want.replace(want.find("{root}"), 6, tmp.path());
      want.replace(want.find("{rules}"), 7, clineRulesDir(*l));
      EXPECT_EQ(got.error().message, want);
      EXPECT_EQ(tmp.exists("kestrove-manifest.json"), c.manifestWritten);
    }
    TempDir tmp;
    tmp.mkdir("HOOKS-NOT-PORTED.md");
    EXPECT_TRUE(
        writeClineRoot(*l, richClineBundle(), tmp.path(), {.Policy = WritePolicy::Overwrite}));
    EXPECT_TRUE(tmp.exists(clineRulesDir(*l) + "0-kestrove-init.md"));
  }
}

// The project is often a cloned repository: a link planted in it must make
// the write fail or skip, never lead it elsewhere.
TEST(ClineWriter, LinksInTheProjectAreNeverWrittenThrough) {
  const struct {
    const char* link;    // below the project, for Cline; "{rules}" is the tool's rules directory
    const char* target;  // below the temporary directory
    WritePolicy policy;
    const char* error;  // "" when the write succeeds
  } cases[] = {
      {"{top}", "outside", WritePolicy::Merge, "refusing to follow symbolic link"},
      {"{top}", "outside", WritePolicy::Overwrite, "refusing to follow symbolic link"},
      {"{mcp}", "outside/file.txt", WritePolicy::Overwrite,
       "refusing to write through symbolic link"},
      {"{mcp}", "outside/file.txt", WritePolicy::Merge, ""},  // kept, not followed
      {"kestrove-manifest.json", "outside/file.txt", WritePolicy::Overwrite,
       "refusing to write through symbolic link"},
      {"{rules}mem-user-home-town.md", "outside/file.txt", WritePolicy::Overwrite,
       "refusing to write through symbolic link"},
      {"{rules}0-kestrove-init.md", "outside/missing.md", WritePolicy::Overwrite,
       "refusing to write through symbolic link"},
      // The note is best effort: refused, and the write goes on.
      {"HOOKS-NOT-PORTED.md", "outside/file.txt", WritePolicy::Overwrite, ""},
  };
  for (const ClineLayout* l : kClineLayouts) {
    for (const auto& c : cases) {
      std::string link = c.link;
      const std::string top(l->rulesDir.substr(0, l->rulesDir.find('/')));
      for (const auto& [mark, text] :
           std::vector<std::pair<std::string, std::string>>{{"{top}", top},
                                                            {"{mcp}", std::string(l->mcpFile)},
                                                            {"{rules}", clineRulesDir(*l)}}) {
        if (const auto at = link.find(mark); at != std::string::npos)
          link.replace(at, mark.size(), text);
      }
      SCOPED_TRACE(std::string(l->tool) + " " + link + " " + std::string(String(c.policy)));
      TempDir tmp;
      tmp.write("outside/file.txt", "outside");
      tmp.mkdir("p");
      tmp.symlink(tmp / c.target, "p/" + link);
      const Tree outsideBefore = treeSnapshot(tmp / "outside");

      const auto got = writeClineRoot(*l, richClineBundle(), tmp / "p", {.Policy = c.policy});
      if (*c.error == '\0') {
        EXPECT_TRUE(got) << got.error().message;
      } else {
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
      }
      EXPECT_EQ(treeSnapshot(tmp / "outside"), outsideBefore);
      EXPECT_FALSE(tmp.exists("outside/missing.md"));
      for (const std::string& rel : tmp.list()) {
        EXPECT_TRUE(rel.starts_with("p/") || rel.starts_with("outside")) << rel;
      }
    }
  }
}

// An older Cline project keeps its rules in a .clinerules file: the rules
// directory cannot be made there, the write fails and the file stays.
TEST(ClineWriter, LegacyRulesFileStopsTheWriteUntouched) {
  TempDir tmp;
  tmp.write(".clinerules", "my legacy rules\n");
  const auto got =
      writeClineRoot(kCline, richClineBundle(), tmp.path(), {.Policy = WritePolicy::Overwrite});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "mkdir " + (tmp / ".clinerules") + ": not a directory");
  EXPECT_EQ(tmp.read(".clinerules"), "my legacy rules\n");
  EXPECT_EQ(tmp.list(), Texts{".clinerules"});
}

// Bundle fields used as file names stay inside the rules directory and
// within the file systems' 255 bytes; the manifest names the files written.
TEST(ClineWriter, HostileNamesStayInsideTheRulesDirectory) {
  schema::Bundle b = schema::newBundle("x", "/");
  const std::string nul("a\0b", 3);
  b.Memories.push_back({.ID = "m1", .Name = "../../x", .Type = "../..", .Body = "1"});
  b.Memories.push_back({.ID = "m2", .Name = nul, .Type = nul, .Body = "2"});
  b.Memories.push_back({.ID = "m3", .Name = std::string(300, 'n'), .Type = std::string(300, 't')});
  b.Memories.push_back({.ID = "m4", .Name = "x", .Type = "a\\b"});
  for (const ClineLayout* l : kClineLayouts) {
    SCOPED_TRACE(l->tool);
    TempDir tmp;
    ASSERT_TRUE(writeClineRoot(*l, b, tmp / "p"));
    const auto resolve = clineLocationResolver(b, *l);
    for (const auto& m : b.Memories) {
      const std::string path = resolve("memory", m.ID);
      EXPECT_TRUE(path.starts_with(clineRulesDir(*l) + "mem-")) << path;
      EXPECT_EQ(path.find('/', clineRulesDir(*l).size()), std::string::npos) << path;
      EXPECT_LE(path.size() - clineRulesDir(*l).size(), 255u) << path;
      EXPECT_TRUE(tmp.exists("p/" + path)) << path;
    }
    for (const std::string& rel : tmp.list()) EXPECT_TRUE(rel.starts_with("p/")) << rel;
    EXPECT_EQ(resolve("memory", "m1"), clineRulesDir(*l) + "mem-unnamed-x.md");
    EXPECT_EQ(resolve("memory", "m2"), clineRulesDir(*l) + "mem-a-b-a-b.md");
  }
}

// A project the user cannot write into: the error comes back, never success.
TEST(ClineWriter, UnwritableProjectReturnsTheError) {
  TempDir tmp;
  tmp.mkdir("p");
  tmp.write("p/kestrove-manifest.json", "{}");
  ::chmod((tmp / "p").c_str(), 0555);
  const std::string got = ostrivel::testing::runUnprivileged(tmp.path(), [&] {
    const Status st = writeClineRoot(kCline, richClineBundle(), tmp / "p");
    return st ? std::string("ok") : st.error().message;
  });
  EXPECT_EQ(got, "mkdir " + (tmp / "p/.clinerules") + ": permission denied");
  ::chmod((tmp / "p").c_str(), 0755);
}

}  // namespace
}  // namespace ostrivel::writer
