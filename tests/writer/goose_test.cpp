// The Goose writer: the files and their exact text, the manifest and its
// resolver, headings that cannot break GOOSE.md, links planted in the root,
// failures, dry runs, and the round trips through the reader (registered
// with the shared table). config.yaml has tests of its own
// (goose_config_test.cpp).

#include "writer/goose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/slug.hpp"
#include "base/strings.hpp"
#include "layout/firstrun.hpp"
#include "manifest/manifest.hpp"
#include "reader/goose.hpp"
#include "reader/identity.hpp"
#include "support/degradations.hpp"
#include "support/pyyaml.hpp"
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

const std::string kGooseRecipeMarker =
    "**Goose has no native subagent model. Run this as a recipe to invoke the agent's "
    "behavior.**";

// ---- Bundles ---------------------------------------------------------------------

schema::Bundle richGooseBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Identity.Mission = "Ship careful, tested changes.";
  b.Identity.Voice = "Terse and direct.";
  b.Identity.Principles = {"Be kind", "Rule 2: Ship small"};
  b.User.Voice = "Plain English, short sentences.";
  b.Instructions.push_back(
      {.ID = "i1", .Scope = "global", .Title = "House rules", .Body = "\nNo force pushes.\n"});
  b.Instructions.push_back({.ID = "i2", .Scope = "project", .Title = "Repo", .Body = "project"});
  b.Instructions.push_back({.ID = "i3", .Scope = "global", .Body = "Untitled rule."});
  b.Memories.push_back({.ID = "mem-style",
                        .Name = "Style",
                        .Description = "Short\nanswers",
                        .Type = "feedback",
                        .Body = "Use bullet lists.\n"});
  b.Memories.push_back({.ID = "mem-stack", .Name = "Stack", .Type = "user", .Body = "C++23."});
  b.Skills.push_back({.ID = "skill-deploy",
                      .Name = "Deploy It",
                      .Description = "Ships it",
                      .Body = "\nRun the script.\n",
                      .Frontmatter = {{"name", "Deploy It"}},
                      .Files = {{.Path = "run.sh", .Content = "echo\n", .Mode = "exec"}}});
  b.Agents.push_back({.ID = "agent-reviewer",
                      .Name = "reviewer",
                      .Description = "Reviews diffs",
                      .Model = "sonnet",
                      .Tools = {"Read"},
                      .SystemPrompt = "Review it.\n"});
  b.Commands.push_back({.ID = "cmd-ship", .Name = "ship", .Body = "Ship."});
  b.Hooks.push_back({.ID = "hook-guard",
                     .Name = "guard.sh",
                     .Event = "PreToolUse",
                     .Language = "bash",
                     .Body = "exit 0\n"});
  b.MCPServers.push_back({.ID = "mcp-issues",
                          .Name = "issues",
                          .Command = "npx",
                          .Args = {"-y", "@x/issues"},
                          .Env = {{"TOKEN", "true"}}});
  b.Settings.DefaultModel = "claude-sonnet-4-5";
  return b;
}

// Names that would break GOOSE.md's headings if written as they stand.
schema::Bundle hostileGooseBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Memories.push_back({.ID = "m1", .Name = "First\n# Notes", .Type = "user", .Body = "one"});
  b.Memories.push_back({.ID = "m2", .Name = "", .Type = "user", .Body = "two"});
  b.Memories.push_back({.ID = "m3", .Name = "Third", .Type = "user", .Body = "three"});
  b.Skills.push_back({.ID = "s1", .Name = "a/b\n# c", .Body = "skill"});
  b.Settings.DefaultModel = "1.0";
  b.MCPServers.push_back({.ID = "mcp--", .Name = "-", .Command = "true", .Args = {"~", "null"}});
  return b;
}

// ---- What the reader gives back ---------------------------------------------------

schema::Instruction initRecipeReadBack() {
  return {.ID = "goose-recipe-0-kestrove-init",
          .Scope = "project",
          .Title = "First-run Ostrivel verification",
          .Body = std::string(base::trimSpace(layout::InitMarkdown("goose"))),
          .Source = "0-kestrove-init.md"};
}

// The bundle the Goose reader makes of a root `written` was written into:
// GOOSE.md whole as one instruction, the memories (of type "user") parsed
// out of it, skills and agents from their recipes, the first-run recipe as a
// project instruction, the default model, the servers from the extensions,
// and the identity distilled from all that.
schema::Bundle gooseReadBack(const schema::Bundle& written) {
  schema::Bundle b = ostrivel::testing::readBackStart("goose");
  // The identity comes from the whole file; the instruction is the user's
  // part of it alone.
  b.Instructions.push_back({.Scope = "global", .Body = gooseMdContent(written)});
  reader::distillIdentity(b);
  b.Instructions.setNull();
  ostrivel::testing::appendReadBackInstruction(b, written, {"# ", "Instructions"}, "goose-goose",
                                               "GOOSE.md");
  ostrivel::testing::appendInlineMemories(b, written, "mem-goose-");
  // Recipes in byte order of their names: the first-run one, agents, skills.
  b.Instructions.push_back(initRecipeReadBack());
  for (const schema::Agent& a : written.Agents) {
    b.Agents.push_back({.ID = "agent-agent-" + safeSlug(a.Name),
                        .Name = singleLine(a.Name),
                        .Description = singleLine(a.Description),
                        .SystemPrompt = std::string(base::trimSpace(a.SystemPrompt))});
  }
  for (const schema::Skill& s : written.Skills) {
    b.Skills.push_back({.ID = "skill-skill-" + safeSlug(s.Name),
                        .Name = singleLine(s.Name),
                        .Description = singleLine(s.Description),
                        .Body = std::string(base::trimSpace(s.Body))});
  }
  b.Settings.DefaultModel = written.Settings.DefaultModel;
  // The extensions: a local one with its command, arguments and
  // environment, a remote one with its address and type.
  for (const schema::MCPServer& s : written.MCPServers) {
    schema::MCPServer& e = b.MCPServers.emplace_back();
    e.ID = "mcp-" + s.Name;
    e.Name = s.Name;
    if (s.Command.empty() && !s.URL.empty()) {
      e.URL = s.URL;
      e.Type = s.Type == "sse" ? "sse" : "http";
    } else {
      e.Command = s.Command;
      e.Args = s.Args;
      e.Env = s.Env;
    }
  }
  reader::distillIdentity(b);  // the memories' part of it
  return b;
}

std::vector<ostrivel::testing::RoundTripCase> gooseCases() {
  return {
      {.name = "goose_rich",
       .tool = "goose",
       .bundle = richGooseBundle(),
       .expected = gooseReadBack},
      {.name = "goose_empty",
       .tool = "goose",
       .bundle = schema::newBundle("claude-code", "/src"),
       .expected = gooseReadBack},
      {.name = "goose_hostile_names",
       .tool = "goose",
       .bundle = hostileGooseBundle(),
       .expected = gooseReadBack},
  };
}
const bool kGooseCasesRegistered = ostrivel::testing::registerRoundTripCases(&gooseCases);

// ---- Helpers ---------------------------------------------------------------------

Status writeGooseRoot(const schema::Bundle& b, const std::string& root, WriteOptions opts = {}) {
  return WriteGoose(b, root, opts);
}

schema::Bundle readGooseRoot(const std::string& root) {
  auto got = reader::ReadGoose(root);
  EXPECT_TRUE(got) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

// ---- Files and texts ---------------------------------------------------------------

TEST(GooseWriter, OneMemoryAndNoIdentity) {
  schema::Bundle b;
  b.Memories.push_back({.ID = "m",
                        .Name = "Style",
                        .Description = "Short answers",
                        .Type = "feedback",
                        .Body = "Use bullet lists."});
  TempDir tmp;
  ASSERT_TRUE(writeGooseRoot(b, tmp / "g"));
  EXPECT_EQ(tmp.read("g/GOOSE.md"),
            "# Remembered context\n\n"
            "_Facts and preferences imported from source harness. Goose has no memory system; "
            "these live inline._\n\n"
            "## Style\n"
            "_Short answers_\n\n"
            "Use bullet lists.\n\n");
  const schema::Bundle got = readGooseRoot(tmp / "g");
  ASSERT_EQ(got.Memories.size(), 1u);
  EXPECT_EQ(got.Memories[0].ID, "mem-goose-style");
  EXPECT_EQ(got.Memories[0].Description, "Short answers");
  EXPECT_EQ(got.Memories[0].Body, "Use bullet lists.");
  EXPECT_EQ(got.Memories[0].Type, "user");
}

TEST(GooseWriter, EmptyBundle) {
  TempDir tmp;
  ASSERT_TRUE(writeGooseRoot(schema::Bundle{}, tmp.path()));
  EXPECT_EQ(tmp.list(), (Texts{"config.yaml", "kestrove-manifest.json", "recipes/",
                               "recipes/0-kestrove-init.md"}));
  EXPECT_EQ(tmp.read("config.yaml"),
            "# Goose config (imported by kestrove)\n"
            "# See https://block.github.io/goose/docs/getting-started/installation for the full "
            "schema.\n\n");
  EXPECT_EQ(tmp.read("recipes/0-kestrove-init.md"), layout::InitRule("goose"));
  auto m = manifest::ReadManifest(tmp.path());
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_TRUE(m->Checks.empty());
  EXPECT_TRUE(m->KnownDegradations.empty());
  EXPECT_EQ(m->TargetLimitations.size(), 3u);
}

TEST(GooseWriter, RichBundleFiles) {
  TempDir tmp;
  const schema::Bundle b = richGooseBundle();
  ASSERT_TRUE(writeGooseRoot(b, tmp.path()));
  EXPECT_EQ(tmp.list(), (Texts{"GOOSE.md", "HOOKS-NOT-PORTED.md", "config.yaml",
                               "kestrove-manifest.json", "recipes/", "recipes/0-kestrove-init.md",
                               "recipes/agent-reviewer.md", "recipes/skill-deploy-it.md"}));
  EXPECT_EQ(tmp.read("GOOSE.md"),
            "# Mission\n\nShip careful, tested changes.\n\n"
            "# How I Operate\n\nTerse and direct.\n\n"
            "# Principles\n\n- Be kind\n- Rule 2: Ship small\n\n"
            "# User voice\n\nPlain English, short sentences.\n\n"
            "# Remembered context\n\n"
            "_Facts and preferences imported from source harness. Goose has no memory system; "
            "these live inline._\n\n"
            "## Style\n_Short answers_\n\nUse bullet lists.\n\n"
            "## Stack\nC++23.\n\n"
            "# House rules\n\nNo force pushes.\n\n"
            "# Instructions\n\nUntitled rule.\n\n");
  EXPECT_EQ(tmp.read("recipes/skill-deploy-it.md"),
            "# Deploy It\n\n_Ships it_\n\nRun the script.\n");
  EXPECT_EQ(tmp.read("recipes/agent-reviewer.md"),
            "# reviewer\n\n_Reviews diffs_\n\n" + kGooseRecipeMarker + "\n\nReview it.\n");
  EXPECT_EQ(tmp.read("HOOKS-NOT-PORTED.md"),
            "# Hooks not kestrove to Goose\n\n"
            "Goose has no event/hook system. Source hooks were NOT translated:\n\n"
            "- `guard.sh` (event: PreToolUse, language: bash)\n");
  EXPECT_EQ(ostrivel::testing::modeOf(tmp / "GOOSE.md"), 0644u);

  const nlohmann::json config = ostrivel::testing::loadYamlFile(tmp, tmp / "config.yaml");
  EXPECT_EQ(config, (nlohmann::json{{"model", "claude-sonnet-4-5"},
                                    {"extensions",
                                     {{"issues",
                                       {{"type", "stdio"},
                                        {"cmd", "npx"},
                                        {"args", {"-y", "@x/issues"}},
                                        {"envs", {{"TOKEN", "true"}}}}}}}}));
}

TEST(GooseWriter, ManifestAndResolver) {
  TempDir tmp;
  schema::Bundle b = richGooseBundle();
  b.Skills.push_back({.ID = "skill-deploy", .Name = "Other name"});  // the first of an ID wins
  ASSERT_TRUE(writeGooseRoot(b, tmp / "g"));
  auto m = manifest::ReadManifest(tmp / "g");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->TargetTool, "goose");
  EXPECT_EQ(m->TargetLimitations,
            (Texts{"Goose has no memory system — memories flattened into GOOSE.md; re-parsed on "
                   "read.",
                   "Goose has no native subagent model — agents are surfaced as invocable recipes "
                   "in recipes/agent-*.md.",
                   "Goose has no event/hook system — source hooks dropped."}));
  ASSERT_EQ(m->KnownDegradations.size(), 3u);
  EXPECT_EQ(m->KnownDegradations[0],
            (manifest::Degradation{
                .Kind = "hooks_dropped", .Reason = "Goose has no event system", .SourceCount = 1}));
  EXPECT_EQ(ostrivel::testing::kindsOf(m->KnownDegradations),
            (std::vector<std::string>{"hooks_dropped 1", "project_instructions_dropped 1",
                                      "commands_dropped 1"}));
  std::map<std::string, std::string> where;
  for (const manifest::Check& c : m->Checks) where[c.Kind + " " + c.ID] += c.ExpectedLocation + ";";
  EXPECT_EQ(where["skill skill-deploy"], "recipes/skill-deploy-it.md;recipes/skill-deploy-it.md;");
  EXPECT_EQ(where["agent agent-reviewer"], "recipes/agent-reviewer.md;");
  EXPECT_EQ(where["memory mem-style"], "GOOSE.md;");
  EXPECT_EQ(where["mcp mcp-issues"], "config.yaml;");
  EXPECT_EQ(where["command cmd-ship"], ";");
  EXPECT_EQ(where["hook hook-guard"], ";");

  // Every check with a location and a recall phrase passes on disk, the
  // memory's whose description had a line break in it too.
  for (const manifest::Check& c : m->Checks) {
    if (c.ExpectedLocation.empty() || c.RecallPhrase.empty()) continue;
    EXPECT_NE(tmp.read("g/" + c.ExpectedLocation).find(c.RecallPhrase), std::string::npos) << c.ID;
  }
}

TEST(GooseWriter, HeadingsCannotBreakTheFile) {
  TempDir tmp;
  ASSERT_TRUE(writeGooseRoot(hostileGooseBundle(), tmp / "g"));
  const schema::Bundle got = readGooseRoot(tmp / "g");
  ASSERT_EQ(got.Memories.size(), 3u);
  EXPECT_EQ(got.Memories[0].Name, "First # Notes");
  EXPECT_EQ(got.Memories[1].Name, "m2");  // no name: its ID heads it
  EXPECT_EQ(got.Memories[1].Body, "two");
  EXPECT_EQ(got.Memories[2].Body, "three");
  ASSERT_EQ(got.Skills.size(), 1u);
  EXPECT_EQ(got.Skills[0].ID, "skill-skill-a-b-c");
  EXPECT_EQ(got.Skills[0].Name, "a/b # c");
  EXPECT_EQ(got.Settings.DefaultModel, "1.0");
  const nlohmann::json config = ostrivel::testing::loadYamlFile(tmp, tmp / "g/config.yaml");
  EXPECT_EQ(config["model"], "1.0");
  EXPECT_EQ(config["extensions"]["-"]["cmd"], "true");
  EXPECT_EQ(config["extensions"]["-"]["args"], (nlohmann::json{"~", "null"}));
}

TEST(GooseWriter, OnlyGlobalInstructionsAndNoEmptyGooseMd) {
  schema::Bundle b;
  b.Instructions.push_back({.ID = "p", .Scope = "project", .Title = "P", .Body = "project only"});
  b.Instructions.push_back(
      {.ID = "g", .Scope = "Global", .Title = "G", .Body = "not exactly global"});
  TempDir tmp;
  ASSERT_TRUE(writeGooseRoot(b, tmp / "g"));
  EXPECT_FALSE(tmp.exists("g/GOOSE.md"));
  b.Instructions.push_back({.ID = "u", .Scope = "global", .Title = " \n", .Body = "untitled"});
  ASSERT_TRUE(writeGooseRoot(b, tmp / "h"));
  EXPECT_EQ(tmp.read("h/GOOSE.md"), "# Instructions\n\nuntitled\n\n");
}

TEST(GooseWriter, SkillsWhoseNamesSlugAlikeGetRecipesOfTheirOwn) {
  schema::Bundle b;
  b.Skills.push_back({.ID = "s2", .Name = "deploy!", .Body = "second"});
  b.Skills.push_back({.ID = "s1", .Name = "Deploy", .Body = "first"});
  const std::string second = "/recipes/skill-" + base::slugWithHash("deploy", "deploy!") + ".md";
  TempDir tmp;
  for (const WritePolicy p : {WritePolicy::Strict, WritePolicy::Overwrite}) {
    const std::string root = p == WritePolicy::Strict ? "g" : "h";
    WriteOptions o;
    o.Policy = p;
    ASSERT_TRUE(writeGooseRoot(b, tmp / root, o));
    EXPECT_EQ(tmp.read(root + "/recipes/skill-deploy.md"), "# Deploy\n\nfirst\n");
    EXPECT_EQ(tmp.read(root + second), "# deploy!\n\nsecond\n");
  }
}

// ---- Policy, dry run, links and failures -------------------------------------------

TEST(GooseWriter, DryRunListsEveryFileInOrderAndCreatesNothing) {
  TempDir tmp;
  std::vector<DryRunEntry> entries;
  WriteOptions o;
  o.DryRun = true;
  o.DryRunEntries = &entries;
  ASSERT_TRUE(writeGooseRoot(richGooseBundle(), tmp / "g", o));
  EXPECT_FALSE(tmp.exists("g"));
  Texts paths;
  for (const DryRunEntry& e : entries) {
    paths.push_back(e.Path.substr(tmp.path().size() + 1));
    EXPECT_FALSE(e.Skipped);
  }
  EXPECT_EQ(paths, (Texts{"g/GOOSE.md", "g/recipes/skill-deploy-it.md",
                          "g/recipes/agent-reviewer.md", "g/config.yaml", "g/HOOKS-NOT-PORTED.md",
                          "g/kestrove-manifest.json", "g/recipes/0-kestrove-init.md"}));
  ASSERT_TRUE(writeGooseRoot(richGooseBundle(), tmp / "real"));
  for (const DryRunEntry& e : entries) {
    const std::string rel = "real" + e.Path.substr((tmp / "g").size());
    if (rel == "real/kestrove-manifest.json") continue;  // its time stamp differs
    EXPECT_EQ(static_cast<std::size_t>(e.Bytes), tmp.read(rel).size()) << rel;
  }
}

TEST(GooseWriter, StrictRefusesAForeignDirectoryAndMergeKeepsFiles) {
  TempDir tmp;
  tmp.write("g/GOOSE.md", "my own\n");
  const Status s = writeGooseRoot(richGooseBundle(), tmp / "g");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message.starts_with("refusing to write into non-empty"))
      << s.error().message;
  EXPECT_EQ(tmp.list(), (Texts{"g/", "g/GOOSE.md"}));
  WriteOptions o;
  o.Policy = WritePolicy::Merge;
  ASSERT_TRUE(writeGooseRoot(richGooseBundle(), tmp / "g", o));
  EXPECT_EQ(tmp.read("g/GOOSE.md"), "my own\n");
  EXPECT_TRUE(tmp.exists("g/recipes/skill-deploy-it.md"));
}

TEST(GooseWriter, LinksPlantedBelowTheRootAreNeverWrittenThrough) {
  {
    TempDir tmp;
    tmp.mkdir("elsewhere");
    tmp.symlink(tmp / "elsewhere", "g/recipes");
    tmp.write("g/kestrove-manifest.json", "{}");
    const Status s = writeGooseRoot(richGooseBundle(), tmp / "g");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "refusing to follow symbolic link " + (tmp / "g/recipes"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "elsewhere"));
    EXPECT_FALSE(tmp.exists("g/GOOSE.md"));
  }
  {
    TempDir tmp;
    tmp.write("elsewhere/GOOSE.md", "theirs\n");
    tmp.symlink(tmp / "elsewhere/GOOSE.md", "g/GOOSE.md");
    WriteOptions o;
    o.Policy = WritePolicy::Overwrite;
    const Status s = writeGooseRoot(richGooseBundle(), tmp / "g", o);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "refusing to write through symbolic link " + (tmp / "g/GOOSE.md"));
    EXPECT_EQ(tmp.read("elsewhere/GOOSE.md"), "theirs\n");
    o.Policy = WritePolicy::Merge;
    ASSERT_TRUE(
        writeGooseRoot(richGooseBundle(), tmp / "g", o));  // kept: the link is left as it is
    EXPECT_EQ(tmp.read("elsewhere/GOOSE.md"), "theirs\n");
  }
}

TEST(GooseWriter, FailuresAreReturned) {
  TempDir tmp;
  tmp.write("file", "not a directory\n");
  const Status s = writeGooseRoot(richGooseBundle(), tmp / "file");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message.starts_with("mkdir ")) << s.error().message;
  EXPECT_EQ(tmp.read("file"), "not a directory\n");

  const Status nul = writeGooseRoot(richGooseBundle(), std::string("g\0x", 3));
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().message.starts_with("refusing root")) << nul.error().message;

  // A directory where the manifest goes fails the write under overwrite.
  TempDir dir;
  dir.mkdir("g/kestrove-manifest.json");
  WriteOptions o;
  o.Policy = WritePolicy::Overwrite;
  const Status m = writeGooseRoot(richGooseBundle(), dir / "g", o);
  ASSERT_FALSE(m);
  EXPECT_FALSE(dir.exists("g/recipes/0-kestrove-init.md"));
}

}  // namespace
}  // namespace ostrivel::writer
