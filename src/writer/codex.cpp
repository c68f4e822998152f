#include "writer/codex.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layout/codex.hpp"
#include "layout/firstrun.hpp"
#include "writer/analytics.hpp"
#include "writer/codex_agents_md.hpp"
#include "writer/codex_config.hpp"
#include "writer/codex_native.hpp"
#include "writer/codex_plugins.hpp"
#include "writer/codex_reports.hpp"
#include "writer/file_writer.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;  // the shared Codex layout names

namespace {

std::int64_t countField(std::size_t n) {
  return static_cast<std::int64_t>(n);
}

std::size_t rawSettingsKeys(const schema::Settings& s) {
  return s.Raw.is_object() ? s.Raw.size() : 0;
}

std::string pluginManifestPath(const schema::Plugin& p) {
  std::string out(kCodexMarketplacePluginsDir);
  out += '/';
  out += safeSlug(p.Name);
  out += '/';
  out += kCodexPluginManifestRel;
  return out;
}

std::string hookScriptPath(const std::string& filename) {
  std::string out(kCodexHookPluginHooksDir);
  out += '/';
  out += filename;
  return out;
}

std::string skillFilePath(const std::string& dir) {
  return dir + "/" + std::string(kCodexSkillFile);
}

// The names `next` gives `items` that are not their own, by place: few or
// none, so the resolver keeps no copy of every name.
template <class Items, class Next>
std::unordered_map<std::uint32_t, std::string> renamedPlaces(const Items& items, Next next) {
  std::unordered_map<std::uint32_t, std::string> out;
  std::uint32_t place = 0;
  for (const auto& item : items) {
    std::string name = next(item);
    if (name != item.Name) out.emplace(place, std::move(name));
    ++place;
  }
  return out;
}

// Every config.toml edit of a write, in the order the steps make them: the
// MCP tables, the marketplace and plugin tables, the carried settings.
Result<CodexConfigPlan> planConfig(TargetRoot& t, const schema::Bundle& b,
                                   const std::vector<schema::Plugin>& plugins) {
  if (t.options().SkipPlatformConfig) return CodexConfigPlan{};
  std::vector<CodexConfigEdit> edits;
  if (!b.MCPServers.empty()) {
    edits.push_back(CodexConfigEdit{
        codexMCPTables(b.MCPServers, &b.Settings.Raw),
        {},
        t.options().PrivateServers || serversHoldLiteralValues(b.MCPServers, &b.Settings.Raw)});
  }
  if (!plugins.empty()) {
    TRY_ASSIGN(CodexConfigEdit edit, codexPluginConfigEdit(t, plugins));
    edits.push_back(std::move(edit));
  }
  edits.push_back(codexConfigSettingsEdit(b));
  return planCodexConfig(t, edits);
}

// Steps 3 to 12 of a write: everything before the manifest.
Status writeHarness(TargetRoot& t, const schema::Bundle& b,
                    const std::vector<schema::Plugin>& plugins, const CodexConfigPlan& config) {
  const bool skipConfig = t.options().SkipPlatformConfig;

  TRY(t.makeDirs(kCodexPromptsDir));
  TRY(writeCodexAgentsMd(t, b));

  if (!b.Memories.empty()) TRY(writeCodexMemories(t, b.Memories));
  // Skills and agents named alike but for letter case, and an agent whose
  // skill would take a skill's directory, get directories of their own.
  CodexSkillNames names(b.Skills, b.Agents);
  for (const schema::Skill& s : b.Skills) {
    TRY(writeCodexSkill(t, s, codexSkillDir(names.nextSkill(s))));
  }
  const AgentMemoryIndex memories(b.AgentMemories);
  for (const schema::AgentMemory& m : b.AgentMemories) {
    TRY(writeCodexAgentMemory(t, m, memories.paths()));
  }
  for (const schema::Agent& a : b.Agents) {
    TRY(writeCodexAgentSkill(t, b, a, memories.of(a.Name), memories.paths(),
                             codexAgentSkillDir(names.nextAgent(a))));
  }

  if (!b.MCPServers.empty()) {
    if (!skipConfig) {
      // The sidecar is an audit copy; config.toml is what Codex loads.
      (void)writeCodexMCPSidecar(t, b.MCPServers);
    }
    (void)writeCodexMCPEquivalenceNote(t, b.MCPServers);
  }

  for (const schema::Command& c : b.Commands) TRY(writeCodexCommand(t, c));

  if (!plugins.empty()) TRY(writeCodexPluginFiles(t, plugins));
  // The MCP tables, plugin tables and settings, planned before the first
  // file was written. They name the plugin marketplace, which is in place
  // first.
  TRY(t.finish());
  TRY(commitCodexConfig(t, config));

  // Notes are advice for the user; a failure leaves one missing, not the
  // harness incomplete.
  if (codexHasSettingsToNote(b)) (void)writeCodexSettingsNote(t, b);
  if (!b.Hooks.empty()) (void)writeCodexHooksNote(t, b.Hooks);
  if (!b.Agents.empty()) (void)writeCodexLifecycleDoc(t, b);
  return {};
}

// The first item of each ID among `items` (a List or a vector), found by a
// hash of the ID: 8 bytes an item whatever the IDs' length, and nothing that
// points into the items, which a packed list does not keep in memory.
template <class Items>
class FirstByID {
 public:
  explicit FirstByID(const Items& items) : items_(&items) {
    keys_.reserve(items.size());
    std::uint32_t i = 0;
    for (const auto& item : items) keys_.push_back(key(hashOf(item.ID), i++));
    std::sort(keys_.begin(), keys_.end());  // by hash, then by place
  }
  // Whether an item's ID may be `id`: false when none is.
  [[nodiscard]] bool mayHold(std::string_view id) const {
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), key(hashOf(id), 0));
    return it != keys_.end() && (*it >> 32) == hashOf(id);
  }
  // The first item whose ID is `id`, or null; valid until the next call.
  // `place` (when given) gets its place among the items.
  [[nodiscard]] const auto* find(std::string_view id, std::uint32_t* place = nullptr) const {
    const std::uint32_t h = hashOf(id);
    for (auto it = std::lower_bound(keys_.begin(), keys_.end(), key(h, 0));
         it != keys_.end() && (*it >> 32) == h; ++it) {
      const auto& item = (*items_)[static_cast<std::uint32_t>(*it)];
      if (item.ID != id) continue;
      if (place != nullptr) *place = static_cast<std::uint32_t>(*it);
      return &item;
    }
    return static_cast<decltype(&(*items_)[0])>(nullptr);
  }

 private:
  static std::uint32_t hashOf(std::string_view id) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(id));
  }
  static std::uint64_t key(std::uint32_t hash, std::uint32_t place) {
    return (std::uint64_t{hash} << 32) | place;
  }
  const Items* items_;
  std::vector<std::uint64_t> keys_;
};

}  // namespace

manifest::LocationResolver codexLocationResolver(const schema::Bundle& b, bool skipPlatformConfig) {
  // The index holds only hashes of the IDs and the items' places; a path is
  // made when it is asked for. A home of tens of thousands of items would
  // otherwise keep a copy of every ID and every path until the manifest is
  // written. The resolver reads the bundle, which outlives it.
  struct Index {
    explicit Index(const schema::Bundle& b)
        : skill(b.Skills),
          agent(b.Agents),
          memory(b.Memories),
          agentMemory(b.AgentMemories),
          command(b.Commands),
          plugin(b.Plugins),
          agentMemoryPaths(b.AgentMemories, &schema::AgentMemory::Path) {
      CodexSkillNames names(b.Skills, b.Agents);
      skillNames = renamedPlaces(b.Skills, [&names](const auto& s) { return names.nextSkill(s); });
      agentNames = renamedPlaces(b.Agents, [&names](const auto& a) { return names.nextAgent(a); });
    }
    FirstByID<schema::List<schema::Skill>> skill;
    FirstByID<schema::List<schema::Agent>> agent;
    FirstByID<schema::List<schema::Memory>> memory;
    FirstByID<std::vector<schema::AgentMemory>> agentMemory;
    FirstByID<schema::List<schema::Command>> command;
    FirstByID<std::vector<schema::Plugin>> plugin;
    CarriedPaths agentMemoryPaths;
    std::unordered_map<std::uint32_t, std::string> skillNames;
    std::unordered_map<std::uint32_t, std::string> agentNames;
    std::unordered_map<std::string, std::string> hook;
    std::string mcp;
  };
  auto idx = std::make_shared<Index>(b);
  const std::vector<std::string> hookNames = hookScriptFilenames(b.Hooks);
  for (std::size_t i = 0; i < b.Hooks.size(); ++i) {
    idx->hook.try_emplace(b.Hooks[i].ID, hookScriptPath(hookNames[i]));
  }
  idx->mcp = std::string(skipPlatformConfig ? kCodexMcpEquivalenceNote : kCodexConfigToml);

  return [idx](std::string_view kind, std::string_view id) -> std::string {
    const auto pathOf = [id](const auto& items, const auto& path) -> std::string {
      const auto* item = items.find(id);
      return item == nullptr ? std::string() : path(*item);
    };
    if (kind == manifest::kKindMCP) return idx->mcp;
    // A skill or an agent's skill, filed under its own name or the one
    // `CodexSkillNames` gave it.
    const auto namedSkill = [id](const auto& items, const auto& renamed,
                                 std::string (*dir)(std::string_view)) -> std::string {
      std::uint32_t place = 0;
      const auto* item = items.find(id, &place);
      if (item == nullptr) return {};
      const auto it = renamed.find(place);
      return skillFilePath(dir(it == renamed.end() ? item->Name : it->second));
    };
    if (kind == manifest::kKindSkill) return namedSkill(idx->skill, idx->skillNames, codexSkillDir);
    if (kind == manifest::kKindAgent) {
      return namedSkill(idx->agent, idx->agentNames, codexAgentSkillDir);
    }
    if (kind == manifest::kKindMemory) {
      // A memory's path comes from its ID unless the ID leaves no stem: the
      // memory, which may hold a long description, is then not made whole
      // once more.
      if (!idx->memory.mayHold(id)) return {};
      if (!codexMemoryIDStem(id).empty()) {
        schema::Memory byID;
        byID.ID = std::string(id);
        return codexMemoryPath(byID);
      }
      return pathOf(idx->memory, codexMemoryPath);
    }
    if (kind == manifest::kKindAgentMemory) {
      return pathOf(idx->agentMemory, [&idx](const schema::AgentMemory& m) {
        std::string path = codexAgentMemoryPath(m, idx->agentMemoryPaths);
        return path.empty() ? std::string(kCodexAgentMemoryDir) + "/" : path;
      });
    }
    if (kind == manifest::kKindCommand) return pathOf(idx->command, codexCommandPath);
    if (kind == manifest::kKindPlugin) return pathOf(idx->plugin, pluginManifestPath);
    if (kind == manifest::kKindHook) {
      const auto it = idx->hook.find(std::string(id));
      return it == idx->hook.end() ? std::string() : it->second;
    }
    return {};
  };
}

manifest::Manifest codexManifest(const schema::Bundle& b, bool skip) {
  manifest::Manifest m = manifest::Build(b, kCodexTool, codexLocationResolver(b, skip));
  degradeLeftBehind(m, b, kCodexTool, {LeftBehind::kProjectInstructions});
  if (skip) degradeLeftBehind(m, b, kCodexTool, {LeftBehind::kTargetLocalMCP});

  if (!b.Agents.empty()) {
    m.Checks.push_back(manifest::Check{
        .ID = "codex.specialist-agent-lifecycle",
        .Kind = std::string(manifest::kKindAgentLifecycle),
        .Name = "Specialist agent lifecycle contract",
        .ExpectedLocation = std::string(kCodexLifecycleDoc),
        .RecallPhrase = "Scoped Learning Contract",
        .ExpectedBehavior = "Imported specialist agents should load scoped memory before work and "
                            "propose scoped memory/artifact updates before completion.",
    });
  }
  if (!b.Hooks.empty()) {
    m.Checks.push_back(manifest::Check{
        .ID = "hook-smoke-test",
        .Kind = std::string(manifest::kKindHookSmokeTest),
        .Name = "kestrove-imported-hooks smoke test",
        .ExpectedLocation = std::string(kCodexHookSmokeTest),
        .RecallPhrase = std::string(kCodexHookSmokeTestBanner),
        .ExpectedBehavior =
            "Generated hook plugin should include a side-effect-free smoke test for "
            "syntax/existence checks.",
    });
  }

  m.Limit(
      "Claude Code hooks are wrapped as a generated Codex plugin where possible; runtime event "
      "payload compatibility still requires target-side validation.");
  m.Limit(skip ? "Cross-tool central sync leaves Codex config.toml and codex-mcp.json "
                 "target-local by default; MCP/plugin differences are reported for target-side "
                 "review."
               : "Codex MCP servers are written to config.toml under [mcp_servers.<id>]; "
                 "codex-mcp.json is retained as an audit sidecar.");
  if (!b.MCPServers.empty()) {
    m.Limit(
        "MCP-EQUIVALENCE.md reports known native/plugin equivalents and unresolved MCP servers "
        "for target-side follow-up.");
  }
  m.Limit(
      "Memories are written to Codex native memories/imported-claude/*.md and mirrored in "
      "AGENTS.md with kestrove-memory delimiters so nested markdown headings round-trip without "
      "becoming fake memories.");
  m.Limit(
      "Claude Code agent-memory files are copied to agent-memory/** and agent prompts are "
      "rewritten from ~/.claude/agent-memory to ~/.codex/agent-memory.");
  m.Limit(
      "Claude Code subagents are imported as Codex skills named agent-<name>; they are "
      "triggerable specialist playbooks, not true isolated subagent runtimes.");
  if (!b.Agents.empty()) {
    m.Limit(
        "SPECIALIST-AGENT-LIFECYCLE.md defines the scoped learning loop for imported agents: "
        "load agent memory before work and propose memory/artifact updates before completion.");
  }
  if (!b.Plugins.empty()) {
    m.Limit(skip ? "Claude Code plugins are preserved as a local Codex marketplace under "
                   "kestrove-marketplace/; config.toml enablement is left as a target-side "
                   "review step."
                 : "Claude Code plugins are preserved as a local Codex marketplace under "
                   "kestrove-marketplace/ and enabled in config.toml; command and hook runtime "
                   "semantics may still need target-side validation.");
    m.Degrade(manifest::Degradation{
        .Kind = "plugin_runtime_unverified",
        .Source = {},
        .Reason = "Plugin source and Codex manifests were generated, but plugin-specific runtime "
                  "behavior still needs target-side validation",
        .SourceCount = countField(b.Plugins.size()),
        .TargetCount = countField(b.Plugins.size()),
    });
  }
  if (!b.Hooks.empty()) {
    m.Limit(
        "Claude Code global hooks are wrapped as a Codex plugin named kestrove-imported-hooks; "
        "verify runtime event payload compatibility before relying on enforcement.");
    m.Degrade(manifest::Degradation{
        .Kind = "hooks_runtime_unverified",
        .Source = {},
        .Reason = "Hook scripts/config were generated as a Codex plugin, but target event payload "
                  "semantics require runtime validation",
        .SourceCount = countField(b.Hooks.size()),
        .TargetCount = countField(b.Hooks.size()),
    });
  }
  if (const std::size_t keys = rawSettingsKeys(b.Settings); keys > 0) {
    if (skip) {
      m.Degrade(manifest::Degradation{
          .Kind = "settings_target_local",
          .Source = {},
          .Reason = "Claude settings were summarized but not applied to Codex config.toml "
                    "because cross-tool central sync leaves platform config target-local by "
                    "default.",
          .SourceCount = countField(keys),
          .TargetCount = 0,
      });
    } else {
      m.Degrade(manifest::Degradation{
          .Kind = "settings_partial",
          .Source = {},
          .Reason = "Safe non-permission settings were applied to Codex config.toml; Claude "
                    "permission rules are advisory only and unsupported keys are summarized in "
                    "CLAUDE-SETTINGS-NOT-PORTED.md",
          .SourceCount = countField(keys),
          .TargetCount = 1,
      });
    }
  }
  return m;
}

Status WriteCodex(const schema::Bundle& bundle, const std::string& root, const WriteOptions& opts) {
  std::string dir = defaultRoot(kCodexTool, root);
  TRY(preflightRoot(dir, opts));

  TargetRoot target(std::move(dir), opts);
  target.stageNewDirectories();
  // config.toml is the user's own file: a merge that cannot be done safely
  // must stop the write before it has changed anything.
  const std::vector<schema::Plugin> plugins = codexPluginsForBundle(bundle);
  TRY_ASSIGN(const CodexConfigPlan config, planConfig(target, bundle, plugins));
  TRY(writeHarness(target, bundle, plugins, config));

  const manifest::Manifest m = codexManifest(bundle, opts.SkipPlatformConfig);
  // The manifest is what verification and later imports rely on; a root
  // without it must not pass for a finished import.
  TRY(writeManifest(target, m));

  (void)writeCodexReports(target, bundle, m);
  (void)writeFileWithPolicy(target, kCodexInitPrompt, InitRule(kCodexTool));

  target.stageNewDirectories();
  TRY(writeImportedAnalytics(target, bundle));
  return target.finish();
}

Status CheckCodexTarget(const schema::Bundle& bundle, const std::string& root,
                        const WriteOptions& opts) {
  std::string dir = defaultRoot(kCodexTool, root);
  TRY(preflightRoot(dir, opts));
  TargetRoot target(std::move(dir), opts);
  TRY(planConfig(target, bundle, codexPluginsForBundle(bundle)));
  return {};
}

}  // namespace ostrivel::writer
