// The Aider writer: the files and their exact text, the manifest and its
// resolver, the user's .aider.conf.yml edited in place under overwrite,
// links planted in the root, dry runs, and the round trips through the
// reader (registered with the shared table).

#include "writer/aider.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "manifest/manifest.hpp"
#include "reader/aider.hpp"
#include "reader/identity.hpp"
#include "schema/bundle_json.hpp"
#include "support/pyyaml.hpp"
#include "support/round_trip.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/tree.hpp"
#include "support/write_options.hpp"
#include "writer/aider_config.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;
using ostrivel::testing::treeSnapshot;
using ostrivel::testing::withPolicy;

// ---- Bundles ---------------------------------------------------------------------

schema::Bundle richAiderBundle() {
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
                        .Body = "Use bullet lists.\n",
                        .Confidence = 0.4});
  b.Memories.push_back({.ID = "mem-stack", .Name = "Stack", .Type = "user", .Body = "C++23."});
  b.Skills.push_back({.ID = "skill-deploy",
                      .Name = "Deploy It",
                      .Description = "Ships it",
                      .Body = "\nRun the script.\n",
                      .Files = {{.Path = "run.sh", .Content = "echo\n", .Mode = "exec"}}});
  b.Skills.push_back({.ID = "skill-lint", .Name = "lint", .Body = "Lint."});
  b.Agents.push_back({.ID = "agent-reviewer",
                      .Name = "reviewer",
                      .Description = "Reviews diffs",
                      .SystemPrompt = "Review it.\n"});
  b.Commands.push_back({.ID = "cmd-ship", .Name = "ship", .Body = "Ship."});
  b.Hooks.push_back({.ID = "hook-guard",
                     .Name = "guard.sh",
                     .Event = "PreToolUse",
                     .Language = "bash",
                     .Body = "exit 0\n"});
  b.MCPServers.push_back({.ID = "mcp-issues", .Name = "issues", .Command = "npx"});
  b.Settings.DefaultModel = "claude-sonnet-4-5";
  return b;
}

// Names and values that would break CONVENTIONS.md or .aider.conf.yml if
// written as they stand.
schema::Bundle hostileAiderBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Memories.push_back({.ID = "m1", .Name = "First\n## Notes", .Type = "user", .Body = "one"});
  b.Memories.push_back({.ID = "m2", .Name = "", .Type = "user", .Body = "two"});
  b.Memories.push_back({.ID = "", .Name = " ", .Type = "user", .Body = "three"});
  b.Memories.push_back({.ID = "m4", .Name = "Fourth", .Description = " \n ", .Body = "four"});
  b.Instructions.push_back({.ID = "i", .Scope = "global", .Title = "A\n## Memories", .Body = "x"});
  b.Settings.DefaultModel = "1.0";
  return b;
}

// ---- What the reader gives back ---------------------------------------------------

// The bundle the Aider reader makes of a root `written` was written into:
// CONVENTIONS.md whole as one instruction, its memories (of type "user"),
// the model, an empty raw settings object, and the identity distilled.
schema::Bundle aiderReadBack(const schema::Bundle& written) {
  schema::Bundle b = ostrivel::testing::readBackStart("aider");
  // The identity comes from the whole file; the instruction is the user's
  // part of it alone.
  b.Instructions.push_back({.Scope = "global", .Body = aiderConventionsContent(written)});
  reader::distillIdentity(b);
  b.Instructions.setNull();
  ostrivel::testing::appendReadBackInstruction(b, written, {"## ", "Additional instructions"},
                                               "aider-conventions", "CONVENTIONS.md");
  ostrivel::testing::appendInlineMemories(b, written, "mem-aider-");
  b.Settings.DefaultModel = written.Settings.DefaultModel;
  b.Settings.Raw = schema::JsonValue::object();
  reader::distillIdentity(b);  // the memories' part of it
  return b;
}

std::vector<ostrivel::testing::RoundTripCase> aiderCases() {
  return {
      {.name = "aider_rich",
       .tool = "aider",
       .bundle = richAiderBundle(),
       .expected = aiderReadBack},
      {.name = "aider_empty",
       .tool = "aider",
       .bundle = schema::newBundle("claude-code", "/src"),
       .expected = aiderReadBack},
      {.name = "aider_hostile_names",
       .tool = "aider",
       .bundle = hostileAiderBundle(),
       .expected = aiderReadBack},
  };
}
const bool kAiderCasesRegistered = ostrivel::testing::registerRoundTripCases(&aiderCases);

// ---- Helpers ---------------------------------------------------------------------

Status writeAiderRoot(const schema::Bundle& b, const std::string& root, WriteOptions opts = {}) {
  return WriteAider(b, root, opts);
}

schema::Bundle readAiderRoot(const std::string& root) {
  auto got = reader::ReadAider(root);
  EXPECT_TRUE(got) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

const std::string kAiderNotesHead =
    "# Ostrivel import → Aider — what didn't port\n\n"
    "Aider is a minimal tool by design. Some source-harness capabilities don't have a 1:1 Aider "
    "mapping. This file is a record; delete it once you've reviewed.\n\n";

// ---- Files and texts ---------------------------------------------------------------

TEST(AiderWriter, EmptyBundle) {
  TempDir tmp;
  ASSERT_TRUE(writeAiderRoot(schema::Bundle{}, tmp.path()));
  EXPECT_EQ(tmp.list(), (Texts{".aider.conf.yml", "CONVENTIONS.md", "kestrove-aider-notes.md",
                               "kestrove-manifest.json"}));
  EXPECT_EQ(tmp.read("CONVENTIONS.md"), "# Conventions (imported by kestrove)\n\n");
  EXPECT_EQ(tmp.read(".aider.conf.yml"),
            "# Aider config (imported by kestrove)\n"
            "# See https://aider.chat/docs/config/aider_conf.html for all options\n"
            "\n"
            "# model: claude-sonnet-4-6   # uncomment and pick a model\n"
            "read:\n"
            "  - CONVENTIONS.md\n"
            "auto-commits: false\n"
            "dirty-commits: false\n");
  EXPECT_EQ(tmp.read("kestrove-aider-notes.md"), kAiderNotesHead);
  auto m = manifest::ReadManifest(tmp.path());
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_TRUE(m->Checks.empty());
  EXPECT_TRUE(m->KnownDegradations.empty());
  EXPECT_EQ(m->TargetLimitations.size(), 4u);
  // The commented-out model line gives no model back.
  const schema::Bundle got = readAiderRoot(tmp.path());
  EXPECT_EQ(got.Settings.DefaultModel, "");
  EXPECT_TRUE(got.Memories.empty());
}

TEST(AiderWriter, RichBundleFiles) {
  TempDir tmp;
  ASSERT_TRUE(writeAiderRoot(richAiderBundle(), tmp.path()));
  EXPECT_EQ(tmp.read("CONVENTIONS.md"),
            "# Conventions (imported by kestrove)\n\n"
            "## Mission\n\nShip careful, tested changes.\n\n"
            "## How I Operate\n\nTerse and direct.\n\n"
            "## Principles\n\n- Be kind\n- Rule 2: Ship small\n\n"
            "## User voice\n\nPlain English, short sentences.\n\n"
            "## Remembered context\n\n"
            "_Facts and preferences ported from the source harness. Aider has no memory system; "
            "these live inline._\n\n"
            "### Style\n_Short answers_\n\nUse bullet lists.\n\n"  // no confidence mark
            "### Stack\nC++23.\n\n"
            "## House rules\n\nNo force pushes.\n\n"
            "## Additional instructions\n\nUntitled rule.\n\n");
  EXPECT_EQ(tmp.read("kestrove-aider-notes.md"),
            kAiderNotesHead +
                "## 2 skills — NOT invocable in Aider\n\n"
                "Aider has no skill system. Each source skill is listed below; copy the body into "
                "CONVENTIONS.md manually if you want it present in every chat.\n\n"
                "- `Deploy It` — Ships it\n"
                "- `lint` — \n\n"
                "## 1 subagents — NOT supported in Aider\n\n"
                "Aider is single-agent. Subagent prompts from the source are listed; re-prompt "
                "them manually when you need their behavior.\n\n"
                "- `reviewer` — Reviews diffs\n\n"
                "## 1 hooks — NOT supported in Aider\n\n"
                "Aider has no event/hook system. Re-implement as shell scripts if needed:\n\n"
                "- `guard.sh` (event: PreToolUse, language: bash)\n\n"
                "## 1 MCP servers — experimental in Aider\n\n"
                "Aider has experimental MCP support; configuration is not yet stable. The servers "
                "are recorded in the manifest — wire them up manually when Aider's MCP surface "
                "firms up.\n\n");
  const nlohmann::json config = ostrivel::testing::loadYamlFile(tmp, tmp / ".aider.conf.yml");
  EXPECT_EQ(config, (nlohmann::json{{"model", "claude-sonnet-4-5"},
                                    {"read", {"CONVENTIONS.md"}},
                                    {"auto-commits", false},
                                    {"dirty-commits", false}}));
  EXPECT_EQ(ostrivel::testing::modeOf(tmp / "CONVENTIONS.md"), 0644u);

  const schema::Bundle got = readAiderRoot(tmp.path());
  ASSERT_EQ(got.Memories.size(), 2u);
  EXPECT_EQ(got.Memories[0].ID, "mem-aider-style");
  EXPECT_EQ(got.Memories[0].Description, "Short answers");
  EXPECT_EQ(got.Memories[0].Body, "Use bullet lists.");
  EXPECT_EQ(got.Identity.Mission, "Ship careful, tested changes.");
  EXPECT_EQ(got.Identity.Voice, "Terse and direct.");
  EXPECT_EQ(got.Identity.Principles, (Texts{"Be kind", "Rule 2: Ship small"}));
  EXPECT_EQ(got.User.Voice, "Plain English, short sentences.");
  EXPECT_EQ(got.Settings.DefaultModel, "claude-sonnet-4-5");
}

TEST(AiderWriter, ModelsStayTextInYaml) {
  const char* const models[] = {"gpt-4o",  "ollama:llama3", "1.0",        "true",
                                "~",       "null",          "-",          "*ref",
                                "&anchor", "a # b",         "say \"hi\"", "2024-01-02"};
  TempDir tmp;
  for (std::size_t i = 0; i < std::size(models); ++i) {
    const char* model = models[i];
    SCOPED_TRACE(model);
    schema::Bundle b;
    b.Settings.DefaultModel = model;
    const std::string root = tmp / ("r" + std::to_string(i));
    ASSERT_TRUE(writeAiderRoot(b, root));
    const nlohmann::json config = ostrivel::testing::loadYamlFile(tmp, root + "/.aider.conf.yml");
    EXPECT_EQ(config["model"], model);
    EXPECT_EQ(readAiderRoot(root).Settings.DefaultModel, model);
  }
  EXPECT_NE(tmp.read("r0/.aider.conf.yml").find("\nmodel: gpt-4o\n"), std::string::npos);
  EXPECT_NE(tmp.read("r1/.aider.conf.yml").find("\nmodel: \"ollama:llama3\"\n"), std::string::npos);
}

TEST(AiderWriter, HeadingsCannotBreakTheFile) {
  TempDir tmp;
  ASSERT_TRUE(writeAiderRoot(hostileAiderBundle(), tmp.path()));
  const schema::Bundle got = readAiderRoot(tmp.path());
  ASSERT_EQ(got.Memories.size(), 4u);
  EXPECT_EQ(got.Memories[0].Name, "First ## Notes");
  EXPECT_EQ(got.Memories[1].Name, "m2");  // no name: its ID heads it
  EXPECT_EQ(got.Memories[1].Body, "two");
  EXPECT_EQ(got.Memories[2].Name, "Memory");  // neither
  EXPECT_EQ(got.Memories[2].Body, "three");
  EXPECT_EQ(got.Memories[3].Description, "");
  // An instruction titled with the section's keyword is not a section of
  // memories of ours: it stays the instruction it was.
  EXPECT_EQ(got.Memories[3].Body, "four");
  ASSERT_EQ(got.Instructions.size(), 1u);
  EXPECT_EQ(got.Instructions[0].Title, "A ## Memories");
  EXPECT_EQ(got.Instructions[0].Body, "x");
}

TEST(AiderWriter, ManifestAndResolver) {
  TempDir tmp;
  ASSERT_TRUE(writeAiderRoot(richAiderBundle(), tmp.path()));
  auto m = manifest::ReadManifest(tmp.path());
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->TargetTool, "aider");
  EXPECT_EQ(m->TargetLimitations,
            (Texts{"Aider has no skill system — source skills live only in "
                   "kestrove-aider-notes.md for reference.",
                   "Aider is single-agent — source subagents are not reconstructed.",
                   "Aider has no hook/event system — source hooks dropped.",
                   // The one server has no env values: nothing was scrubbed.
                   "Aider's MCP support is experimental — configuration must be added "
                   "manually."}));
  EXPECT_EQ(
      m->KnownDegradations,
      (std::vector<manifest::Degradation>{
          {.Kind = "skills_flattened", .Reason = "Aider has no skill system", .SourceCount = 2},
          {.Kind = "agents_dropped", .Reason = "Aider is single-agent", .SourceCount = 1},
          {.Kind = "hooks_dropped", .Reason = "Aider has no event system", .SourceCount = 1},
          {.Kind = "project_instructions_dropped",
           .Reason = "only instructions of scope global are carried into aider",
           .SourceCount = 1},
          {.Kind = "commands_dropped",
           .Reason = "aider has no place for slash commands",
           .SourceCount = 1},
          {.Kind = "mcp_dropped", .Reason = "aider has no place for MCP servers", .SourceCount = 1},
      }));
  std::map<std::string, std::string> where;
  for (const manifest::Check& c : m->Checks) where[c.Kind + " " + c.ID] = c.ExpectedLocation;
  EXPECT_EQ(where["memory mem-style"], "CONVENTIONS.md");
  EXPECT_EQ(where["memory mem-stack"], "CONVENTIONS.md");
  EXPECT_EQ(where["skill skill-deploy"], "");
  EXPECT_EQ(where["agent agent-reviewer"], "");
  EXPECT_EQ(where["mcp mcp-issues"], "");

  // Env values were scrubbed only when there were some, all redacted.
  for (const auto& [value, scrubbed] : std::vector<std::pair<std::string, bool>>{
           {"<REDACTED>", true}, {"ghp_in_the_clear", false}}) {
    SCOPED_TRACE(value);
    schema::Bundle b = richAiderBundle();
    b.MCPServers[0].Env = {{"TOKEN", value}};
    TempDir dir;
    ASSERT_TRUE(writeAiderRoot(b, dir.path()));
    auto withEnv = manifest::ReadManifest(dir.path());
    ASSERT_TRUE(withEnv) << withEnv.error().message;
    EXPECT_EQ(withEnv->TargetLimitations.back(),
              scrubbed ? "Aider's MCP support is experimental — env values were scrubbed and "
                         "configuration must be added manually."
                       : "Aider's MCP support is experimental — configuration must be added "
                         "manually.");
  }
}

TEST(AiderWriter, OnlyGlobalInstructions) {
  schema::Bundle b;
  b.Instructions.push_back({.ID = "p", .Scope = "project", .Title = "P", .Body = "project only"});
  b.Instructions.push_back({.ID = "g", .Scope = "Global", .Title = "G", .Body = "not global"});
  TempDir tmp;
  ASSERT_TRUE(writeAiderRoot(b, tmp.path()));
  EXPECT_EQ(tmp.read("CONVENTIONS.md"), "# Conventions (imported by kestrove)\n\n");
}

// A project read back and written again writes the same files: the
// instruction read from CONVENTIONS.md adds only what the file held beyond
// the identity and the memories, which are written from the bundle anyway.
TEST(AiderWriter, ASecondRoundTripAddsNothing) {
  TempDir tmp;
  schema::Bundle b = richAiderBundle();
  ASSERT_TRUE(writeAiderRoot(b, tmp / "one"));
  const schema::Bundle first = readAiderRoot(tmp / "one");
  ASSERT_TRUE(writeAiderRoot(first, tmp / "two"));
  const schema::Bundle second = readAiderRoot(tmp / "two");
  EXPECT_EQ(tmp.read("two/CONVENTIONS.md"), tmp.read("one/CONVENTIONS.md"));
  EXPECT_EQ(tmp.read("two/.aider.conf.yml"), tmp.read("one/.aider.conf.yml"));
  EXPECT_EQ(second.Memories, first.Memories);
  EXPECT_EQ(second.Instructions, first.Instructions);
  EXPECT_EQ(second.Identity, first.Identity);

  // A hand-written file is the user's text, kept whole under its name
  // beside the identity and the memories read from it; what the writer made
  // of it reads back to the same again.
  const std::string hand =
      "Prefer small diffs.\n\n## Mission\n\nBe boring.\n\n## Memories\n\n### Tabs\nTabs.\n\n"
      "## Testing\n\nRun make test.";
  tmp.write("hand/CONVENTIONS.md", hand + "\n");
  const schema::Bundle read = readAiderRoot(tmp / "hand");
  ASSERT_TRUE(writeAiderRoot(read, tmp / "h1"));
  EXPECT_EQ(tmp.read("h1/CONVENTIONS.md"),
            "# Conventions (imported by kestrove)\n\n"
            "## Mission\n\nBe boring.\n\n"
            "## Remembered context\n\n"
            "_Facts and preferences ported from the source harness. Aider has no memory system; "
            "these live inline._\n\n"
            "### Tabs\nTabs.\n\n"
            "## CONVENTIONS.md\n\n" +
                hand + "\n\n");
  ASSERT_TRUE(writeAiderRoot(readAiderRoot(tmp / "h1"), tmp / "h2"));
  EXPECT_EQ(tmp.read("h2/CONVENTIONS.md"), tmp.read("h1/CONVENTIONS.md"));
}

// ---- The user's .aider.conf.yml ------------------------------------------------------

struct AiderConfigCase {
  const char* name;
  const char* before;
  const char* after;  // the file after an overwrite with the model "gpt-4o"
};

TEST(AiderConfig, OverwriteEditsTheUsersFileInPlace) {
  const AiderConfigCase cases[] = {
      {"keys, comments and the read list kept; the model replaced",
       "# mine\nmodel: old  # was\ndark-mode: true\nread:\n  - STYLE.md   # style\n"
       "  - NOTES.md\n# tail\n",
       "# mine\nmodel: gpt-4o\ndark-mode: true\nread:\n  - STYLE.md   # style\n"
       "  - NOTES.md\n  - CONVENTIONS.md\n# tail\n"},
      {"nothing to add: the file as it is", "model: gpt-4o\nread: CONVENTIONS.md\n",
       "model: gpt-4o\nread: CONVENTIONS.md\n"},
      {"missing keys added at the end", "dark-mode: true\n",
       "dark-mode: true\nmodel: gpt-4o\nread:\n  - CONVENTIONS.md\n"},
      {"a single file name becomes a list", "read: STYLE.md\nmodel: gpt-4o\n",
       "read:\n  - STYLE.md\n  - CONVENTIONS.md\nmodel: gpt-4o\n"},
      {"a flow list becomes a block list", "read: [A.md, \"B.md\"]\n",
       "read:\n  - A.md\n  - B.md\n  - CONVENTIONS.md\nmodel: gpt-4o\n"},
      {"CRLF lines stay CRLF", "model: old\r\nauto-commits: true\r\n",
       "model: gpt-4o\r\nauto-commits: true\r\nread:\r\n  - CONVENTIONS.md\r\n"},
      {"a file of comments only", "# nothing yet\n",
       "# nothing yet\nmodel: gpt-4o\nread:\n  - CONVENTIONS.md\n"},
  };
  for (const AiderConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    schema::Bundle b;
    b.Settings.DefaultModel = "gpt-4o";
    auto merged = mergeAiderConfig(c.before, b);
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(*merged, c.after);
  }
  // The first case there, checked by an independent YAML parser.
  TempDir tmp;
  tmp.write("p/.aider.conf.yml", cases[0].before);
  schema::Bundle b;
  b.Settings.DefaultModel = "gpt-4o";
  ASSERT_TRUE(writeAiderRoot(b, tmp / "p", withPolicy(WritePolicy::Overwrite)));
  const nlohmann::json config = ostrivel::testing::loadYamlFile(tmp, tmp / "p/.aider.conf.yml");
  EXPECT_EQ(config, (nlohmann::json{{"model", "gpt-4o"},
                                    {"dark-mode", true},
                                    {"read", {"STYLE.md", "NOTES.md", "CONVENTIONS.md"}}}));
}

TEST(AiderConfig, AFileItCannotEditStopsTheWriteUntouched) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"read: [broken\n", "does not parse as YAML ("},
      {"- a\n- b\n", "is not a block mapping at its top level"},
      {"a: 1\n---\nb: 2\n", "holds more than one YAML document"},
      {"model: a\nmodel: b\n", "holds the key \"model\" more than once"},
      {"read:\n  x: y\n", "\"read\" is not a file name or a list of file names"},
      {"read: [[nested]]\n", "\"read\" is not a file name or a list of file names"},
      // Line breaks the YAML parser counts and a line edit would not.
      {"read:\n  \r CONVENTIONS.md\n", "holds a carriage return or a Unicode line break"},
      {"\r", "holds a carriage return or a Unicode line break"},
      {"# note\xE2\x80\xA8more\nmodel: a\n", "holds a carriage return or a Unicode line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir tmp;
    tmp.write("p/.aider.conf.yml", c.text);
    const auto before = treeSnapshot(tmp.path());
    schema::Bundle b = richAiderBundle();
    const Status s = writeAiderRoot(b, tmp / "p", withPolicy(WritePolicy::Overwrite));
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with(".aider.conf.yml " + (tmp / "p/.aider.conf.yml") +
                                              ": " + c.error))
        << s.error().message;
    EXPECT_TRUE(s.error().message.ends_with("; file left unchanged")) << s.error().message;
    EXPECT_EQ(treeSnapshot(tmp.path()), before);
    EXPECT_FALSE(CheckAiderTarget(b, tmp / "p", withPolicy(WritePolicy::Overwrite)));
  }
}

TEST(AiderConfig, AnOverwriteWithNothingToChangeLeavesTheFileAlone) {
  TempDir tmp;
  tmp.write("p/kestrove-manifest.json", "{}");
  tmp.write("p/.aider.conf.yml", "model: claude-sonnet-4-5 # mine\nread: [CONVENTIONS.md]\n");
  const auto mode = std::filesystem::status(tmp / "p/.aider.conf.yml").permissions();
  std::vector<DryRunEntry> entries;
  WriteOptions o = withPolicy(WritePolicy::Overwrite);
  o.DryRun = true;
  o.DryRunEntries = &entries;
  ASSERT_TRUE(writeAiderRoot(richAiderBundle(), tmp / "p", o));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].Path, tmp / "p/.aider.conf.yml");
  EXPECT_TRUE(entries[1].Skipped);
  EXPECT_FALSE(entries[0].Skipped);  // CONVENTIONS.md would be written

  const auto before = ostrivel::testing::treeSnapshot(tmp / "p");
  ASSERT_TRUE(writeAiderRoot(richAiderBundle(), tmp / "p", withPolicy(WritePolicy::Overwrite)));
  EXPECT_EQ(tmp.read("p/.aider.conf.yml"),
            "model: claude-sonnet-4-5 # mine\nread: [CONVENTIONS.md]\n");
  EXPECT_EQ(std::filesystem::status(tmp / "p/.aider.conf.yml").permissions(), mode);
  EXPECT_NE(ostrivel::testing::treeSnapshot(tmp / "p"), before);  // the other files were written
}

TEST(AiderConfig, StrictAndMergeKeepTheUsersFile) {
  TempDir tmp;
  tmp.write("p/.aider.conf.yml", "model: mine\n");
  EXPECT_FALSE(writeAiderRoot(richAiderBundle(), tmp / "p"));  // strict: a foreign directory
  ASSERT_TRUE(writeAiderRoot(richAiderBundle(), tmp / "p", withPolicy(WritePolicy::Merge)));
  EXPECT_EQ(tmp.read("p/.aider.conf.yml"), "model: mine\n");
  EXPECT_TRUE(tmp.exists("p/CONVENTIONS.md"));
}

// ---- Policy, dry run, links and failures -------------------------------------------

TEST(AiderWriter, DryRunListsEveryFileInOrderAndCreatesNothing) {
  TempDir tmp;
  for (const WritePolicy p : {WritePolicy::Strict, WritePolicy::Overwrite}) {
    std::vector<DryRunEntry> entries;
    WriteOptions o = withPolicy(p);
    o.DryRun = true;
    o.DryRunEntries = &entries;
    ASSERT_TRUE(writeAiderRoot(richAiderBundle(), tmp / "a", o));
    EXPECT_FALSE(tmp.exists("a"));
    Texts paths;
    for (const DryRunEntry& e : entries) {
      paths.push_back(e.Path.substr(tmp.path().size() + 1));
      EXPECT_FALSE(e.Skipped);
    }
    EXPECT_EQ(paths, (Texts{"a/CONVENTIONS.md", "a/.aider.conf.yml", "a/kestrove-aider-notes.md",
                            "a/kestrove-manifest.json"}));
  }
}

TEST(AiderWriter, LinksPlantedBelowTheRootAreNeverWrittenThrough) {
  for (const char* name : {"CONVENTIONS.md", ".aider.conf.yml"}) {
    SCOPED_TRACE(name);
    TempDir tmp;
    tmp.write("elsewhere/file", "theirs\n");
    tmp.symlink(tmp / "elsewhere/file", "p/" + std::string(name));
    const Status s =
        writeAiderRoot(richAiderBundle(), tmp / "p", withPolicy(WritePolicy::Overwrite));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message,
              "refusing to write through symbolic link " + (tmp / "p/" + std::string(name)));
    EXPECT_EQ(tmp.read("elsewhere/file"), "theirs\n");
    // Under merge the link is kept as it is, and nothing goes through it.
    ASSERT_TRUE(writeAiderRoot(richAiderBundle(), tmp / "p", withPolicy(WritePolicy::Merge)));
    EXPECT_EQ(tmp.read("elsewhere/file"), "theirs\n");
  }
}

TEST(AiderWriter, FailuresAreReturned) {
  TempDir tmp;
  tmp.write("file", "not a directory\n");
  const Status s = writeAiderRoot(richAiderBundle(), tmp / "file");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message.starts_with("mkdir ")) << s.error().message;

  const Status nul = writeAiderRoot(richAiderBundle(), std::string("p\0x", 3));
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().message.starts_with("refusing root")) << nul.error().message;

  // A directory where the notes go fails the write under overwrite, before
  // the manifest.
  TempDir dir;
  dir.mkdir("p/kestrove-aider-notes.md");
  const Status n = writeAiderRoot(richAiderBundle(), dir / "p", withPolicy(WritePolicy::Overwrite));
  ASSERT_FALSE(n);
  EXPECT_FALSE(dir.exists("p/kestrove-manifest.json"));
}

}  // namespace
}  // namespace ostrivel::writer
