#include "writer/openclaw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "layout/firstrun.hpp"
#include "manifest/manifest.hpp"
#include "support/degradations.hpp"
#include "support/python.hpp"
#include "support/round_trip.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/tree.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

// ---- Bundles ----------------------------------------------------------------

// Something of every kind, the carried and the dropped.
schema::Bundle richOpenClawBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src");
  b.Identity = {.Name = "Ada",
                .Role = "engineer",
                .Voice = "Plainly.",
                .Mission = "Ship small.",
                .Principles = {"Test first", "No secrets"}};
  b.User = {.Name = "Grace", .Voice = "Terse."};
  b.Instructions.push_back({.ID = "i1", .Scope = "global", .Title = "Style", .Body = "Use tabs."});
  b.Instructions.push_back({.ID = "i2", .Scope = "global", .Body = "Untitled."});
  b.Instructions.push_back({.ID = "i3", .Scope = "project", .Title = "Repo", .Body = "Dropped."});
  b.Skills.push_back(
      {.ID = "skill-deploy",
       .Name = "Deploy Tool",
       .Description = "Ships\nbuilds",
       .Body = "Run it.\n",
       .Frontmatter = {{"name", "old"}, {"description", "old"}, {"allowed-tools", "Bash, Read"}},
       .Files = {{.Path = "scripts/run.sh", .Content = "#!/bin/sh\n", .Mode = "exec"},
                 {.Path = "../escape.sh", .Content = "no\n"},
                 {.Path = "/abs.sh", .Content = "no\n"}}});
  b.Memories.push_back({.ID = "m1",
                        .Name = "Prefer tabs",
                        .Description = "Indentation",
                        .Type = "user",
                        .Body = "Tabs.\n"});
  b.Memories.push_back({.ID = "m2", .Name = "Prefer tabs", .Type = "a/b", .Body = ""});
  b.Memories.push_back({.ID = "m3", .Name = "Untyped", .Body = "No type.\n"});
  b.Agents.push_back({.ID = "a1",
                      .Name = "reviewer",
                      .Description = "Reviews diffs",
                      .Model = "sonnet",
                      .Tools = {"Read", "Bash"},
                      .SystemPrompt = "Review.\n"});
  b.Agents.push_back({.ID = "a2", .Name = "Plain", .SystemPrompt = "Help."});
  b.MCPServers.push_back({.ID = "mcp-fs",
                          .Name = "fs",
                          .Command = "npx",
                          .Args = {"-y", "@x/fs", "--paths=a,b"},
                          .Env = {{"ROOT", "/srv"}}});
  b.MCPServers.push_back(
      {.ID = "mcp-docs", .Name = "docs", .URL = "https://docs.test/mcp?a=1&b=<2>", .Type = "http"});
  b.Hooks.push_back({.ID = "h1",
                     .Name = "guard.sh",
                     .Event = "PreToolUse",
                     .Language = "bash",
                     .Body = std::string(120, 'x')});
  b.Commands.push_back({.ID = "cmd-ship", .Name = "ship", .Body = "Ship it."});
  b.AgentMemories.push_back(
      {.ID = "am", .Agent = "reviewer", .Path = "reviewer/n.md", .Content = "n"});
  b.Plugins.push_back({.ID = "plugin-p", .Name = "p", .Enabled = true});
  b.Settings.DefaultModel = "opus";
  return b;
}

// Values a YAML reader takes for another type unless they are quoted, names
// that slug alike, and servers whose names collide.
schema::Bundle hostileOpenClawBundle() {
  schema::Bundle b = schema::newBundle("codex", "/src");
  b.Instructions.push_back({.ID = "p", .Scope = "project", .Title = "Only", .Body = "Project."});
  b.Skills.push_back({.ID = "s1",
                      .Name = "-",
                      .Description = "a: b #c",
                      .Body = "\nAlready opens with a line feed.\n",
                      .Frontmatter = {{"version", "1.0"}, {"when", "~"}}});
  b.Memories.push_back(
      {.ID = "m1", .Name = "true", .Description = "*star", .Type = "~", .Body = "yes\n"});
  b.Memories.push_back({.ID = "m2", .Name = "null", .Type = "&anchor", .Body = "no\n"});
  b.Agents.push_back({.ID = "a1",
                      .Name = "1.0",
                      .Description = "- dash",
                      .Model = "null",
                      .Tools = {"*x", "&y"},
                      .SystemPrompt = "  Indented prompt.  "});
  b.MCPServers.push_back({.ID = "mcp-1", .Name = "dup", .Command = "first", .Args = {"true", "1"}});
  b.MCPServers.push_back({.ID = "mcp-2", .Name = "dup", .Command = "second", .Args = {"null"}});
  return b;
}

// ---- The round-trip table -------------------------------------------------

const std::string kRichOpenClawMd =
    "# Mission\n\nShip small.\n\n# How I Operate\n\nPlainly.\n\n# Principles\n\n- Test first\n"
    "- No secrets\n\n# Style\n\nUse tabs.\n\n# Instructions\n\nUntitled.\n\n";

schema::Bundle richOpenClawReadBack(const schema::Bundle&) {
  schema::Bundle b = ostrivel::testing::readBackStart("openclaw");
  b.Identity = {
      .Voice = "Plainly.", .Mission = "Ship small.", .Principles = {"Test first", "No secrets"}};
  // What follows the identity sections, under the first one's heading.
  b.Instructions.push_back({.ID = "openclaw-openclaw",
                            .Scope = "global",
                            .Title = "Style",
                            .Body = "Use tabs.\n\n# Instructions\n\nUntitled.",
                            .Source = "OPENCLAW.md"});
  b.Skills.push_back(
      {.ID = "skill-deploy-tool",
       .Name = "Deploy Tool",
       .Description = "Ships builds",
       .Body = "\nRun it.\n",
       .Frontmatter = {{"name", "Deploy Tool"},
                       {"description", "Ships builds"},
                       {"allowed-tools", "Bash, Read"}},
       .Files = {{.Path = "scripts/run.sh", .Content = "#!/bin/sh\n", .Mode = "exec"}}});
  // In byte order of the file names.
  b.Memories.push_back(
      {.ID = "mem-a-b-prefer-tabs", .Name = "Prefer tabs", .Type = "a/b", .Body = "\n"});
  b.Memories.push_back({.ID = "mem-user-prefer-tabs",
                        .Name = "Prefer tabs",
                        .Description = "Indentation",
                        .Type = "user",
                        .Body = "\nTabs.\n"});
  b.Memories.push_back(
      {.ID = "mem-user-untyped", .Name = "Untyped", .Type = "user", .Body = "\nNo type.\n"});
  b.Agents.push_back({.ID = "agent-plain", .Name = "Plain", .SystemPrompt = "Help."});
  b.Agents.push_back({.ID = "agent-reviewer",
                      .Name = "reviewer",
                      .Description = "Reviews diffs",
                      .Model = "sonnet",
                      .Tools = {"Read", "Bash"},
                      .SystemPrompt = "Review."});
  b.MCPServers.push_back(
      {.ID = "mcp-docs", .Name = "docs", .URL = "https://docs.test/mcp?a=1&b=<2>", .Type = "http"});
  b.MCPServers.push_back({.ID = "mcp-fs",
                          .Name = "fs",
                          .Command = "npx",
                          .Args = {"-y", "@x/fs", "--paths=a,b"},
                          .Env = {{"ROOT", "/srv"}}});
  return b;
}

schema::Bundle hostileOpenClawReadBack(const schema::Bundle&) {
  schema::Bundle b = ostrivel::testing::readBackStart("openclaw");
  b.Skills.push_back(
      {.ID = "skill-unnamed",
       .Name = "-",
       .Description = "a: b #c",
       .Body = "\nAlready opens with a line feed.\n",
       .Frontmatter = {
           {"name", "-"}, {"description", "a: b #c"}, {"version", "1.0"}, {"when", "~"}}});
  b.Memories.push_back(
      {.ID = "mem-&anchor-null", .Name = "null", .Type = "&anchor", .Body = "\nno\n"});
  b.Memories.push_back(
      {.ID = "mem-~-true", .Name = "true", .Description = "*star", .Type = "~", .Body = "\nyes\n"});
  b.Agents.push_back({.ID = "agent-1-0",
                      .Name = "1.0",
                      .Description = "- dash",
                      .Model = "null",
                      .Tools = {"*x", "&y"},
                      .SystemPrompt = "Indented prompt."});
  b.MCPServers.push_back({.ID = "mcp-dup", .Name = "dup", .Command = "second", .Args = {"null"}});
  return b;
}

std::vector<ostrivel::testing::RoundTripCase> openClawCases() {
  return {
      {.name = "openclaw_rich",
       .tool = "openclaw",
       .bundle = richOpenClawBundle(),
       .expected = &richOpenClawReadBack},
      {.name = "openclaw_hostile_values",
       .tool = "openclaw",
       .bundle = hostileOpenClawBundle(),
       .expected = &hostileOpenClawReadBack},
      // A home read back is written again to the very same files.
      {.name = "openclaw_read_back",
       .tool = "openclaw",
       .bundle = richOpenClawReadBack(schema::Bundle{}),
       .expected = &richOpenClawReadBack},
      {.name = "openclaw_empty",
       .tool = "openclaw",
       .bundle = schema::newBundle("claude-code", "/src"),
       .expected =
           [](const schema::Bundle&) { return ostrivel::testing::readBackStart("openclaw"); }},
  };
}

const bool kOpenClawCasesRegistered = ostrivel::testing::registerRoundTripCases(&openClawCases);

// ---- Layout and contents ----------------------------------------------------

Status writeOpenClawRoot(const schema::Bundle& b, const std::string& root, WritePolicy policy = {},
                         std::vector<DryRunEntry>* dryRun = nullptr) {
  WriteOptions o;
  o.Policy = policy;
  o.DryRun = dryRun != nullptr;
  o.DryRunEntries = dryRun;
  return WriteOpenClaw(b, root, o);
}

TEST(OpenClawWriter, FilesOfEveryKind) {
  TempDir tmp;
  const std::string root = tmp / "oc";
  const Status st = writeOpenClawRoot(richOpenClawBundle(), root);
  ASSERT_TRUE(st) << st.error().message;

  const std::map<std::string, std::string> want = {
      {"OPENCLAW.md", kRichOpenClawMd},
      {"skills/deploy-tool/SKILL.md",
       "---\nname: Deploy Tool\ndescription: Ships builds\nallowed-tools: Bash, Read\n---\n\n"
       "Run it.\n"},
      {"skills/deploy-tool/scripts/run.sh", "#!/bin/sh\n"},
      {"memory/user-prefer-tabs.md",
       "---\nname: Prefer tabs\ndescription: Indentation\ntype: user\n---\n\nTabs.\n"},
      {"memory/a-b-prefer-tabs.md", "---\nname: Prefer tabs\ntype: a/b\n---\n\n"},
      {"memory/user-untyped.md", "---\nname: Untyped\ntype: user\n---\n\nNo type.\n"},
      {"agents/reviewer.md",
       "---\nname: reviewer\ndescription: Reviews diffs\nmodel: sonnet\ntools: Read, Bash\n---\n\n"
       "Review.\n"},
      {"agents/plain.md", "---\nname: Plain\n---\n\nHelp."},
      {"mcp.json",
       "{\n  \"mcpServers\": {\n    \"docs\": {\n      \"type\": \"http\",\n      \"url\": "
       "\"https://docs.test/mcp?a=1\\u0026b=\\u003c2\\u003e\"\n    },\n    \"fs\": {\n      "
       "\"args\": [\n        \"-y\",\n        \"@x/fs\",\n        \"--paths=a,b\"\n      ],\n"
       "      \"command\": \"npx\",\n      \"env\": {\n        \"ROOT\": \"/srv\"\n      }\n    "
       "}\n  }\n}"},
      {"HOOKS-NOT-PORTED.md",
       "# Hooks dropped during kestrove import\n\nOpenClaw's hook/plugin system is different from "
       "the source harness. The following hooks were not auto-translated:\n\n- `guard.sh` (event: "
       "PreToolUse, language: bash) — 120 bytes\n\nRe-implement critical ones as OpenClaw "
       "plugins.\n"},
      {"skills/0-kestrove-init/SKILL.md", layout::InitSkillOpenClaw()},
  };
  for (const auto& [rel, content] : want) EXPECT_EQ(tmp.read("oc/" + rel), content) << rel;
  // Every file 0644 but the skill's script, marked "exec", which keeps its
  // execute bits; nothing for the dropped kinds.
  std::vector<std::string> files;
  for (const auto& [rel, what] : ostrivel::testing::describeTree(root)) {
    if (what.starts_with("dir ")) continue;
    const bool script = rel == "skills/deploy-tool/scripts/run.sh";
    EXPECT_TRUE(what.starts_with(script ? "file 0755 " : "file 0644 ")) << rel << ": " << what;
    files.push_back(rel);
  }
  std::vector<std::string> expected;
  for (const auto& [rel, content] : want) expected.push_back(rel);
  expected.push_back("kestrove-manifest.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);

  // mcp.json as python's json reads it: lists of strings, objects of strings.
  const nlohmann::json mcp = ostrivel::testing::runPythonJson(
      tmp, "import json, sys\nprint(json.dumps(json.load(open(sys.argv[1]))))\n",
      {root + "/mcp.json"});
  EXPECT_EQ(mcp["mcpServers"]["fs"]["args"], nlohmann::json({"-y", "@x/fs", "--paths=a,b"}));
  EXPECT_EQ(mcp["mcpServers"]["docs"]["url"], "https://docs.test/mcp?a=1&b=<2>");
}

TEST(OpenClawWriter, ManifestPlacesWhatWasWritten) {
  TempDir tmp;
  ASSERT_TRUE(writeOpenClawRoot(richOpenClawBundle(), tmp / "oc"));
  auto m = manifest::ReadManifest(tmp / "oc");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->TargetTool, "openclaw");
  std::map<std::string, std::string> where;
  for (const manifest::Check& c : m->Checks) where[c.Kind + " " + c.ID] = c.ExpectedLocation;
  EXPECT_EQ(where["skill skill-deploy"], "skills/deploy-tool/SKILL.md");
  EXPECT_EQ(where["memory m1"], "memory/user-prefer-tabs.md");
  EXPECT_EQ(where["memory m2"], "memory/a-b-prefer-tabs.md");
  EXPECT_EQ(where["agent a1"], "agents/reviewer.md");
  EXPECT_EQ(where["mcp mcp-fs"], "mcp.json");
  EXPECT_EQ(where["command cmd-ship"], "");
  for (const auto& [check, rel] : where) {
    if (!rel.empty()) {
      EXPECT_TRUE(tmp.exists("oc/" + rel)) << check << " -> " << rel;
    }
  }
  ASSERT_EQ(m->KnownDegradations.size(), 6u);
  EXPECT_EQ(m->KnownDegradations[0].Kind, "hooks_dropped");
  EXPECT_EQ(m->KnownDegradations[0].SourceCount, 1);
  EXPECT_EQ(ostrivel::testing::kindsOf(m->KnownDegradations),
            (std::vector<std::string>{"hooks_dropped 1", "project_instructions_dropped 1",
                                      "commands_dropped 1", "agent_memories_dropped 1",
                                      "plugins_dropped 1", "settings_dropped 1"}));
  EXPECT_EQ(m->TargetLimitations.size(), 2u);
}

TEST(OpenClawWriter, NoOpenClawMdWithoutIdentityOrGlobalInstructions) {
  TempDir tmp;
  ASSERT_TRUE(writeOpenClawRoot(hostileOpenClawBundle(), tmp / "oc"));
  EXPECT_FALSE(tmp.exists("oc/OPENCLAW.md"));
  EXPECT_FALSE(tmp.exists("oc/HOOKS-NOT-PORTED.md"));
  EXPECT_TRUE(tmp.exists("oc/kestrove-manifest.json"));
}

// Every front matter written loads with PyYAML to the texts written, however
// hostile: names, types, models and tools stay strings.
TEST(OpenClawWriter, FrontMatterIsYamlOfStrings) {
  TempDir tmp;
  ASSERT_TRUE(writeOpenClawRoot(hostileOpenClawBundle(), tmp / "oc"));
  const char* const script = R"(import json, os, sys, yaml
out = {}
for d, _, names in os.walk(sys.argv[1]):
    for n in names:
        if not n.endswith(".md"):
            continue
        p = os.path.join(d, n)
        text = open(p, encoding="utf-8").read()
        loaded = yaml.safe_load(text[4:text.index("\n---\n", 3)])
        out[os.path.relpath(p, sys.argv[1])] = {
            str(k): v if isinstance(v, str) else "<" + type(v).__name__ + ">"
            for k, v in loaded.items()}
print(json.dumps(out))
)";
  const nlohmann::json got = ostrivel::testing::runPythonJson(tmp, script, {tmp / "oc"});
  const nlohmann::json want = {
      {"skills/unnamed/SKILL.md",
       {{"name", "-"}, {"description", "a: b #c"}, {"version", "1.0"}, {"when", "~"}}},
      {"memory/~-true.md", {{"name", "true"}, {"description", "*star"}, {"type", "~"}}},
      {"memory/&anchor-null.md", {{"name", "null"}, {"type", "&anchor"}}},
      {"agents/1-0.md",
       {{"name", "1.0"}, {"description", "- dash"}, {"model", "null"}, {"tools", "*x, &y"}}},
      {"skills/0-kestrove-init/SKILL.md",
       {{"name", "kestrove-init"},
        {"description",
         "First-run kestrove verification — reads manifest, self-tests recall, reports gaps"},
        {"user-invocable", "<bool>"}}},
  };
  EXPECT_EQ(got, want);

  // The colliding servers leave one key, the later server's, with string args.
  const nlohmann::json mcp = ostrivel::testing::runPythonJson(
      tmp, "import json, sys\nprint(json.dumps(json.load(open(sys.argv[1]))))\n",
      {tmp / "oc/mcp.json"}, "mcp.py");
  EXPECT_EQ(
      mcp, nlohmann::json::parse(R"({"mcpServers":{"dup":{"args":["null"],"command":"second"}}})"));
}

TEST(OpenClawWriter, DryRunListsInWriteOrderAndCreatesNothing) {
  TempDir tmp;
  schema::Bundle b = richOpenClawBundle();
  b.Memories.items().resize(1);
  b.Agents.items().resize(1);
  std::vector<DryRunEntry> entries;
  ASSERT_TRUE(writeOpenClawRoot(b, tmp / "oc", WritePolicy::Strict, &entries));
  EXPECT_FALSE(tmp.exists("oc"));
  Texts paths;
  for (const DryRunEntry& e : entries) {
    EXPECT_FALSE(e.Skipped) << e.Path;
    paths.push_back(e.Path.substr(tmp.path().size() + 4));
  }
  EXPECT_EQ(paths, Texts({"OPENCLAW.md", "skills/deploy-tool/SKILL.md",
                          "skills/deploy-tool/scripts/run.sh", "memory/user-prefer-tabs.md",
                          "agents/reviewer.md", "mcp.json", "HOOKS-NOT-PORTED.md",
                          "kestrove-manifest.json", "skills/0-kestrove-init/SKILL.md"}));
}

TEST(OpenClawWriter, PolicyDecidesAboutExistingFiles) {
  TempDir tmp;
  tmp.write("oc/OPENCLAW.md", "mine\n");
  const Status strict = writeOpenClawRoot(richOpenClawBundle(), tmp / "oc");
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().message.starts_with("refusing to write into non-empty"))
      << strict.error().message;
  EXPECT_EQ(ostrivel::testing::describeTree(tmp / "oc").size(), 1u) << "nothing written";

  ASSERT_TRUE(writeOpenClawRoot(richOpenClawBundle(), tmp / "oc", WritePolicy::Merge));
  EXPECT_EQ(tmp.read("oc/OPENCLAW.md"), "mine\n");
  ASSERT_TRUE(writeOpenClawRoot(richOpenClawBundle(), tmp / "oc", WritePolicy::Overwrite));
  EXPECT_EQ(tmp.read("oc/OPENCLAW.md"), kRichOpenClawMd);
}

// A failed step ends the write with its error, whichever step it is; none is
// reported as success.
TEST(OpenClawWriter, FailedStepsReturnTheirError) {
  struct Case {
    const char* name;
    const char* inTheWay;  // a directory (ending in "/") or a file put there first
    WritePolicy policy;
    const char* error;  // the message, after "<root>/"
  };
  const Case cases[] = {
      {"skill file's directory", "skills/deploy-tool/scripts", WritePolicy::Merge,
       "mkdir @skills/deploy-tool/scripts: not a directory"},
      {"memory", "memory/user-prefer-tabs.md/", WritePolicy::Overwrite,
       "open @memory/user-prefer-tabs.md: is a directory"},
      {"agent", "agents/reviewer.md/", WritePolicy::Overwrite,
       "open @agents/reviewer.md: is a directory"},
      {"mcp.json", "mcp.json/", WritePolicy::Overwrite, "open @mcp.json: is a directory"},
      {"hooks note", "HOOKS-NOT-PORTED.md/", WritePolicy::Overwrite,
       "open @HOOKS-NOT-PORTED.md: is a directory"},
      {"manifest", "kestrove-manifest.json/", WritePolicy::Overwrite,
       "open @kestrove-manifest.json: is a directory"},
      {"first-run skill's directory", "skills/0-kestrove-init", WritePolicy::Merge,
       "mkdir @skills/0-kestrove-init: not a directory"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string way = c.inTheWay;
    if (way.ends_with("/")) {
      tmp.mkdir("oc/" + way);
    } else {
      tmp.write("oc/" + way, "in the way\n");
    }
    const Status st = writeOpenClawRoot(richOpenClawBundle(), tmp / "oc", c.policy);
    EXPECT_FALSE(st) << c.name << " reported success";
    if (st) continue;
    std::string want = c.error;
    want.replace(want.find('@'), 1, tmp / "oc/");
    EXPECT_EQ(st.error().message, want) << c.name;
  }
}

// Links planted in the root never redirect a write: one among the directories
// fails it, one at a file's place is kept under merge and refused under
// overwrite, and what they point to stays as it was.
TEST(OpenClawWriter, PlantedLinksNeverRedirectAWrite) {
  {
    TempDir tmp;
    tmp.mkdir("elsewhere");
    tmp.symlink(tmp / "elsewhere", "oc/skills");
    const Status st = writeOpenClawRoot(richOpenClawBundle(), tmp / "oc", WritePolicy::Merge);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "refusing to follow symbolic link " + (tmp / "oc/skills"));
    EXPECT_TRUE(ostrivel::testing::describeTree(tmp / "elsewhere").empty());
  }
  {
    TempDir tmp;
    tmp.write("elsewhere/deploy/SKILL.md", "theirs\n");
    tmp.mkdir("oc/skills");
    tmp.symlink(tmp / "elsewhere/deploy", "oc/skills/deploy-tool");
    const Status st = writeOpenClawRoot(richOpenClawBundle(), tmp / "oc", WritePolicy::Overwrite);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message,
              "refusing to follow symbolic link " + (tmp / "oc/skills/deploy-tool"));
    EXPECT_EQ(tmp.read("elsewhere/deploy/SKILL.md"), "theirs\n");
  }
  for (const WritePolicy policy : {WritePolicy::Merge, WritePolicy::Overwrite}) {
    TempDir tmp;
    tmp.write("elsewhere/notes.md", "theirs\n");
    tmp.symlink(tmp / "elsewhere/notes.md", "oc/memory/user-prefer-tabs.md");
    const Status st = writeOpenClawRoot(richOpenClawBundle(), tmp / "oc", policy);
    if (policy == WritePolicy::Merge) {
      EXPECT_TRUE(st) << st.error().message;
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, "refusing to write through symbolic link " +
                                        (tmp / "oc/memory/user-prefer-tabs.md"));
    }
    EXPECT_EQ(tmp.read("elsewhere/notes.md"), "theirs\n");
    EXPECT_EQ(ostrivel::testing::describeTree(tmp / "elsewhere").size(), 1u);
  }
}

TEST(OpenClawWriter, BundlePathsStayBelowTheRoot) {
  TempDir tmp;
  schema::Bundle b = schema::newBundle("claude-code", "/src");
  b.Memories.push_back({.ID = "m", .Name = "../../up", .Type = "../..", .Body = "x"});
  b.Memories.push_back({.ID = "n", .Name = "nul", .Type = std::string("a\0b", 3), .Body = "y"});
  b.Skills.push_back({.ID = "s",
                      .Name = "../s",
                      .Files = {{.Path = "a/../../../out", .Content = "no"},
                                {.Path = std::string("n\0ul", 4), .Content = "no"},
                                {.Path = "ok/./f", .Content = "yes"}}});
  ASSERT_TRUE(writeOpenClawRoot(b, tmp / "oc"));
  Texts files;
  for (const auto& [rel, what] : ostrivel::testing::describeTree(tmp.path())) {
    if (!what.starts_with("dir ")) files.push_back(rel);
  }
  EXPECT_EQ(files, Texts({"oc/kestrove-manifest.json", "oc/memory/a-b-nul.md",
                          "oc/memory/unnamed-up.md", "oc/skills/0-kestrove-init/SKILL.md",
                          "oc/skills/s/SKILL.md", "oc/skills/s/ok/f"}));
}

}  // namespace
}  // namespace ostrivel::writer
