// The Continue writer: the exact files of a bundle, config.json as python3's
// json reads it, the manifest, the write policy and dry run, links planted
// below the root, failing steps, names that collide or run long, and the
// round-trip cases of the shared table.

#include "writer/continue.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/slug.hpp"
#include "layout/continue.hpp"
#include "layout/firstrun.hpp"
#include "manifest/manifest.hpp"
#include "reader/cline.hpp"
#include "reader/continue.hpp"
#include "support/python.hpp"
#include "support/round_trip.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/tree.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::describeTree;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;
using ostrivel::testing::Tree;

const std::string kMarker(layout::kContinueAgentMarker);

Status writeContinueRoot(const schema::Bundle& b, const std::string& root, WriteOptions opts = {}) {
  return WriteContinue(b, root, opts);
}

// A bundle with items of every kind, the ones Continue does not carry too.
schema::Bundle richContinueBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Identity.Mission = "Ship safe changes.";
  b.Identity.Voice = "Plain and short.";
  b.Identity.Principles = {"Tests first", "No secrets"};
  b.User.Voice = "Terse.";
  b.Instructions.push_back({.ID = "claude-md-global",
                            .Scope = "global",
                            .Title = "CLAUDE.md (global)",
                            .Body = "Follow the team guide <always> & more.\n",
                            .Source = "CLAUDE.md"});
  b.Instructions.push_back({.ID = "p", .Scope = "project", .Title = "P", .Body = "Not carried."});
  b.Instructions.push_back({.ID = "u", .Scope = "global", .Body = "  Untitled rule.  "});
  b.Memories.push_back({.ID = "mem-tabs",
                        .Name = "Tabs preference",
                        .Description = "Use tabs\nalways",
                        .Type = "feedback",
                        .Body = "Tabs, not spaces.\n"});
  b.Memories.push_back({.ID = "mem-home", .Name = "Home town", .Body = "Lisbon."});
  b.Memories.push_back({.ID = "mem-odd", .Name = "x", .Type = "team", .Body = "Odd type."});
  b.Skills.push_back({.ID = "skill-review",
                      .Name = "Code Review (v2)",
                      .Description = "Review a diff",
                      .Body = "\nRead it all.\n",
                      .Frontmatter = {{"allowed-tools", "Read"}},
                      .Files = {{"scripts/run.sh", "#!/bin/sh\n", "exec"}}});
  b.Agents.push_back({.ID = "agent-reviewer",
                      .Name = "reviewer",
                      .Description = "Reviews code",
                      .Model = "sonnet",
                      .Tools = {"Read"},
                      .SystemPrompt = "You review.\n"});
  b.AgentMemories.push_back({.ID = "am", .Agent = "reviewer", .Path = "reviewer/n.md"});
  b.Commands.push_back({.ID = "cmd-deploy", .Name = "deploy", .Body = "Deploy."});
  b.Plugins.push_back({.ID = "plugin-x", .Name = "x"});
  b.Hooks.push_back(
      {.ID = "hook-guard", .Name = "guard.sh", .Event = "PreToolUse", .Language = "bash"});
  b.MCPServers.push_back({.ID = "mcp-fs",
                          .Name = "fs",
                          .Command = "npx",
                          .Args = {"-y", "srv"},
                          .Env = {{"TOKEN", "<REDACTED>"}},
                          .Type = "stdio"});
  b.MCPServers.push_back(
      {.ID = "mcp-web", .Name = "web", .URL = "https://x.test/mcp?a=1&b=2", .Type = "http"});
  b.Settings.DefaultModel = "gpt-4o";
  b.Settings.Raw = {{"theme", "dark"}, {"count", 3}, {"models", {{{"model", "old"}}}}};
  return b;
}

const std::string kContinueRichCore =
    "# Mission\n\nShip safe changes.\n\n"
    "# How I Operate\n\nPlain and short.\n\n"
    "# Principles\n\n- Tests first\n- No secrets\n\n"
    "# User voice\n\nTerse.\n\n"
    "# CLAUDE.md (global)\n\nFollow the team guide <always> & more.\n\n"
    "# Instructions\n\nUntitled rule.\n\n";

const std::string kContinueRichConfig = R"({
  "count": 3,
  "mcpServers": {
    "fs": {
      "args": [
        "-y",
        "srv"
      ],
      "command": "npx",
      "env": {
        "TOKEN": "\u003cREDACTED\u003e"
      },
      "type": "stdio"
    },
    "web": {
      "type": "streamable-http",
      "url": "https://x.test/mcp?a=1\u0026b=2"
    }
  },
  "models": [
    {
      "model": "gpt-4o",
      "provider": "anthropic",
      "title": "Default"
    }
  ],
  "theme": "dark"
})";

std::string fileEntry(const std::string& content) {
  return "file 0644 " + content;
}

// ---- The files of a write ---------------------------------------------------------

TEST(ContinueWriter, WritesEachFileOfARichBundle) {
  TempDir tmp;
  const std::string root = tmp / "continue";
  ASSERT_TRUE(writeContinueRoot(richContinueBundle(), root));
  Tree tree = describeTree(root);
  ASSERT_TRUE(tree.contains("kestrove-manifest.json"));
  tree.erase("kestrove-manifest.json");
  const Tree want = {
      {"rules/", "dir 0755"},
      {"prompts/", "dir 0755"},
      {"rules/00-kestrove-core.md", fileEntry(kContinueRichCore)},
      {"rules/mem-feedback-tabs-preference.md",
       fileEntry("_Use tabs always_\n\nTabs, not spaces.\n")},
      {"rules/mem-user-home-town.md", fileEntry("Lisbon.\n")},
      {"rules/mem-team-x.md", fileEntry("Odd type.\n")},
      {"prompts/skill-code-review-v2.md",
       fileEntry("# Code Review (v2)\n\n_Review a diff_\n\nRead it all.\n")},
      {"prompts/agent-reviewer.md",
       fileEntry("# reviewer\n\n_Reviews code_\n\n" + kMarker + "You review.\n")},
      {"config.json", fileEntry(kContinueRichConfig)},
      {"HOOKS-NOT-PORTED.md",
       fileEntry("# Hooks not kestrove to Continue\n\n"
                 "Continue has no event/hook system. Source hooks were NOT translated:\n\n"
                 "- `guard.sh` (event: PreToolUse, language: bash)\n")},
      {"rules/0-kestrove-init.md", fileEntry(layout::InitRule("continue"))},
  };
  EXPECT_EQ(tree, want);
}

// The manifest as python3's json reads it: the checks with the locations the
// files were written at, the three limitations, the hooks degradation.
TEST(ContinueWriter, ManifestNamesTheWrittenFiles) {
  TempDir tmp;
  ASSERT_TRUE(writeContinueRoot(richContinueBundle(), tmp / "continue"));
  const nlohmann::json got = ostrivel::testing::runPythonJson(
      tmp,
      "import json, sys\n"
      "m = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "print(json.dumps({'target': m['target_tool'], 'limits': m['target_limitations'],\n"
      "  'degradations': m['known_degradations'],\n"
      "  'locations': {c['id']: c.get('expected_location', '') for c in m['checks']}}))\n",
      {tmp / "continue/kestrove-manifest.json"});
  EXPECT_EQ(got["target"], "continue");
  EXPECT_EQ(got["limits"],
            (nlohmann::json{
                "Continue has no event/hook system \u2014 source hooks dropped.",
                "Continue has no native subagent model \u2014 agent prompts live as invocable "
                "/slash commands in prompts/.",
                "MCP env values were scrubbed to <REDACTED> during import \u2014 re-enter secrets "
                "in config.json before use."}));
  EXPECT_EQ(got["degradations"],
            nlohmann::json::parse(
                R"([{"kind": "hooks_dropped", "reason": "Continue has no event )"
                R"(system", "source_count": 1}, {"kind": "project_instructions_dropped", )"
                R"("reason": "only instructions of scope global are carried into continue", )"
                R"("source_count": 1}, {"kind": "commands_dropped", "reason": "continue has )"
                R"(no place for slash commands", "source_count": 1}, {"kind": )"
                R"("agent_memories_dropped", "reason": "continue has no place for subagents' )"
                R"(memory files", "source_count": 1}, {"kind": "plugins_dropped", "reason": )"
                R"("continue has no place for plugins", "source_count": 1}])"));
  const nlohmann::json& at = got["locations"];
  EXPECT_EQ(at["skill-review"], "prompts/skill-code-review-v2.md");
  EXPECT_EQ(at["agent-reviewer"], "prompts/agent-reviewer.md");
  EXPECT_EQ(at["mem-tabs"], "rules/mem-feedback-tabs-preference.md");
  EXPECT_EQ(at["mem-odd"], "rules/mem-team-x.md");
  EXPECT_EQ(at["mcp-web"], "config.json");
  EXPECT_EQ(at["cmd-deploy"], "");
  EXPECT_EQ(at["hook-guard"], "");
  for (const auto& [id, rel] : at.items()) {
    const std::string path = rel.get<std::string>();
    if (!path.empty()) {
      EXPECT_TRUE(tmp.exists("continue/" + path)) << id << " at " << path;
    }
  }
}

TEST(ContinueWriter, LocationResolverCases) {
  schema::Bundle b = richContinueBundle();
  b.Skills.push_back({.ID = "skill-review", .Name = "Other"});
  b.Memories.push_back({.ID = "mem-path", .Name = "n", .Type = "../etc"});
  const auto resolve = continueLocationResolver(b);
  const Texts got = {resolve("skill", "skill-review"), resolve("agent", "agent-reviewer"),
                     resolve("memory", "mem-home"),    resolve("memory", "mem-path"),
                     resolve("mcp", "anything"),       resolve("skill", "none"),
                     resolve("agent", "none"),         resolve("memory", "none"),
                     resolve("command", "cmd-deploy"), resolve("agent_memory", "am"),
                     resolve("plugin", "plugin-x"),    resolve("hook", "hook-guard")};
  EXPECT_EQ(got, (Texts{"prompts/skill-code-review-v2.md", "prompts/agent-reviewer.md",
                        "rules/mem-user-home-town.md", "rules/mem-etc-n.md", "config.json", "", "",
                        "", "", "", "", ""}));
}

TEST(ContinueWriter, EmptyBundleWritesOnlyTheManifestAndTheFirstRunRule) {
  TempDir tmp;
  const std::string root = tmp / "continue";
  ASSERT_TRUE(writeContinueRoot(schema::newBundle("claude-code", "/src"), root));
  EXPECT_EQ(tmp.list(), (Texts{"continue/", "continue/kestrove-manifest.json", "continue/prompts/",
                               "continue/rules/", "continue/rules/0-kestrove-init.md"}));
  auto m = base::parseJson(tmp.read("continue/kestrove-manifest.json"));
  ASSERT_TRUE(m);
  EXPECT_TRUE((*m)["checks"].is_null());
  // Nothing is said of MCP env values where no server has any.
  EXPECT_EQ((*m)["target_limitations"].size(), 2u);
  EXPECT_FALSE(m->contains("known_degradations"));
}

// ---- config.json -----------------------------------------------------------------------

// Every written config.json through python3's json, with the types Continue
// expects: server names, commands, URLs and arguments strings, env an object
// of strings, only the five server members, the type in Continue's words.
constexpr const char* kConfigCheck = R"PY(
import json, sys
cfg = json.load(open(sys.argv[1], encoding="utf-8"))
errors = []
for name, s in cfg.get("mcpServers", {}).items():
    if set(s) - {"args", "command", "env", "type", "url"}:
        errors.append(name + ": members " + ",".join(sorted(s)))
    if s.get("type", "stdio") not in ("stdio", "sse", "streamable-http"):
        errors.append(name + ": type " + str(s["type"]))
    if "args" in s and not (isinstance(s["args"], list) and all(isinstance(a, str) for a in s["args"])):
        errors.append(name + ": args")
    if "env" in s and not all(isinstance(v, str) for v in s["env"].values()):
        errors.append(name + ": env")
    for k in ("command", "url"):
        if k in s and not isinstance(s[k], str):
            errors.append(name + ": " + k)
for m in cfg.get("models", []) if isinstance(cfg.get("models"), list) else []:
    if not all(isinstance(v, str) for v in m.values()):
        errors.append("models")
print(json.dumps({"config": cfg, "errors": errors}))
)PY";

TEST(ContinueWriter, ConfigJsonCases) {
  const nlohmann::json claudeSettings = nlohmann::json::parse(R"({
    "model": "claude-sonnet-4-5", "permissions": {"allow": ["Read"], "deny": []},
    "env": {"N": "1"}, "enabledPlugins": {}, "cleanupPeriodDays": 30})");
  struct Case {
    const char* name;
    schema::Bundle bundle;
    const char* want;  // the file as JSON, or "" for no file
  };
  const auto bundle = [](nlohmann::json raw, std::string model,
                         std::vector<schema::MCPServer> servers) {
    schema::Bundle b;
    b.Settings.Raw = std::move(raw);
    b.Settings.DefaultModel = std::move(model);
    for (auto& s : servers) b.MCPServers.push_back(std::move(s));
    return b;
  };
  const std::vector<Case> cases = {
      {"nothing", bundle(nullptr, "", {}), ""},
      {"an empty raw object", bundle(nlohmann::json::object(), "", {}), ""},
      {"raw settings that are not an object", bundle(nlohmann::json::array({1}), "", {}), ""},
      {"another tool's settings, whole", bundle(claudeSettings, "", {}),
       R"({"cleanupPeriodDays": 30, "enabledPlugins": {}, "env": {"N": "1"},
           "model": "claude-sonnet-4-5", "permissions": {"allow": ["Read"], "deny": []}})"},
      {"raw models and servers kept without a model or servers",
       bundle({{"models", {{{"model", "mine"}}}}, {"mcpServers", {{"old", {{"url", "u"}}}}}}, "",
              {}),
       R"({"mcpServers": {"old": {"url": "u"}}, "models": [{"model": "mine"}]})"},
      {"raw models and servers replaced",
       bundle({{"models", {{{"model", "mine"}}}}, {"mcpServers", {{"old", {{"url", "u"}}}}}},
              "mistral-large", {{.ID = "mcp-n", .Name = "new", .Command = "run", .Type = "stdio"}}),
       R"({"mcpServers": {"new": {"command": "run", "type": "stdio"}},
           "models": [{"model": "mistral-large", "provider": "anthropic", "title": "Default"}]})"},
      // Keyed by name exactly; a later server of a name wins; values that YAML
      // or a careless reader would take for other types stay strings.
      {"servers by name",
       bundle(nullptr, "",
              {{.ID = "a", .Name = "dup", .Command = "first"},
               {.ID = "b", .Name = "Two Words", .URL = "https://h/"},
               {.ID = "c",
                .Name = "dup",
                .Command = "second",
                .Args = {"-", "true", "null", "1.0", "~", "*x", "&y"},
                .Env = {{"EMPTY", ""}, {"N", "42"}}},
               {.ID = "d", .Name = "", .Command = "unnamed"}}),
       R"({"mcpServers": {
             "": {"command": "unnamed"},
             "Two Words": {"url": "https://h/"},
             "dup": {"args": ["-", "true", "null", "1.0", "~", "*x", "&y"], "command": "second",
                     "env": {"EMPTY": "", "N": "42"}}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ASSERT_TRUE(writeContinueRoot(c.bundle, tmp / "continue"));
    if (std::string(c.want).empty()) {
      EXPECT_FALSE(tmp.exists("continue/config.json"));
      continue;
    }
    const nlohmann::json got =
        ostrivel::testing::runPythonJson(tmp, kConfigCheck, {tmp / "continue/config.json"});
    EXPECT_EQ(got["errors"], nlohmann::json::array());
    EXPECT_EQ(got["config"], nlohmann::json::parse(c.want));
    // Our own byte form: sorted keys, two-space indentation, no final line break.
    auto ours = base::encodeJson(nlohmann::json::parse(c.want));
    ASSERT_TRUE(ours);
    EXPECT_EQ(tmp.read("continue/config.json"), *ours);
  }
}

// ---- Prompts and rules in their edge forms ----------------------------------------------

TEST(ContinueWriter, PromptAndRuleEdgeForms) {
  schema::Bundle b;
  b.Memories.push_back({.ID = "m1", .Name = "Blank", .Type = "project"});
  b.Memories.push_back({.ID = "m2", .Name = "Only", .Description = " a\r\nb ", .Type = "user"});
  b.Skills.push_back({.ID = "s1", .Name = "", .Body = "b"});
  b.Skills.push_back({.ID = "s2", .Name = "Two\nlines", .Description = "d"});
  b.Skills.push_back({.ID = "s3", .Name = "Same", .Body = "skill"});
  b.Agents.push_back({.ID = "a1", .Name = "Same", .SystemPrompt = "agent"});
  b.Agents.push_back({.ID = "a2", .Name = "Empty"});
  TempDir tmp;
  ASSERT_TRUE(writeContinueRoot(b, tmp / "c"));
  struct Case {
    const char* rel;
    std::string want;
  };
  const Case cases[] = {
      {"rules/mem-project-blank.md", "\n"},
      {"rules/mem-user-only.md", "_a b_\n\n\n"},
      // A name the reader would not take as a title is written as the name it
      // gives the file.
      {"prompts/skill-unnamed.md", "# unnamed\n\nb\n"},
      {"prompts/skill-two-lines.md", "# Two lines\n\n_d_\n\n\n"},
      {"prompts/skill-same.md", "# Same\n\nskill\n"},
      {"prompts/agent-same.md", "# Same\n\n" + kMarker + "agent\n"},
      {"prompts/agent-empty.md", "# Empty\n\n" + kMarker + "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(tmp.read(std::string("c/") + c.rel), c.want) << c.rel;
  EXPECT_FALSE(tmp.exists("c/rules/00-kestrove-core.md")) << "no identity, no global instruction";
}

// Items whose names slug alike get files of their own under every policy,
// the smaller name the plain one, and a dry run lists each.
TEST(ContinueWriter, ItemsWhoseNamesSlugAlikeGetFilesOfTheirOwn) {
  schema::Bundle b;
  b.Skills.push_back({.ID = "s1", .Name = "A b", .Body = "first"});
  b.Skills.push_back({.ID = "s2", .Name = "a-b", .Body = "second"});
  b.Memories.push_back({.ID = "m1", .Name = "X", .Body = "first"});
  b.Memories.push_back({.ID = "m2", .Name = "x", .Type = "user", .Body = "second"});
  const std::string skill2 = "prompts/skill-" + base::slugWithHash("a-b", "a-b") + ".md";
  const std::string memory2 = "rules/mem-user-" + base::slugWithHash("x", "x") + ".md";
  TempDir tmp;
  for (const auto& [dir, policy] :
       {std::pair{"strict", WritePolicy::Strict}, std::pair{"over", WritePolicy::Overwrite}}) {
    SCOPED_TRACE(dir);
    ASSERT_TRUE(writeContinueRoot(b, tmp / dir, {.Policy = policy}));
    EXPECT_EQ(tmp.read(std::string(dir) + "/prompts/skill-a-b.md"), "# A b\n\nfirst\n");
    EXPECT_EQ(tmp.read(std::string(dir) + "/" + skill2), "# a-b\n\nsecond\n");
    EXPECT_EQ(tmp.read(std::string(dir) + "/rules/mem-user-x.md"), "first\n");
    EXPECT_EQ(tmp.read(std::string(dir) + "/" + memory2), "second\n");
  }

  std::vector<DryRunEntry> entries;
  ASSERT_TRUE(writeContinueRoot(b, tmp / "dry", {.DryRun = true, .DryRunEntries = &entries}));
  Texts got;
  for (const DryRunEntry& e : entries) got.push_back((e.Skipped ? "SKIP " : "WRITE ") + e.Path);
  const std::string d = tmp / "dry/";
  EXPECT_EQ(got, (Texts{"WRITE " + d + "rules/mem-user-x.md", "WRITE " + d + memory2,
                        "WRITE " + d + "prompts/skill-a-b.md", "WRITE " + d + skill2,
                        "WRITE " + d + "kestrove-manifest.json",
                        "WRITE " + d + "rules/0-kestrove-init.md"}));
  EXPECT_FALSE(tmp.exists("dry"));
}

// Names and types of any length make file names that fit: the type part
// gives way to the slug, and a type that is no single path component is slugged.
TEST(ContinueWriter, LongAndPathLikeNamesStayOneFileName) {
  schema::Bundle b;
  b.Memories.push_back({.ID = "m1", .Name = std::string(300, 'n'), .Type = std::string(300, 't')});
  b.Memories.push_back({.ID = "m2", .Name = "n", .Type = "../../etc"});
  b.Memories.push_back({.ID = "m3", .Name = "n", .Type = std::string("a\0b", 3)});
  b.Skills.push_back({.ID = "s1", .Name = std::string(400, 's')});
  TempDir tmp;
  ASSERT_TRUE(writeContinueRoot(b, tmp / "c"));
  const auto resolve = continueLocationResolver(b);
  for (const char* id : {"m1", "m2", "m3"}) {
    const std::string rel = resolve("memory", id);
    SCOPED_TRACE(rel);
    EXPECT_TRUE(rel.starts_with("rules/mem-"));
    EXPECT_LE(rel.size() - 6, 255u);
    EXPECT_EQ(rel.find('/', 6), std::string::npos);
    EXPECT_TRUE(tmp.exists("c/" + rel));
  }
  EXPECT_EQ(resolve("memory", "m2"), "rules/mem-etc-n.md");
  EXPECT_EQ(resolve("memory", "m3"), "rules/mem-a-b-n.md");
  EXPECT_TRUE(tmp.exists("c/" + resolve("skill", "s1")));
}

// ---- Policy and dry run -------------------------------------------------------------------

TEST(ContinueWriter, StrictRefusesAForeignRootAndMergeKeepsTheUsersFiles) {
  TempDir tmp;
  const std::string root = tmp / "continue";
  tmp.write("continue/config.json", "{\"models\": [{\"model\": \"mine\"}]}\n");
  tmp.write("continue/rules/mine.md", "my rule\n");

  const Status strict = writeContinueRoot(richContinueBundle(), root);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message,
            "refusing to write into non-empty \"" + root +
                "\" without --policy (strict mode). Use --policy=merge to add new files only, "
                "--policy=overwrite to replace everything, or point --root at an empty directory");
  EXPECT_EQ(tmp.list(), (Texts{"continue/", "continue/config.json", "continue/rules/",
                               "continue/rules/mine.md"}));

  ASSERT_TRUE(writeContinueRoot(richContinueBundle(), root, {.Policy = WritePolicy::Merge}));
  EXPECT_EQ(tmp.read("continue/config.json"), "{\"models\": [{\"model\": \"mine\"}]}\n");
  EXPECT_EQ(tmp.read("continue/rules/mine.md"), "my rule\n");
  EXPECT_TRUE(tmp.exists("continue/rules/00-kestrove-core.md"));

  // With the manifest there, strict passes and keeps what exists.
  ASSERT_TRUE(writeContinueRoot(richContinueBundle(), root));
  EXPECT_EQ(tmp.read("continue/config.json"), "{\"models\": [{\"model\": \"mine\"}]}\n");

  // Overwrite replaces config.json whole: the file on disk is never merged.
  ASSERT_TRUE(::chmod((root + "/config.json").c_str(), 0600) == 0);
  ASSERT_TRUE(writeContinueRoot(richContinueBundle(), root, {.Policy = WritePolicy::Overwrite}));
  EXPECT_EQ(tmp.read("continue/config.json"), kContinueRichConfig);
  EXPECT_EQ(ostrivel::testing::modeOf(root + "/config.json"), 0600u);
  EXPECT_EQ(tmp.read("continue/rules/mine.md"), "my rule\n");
}

TEST(ContinueWriter, DryRunListsEveryFileInWriteOrderAndCreatesNothing) {
  TempDir tmp;
  std::vector<DryRunEntry> entries;
  ASSERT_TRUE(writeContinueRoot(
      richContinueBundle(), tmp / "none/continue",
      {.Policy = WritePolicy::Strict, .DryRun = true, .DryRunEntries = &entries}));
  EXPECT_FALSE(tmp.exists("none"));
  Texts got;
  for (const DryRunEntry& e : entries)
    got.push_back(e.Path.substr((tmp / "none/continue/").size()));
  EXPECT_EQ(got,
            (Texts{"rules/00-kestrove-core.md", "rules/mem-feedback-tabs-preference.md",
                   "rules/mem-user-home-town.md", "rules/mem-team-x.md",
                   "prompts/skill-code-review-v2.md", "prompts/agent-reviewer.md", "config.json",
                   "HOOKS-NOT-PORTED.md", "kestrove-manifest.json", "rules/0-kestrove-init.md"}));
  EXPECT_EQ(entries[6].Bytes, static_cast<std::int64_t>(kContinueRichConfig.size()));

  // Into a home that holds some of the files, under strict: not refused,
  // the existing ones listed as kept, and still nothing changes.
  tmp.write("home/config.json", "{}");
  tmp.write("home/rules/0-kestrove-init.md", "mine");
  const Tree before = describeTree(tmp / "home");
  entries.clear();
  ASSERT_TRUE(writeContinueRoot(richContinueBundle(), tmp / "home",
                                {.DryRun = true, .DryRunEntries = &entries}));
  EXPECT_EQ(describeTree(tmp / "home"), before);
  for (const DryRunEntry& e : entries) {
    const bool exists = e.Path.ends_with("/config.json") || e.Path.ends_with("0-kestrove-init.md");
    EXPECT_EQ(e.Skipped, exists) << e.Path;
    EXPECT_EQ(e.Reason, exists ? "merge mode keeps existing file" : "") << e.Path;
  }
}

// ---- Links planted below the root and failing steps ------------------------------------------

// A cloned or synced home may hold links: none of them redirects a write out
// of the root, whatever the policy.
TEST(ContinueWriter, NeverWritesThroughALinkBelowTheRoot) {
  struct Case {
    const char* name;
    const char* link;    // below the root
    const char* target;  // outside it
    WritePolicy policy;
    bool fails;  // else the link is kept as an existing file
  };
  const Case cases[] = {
      {"rules linked", "continue/rules", "outside", WritePolicy::Merge, true},
      {"prompts linked", "continue/prompts", "outside", WritePolicy::Overwrite, true},
      {"config.json linked, overwrite", "continue/config.json", "outside/config.json",
       WritePolicy::Overwrite, true},
      {"core rule linked, overwrite", "continue/rules/00-kestrove-core.md", "outside/core.md",
       WritePolicy::Overwrite, true},
      {"config.json linked, merge", "continue/config.json", "outside/config.json",
       WritePolicy::Merge, false},
      {"manifest linked, merge", "continue/kestrove-manifest.json", "outside/m.json",
       WritePolicy::Merge, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("outside/config.json", "precious");
    tmp.write("outside/core.md", "precious");
    tmp.write("outside/m.json", "precious");
    if (std::string(c.link).starts_with("continue/rules/")) tmp.mkdir("continue/rules");
    tmp.symlink(tmp / c.target, c.link);
    const Tree before = describeTree(tmp / "outside");
    const Status st =
        writeContinueRoot(richContinueBundle(), tmp / "continue", {.Policy = c.policy});
    EXPECT_EQ(!st, c.fails) << (st ? "" : st.error().message);
    if (!st) {
      EXPECT_NE(st.error().message.find("symbolic link"), std::string::npos) << st.error().message;
    }
    EXPECT_EQ(describeTree(tmp / "outside"), before);
    EXPECT_EQ(ostrivel::testing::treeSnapshot(tmp / "continue")[std::string(c.link).substr(9)],
              "link -> " + (tmp / c.target));
  }
}

// Every step's failure but the hooks note's ends the write with its error;
// the files written before it stay.
TEST(ContinueWriter, FailingStepsReturnTheirError) {
  struct Case {
    const char* name;
    const char* dirInTheWay;   // a directory made where a file goes ("" for none)
    const char* fileInTheWay;  // a file made where a directory goes
    const char* error;         // the start of the message, "" when the write succeeds
  };
  const Case cases[] = {
      {"rules is a file", "", "rules", "mkdir "},
      {"prompts is a file", "", "prompts", "mkdir "},
      {"core rule is a directory", "rules/00-kestrove-core.md", "", "open "},
      {"config.json is a directory", "config.json", "", "open "},
      {"manifest is a directory", "kestrove-manifest.json", "", "open "},
      {"first-run rule is a directory", "rules/0-kestrove-init.md", "", "open "},
      {"hooks note is a directory", "HOOKS-NOT-PORTED.md", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    if (*c.dirInTheWay) tmp.mkdir(std::string("c/") + c.dirInTheWay);
    if (*c.fileInTheWay) tmp.write(std::string("c/") + c.fileInTheWay, "x");
    const Status st =
        writeContinueRoot(richContinueBundle(), tmp / "c", {.Policy = WritePolicy::Overwrite});
    if (*c.error == '\0') {
      EXPECT_TRUE(st) << st.error().message;
      EXPECT_TRUE(tmp.exists("c/rules/0-kestrove-init.md"));
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message.starts_with(c.error)) << st.error().message;
  }
}

// A directory the user cannot write ends the write at the first file that
// goes there, as an ordinary user meets it (the test may run as root).
TEST(ContinueWriter, UnwritableDirectoryEndsTheWrite) {
  TempDir tmp;
  tmp.mkdir("c/rules");
  tmp.mkdir("c/prompts");
  tmp.write("c/kestrove-manifest.json", "{}");
  ASSERT_EQ(::chmod((tmp / "c/prompts").c_str(), 0555), 0);
  const std::string got = ostrivel::testing::runUnprivileged(tmp.path(), [&] {
    const Status st = writeContinueRoot(richContinueBundle(), tmp / "c");
    if (st) return std::string("ok");
    return st.error().message + (tmp.exists("c/config.json") ? " +config" : "");
  });
  EXPECT_NE(got.find(tmp / "c/prompts/skill-code-review-v2.md: permission denied"),
            std::string::npos)
      << got;
  EXPECT_EQ(got.find("+config"), std::string::npos) << "nothing is written after the failure";
  EXPECT_TRUE(tmp.exists("c/rules/00-kestrove-core.md"));
}

TEST(ContinueWriter, RootWithANulByteIsRefused) {
  const Status st = writeContinueRoot(richContinueBundle(), std::string("/tmp/a\0b", 8));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("NUL byte"), std::string::npos) << st.error().message;
}

// ---- Reading back --------------------------------------------------------------------------

// A home written, read back and written again into a fresh root comes out
// byte for byte the same (the manifest's time aside): the core rule does
// not nest, the first-run rule is not taken for an instruction, the agent
// marker is not taken for a prompt.
TEST(ContinueWriter, WritingWhatWasReadBackReproducesTheHome) {
  schema::Bundle b = richContinueBundle();
  b.Agents.push_back({.ID = "agent-empty", .Name = "Quiet"});
  // A type other than the four reads back as "user" with the type in the
  // name, and so settles one pass later.
  std::erase_if(b.Memories.items(), [](const auto& m) { return m.ID == "mem-odd"; });
  TempDir tmp;
  ASSERT_TRUE(writeContinueRoot(b, tmp / "one"));
  auto back = reader::ReadContinue(tmp / "one");
  ASSERT_TRUE(back);
  ASSERT_TRUE(writeContinueRoot(*back, tmp / "two"));
  Tree one = describeTree(tmp / "one");
  Tree two = describeTree(tmp / "two");
  one.erase("kestrove-manifest.json");
  two.erase("kestrove-manifest.json");
  one.erase("HOOKS-NOT-PORTED.md");  // hooks do not carry over
  EXPECT_EQ(two, one);
  EXPECT_EQ(continueCoreRule(*back), kContinueRichCore);
}

// The core rule is the one the other rules-directory writers make: a title
// with a line break stays one heading line (it would otherwise open a
// "# Mission" section the reader distils), and the core rule read back from
// a Cline or Roo project is the user's part of it alone, under its first
// heading, so it is not nested under a heading of its own.
TEST(ContinueWriter, CoreRuleHeadingsAreOneLineAndAnotherToolsCoreRuleIsNotNested) {
  TempDir cline;
  cline.write(".clinerules/00-kestrove-core.md", "# Mission\n\nShip.\n\n# Team\n\nFrom Cline.\n");
  auto fromCline = reader::ReadCline(cline.path());
  ASSERT_TRUE(fromCline);
  schema::Bundle b;
  b.Identity = fromCline->Identity;
  b.Instructions.push_back({.ID = "claude-md-global",
                            .Scope = "global",
                            .Title = "Notes\n# Mission\nTaken over",
                            .Body = "Keep it short."});
  for (const schema::Instruction& in : fromCline->Instructions) b.Instructions.push_back(in);
  EXPECT_EQ(continueCoreRule(b),
            "# Mission\n\nShip.\n\n"
            "# Notes # Mission Taken over\n\nKeep it short.\n\n"
            "# Team\n\nFrom Cline.\n\n");
  TempDir tmp;
  ASSERT_TRUE(writeContinueRoot(b, tmp / "c"));
  auto back = reader::ReadContinue(tmp / "c");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Identity.Mission, "Ship.");
}

// ---- Round trips, for the shared table -------------------------------------------------------

schema::Bundle expectedContinueRich(const schema::Bundle&) {
  schema::Bundle b = ostrivel::testing::readBackStart("continue");
  b.Identity.Mission = "Ship safe changes.";
  b.Identity.Voice = "Plain and short.";
  b.Identity.Principles = {"Tests first", "No secrets"};
  b.User.Voice = "Terse.";
  // The core rule's user part: its first section's heading as the title.
  b.Instructions.push_back(
      {.ID = "continue-00-kestrove-core",
       .Scope = "global",
       .Title = "CLAUDE.md (global)",
       .Body = "Follow the team guide <always> & more.\n\n# Instructions\n\nUntitled rule.",
       .Source = "00-kestrove-core.md"});
  // Listed in byte order of the file names; the name is the file name's slug.
  b.Memories.push_back({.ID = "mem-mem-feedback-tabs-preference",
                        .Name = "tabs-preference",
                        .Type = "feedback",
                        .Body = "_Use tabs always_\n\nTabs, not spaces."});
  b.Memories.push_back(
      {.ID = "mem-mem-team-x", .Name = "team-x", .Type = "user", .Body = "Odd type."});
  b.Memories.push_back(
      {.ID = "mem-mem-user-home-town", .Name = "home-town", .Type = "user", .Body = "Lisbon."});
  b.Skills.push_back({.ID = "skill-skill-code-review-v2",
                      .Name = "Code Review (v2)",
                      .Description = "Review a diff",
                      .Body = "Read it all."});
  b.Agents.push_back({.ID = "agent-agent-reviewer",
                      .Name = "reviewer",
                      .Description = "Reviews code",
                      .SystemPrompt = "You review."});
  b.MCPServers.push_back({.ID = "mcp-fs",
                          .Name = "fs",
                          .Command = "npx",
                          .Args = {"-y", "srv"},
                          .Env = {{"TOKEN", "<REDACTED>"}},
                          .Type = "stdio"});
  b.MCPServers.push_back(
      {.ID = "mcp-web", .Name = "web", .URL = "https://x.test/mcp?a=1&b=2", .Type = "http"});
  b.Settings.DefaultModel = "gpt-4o";
  b.Settings.Raw = nlohmann::json::parse(kContinueRichConfig);
  return b;
}

// Empty and odd values: an agent without a prompt, memories without a body,
// a skill without a name, raw models and servers kept, only project
// instructions (so no core rule).
schema::Bundle edgeContinueBundle() {
  schema::Bundle b = schema::newBundle("codex", "/src/.codex");
  b.Instructions.push_back({.ID = "p", .Scope = "project", .Title = "P", .Body = "Not carried."});
  b.Memories.push_back({.ID = "m1", .Name = "Blank", .Type = "project"});
  b.Memories.push_back(
      {.ID = "m2", .Name = "Only desc", .Description = "one\ntwo", .Type = "reference"});
  b.Skills.push_back({.ID = "s1", .Name = "", .Body = "b"});
  b.Skills.push_back({.ID = "s2", .Name = "Same", .Description = "d"});
  b.Agents.push_back({.ID = "a1", .Name = "Same", .SystemPrompt = kMarker + "twice"});
  b.Agents.push_back({.ID = "a2", .Name = "Quiet"});
  b.Hooks.push_back({.ID = "h", .Name = "h.sh", .Event = "Stop", .Language = "bash"});
  b.Settings.Raw = {{"models", {{{"model", "kept"}, {"provider", "ollama"}}}},
                    {"mcpServers", {{"old", {{"command", "x"}, {"type", "stdio"}}}}}};
  return b;
}

schema::Bundle expectedContinueEdge(const schema::Bundle& written) {
  schema::Bundle b = ostrivel::testing::readBackStart("continue");
  b.Memories.push_back({.ID = "mem-mem-project-blank", .Name = "blank", .Type = "project"});
  b.Memories.push_back({.ID = "mem-mem-reference-only-desc",
                        .Name = "only-desc",
                        .Type = "reference",
                        .Body = "_one two_"});
  b.Skills.push_back({.ID = "skill-skill-same", .Name = "Same", .Description = "d"});
  b.Skills.push_back({.ID = "skill-skill-unnamed", .Name = "unnamed", .Body = "b"});
  b.Agents.push_back({.ID = "agent-agent-quiet", .Name = "Quiet"});
  b.Agents.push_back({.ID = "agent-agent-same", .Name = "Same", .SystemPrompt = "twice"});
  b.MCPServers.push_back({.ID = "mcp-old", .Name = "old", .Command = "x", .Type = "stdio"});
  b.Settings.DefaultModel = "kept";
  b.Settings.Raw = written.Settings.Raw;
  return b;
}

std::vector<ostrivel::testing::RoundTripCase> continueCases() {
  return {
      {.name = "continue_rich",
       .tool = "continue",
       .bundle = richContinueBundle(),
       .expected = expectedContinueRich},
      {.name = "continue_edge",
       .tool = "continue",
       .bundle = edgeContinueBundle(),
       .expected = expectedContinueEdge},
      {.name = "continue_empty",
       .tool = "continue",
       .bundle = schema::newBundle("claude-code", "/src"),
       .expected =
           [](const schema::Bundle&) { return ostrivel::testing::readBackStart("continue"); }},
  };
}

const bool kContinueCasesRegistered = ostrivel::testing::registerRoundTripCases(&continueCases);

}  // namespace
}  // namespace ostrivel::writer
