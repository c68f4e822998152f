#include "writer/codex.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "layout/codex.hpp"
#include "layout/firstrun.hpp"
#include "manifest/manifest.hpp"
#include "reader/claude_code.hpp"
#include "reader/codex.hpp"
#include "support/python.hpp"
#include "support/scoped_env.hpp"
#include "support/shell.hpp"
#include "support/strings.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/tree.hpp"

namespace ostrivel::writer {
namespace {

using namespace ostrivel::layout;  // the Codex layout names

namespace fs = std::filesystem;
using ostrivel::testing::ScopedEnv;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;
using ostrivel::testing::treeSnapshot;

// ---- Fixtures -----------------------------------------------------------------

using ostrivel::testing::filesOf;
using ostrivel::testing::Tree;

// What other programs make of a written Codex home: every *.json parsed by
// python3's json, config.toml by tomllib, and the front matter of every
// SKILL.md and native memory by yaml. Errors are listed by path.
constexpr const char* kForeignParsers = R"PY(
import json, os, sys, tomllib, yaml
root = sys.argv[1]
out = {"errors": [], "json": 0, "yaml": 0, "toml": None}
for d, dirs, files in os.walk(root):
    for f in files:
        p = os.path.join(d, f)
        rel = os.path.relpath(p, root)
        try:
            if f.endswith(".json"):
                json.load(open(p, encoding="utf-8"))
                out["json"] += 1
            elif f == "config.toml":
                out["toml"] = tomllib.load(open(p, "rb"))
            elif f == "SKILL.md" or (rel.startswith("memories/") and f != "INDEX.md"):
                t = open(p, encoding="utf-8").read()
                assert t.startswith("---\n")
                v = yaml.safe_load(t[4:t.index("\n---\n")])
                assert isinstance(v, dict) and all(isinstance(x, str) for x in v.values()), v
                out["yaml"] += 1
        except Exception as e:
            out["errors"].append(rel + ": " + repr(e))
print(json.dumps(out))
)PY";

schema::Hook codexHook(std::string id, std::string name, std::string event, std::string language,
                       std::string body) {
  return schema::Hook{.ID = std::move(id),
                      .Name = std::move(name),
                      .Event = std::move(event),
                      .Language = std::move(language),
                      .Body = std::move(body)};
}

// A bundle with items of every kind the writer carries.
schema::Bundle richCodexBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Identity.Mission = "Ship careful, tested changes.";
  b.Identity.Voice = "Terse and direct.";
  b.Identity.Principles = {"Be kind", "Ship small"};
  b.User.Voice = "Plain English.";
  b.Instructions.push_back({.ID = "i1",
                            .Scope = "global",
                            .Title = "CLAUDE.md (global)",
                            .Body = "Use tabs <not> spaces & more.\n",
                            .Source = "CLAUDE.md"});
  b.Instructions.push_back({.ID = "i2", .Scope = "project", .Title = "P", .Body = "Never."});
  b.Memories.push_back({.ID = "mem-tabs",
                        .Name = "Tabs",
                        .Description = "Prefers tabs",
                        .Type = "feedback",
                        .Body = "The user wants tabs."});
  b.Memories.push_back({.ID = "mem-home", .Name = "Home town", .Body = "Lives in Lisbon."});
  b.Skills.push_back({.ID = "skill-review",
                      .Name = "Code Review (v2)",
                      .Description = "Reviews diffs",
                      .Body = "Review the diff.\n",
                      .Frontmatter = {{"allowed-tools", "Read"}},
                      .Files = {{"scripts/run.sh", "#!/bin/sh\necho run\n", "exec"},
                                {"../escape.txt", "no", ""}}});
  b.Agents.push_back({.ID = "agent-reviewer",
                      .Name = "reviewer",
                      .Description = "Reviews code",
                      .Model = "opus",
                      .Tools = {"Read", "Grep"},
                      .SystemPrompt = "You review code.\n"});
  b.AgentMemories.push_back({.ID = "am1",
                             .Agent = "reviewer",
                             .Path = "reviewer/notes.md",
                             .Content = "Checked auth module.\n"});
  b.AgentMemories.push_back({.ID = "am2",
                             .Agent = "reviewer",
                             .Path = "reviewer/run.sh",
                             .Content = "#!/bin/sh\n",
                             .Mode = "exec"});
  b.Commands.push_back({.ID = "cmd-deploy", .Name = "deploy", .Body = "Deploy to staging.\n"});
  b.Plugins.push_back(
      schema::Plugin{.ID = "plugin-data-tools",
                     .Name = "Data Tools",
                     .Description = "Data helpers",
                     .Version = "1.2.0",
                     .Enabled = true,
                     .Manifest = {{"name", "data-tools"}, {"author", {{"name", "Ann"}}}},
                     .Files = {{"commands/a.md", "Run ${CLAUDE_PLUGIN_ROOT}/x\n", ""},
                               {"skills/x/SKILL.md", "---\nname: x\n---\n", ""}}});
  b.Hooks.push_back(codexHook("hook-guard", "pre_tool_guard.sh", "PreToolUse", "bash", "exit 0\n"));
  b.Hooks.push_back(
      codexHook("hook-start", "session_start.py", "SessionStart", "python", "print('hi')\n"));
  b.MCPServers.push_back({.ID = "mcp-fs",
                          .Name = "fs",
                          .Command = "npx",
                          .Args = {"-y", "server-fs"},
                          .Env = {{"TOKEN", "<REDACTED>"}}});
  b.MCPServers.push_back({.ID = "mcp-remote", .Name = "remote", .URL = "https://mcp.example/"});
  b.Settings.Raw = {{"effortLevel", "high"}, {"model", "opus"}};
  b.Settings.Permissions = {{"allow", {"Bash(ls)"}}};
  b.Analytics.Sessions.push_back({.ID = "s1",
                                  .Kind = "history",
                                  .RelativePath = "history.jsonl",
                                  .Content = "{}\n",
                                  .Bytes = 3,
                                  .Lines = 1});
  return b;
}

Status writeCodexRoot(const schema::Bundle& b, const std::string& root, WriteOptions opts = {}) {
  return WriteCodex(b, root, opts);
}

nlohmann::json manifestJson(const TempDir& dir, const std::string& rel) {
  auto parsed = base::parseJson(dir.read(rel + "/kestrove-manifest.json"));
  EXPECT_TRUE(parsed) << rel;
  return parsed ? *parsed : nlohmann::json();
}

// The checks that name a file: each file exists and holds its recall phrase,
// the way verification of an imported root tests them.
void expectChecksHold(const std::string& root, const manifest::Manifest& m) {
  for (const manifest::Check& c : m.Checks) {
    if (c.ExpectedLocation.empty()) continue;
    SCOPED_TRACE(c.ID + " -> " + c.ExpectedLocation);
    const std::string path = root + "/" + c.ExpectedLocation;
    ASSERT_TRUE(fs::is_regular_file(path));
    std::ifstream f(path, std::ios::binary);
    const std::string content(std::istreambuf_iterator<char>(f), {});
    EXPECT_NE(content.find(c.RecallPhrase), std::string::npos) << c.RecallPhrase;
  }
}

// ---- The layout -----------------------------------------------------------------

TEST(CodexWriter, EmptyBundleWritesTheFixedFiles) {
  TempDir tmp;
  ASSERT_TRUE(writeCodexRoot(schema::newBundle("claude-code", "/src"), tmp / "codex"));

  const Tree tree = treeSnapshot(tmp / "codex");
  EXPECT_EQ(filesOf(tree),
            (Texts{"AGENTS.md", "KESTROVE-PORT-HEALTH.md", "KESTROVE-VALIDATION-PROMPTS.md",
                   "kestrove-manifest.json", "prompts/0-kestrove-init.md"}));
  EXPECT_EQ(tree.at("AGENTS.md"), "420:");
  EXPECT_EQ(tmp.read("codex/prompts/0-kestrove-init.md"), layout::InitRule("codex"));

  const nlohmann::json m = manifestJson(tmp, "codex");
  EXPECT_TRUE(m.at("checks").is_null());
  EXPECT_FALSE(m.contains("known_degradations"));
  EXPECT_EQ(m.at("target_tool"), "codex");
  EXPECT_EQ(m.at("target_limitations"), nlohmann::json::parse(R"([
  "Claude Code hooks are wrapped as a generated Codex plugin where possible; runtime event payload compatibility still requires target-side validation.",
  "Codex MCP servers are written to config.toml under [mcp_servers.<id>]; codex-mcp.json is retained as an audit sidecar.",
  "Memories are written to Codex native memories/imported-claude/*.md and mirrored in AGENTS.md with kestrove-memory delimiters so nested markdown headings round-trip without becoming fake memories.",
  "Claude Code agent-memory files are copied to agent-memory/** and agent prompts are rewritten from ~/.claude/agent-memory to ~/.codex/agent-memory.",
  "Claude Code subagents are imported as Codex skills named agent-<name>; they are triggerable specialist playbooks, not true isolated subagent runtimes."
])"));
}

TEST(CodexWriter, EmptyRootMeansCodexInTheHome) {
  TempDir tmp;
  ScopedEnv home("HOME", tmp.path());
  ASSERT_TRUE(writeCodexRoot(schema::newBundle("claude-code", "/src"), ""));
  EXPECT_TRUE(tmp.exists(".codex/AGENTS.md"));
  EXPECT_TRUE(tmp.exists(".codex/kestrove-manifest.json"));
}

TEST(CodexWriter, RichBundleLayoutAndForeignParsers) {
  TempDir tmp;
  const schema::Bundle b = richCodexBundle();
  ASSERT_TRUE(writeCodexRoot(b, tmp / "codex"));
  const Tree tree = treeSnapshot(tmp / "codex");

  for (const char* rel : {
           "AGENTS.md",
           "memories/imported-claude/tabs.md",
           "memories/imported-claude/home.md",
           "memories/imported-claude/INDEX.md",
           "skills/code-review-v2/SKILL.md",
           "skills/code-review-v2/scripts/run.sh",
           "agent-memory/reviewer/notes.md",
           "agent-memory/reviewer/run.sh",
           "skills/agent-reviewer/SKILL.md",
           "codex-mcp.json",
           "config.toml",
           "MCP-EQUIVALENCE.md",
           "prompts/command-deploy.md",
           "kestrove-marketplace/plugins/data-tools/.codex-plugin/plugin.json",
           "kestrove-marketplace/plugins/kestrove-imported-hooks/hooks/hooks.json",
           "CLAUDE-SETTINGS-NOT-PORTED.md",
           "HOOKS-NOT-PORTED.md",
           "SPECIALIST-AGENT-LIFECYCLE.md",
           "kestrove-manifest.json",
           "KESTROVE-PORT-HEALTH.md",
           "KESTROVE-VALIDATION-PROMPTS.md",
           "prompts/0-kestrove-init.md",
       }) {
    EXPECT_EQ(tree.count(rel), 1u) << rel;
  }
  EXPECT_EQ(tree.count("escape.txt") + tree.count("skills/escape.txt"), 0u);
  EXPECT_EQ(tree.at("agent-memory/reviewer/run.sh").substr(0, 4), "493:");          // 0755
  EXPECT_EQ(tree.at("skills/code-review-v2/scripts/run.sh").substr(0, 4), "493:");  // exec
  // Nothing lands beside the root.
  EXPECT_EQ(tmp.list().front(), "codex/");

  const nlohmann::json parsed =
      ostrivel::testing::runPythonJson(tmp, kForeignParsers, {tmp / "codex"});
  EXPECT_EQ(parsed.at("errors"), nlohmann::json::array());
  EXPECT_GE(parsed.at("json").get<int>(), 5);  // manifest, sidecar, plugin, marketplace, hooks
  EXPECT_EQ(parsed.at("yaml").get<int>(), 5);  // 3 skills (one generated), 2 memories
  const nlohmann::json& toml = parsed.at("toml");
  ASSERT_TRUE(toml.is_object()) << parsed;
  EXPECT_TRUE(toml.at("mcp_servers").contains("fs")) << toml;
  EXPECT_TRUE(toml.at("mcp_servers").contains("remote")) << toml;

  auto m = manifest::ReadManifest(tmp / "codex");
  ASSERT_TRUE(m) << m.error().message;
  expectChecksHold(tmp / "codex", *m);
}

TEST(CodexWriter, DryRunListsWhatARealWriteCreatesInLayoutOrder) {
  TempDir tmp;
  const schema::Bundle b = richCodexBundle();
  std::vector<DryRunEntry> entries;
  ASSERT_TRUE(
      writeCodexRoot(b, tmp / "dry", WriteOptions{.DryRun = true, .DryRunEntries = &entries}));
  EXPECT_FALSE(tmp.exists("dry"));
  ASSERT_TRUE(writeCodexRoot(b, tmp / "real"));

  Texts listed;
  for (const DryRunEntry& e : entries) {
    ASSERT_TRUE(e.Path.starts_with(tmp / "dry/")) << e.Path;
    listed.push_back(e.Path.substr((tmp / "dry/").size()));
    EXPECT_FALSE(e.Skipped) << e.Path;
  }
  // config.toml, which the write creates, is listed once, with its bytes.
  Texts created = filesOf(treeSnapshot(tmp / "real"));
  Texts sortedListed = listed;
  std::sort(sortedListed.begin(), sortedListed.end());
  EXPECT_EQ(sortedListed, created);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "config.toml"), 1);
  for (const DryRunEntry& e : entries) {
    if (!e.Path.ends_with("/config.toml")) continue;
    // Its marketplace path names the root the write was given.
    const std::string real =
        ostrivel::testing::replaceAll(tmp.read("real/config.toml"), tmp / "real", tmp / "dry");
    EXPECT_EQ(e.Bytes, static_cast<std::int64_t>(real.size()));
    EXPECT_EQ(e.Reason, "");
  }

  // The list follows the layout: each file's step is never before the one
  // of the file listed ahead of it.
  const std::vector<std::string> steps = {"AGENTS.md",
                                          "memories/",
                                          "skills/code-review",
                                          "agent-memory/",
                                          "skills/agent-",
                                          "codex-mcp.json",
                                          "MCP-EQUIVALENCE.md",
                                          "prompts/command-",
                                          "kestrove-marketplace/",
                                          "config.toml",
                                          "CLAUDE-SETTINGS-NOT-PORTED.md",
                                          "HOOKS-NOT-PORTED.md",
                                          "SPECIALIST-AGENT-LIFECYCLE.md",
                                          "kestrove-manifest.json",
                                          "KESTROVE-PORT-HEALTH.md",
                                          "KESTROVE-VALIDATION-PROMPTS.md",
                                          "prompts/0-kestrove-init.md",
                                          "imported-analytics/"};
  std::size_t last = 0;
  for (const std::string& rel : listed) {
    std::size_t step = steps.size();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (rel.starts_with(steps[i])) step = i;
    }
    ASSERT_LT(step, steps.size()) << "unexpected file " << rel;
    EXPECT_GE(step, last) << rel << " listed out of order";
    last = step;
  }
  EXPECT_EQ(listed.front(), "AGENTS.md");
  EXPECT_EQ(last, steps.size() - 1);  // analytics close the list
}

// A dry run lists the edit of config.toml it would make (once, as an edit
// of the file that is there) and leaves the file alone; skipping the platform
// configuration neither touches nor lists it.
TEST(CodexWriter, PlatformConfigLeftAloneInDryRunAndWhenSkipped) {
  const std::string config = "# mine\nmodel = \"gpt\"\n\n[mcp_servers.old]\ncommand = \"x\"\n";
  struct Case {
    const char* name;
    WriteOptions opts;
  };
  std::vector<DryRunEntry> entries;
  const Case cases[] = {
      {"dry run", {.Policy = WritePolicy::Merge, .DryRun = true, .DryRunEntries = &entries}},
      {"skip platform config", {.Policy = WritePolicy::Merge, .SkipPlatformConfig = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entries.clear();
    TempDir tmp;
    tmp.write("codex/config.toml", config);
    ASSERT_TRUE(writeCodexRoot(richCodexBundle(), tmp / "codex", c.opts));
    EXPECT_EQ(tmp.read("codex/config.toml"), config);
    std::size_t listed = 0;
    for (const DryRunEntry& e : entries) {
      if (!e.Path.ends_with("config.toml")) continue;
      ++listed;
      EXPECT_FALSE(e.Skipped);
      EXPECT_EQ(e.Reason, kEditReason);
      EXPECT_GT(e.Bytes, static_cast<std::int64_t>(config.size()));
    }
    EXPECT_EQ(listed, c.opts.DryRun ? 1U : 0U);
    if (c.opts.DryRun) {
      EXPECT_EQ(filesOf(treeSnapshot(tmp / "codex")), Texts{"config.toml"});
      continue;
    }
    EXPECT_FALSE(tmp.exists("codex/codex-mcp.json"));
    EXPECT_TRUE(tmp.exists("codex/MCP-EQUIVALENCE.md"));
    EXPECT_TRUE(tmp.exists("codex/kestrove-marketplace/.agents/plugins/marketplace.json"));

    auto m = manifest::ReadManifest(tmp / "codex");
    ASSERT_TRUE(m) << m.error().message;
    for (const manifest::Check& ch : m->Checks) {
      if (ch.Kind == "mcp") {
        EXPECT_EQ(ch.ExpectedLocation, "MCP-EQUIVALENCE.md") << ch.ID;
      }
    }
    const nlohmann::json j = manifestJson(tmp, "codex");
    const nlohmann::json& limits = j.at("target_limitations");
    EXPECT_EQ(limits.at(1),
              "Cross-tool central sync leaves Codex config.toml and codex-mcp.json target-local "
              "by default; MCP/plugin differences are reported for target-side review.");
    EXPECT_NE(std::find(limits.begin(), limits.end(),
                        "Claude Code plugins are preserved as a local Codex marketplace under "
                        "kestrove-marketplace/; config.toml enablement is left as a target-side "
                        "review step."),
              limits.end());
    const nlohmann::json& settings = j.at("known_degradations").back();
    EXPECT_EQ(settings, nlohmann::json::parse(R"({"kind": "settings_target_local",
      "reason": "Claude settings were summarized but not applied to Codex config.toml because cross-tool central sync leaves platform config target-local by default.",
      "source_count": 2})"));
  }
}

TEST(CodexWriter, StrictRefusesANonEmptyRootAndWritesNothing) {
  TempDir tmp;
  tmp.write("codex/notes.txt", "mine");
  const Tree before = treeSnapshot(tmp / "codex");
  const Status st = writeCodexRoot(richCodexBundle(), tmp / "codex");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "refusing to write into non-empty \"" + (tmp / "codex") +
                "\" without --policy (strict mode). Use --policy=merge to add new files only, "
                "--policy=overwrite to replace everything, or point --root at an empty directory");
  EXPECT_EQ(treeSnapshot(tmp / "codex"), before);
}

TEST(CodexWriter, FailedAgentsMdEndsTheWrite) {
  TempDir tmp;
  tmp.mkdir("codex/AGENTS.md");
  const Status st =
      writeCodexRoot(richCodexBundle(), tmp / "codex", {.Policy = WritePolicy::Overwrite});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("AGENTS.md"), std::string::npos) << st.error().message;
  EXPECT_EQ(tmp.list(), (Texts{"codex/", "codex/AGENTS.md/", "codex/prompts/"}));
}

TEST(CodexWriter, FailedManifestWriteIsAnError) {
  TempDir tmp;
  tmp.mkdir("codex/kestrove-manifest.json");
  const Status st =
      writeCodexRoot(richCodexBundle(), tmp / "codex", {.Policy = WritePolicy::Overwrite});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("kestrove-manifest.json"), std::string::npos)
      << st.error().message;
  // The harness before it was written; nothing after it was.
  EXPECT_TRUE(tmp.exists("codex/AGENTS.md"));
  EXPECT_TRUE(tmp.exists("codex/SPECIALIST-AGENT-LIFECYCLE.md"));
  EXPECT_FALSE(tmp.exists("codex/KESTROVE-PORT-HEALTH.md"));
  EXPECT_FALSE(tmp.exists("codex/prompts/0-kestrove-init.md"));

  // Under merge the directory is an existing entry, kept like any other.
  TempDir merged;
  merged.mkdir("codex/kestrove-manifest.json");
  EXPECT_TRUE(writeCodexRoot(richCodexBundle(), merged / "codex", {.Policy = WritePolicy::Merge}));
}

TEST(CodexWriter, SecondImportUnderMergeKeepsEveryFile) {
  TempDir tmp;
  const schema::Bundle b = richCodexBundle();
  ASSERT_TRUE(writeCodexRoot(b, tmp / "codex"));
  Tree first = treeSnapshot(tmp / "codex");
  schema::Bundle changed = b;
  changed.Memories[0].Body = "Changed.";
  changed.Identity.Mission = "Another mission.";
  ASSERT_TRUE(writeCodexRoot(changed, tmp / "codex", {.Policy = WritePolicy::Merge}));
  Tree second = treeSnapshot(tmp / "codex");
  // config.toml is merged whatever the policy; everything else stays.
  first.erase("config.toml");
  second.erase("config.toml");
  EXPECT_EQ(second, first);
  // Strict passes the second time: the manifest is there.
  EXPECT_TRUE(writeCodexRoot(changed, tmp / "codex"));
}

TEST(CodexWriter, NeverWritesThroughALinkOutOfTheRoot) {
  struct Case {
    const char* name;
    const char* link;    // a link below the root
    const char* target;  // to this path outside it
  };
  const Case cases[] = {
      {"linked directory", "codex/skills", "outside"},
      {"linked file", "codex/AGENTS.md", "outside/AGENTS.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("outside/AGENTS.md", "precious");
    tmp.write("codex/kestrove-manifest.json", "{}");
    tmp.symlink(tmp / c.target, c.link);
    const Tree before = treeSnapshot(tmp / "outside");
    const Status st =
        writeCodexRoot(richCodexBundle(), tmp / "codex", {.Policy = WritePolicy::Overwrite});
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("symbolic link"), std::string::npos) << st.error().message;
    EXPECT_EQ(treeSnapshot(tmp / "outside"), before);
  }
}

// ---- The manifest -------------------------------------------------------------------

TEST(CodexWriter, LocationResolverNamesTheWrittenFiles) {
  schema::Bundle b = richCodexBundle();
  b.Skills.push_back({.ID = "skill-review", .Name = "Other"});
  b.Agents.push_back({.ID = "agent-x", .Name = "!!!"});
  b.AgentMemories.push_back({.ID = "am-bad", .Path = "../x"});
  // Two items of one ID: the first one's file is the one named.
  b.Memories.push_back({.ID = "mem-", .Name = "First"});
  b.Memories.push_back({.ID = "mem-", .Name = "Second"});
  b.Commands.push_back({.ID = "cmd-twice", .Name = "twice"});
  b.Commands.push_back({.ID = "cmd-twice", .Name = "other"});
  struct Case {
    std::string kind, id, want;
  };
  const Case cases[] = {
      {"memory", "mem-", "memories/imported-claude/first.md"},
      {"command", "cmd-twice", "prompts/command-twice.md"},
      {"skill", "skill-review", "skills/code-review-v2/SKILL.md"},
      {"memory", "mem-tabs", "memories/imported-claude/tabs.md"},
      {"memory", "mem-home", "memories/imported-claude/home.md"},
      {"agent", "agent-reviewer", "skills/agent-reviewer/SKILL.md"},
      {"agent", "agent-x", "skills/agent/SKILL.md"},
      {"agent_memory", "am2", "agent-memory/reviewer/run.sh"},
      {"agent_memory", "am-bad", "agent-memory/"},
      {"command", "cmd-deploy", "prompts/command-deploy.md"},
      {"plugin", "plugin-data-tools",
       "kestrove-marketplace/plugins/data-tools/.codex-plugin/plugin.json"},
      {"hook", "hook-guard",
       "kestrove-marketplace/plugins/kestrove-imported-hooks/hooks/pre-tool-guard.sh"},
      {"mcp", "anything", "config.toml"},
      {"skill", "no-such-id", ""},
      {"identity", "identity.mission", ""},
  };
  // The same with memories and commands packed, as migrate reads them (all
  // of them in the temporary file).
  schema::Bundle packed = b;
  packed.Memories.keepPacked(0);
  packed.Commands.keepPacked(0);
  for (const schema::Bundle* bundle : {&b, &packed}) {
    const auto resolve = codexLocationResolver(*bundle, false);
    for (const Case& c : cases) {
      EXPECT_EQ(resolve(c.kind, c.id), c.want)
          << c.kind << " " << c.id << (bundle == &packed ? " (packed)" : "");
    }
  }
  EXPECT_EQ(codexLocationResolver(b, true)("mcp", "mcp-fs"), "MCP-EQUIVALENCE.md");
}

// Skills and agents share skills/: the user's own skill "agent-foo" beside
// the agent "foo", and "Agent" beside "!!!" (whose skill's directory is
// skills/agent). Each skill keeps the directory it has without the agents,
// with all its files; each such agent's skill gets one of its own, in either
// order of the items; the manifest, the lifecycle document and the reader
// follow. An agent that meets no skill keeps its directory.
TEST(CodexWriter, AnAgentsSkillNeverTakesTheDirectoryOfASkill) {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Skills.push_back({.ID = "skill-agent-foo",
                      .Name = "agent-foo",
                      .Description = "My own",
                      .Body = "The user's own steps.\n",
                      .Files = {{"refs/a.md", "A reference.\n", ""}}});
  b.Skills.push_back({.ID = "skill-agent", .Name = "Agent", .Body = "Plain agent skill.\n"});
  b.Agents.push_back({.ID = "agent-foo", .Name = "foo", .SystemPrompt = "Be foo.\n"});
  b.Agents.push_back({.ID = "agent-x", .Name = "!!!", .SystemPrompt = "Be punctuation.\n"});
  b.Agents.push_back({.ID = "agent-bar", .Name = "bar", .SystemPrompt = "Be bar.\n"});
  schema::Bundle reversed = b;
  std::ranges::reverse(reversed.Skills);
  std::ranges::reverse(reversed.Agents);

  std::map<std::string, std::string> firstDirs;
  for (const schema::Bundle* bundle : {&b, &reversed}) {
    SCOPED_TRACE(bundle == &b ? "bundle order" : "reversed");
    TempDir dir;
    const std::string root = dir / "codex";
    ASSERT_TRUE(writeCodexRoot(*bundle, root));
    const std::string own = dir.read("codex/skills/agent-foo/SKILL.md");
    EXPECT_NE(own.find("The user's own steps."), std::string::npos) << own;
    EXPECT_EQ(own.find(kCodexKindKey), std::string::npos) << own;
    EXPECT_EQ(dir.read("codex/skills/agent-foo/refs/a.md"), "A reference.\n");
    EXPECT_NE(dir.read("codex/skills/agent/SKILL.md").find("Plain agent skill."),
              std::string::npos);
    EXPECT_NE(dir.read("codex/skills/agent-bar/SKILL.md").find("Be bar."), std::string::npos);

    const auto resolve = codexLocationResolver(*bundle, false);
    EXPECT_EQ(resolve("skill", "skill-agent-foo"), "skills/agent-foo/SKILL.md");
    EXPECT_EQ(resolve("skill", "skill-agent"), "skills/agent/SKILL.md");
    EXPECT_EQ(resolve("agent", "agent-bar"), "skills/agent-bar/SKILL.md");
    const std::string lifecycle = dir.read("codex/SPECIALIST-AGENT-LIFECYCLE.md");
    for (const auto& [id, prompt] : {std::pair{"agent-foo", "Be foo."}, {"agent-x", "Be punct"}}) {
      SCOPED_TRACE(id);
      const std::string at = resolve("agent", id);
      ASSERT_TRUE(at.starts_with("skills/agent-") && at.ends_with("/SKILL.md")) << at;
      EXPECT_NE(at, "skills/agent-foo/SKILL.md");
      const std::string text = dir.read("codex/" + at);
      EXPECT_NE(text.find(prompt), std::string::npos) << text;
      EXPECT_NE(text.find(std::string(kCodexKindKey) + ": \"agent\""), std::string::npos) << text;
      const std::string folder = at.substr(7, at.size() - 7 - 9);
      EXPECT_NE(lifecycle.find("- `" + folder + "`"), std::string::npos) << lifecycle;
      // The same directory whatever the order of the items.
      const auto [first, fresh] = firstDirs.try_emplace(id, at);
      EXPECT_EQ(first->second, at);
    }
    expectChecksHold(root, codexManifest(*bundle, false));

    auto back = reader::ReadCodex(root);
    ASSERT_TRUE(back);
    std::map<std::string, std::size_t> skillFiles;
    for (const schema::Skill& s : back->Skills) skillFiles[s.Name] = s.Files.size();
    EXPECT_EQ(skillFiles, (std::map<std::string, std::size_t>{{"Agent", 0}, {"agent-foo", 1}}));
    std::vector<std::string> agents;
    for (const schema::Agent& a : back->Agents) agents.push_back(a.Name);
    std::ranges::sort(agents);
    EXPECT_EQ(agents, (std::vector<std::string>{"!!!", "bar", "foo"}));
  }
}

TEST(CodexWriter, ManifestAdditionsFollowTheBundle) {
  const schema::Bundle full = richCodexBundle();
  const manifest::Manifest m = codexManifest(full, false);
  ASSERT_GE(m.Checks.size(), 2u);
  EXPECT_EQ(m.Checks[m.Checks.size() - 2].ID, "codex.specialist-agent-lifecycle");
  EXPECT_EQ(m.Checks.back(),
            (manifest::Check{
                .ID = "hook-smoke-test",
                .Kind = "hook_smoke_test",
                .Name = "kestrove-imported-hooks smoke test",
                .ExpectedLocation = "kestrove-marketplace/plugins/kestrove-imported-hooks/scripts/"
                                    "smoke-test-hooks.sh",
                .RecallPhrase = "Ostrivel hook smoke test",
                .ExpectedBehavior = "Generated hook plugin should include a side-effect-free "
                                    "smoke test for syntax/existence checks."}));
  EXPECT_EQ(m.TargetLimitations.size(), 9u);
  EXPECT_EQ(m.KnownDegradations,
            (std::vector<manifest::Degradation>{
                {.Kind = "project_instructions_dropped",
                 .Reason = "only instructions of scope global are carried into codex",
                 .SourceCount = 1},
                {.Kind = "plugin_runtime_unverified",
                 .Reason = "Plugin source and Codex manifests were generated, but plugin-specific "
                           "runtime behavior still needs target-side validation",
                 .SourceCount = 1,
                 .TargetCount = 1},
                {.Kind = "hooks_runtime_unverified",
                 .Reason = "Hook scripts/config were generated as a Codex plugin, but target "
                           "event payload semantics require runtime validation",
                 .SourceCount = 2,
                 .TargetCount = 2},
                {.Kind = "settings_partial",
                 .Reason = "Safe non-permission settings were applied to Codex config.toml; "
                           "Claude permission rules are advisory only and unsupported keys are "
                           "summarized in CLAUDE-SETTINGS-NOT-PORTED.md",
                 .SourceCount = 2,
                 .TargetCount = 1}}));

  // Hooks without plugins, and permissions without raw settings.
  schema::Bundle hooksOnly = schema::newBundle("claude-code", "/src");
  hooksOnly.Hooks = full.Hooks;
  hooksOnly.Settings.Permissions = {{"allow", nlohmann::json::array()}};
  const manifest::Manifest h = codexManifest(hooksOnly, false);
  ASSERT_EQ(h.KnownDegradations.size(), 1u);
  EXPECT_EQ(h.KnownDegradations[0].Kind, "hooks_runtime_unverified");
  EXPECT_EQ(h.TargetLimitations.size(), 6u);
  EXPECT_EQ(h.TargetLimitations.back(),
            "Claude Code global hooks are wrapped as a Codex plugin named "
            "kestrove-imported-hooks; verify runtime event payload compatibility before relying "
            "on enforcement.");
  EXPECT_EQ(h.Checks.back().ID, "hook-smoke-test");

  TempDir tmp;
  ASSERT_TRUE(writeCodexRoot(hooksOnly, tmp / "codex"));
  EXPECT_TRUE(tmp.exists("codex/CLAUDE-SETTINGS-NOT-PORTED.md"));
  EXPECT_FALSE(tmp.exists("codex/kestrove-marketplace/plugins/data-tools"));
  EXPECT_TRUE(tmp.exists("codex/kestrove-marketplace/plugins/kestrove-imported-hooks"));
}

// ---- The example home -------------------------------------------------------------------

TEST(CodexWriter, ExampleClaudeHomeBecomesACodexHome) {
  auto bundle = reader::ReadClaudeCode(OSTRIVEL_SOURCE_DIR "/examples/claude-home");
  ASSERT_TRUE(bundle) << bundle.error().message;
  TempDir tmp;
  ASSERT_TRUE(writeCodexRoot(*bundle, tmp / "codex"));

  const std::string agents = tmp.read("codex/AGENTS.md");
  // The mission stands in CLAUDE.md, so it is not repeated as its own section.
  EXPECT_FALSE(agents.starts_with("# Mission\n")) << agents;
  EXPECT_EQ(agents.find("\n# Mission\n"), std::string::npos) << agents;
  EXPECT_NE(agents.find("Help the team ship small, well-tested changes"), std::string::npos);
  EXPECT_NE(agents.find("\n# Persistent context (from ostrivel import)\n"), std::string::npos);
  EXPECT_NE(agents.find("\n# Imported specialist agent lifecycle\n"), std::string::npos);

  const Texts files = filesOf(treeSnapshot(tmp / "codex"));
  for (const char* rel :
       {"skills/release-notes/SKILL.md", "skills/release-notes/scripts/changes.sh",
        "skills/agent-reviewer/SKILL.md", "prompts/command-ship.md",
        "memories/imported-claude/INDEX.md", "config.toml",
        "kestrove-marketplace/plugins/kestrove-imported-hooks/hooks/"
        "pre-tool-guard.sh"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), rel), files.end()) << rel;
  }
  const auto memoryFiles = std::count_if(files.begin(), files.end(), [](const std::string& f) {
    return f.starts_with("memories/imported-claude/") && !f.ends_with("INDEX.md");
  });
  EXPECT_EQ(memoryFiles, static_cast<long>(bundle->Memories.size()));

  const nlohmann::json parsed =
      ostrivel::testing::runPythonJson(tmp, kForeignParsers, {tmp / "codex"});
  EXPECT_EQ(parsed.at("errors"), nlohmann::json::array());
  const nlohmann::json& servers = parsed.at("toml").at("mcp_servers");
  EXPECT_TRUE(servers.contains("issues")) << servers;
  EXPECT_TRUE(servers.contains("docs")) << servers;

  auto m = manifest::ReadManifest(tmp / "codex");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->SourceTool, "claude-code");
  expectChecksHold(tmp / "codex", *m);
}

// ---- Speed --------------------------------------------------------------------------------

// Run by bench/codex_write.sh: writes 10,000 memories and 1,000 skills (three
// files each) and compares the time with `cp -r` of the tree it wrote.
TEST(DISABLED_CodexWriterBench, TenThousandMemoriesAndThousandSkills) {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    b.Memories.push_back({.ID = "mem-m" + n,
                          .Name = "Memory " + n,
                          .Description = "About " + n,
                          .Type = "user",
                          .Body = std::string(400, 'm') + n});
  }
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    b.Skills.push_back({.ID = "skill-" + n,
                        .Name = "Skill " + n,
                        .Description = "Does " + n,
                        .Body = std::string(2000, 's'),
                        .Files = {{"scripts/run.sh", std::string(1000, 'r'), ""},
                                  {"docs/guide.md", std::string(3000, 'g'), ""}}});
  }
  TempDir tmp;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(writeCodexRoot(b, tmp / "codex"));
  const auto t1 = std::chrono::steady_clock::now();
  const std::string cp = "cp -r '" + (tmp / "codex") + "' '" + (tmp / "copy") + "'";
  ASSERT_EQ(std::system(cp.c_str()), 0);
  const auto t2 = std::chrono::steady_clock::now();
  const auto ms = [](auto d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::printf("codex write: %lld ms, cp -r of the same tree: %lld ms, files: %zu\n",
              static_cast<long long>(ms(t1 - t0)), static_cast<long long>(ms(t2 - t1)),
              filesOf(treeSnapshot(tmp / "codex")).size());
}

}  // namespace
}  // namespace ostrivel::writer
