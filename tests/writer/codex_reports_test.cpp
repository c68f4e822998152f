#include "writer/codex_reports.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace ostrivel::writer {
namespace {

using testing::TempDir;

std::size_t occurrencesOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The "## " headings of a document, in order.
std::vector<std::string> headingsOf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while ((p = text.find("\n## ", p)) != std::string::npos) {
    const std::size_t end = text.find('\n', p + 1);
    out.push_back(text.substr(p + 4, end - p - 4));
    p = end;
  }
  return out;
}

bool hasText(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

schema::Bundle fullReportsBundle() {
  schema::Bundle b;
  b.Instructions.push_back({"i1", "global", "t", "b", "s"});
  b.Instructions.push_back({"i2", "project", "t", "b", "s"});
  for (int i = 0; i < 3; ++i) {
    schema::Memory m;
    m.ID = "mem-" + std::to_string(i);
    b.Memories.push_back(m);
  }
  schema::Agent a;
  a.ID = "agent-cr";
  a.Name = "Code Reviewer";
  a.Description = "  Reviews diffs.\n";
  b.Agents.push_back(a);
  schema::Agent plain;
  plain.ID = "agent-p";
  plain.Name = "planner";
  b.Agents.push_back(plain);
  b.AgentMemories.push_back({"am1", "code-reviewer", "code-reviewer/expertise.md", "x", "", ""});
  b.AgentMemories.push_back({"am2", "Code_Reviewer", "./code-reviewer//notes.md", "y", "", ""});
  b.AgentMemories.push_back({"am3", "other", "other/x.md", "z", "", ""});
  b.Commands.push_back({"c", "deploy", "body", {}});
  schema::Plugin p;
  p.Name = "tools";
  b.Plugins.push_back(p);
  schema::Hook h;
  h.Name = "pre.sh";
  b.Hooks.push_back(h);
  schema::MCPServer s;
  s.Name = "github";
  b.MCPServers.push_back(s);
  return b;
}

TEST(CodexReports, HealthKindLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"mcp", "MCP servers"},
      {"memory", "memories"},
      {"agent_memory", "agent memories"},
      {"agent_lifecycle", "agent lifecycle"},
      {"hook_smoke_test", "hook smoke test"},
      {"skill", "skills"},
      {"command", "commands"},
      {"new_kind_x", "new kind xs"},
  };
  for (const auto& [kind, label] : cases) EXPECT_EQ(healthKindLabel(kind), label) << kind;
}

TEST(CodexReports, HealthReportOfAnEmptyBundle) {
  EXPECT_EQ(
      codexPortHealthReport(schema::Bundle{}, manifest::Manifest{}, false),
      "# Ostrivel port health\n\n"
      "Overall: STRUCTURALLY HEALTHY, RUNTIME PARTIALLY UNPROVEN\n\n"
      "Think of this as a moving checklist. The boxes arrived at the new house and every label is "
      "readable, but not every machine has been plugged in yet to prove it works the way it did "
      "before.\n\n"
      "## Moved\n\n"
      "- Instructions: 0 document(s) copied into Codex context\n"
      "- Memories: 0/0 present\n"
      "- Agent memories: 0/0 present\n"
      "- Agents: 0/0 present as Codex skills\n"
      "- Commands: 0/0 present as Codex prompts\n"
      "- Plugins: 0/0 copied into a Codex local marketplace\n"
      "- Hooks: 0/0 copied and wired to matching event names\n"
      "- MCP servers: 0 configured\n\n"
      "## Active Now\n\n"
      "- Main instructions are in `AGENTS.md`; memories live in `memories/imported-claude/` and "
      "are mirrored in `AGENTS.md`.\n"
      "- Skills are under `skills/`.\n"
      "- Agent memories are under `agent-memory/`.\n"
      "- Commands are under `prompts/command-*.md`.\n\n"
      "## Not Proven Yet\n\n"
      "- The target agent still needs to do level 1-3 checks: recognizing, recalling, and "
      "behaving with the imported context.\n\n"
      "## Not Changed\n\n"
      "- Permission defaults were not changed by Ostrivel. Claude permission rules were carried "
      "as notes only.\n"
      "- Hook scripts were not executed during migration.\n"
      "- Hook script contents were copied as they were; only the wiring and configuration files "
      "around them were generated.\n\n"
      "## TODOs\n\n"
      "- Open a fresh Codex session after import so configuration, skills, prompts and plugins "
      "are reloaded.\n"
      "- Decide whether the existing Codex permission defaults are what you want. Ostrivel left "
      "them alone on purpose.\n"
      "- Run the prompts in `KESTROVE-VALIDATION-PROMPTS.md` to prove the runtime-only pieces.\n"
      "- Keep the rollback snapshot path until the imported harness has been used for a few "
      "sessions.\n\n"
      "## Verification\n\n"
      "- Level-0 file checks expected: 0\n\n"
      "Run `ostrivel verify --root <codex-root>` to re-check the moved files.\n\n"
      "## Plain Answer\n\n"
      "This port is good enough to start using. Do not assume hook blocking behavior or plugin "
      "behavior is identical until those pieces fire naturally or are tested deliberately.\n");
}

TEST(CodexReports, HealthReportFollowsTheBundleTheManifestAndTheFlag) {
  const schema::Bundle b = fullReportsBundle();
  manifest::Manifest m;
  for (const char* kind : {"identity", "principle", "principle", "hook", "memory", "memory", "mcp",
                           "hook_smoke_test", "agent_lifecycle"}) {
    m.Checks.push_back({"id", kind, "", "", "", ""});
  }
  m.Degrade({"hooks_runtime_unverified", "", "Hook reason", 1, 1});
  m.Degrade({"settings_partial", "", "Settings reason", 2, 1});

  const std::string r = codexPortHealthReport(b, m, false);
  EXPECT_EQ(headingsOf(r),
            (std::vector<std::string>{"Moved", "Active Now", "Not Proven Yet", "Not Changed",
                                      "TODOs", "Verification", "Caveats", "Plain Answer"}));
  for (const char* line : {
           "- Instructions: 2 document(s) copied into Codex context\n",
           "- Memories: 3/3 present\n",
           "- Agent memories: 3/3 present\n",
           "- Plugins: 1/1 copied into a Codex local marketplace\n",
           "- MCP servers: 1 configured\n",
           "- Agent memories are under `agent-memory/`.\n- Specialist lifecycle rules are in "
           "`SPECIALIST-AGENT-LIFECYCLE.md`.\n- Commands are under",
           "- Plugins are under `kestrove-marketplace/` and registered in `config.toml`.\n",
           "- MCP servers are written to `config.toml`; `codex-mcp.json` is an audit copy.\n",
           "- Check imported MCP credentials and command availability on this machine.\n",
           "- Level-0 file checks expected: 9\n- memories: 2 check(s)\n- agent lifecycle: 1 "
           "check(s)\n- hooks: 1 check(s)\n- hook smoke test: 1 check(s)\n- MCP servers: 1 "
           "check(s)\n\nRun",
           "## Caveats\n\n- hooks_runtime_unverified: Hook reason\n- settings_partial: Settings "
           "reason\n\n## Plain Answer",
       }) {
    EXPECT_TRUE(hasText(r, line)) << line;
  }
  EXPECT_TRUE(hasText(r, "No scoped memory update needed"));
  EXPECT_TRUE(hasText(r, "- Subagents:"));
  EXPECT_FALSE(hasText(r, "target-local"));

  const std::string skip = codexPortHealthReport(b, m, true);
  for (const char* line : {
           "- Plugins are under `kestrove-marketplace/`; `config.toml` enablement was left as a "
           "target-side review step.\n",
           "- MCP servers are summarized in `MCP-EQUIVALENCE.md`; `config.toml` and "
           "`codex-mcp.json` were left target-local.\n",
           "- Platform-native Codex config was not changed by this cross-tool sync.\n",
       }) {
    EXPECT_TRUE(hasText(skip, line)) << line;
  }
  EXPECT_EQ(occurrencesOf(skip.substr(skip.find("## TODOs")), "fresh Codex session"), 1u);

  // Hooks alone: the Active Now plugin line, but no plugin line among the
  // unproven.
  schema::Bundle hooksOnly;
  hooksOnly.Hooks = b.Hooks;
  const std::string h = codexPortHealthReport(hooksOnly, manifest::Manifest{}, false);
  EXPECT_TRUE(hasText(h, "- Plugins are under `kestrove-marketplace/` and registered"));
  EXPECT_TRUE(hasText(h, "- Hooks: Codex may hand hooks"));
  EXPECT_FALSE(hasText(h, "- Plugins: files were copied"));
}

TEST(CodexReports, ValidationPromptsBySection) {
  const auto countPrompts = [](const std::string& t) { return occurrencesOf(t, "```text\n"); };
  const std::string empty = codexValidationPrompts(schema::Bundle{}, false);
  EXPECT_TRUE(empty.starts_with("# Ostrivel validation prompts\n\n"));
  EXPECT_EQ(headingsOf(empty),
            (std::vector<std::string>{"Baseline", "Permission Defaults", "Final Acceptance"}));
  EXPECT_EQ(countPrompts(empty), 4u);
  EXPECT_TRUE(empty.ends_with("assumptions.\n```\n")) << "no blank line after the last fence";

  schema::Bundle missionOnly;
  missionOnly.Identity.Mission = "ship";
  EXPECT_EQ(headingsOf(codexValidationPrompts(missionOnly, false)),
            (std::vector<std::string>{"Baseline", "Identity And Memories", "Permission Defaults",
                                      "Final Acceptance"}));

  const std::string full = codexValidationPrompts(fullReportsBundle(), false);
  EXPECT_EQ(headingsOf(full),
            (std::vector<std::string>{"Baseline", "Identity And Memories", "Imported Agents",
                                      "Agent Memories", "Commands", "Plugins", "Hooks",
                                      "MCP Servers", "Permission Defaults", "Final Acceptance"}));
  EXPECT_EQ(countPrompts(full), 16u);
  EXPECT_EQ(occurrencesOf(full, "```text\n"), occurrencesOf(full, "\n```\n"));
  EXPECT_TRUE(hasText(full, "Read `MCP-EQUIVALENCE.md` and `config.toml`."));
  EXPECT_TRUE(
      hasText(codexValidationPrompts(fullReportsBundle(), true),
              "Read `MCP-EQUIVALENCE.md` and the current target-local Codex configuration."));
}

TEST(CodexReports, LifecycleDocMapsAgentsToTheirScopedMemory) {
  const std::string doc = codexSpecialistLifecycleDoc(fullReportsBundle());
  EXPECT_TRUE(
      doc.starts_with("# Imported Specialist Agent Lifecycle\n\n## Scoped Learning Contract\n\n"));
  EXPECT_TRUE(hasText(doc,
                      "6. End with exactly one of these outcomes:\n\n```text\nNo scoped memory "
                      "update needed.\n```\n\nor:\n\n```text\nScoped memory update proposal:\n"
                      "file: ~/.codex/agent-memory/<agent>/<file>.md\nreason: <why this belongs "
                      "in this specialist's scoped memory>\npatch:\n<minimal append or edit>\n"
                      "```\n\n"));
  EXPECT_TRUE(hasText(doc,
                      "## Imported Specialist Map\n\n"
                      "- `agent-code-reviewer`: Reviews diffs.\n"
                      "  Scoped memory:\n"
                      "  - `~/.codex/agent-memory/code-reviewer/expertise.md`\n"
                      "  - `~/.codex/agent-memory/./code-reviewer//notes.md`\n"
                      "- `agent-planner`\n"
                      "\n## Team Lead Behavior\n\n"))
      << doc;
  EXPECT_TRUE(doc.ends_with("updates.\n"));
}

TEST(CodexReports, SettingsNoteListsKeysButNeverValues) {
  struct Case {
    const char* name;
    schema::JsonValue raw, permissions;
    std::vector<std::string> sections;
    std::vector<std::string> lines;
  };
  const std::string secret = "sk-secret-value";
  const Case cases[] = {
      {"raw keys, effort level, hooks and plugins",
       {{"zeta", secret},
        {"effortLevel", "high"},
        {"hooks", {{"Stop", secret}, {"PreToolUse", 1}}},
        {"enabledPlugins", {{"b@m", true}, {"a@m", false}}}},
       nullptr,
       {"Applied Codex mappings", "Source setting keys", "Hook events", "Claude plugins"},
       {"- `effortLevel` -> `model_reasoning_effort`\n",
        "## Source setting keys\n\n- `effortLevel`\n- `enabledPlugins`\n- `hooks`\n- `zeta`\n\n",
        "## Hook events\n\n- `PreToolUse`\n- `Stop`\n\nCodex plugin hooks were generated",
        "## Claude plugins\n\n- `a@m`\n- `b@m`\n\n"}},
      {"permissions with an empty allow list",
       nullptr,
       {{"allow", nlohmann::json::array()}},
       {"Applied Codex mappings", "Permissions"},
       {"## Permissions\n\nAllowed Claude tool patterns detected:\n\n\n"}},
      {"permissions with patterns and a mode",
       nullptr,
       {{"allow", {"Bash(git *)", 3, "Read"}}, {"defaultMode", "acceptEdits"}},
       {"Applied Codex mappings", "Permissions"},
       {"detected:\n\n- `Bash(git *)`\n- `Read`\n\nClaude default permission mode: "
        "`acceptEdits`\n\n"}},
      {"hooks not an object, empty effort level",
       {{"hooks", "x"}, {"effortLevel", ""}},
       nullptr,
       {"Applied Codex mappings", "Source setting keys"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    schema::Bundle b;
    b.Settings.Raw = c.raw;
    b.Settings.Permissions = c.permissions;
    EXPECT_TRUE(codexHasSettingsToNote(b));
    const std::string note = codexSettingsNote(b);
    EXPECT_TRUE(note.starts_with("# Claude settings mapping for Codex\n\n"));
    EXPECT_EQ(headingsOf(note), c.sections);
    for (const std::string& l : c.lines) EXPECT_TRUE(hasText(note, l)) << l << "\n---\n" << note;
    EXPECT_FALSE(hasText(note, secret));
    EXPECT_EQ(hasText(note, "effortLevel` ->"),
              c.raw.is_object() && c.raw.contains("effortLevel") && c.raw["effortLevel"] != "");
  }
  schema::Bundle none;
  none.Settings.Raw = nlohmann::json::object();
  EXPECT_FALSE(codexHasSettingsToNote(none));
}

TEST(CodexReports, WritesFollowThePolicyAndTheirConditions) {
  TempDir dir;
  dir.write("KESTROVE-PORT-HEALTH.md", "mine");
  TargetRoot t(dir.path(), WriteOptions{WritePolicy::Merge});
  schema::Bundle empty;
  ASSERT_TRUE(writeCodexReports(t, empty, manifest::Manifest{}).has_value());
  EXPECT_EQ(dir.read("KESTROVE-PORT-HEALTH.md"), "mine");
  EXPECT_EQ(dir.read("KESTROVE-VALIDATION-PROMPTS.md"), codexValidationPrompts(empty, false));
  ASSERT_TRUE(writeCodexSettingsNote(t, empty).has_value());
  ASSERT_TRUE(writeCodexLifecycleDoc(t, empty).has_value());
  EXPECT_FALSE(dir.exists("CLAUDE-SETTINGS-NOT-PORTED.md"));
  EXPECT_FALSE(dir.exists("SPECIALIST-AGENT-LIFECYCLE.md"));

  // A failing first report does not keep the second from being written.
  TempDir other;
  other.mkdir("KESTROVE-PORT-HEALTH.md");
  TargetRoot o(other.path(), WriteOptions{WritePolicy::Overwrite});
  EXPECT_FALSE(writeCodexReports(o, fullReportsBundle(), manifest::Manifest{}).has_value());
  EXPECT_TRUE(other.exists("KESTROVE-VALIDATION-PROMPTS.md"));
}

}  // namespace
}  // namespace ostrivel::writer
