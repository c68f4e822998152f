#include "writer/codex_reports.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "base/strings.hpp"
#include "layout/claude_code.hpp"
#include "layout/codex.hpp"
#include "writer/codex_native.hpp"
#include "writer/pieces.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;  // the shared Codex layout names
namespace {

bool hasKeys(const schema::JsonValue& v) {
  return v.is_object() && !v.empty();
}

std::string countText(std::size_t n) {
  return std::to_string(n);
}

std::string both(std::size_t n) {
  return countText(n) + "/" + countText(n);
}

// The object's member names in byte order.
std::vector<std::string> sortedKeys(const schema::JsonValue& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A section of prompts: its heading and the prompts, each block followed by
// a blank line (the caller drops the last one).
void section(std::string& out, std::string_view heading, std::vector<std::string> prompts) {
  out += "## ";
  out += heading;
  out += "\n\n";
  for (const std::string& p : prompts) {
    out += "```text\n" + p + "\n```\n\n";
  }
}

// The agent-memory files that belong to `agent`: those whose agent field
// slugs to the agent's name, in bundle order.
std::vector<const schema::AgentMemory*> agentMemoriesOf(const schema::Bundle& bundle,
                                                        const schema::Agent& agent) {
  std::vector<const schema::AgentMemory*> out;
  const std::string slug = safeSlug(agent.Name);
  for (const schema::AgentMemory& m : bundle.AgentMemories) {
    if (safeSlug(m.Agent) == slug) out.push_back(&m);
  }
  return out;
}

constexpr std::array<std::string_view, 10> kHealthKinds = {
    manifest::kKindSkill,       manifest::kKindMemory,         manifest::kKindAgent,
    manifest::kKindAgentMemory, manifest::kKindAgentLifecycle, manifest::kKindCommand,
    manifest::kKindPlugin,      manifest::kKindHook,           manifest::kKindHookSmokeTest,
    manifest::kKindMCP,
};

}  // namespace

std::string healthKindLabel(std::string_view kind) {
  if (kind == manifest::kKindMCP) return "MCP servers";
  if (kind == manifest::kKindMemory) return "memories";
  if (kind == manifest::kKindAgentMemory) return "agent memories";
  if (kind == manifest::kKindAgentLifecycle) return "agent lifecycle";
  if (kind == manifest::kKindHookSmokeTest) return "hook smoke test";
  std::string label(kind);
  std::replace(label.begin(), label.end(), '_', ' ');
  return label + "s";
}

std::string codexPortHealthReport(const schema::Bundle& bundle, const manifest::Manifest& manifest,
                                  bool skipPlatformConfig) {
  const bool skip = skipPlatformConfig;
  const bool agents = !bundle.Agents.empty();
  const bool plugins = !bundle.Plugins.empty();
  const bool hooks = !bundle.Hooks.empty();
  const bool mcp = !bundle.MCPServers.empty();

  std::string out = "# Ostrivel port health\n\n";
  out += "Overall: STRUCTURALLY HEALTHY, RUNTIME PARTIALLY UNPROVEN\n\n";
  out +=
      "Think of this as a moving checklist. The boxes arrived at the new house and every label "
      "is readable, but not every machine has been plugged in yet to prove it works the way it "
      "did before.\n\n";

  out += "## Moved\n\n";
  out += "- Instructions: " + countText(bundle.Instructions.size()) +
         " document(s) copied into Codex context\n";
  out += "- Memories: " + both(bundle.Memories.size()) + " present\n";
  out += "- Agent memories: " + both(bundle.AgentMemories.size()) + " present\n";
  out += "- Agents: " + both(bundle.Agents.size()) + " present as Codex skills\n";
  out += "- Commands: " + both(bundle.Commands.size()) + " present as Codex prompts\n";
  out += "- Plugins: " + both(bundle.Plugins.size()) + " copied into a Codex local marketplace\n";
  out += "- Hooks: " + both(bundle.Hooks.size()) + " copied and wired to matching event names\n";
  out += "- MCP servers: " + countText(bundle.MCPServers.size()) + " configured\n\n";

  out += "## Active Now\n\n";
  out +=
      "- Main instructions are in `AGENTS.md`; memories live in `memories/imported-claude/` and "
      "are mirrored in `AGENTS.md`.\n";
  out += "- Skills are under `skills/`.\n";
  out += "- Agent memories are under `agent-memory/`.\n";
  if (agents) out += "- Specialist lifecycle rules are in `SPECIALIST-AGENT-LIFECYCLE.md`.\n";
  out += "- Commands are under `prompts/command-*.md`.\n";
  if (plugins || hooks) {
    out += skip ? "- Plugins are under `kestrove-marketplace/`; `config.toml` enablement was left "
                  "as a target-side review step.\n"
                : "- Plugins are under `kestrove-marketplace/` and registered in `config.toml`.\n";
  }
  if (mcp) {
    out += skip ? "- MCP servers are summarized in `MCP-EQUIVALENCE.md`; `config.toml` and "
                  "`codex-mcp.json` were left target-local.\n"
                : "- MCP servers are written to `config.toml`; `codex-mcp.json` is an audit "
                  "copy.\n";
  }
  out += "\n";

  out += "## Not Proven Yet\n\n";
  if (hooks) {
    out +=
        "- Hooks: Codex may hand hooks different event data than Claude Code did; blocking and "
        "payload handling are not proven until the hooks fire in a real session.\n";
  }
  if (plugins) {
    out += skip ? "- Plugins: files were copied, but enablement and runtime behavior were not "
                  "exercised.\n"
                : "- Plugins: files were copied and registered, but their runtime behavior was "
                  "not exercised.\n";
  }
  if (agents) {
    out += "- Subagents: imported agents became Codex skills, not isolated subagent runtimes.\n";
  }
  out +=
      "- The target agent still needs to do level 1-3 checks: recognizing, recalling, and "
      "behaving with the imported context.\n\n";

  out += "## Not Changed\n\n";
  out +=
      "- Permission defaults were not changed by Ostrivel. Claude permission rules were carried "
      "as notes only.\n";
  if (skip) out += "- Platform-native Codex config was not changed by this cross-tool sync.\n";
  out += "- Hook scripts were not executed during migration.\n";
  out +=
      "- Hook script contents were copied as they were; only the wiring and configuration files "
      "around them were generated.\n\n";

  out += "## TODOs\n\n";
  if (skip) {
    out +=
        "- Review the target-local configuration decisions before enabling imported MCP servers "
        "or plugins.\n";
    out += "- Open a fresh Codex session after any target-side configuration change.\n";
  } else {
    out +=
        "- Open a fresh Codex session after import so configuration, skills, prompts and plugins "
        "are reloaded.\n";
  }
  out +=
      "- Decide whether the existing Codex permission defaults are what you want. Ostrivel left "
      "them alone on purpose.\n";
  out +=
      "- Run the prompts in `KESTROVE-VALIDATION-PROMPTS.md` to prove the runtime-only pieces.\n";
  if (agents) {
    out +=
        "- Watch the first uses of each imported specialist: each should end with either `No "
        "scoped memory update needed` or a scoped memory update proposal.\n";
  }
  if (mcp) out += "- Check imported MCP credentials and command availability on this machine.\n";
  out +=
      "- Keep the rollback snapshot path until the imported harness has been used for a few "
      "sessions.\n\n";

  out += "## Verification\n\n";
  out += "- Level-0 file checks expected: " + countText(manifest.Checks.size()) + "\n";
  std::map<std::string_view, std::size_t> byKind;
  for (std::size_t i = 0; i < manifest.Checks.size(); ++i) ++byKind[manifest.Checks.kindAt(i)];
  for (std::string_view kind : kHealthKinds) {
    const auto it = byKind.find(kind);
    const std::size_t n = it == byKind.end() ? 0 : it->second;
    if (n > 0) {
      out += "- " + healthKindLabel(kind) + ": " + countText(n) + " check(s)\n";
    }
  }
  out += "\nRun `ostrivel verify --root <codex-root>` to re-check the moved files.\n\n";

  if (!manifest.KnownDegradations.empty()) {
    out += "## Caveats\n\n";
    for (const manifest::Degradation& d : manifest.KnownDegradations) {
      out += "- " + d.Kind + ": " + d.Reason + "\n";
    }
    out += "\n";
  }

  out += "## Plain Answer\n\n";
  out +=
      "This port is good enough to start using. Do not assume hook blocking behavior or plugin "
      "behavior is identical until those pieces fire naturally or are tested deliberately.\n";
  return out;
}

std::string codexValidationPrompts(const schema::Bundle& bundle, bool skipPlatformConfig) {
  std::string out = "# Ostrivel validation prompts\n\n";
  out +=
      "Paste these prompts one at a time into a fresh Codex session after the import. They check "
      "behavior that reading files cannot prove.\n\n";
  out +=
      "The import, export and verify steps are deterministic and use no AI; these prompts use "
      "the target AI.\n\n";

  section(out, "Baseline",
          {"List which skills, memories, commands, plugins, hooks and agent memories from the "
           "imported harness are active in this session. Do not modify any files.",
           "Run the level-0 verifier for this Codex root and report only the passed, failed and "
           "deferred counts. Do not execute hook scripts."});

  const schema::Identity& id = bundle.Identity;
  if (!bundle.Memories.empty() || !id.Mission.empty() || !id.Voice.empty() ||
      !id.Principles.empty()) {
    section(out, "Identity And Memories",
            {"Without opening any Claude files, tell me from memory what you know about my "
             "working style, my businesses and my operating rules. Mark anything you are unsure "
             "of.",
             "Pick five imported memories and tell me, in one sentence each, the behavior each "
             "one should cause."});
  }
  if (!bundle.Agents.empty()) {
    section(out, "Imported Agents",
            {"List the imported agent-* skills and when to use each one. Do not spawn any "
             "agents.",
             "As a dry run, explain how you would apply one imported specialist to this "
             "repository.",
             "Read `SPECIALIST-AGENT-LIFECYCLE.md` and confirm the learning loop: scoped memory "
             "is loaded before work, a memory update proposal is required before completion, and "
             "who applies it."});
  }
  if (!bundle.AgentMemories.empty()) {
    section(out, "Agent Memories",
            {"Summarize the agent-memory catalogue and confirm that one specialist's expertise "
             "file changes the advice you give."});
  }
  if (!bundle.Commands.empty()) {
    section(out, "Commands",
            {"Find the command prompts under prompts/command-*.md and tell me what each one "
             "should do. Do not run any of them."});
  }
  if (!bundle.Plugins.empty()) {
    section(out, "Plugins",
            {"Inspect the imported marketplace plugins and list their entry points, prompts, "
             "hooks and scripts. Do not execute anything.",
             "For each imported plugin, name the smallest safe action that would prove it works, "
             "keeping inspection separate from execution."});
  }
  if (!bundle.Hooks.empty()) {
    section(out, "Hooks",
            {"Compare the event names of the kestrove-imported-hooks plugin with Codex hook "
             "events and say which hooks need payload adaptation. Do not execute any hook.",
             "Run only the Ostrivel hook smoke test, which checks presence and syntax, and "
             "confirm that no hook logic ran."});
  }
  if (!bundle.MCPServers.empty()) {
    section(out, "MCP Servers",
            {skipPlatformConfig
                 ? "Read `MCP-EQUIVALENCE.md` and the current target-local Codex configuration. "
                   "Separate the MCP servers that have native Codex or plugin equivalents from "
                   "those that must be configured by hand."
                 : "Read `MCP-EQUIVALENCE.md` and `config.toml`. Separate the MCP servers with "
                   "native equivalents, the servers configured directly, and those that still "
                   "need credentials or a replacement."});
  }
  section(out, "Permission Defaults",
          {"Compare the current Codex permission defaults with `CLAUDE-SETTINGS-NOT-PORTED.md`: "
           "tell me what Ostrivel left unchanged and what would have to change by hand for "
           "parity."});
  section(out, "Final Acceptance",
          {"Give a final port status of working, partially working or unsafe to rely on, "
           "separating proven facts from assumptions."});
  // The last block has no blank line after its closing fence.
  out.pop_back();
  return out;
}

namespace {

// The lifecycle document (see codexSpecialistLifecycleDoc) appended to
// `sink`, each description in pieces.
Status produceLifecycleDoc(base::TextSink& sink, const schema::Bundle& bundle) {
  std::string& out = sink.buffer();
  out += "# Imported Specialist Agent Lifecycle\n\n## Scoped Learning Contract\n\n";
  out +=
      "This file preserves a Claude Code harness behavior: specialist agents get smarter over "
      "time inside their own scoped world.\n\n";
  out += "When an imported `agent-*` specialist is used, the workflow is:\n\n";
  out += "1. Identify the specialist scope from the requested role, domain, or workflow.\n";
  out += "2. Load the matching `skills/agent-<name>/SKILL.md` instructions.\n";
  out +=
      "3. Load relevant files under `agent-memory/<name>/`, especially `expertise.md` when "
      "present.\n";
  out += "4. Do the work with that scoped context.\n";
  out +=
      "5. Before completion, ask whether anything reusable was learned that would have helped at "
      "the start of future work in the same scope.\n";
  out += "6. End with exactly one of these outcomes:\n\n";
  out += "```text\nNo scoped memory update needed.\n```\n\nor:\n\n";
  out +=
      "```text\nScoped memory update proposal:\nfile: ~/.codex/agent-memory/<agent>/<file>.md\n"
      "reason: <why this belongs in this specialist's scoped memory>\npatch:\n<minimal append or "
      "edit>\n```\n\n";
  out +=
      "The main agent, team lead, or user applies scoped memory updates deliberately. Imported "
      "specialists should not silently mutate memory because one bad run can poison future "
      "sessions.\n\n";
  out += "## Imported Specialist Map\n\n";
  const CarriedPaths memoryPaths(bundle.AgentMemories, &schema::AgentMemory::Path);
  // Each named as its skill's directory is.
  CodexSkillNames names(bundle.Skills, bundle.Agents);
  for (const schema::Agent& a : bundle.Agents) {
    out += "- `" + std::string(kCodexAgentSkillPrefix) + safeSlug(names.nextAgent(a)) + "`";
    const std::string_view description = base::trimSpace(a.Description);
    if (!description.empty()) {
      out += ": ";
      TRY(putText(sink, description));
    }
    sink.buffer() += "\n";
    const auto memories = agentMemoriesOf(bundle, a);
    if (!memories.empty()) {
      out += "  Scoped memory:\n";
      for (const schema::AgentMemory* m : memories) {
        out += "  - `" + std::string(kCodexHomePrefix) + std::string(kCodexAgentMemoryDir) + "/" +
               memoryPaths.named(m->Path) + "`\n";
      }
    }
  }
  out += "\n## Team Lead Behavior\n\n";
  out +=
      "A team lead coordinating an agent team seeds each specialist with the matching imported "
      "`agent-*` skill and its scoped memory paths, reviews any scoped memory proposal that comes "
      "back, and applies only durable, generalizable updates.\n";
  return {};
}

}  // namespace

std::string codexSpecialistLifecycleDoc(const schema::Bundle& bundle) {
  // A delivery into a string never fails.
  auto text =
      producedText([&bundle](base::TextSink& sink) { return produceLifecycleDoc(sink, bundle); });
  return text ? std::move(*text) : std::string();
}

bool codexHasSettingsToNote(const schema::Bundle& bundle) {
  // The servers' entries go to config.toml: raw settings of them alone (the
  // headers a Codex home's servers carry) have nothing to note.
  const schema::JsonValue& raw = bundle.Settings.Raw;
  const bool onlyServers =
      raw.is_object() && raw.size() == 1 && raw.contains(std::string(layout::kClaudeMcpServersKey));
  return (hasKeys(raw) && !onlyServers) || hasKeys(bundle.Settings.Permissions);
}

std::string codexSettingsNote(const schema::Bundle& bundle) {
  const schema::JsonValue& raw = bundle.Settings.Raw;
  const schema::JsonValue& perms = bundle.Settings.Permissions;
  const auto member = [](const schema::JsonValue& object,
                         std::string_view key) -> const schema::JsonValue* {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };

  std::string out = "# Claude settings mapping for Codex\n\n";
  out +=
      "Non-permission settings with a safe one-to-one Codex equivalent are applied. Permission "
      "policy stays at the Codex default. Raw setting values were not copied into this note.\n\n";
  out += "## Applied Codex mappings\n\n";
  if (const auto* effort = member(raw, "effortLevel");
      effort != nullptr && effort->is_string() && !effort->get_ref<const std::string&>().empty()) {
    out += "- `effortLevel` -> `model_reasoning_effort`\n";
  }
  out +=
      "- Claude permission allow/default-mode rules -> advisory only; Codex permission defaults "
      "are not modified\n";
  out +=
      "- Claude hooks present -> generated `kestrove-imported-hooks` plugin; Codex hook "
      "feature/default policy is not modified\n\n";

  if (hasKeys(raw)) {
    out += "## Source setting keys\n\n";
    for (const std::string& k : sortedKeys(raw)) out += "- `" + k + "`\n";
    out += "\n";
  }
  if (hasKeys(perms)) {
    out += "## Permissions\n\n";
    if (const auto* allow = member(perms, "allow"); allow != nullptr && allow->is_array()) {
      out += "Allowed Claude tool patterns detected:\n\n";
      for (const auto& item : *allow) {
        if (item.is_string()) out += "- `" + item.get<std::string>() + "`\n";
      }
      out += "\n";
    }
    if (const auto* mode = member(perms, "defaultMode"); mode != nullptr && mode->is_string()) {
      out += "Claude default permission mode: `" + mode->get<std::string>() + "`\n\n";
    }
  }
  if (const auto* hooks = member(raw, "hooks"); hooks != nullptr && hasKeys(*hooks)) {
    out += "## Hook events\n\n";
    for (const std::string& k : sortedKeys(*hooks)) out += "- `" + k + "`\n";
    out +=
        "\nCodex plugin hooks were generated under "
        "`kestrove-marketplace/plugins/kestrove-imported-hooks/`; runtime event payload "
        "compatibility still needs target-side validation.\n\n";
  }
  if (const auto* enabled = member(raw, "enabledPlugins");
      enabled != nullptr && hasKeys(*enabled)) {
    out += "## Claude plugins\n\n";
    for (const std::string& k : sortedKeys(*enabled)) out += "- `" + k + "`\n";
    out += "\n";
  }
  return out;
}

Status writeCodexSettingsNote(TargetRoot& target, const schema::Bundle& bundle) {
  if (!codexHasSettingsToNote(bundle)) return {};
  TRY(writeFileWithPolicy(target, kCodexSettingsNote, codexSettingsNote(bundle), kFileMode));
  return {};
}

Status writeCodexLifecycleDoc(TargetRoot& target, const schema::Bundle& bundle) {
  if (bundle.Agents.empty()) return {};
  TRY(writeStreamWithPolicy(
      target, kCodexLifecycleDoc,
      [&bundle](base::TextSink& sink) { return produceLifecycleDoc(sink, bundle); }, kFileMode));
  return {};
}

Status writeCodexReports(TargetRoot& target, const schema::Bundle& bundle,
                         const manifest::Manifest& manifest) {
  const bool skip = target.options().SkipPlatformConfig;
  auto health = writeFileWithPolicy(target, kCodexPortHealthReport,
                                    codexPortHealthReport(bundle, manifest, skip), kFileMode);
  auto prompts = writeFileWithPolicy(target, kCodexValidationPrompts,
                                     codexValidationPrompts(bundle, skip), kFileMode);
  if (!health) return std::unexpected(health.error());
  if (!prompts) return std::unexpected(prompts.error());
  return {};
}

}  // namespace ostrivel::writer
