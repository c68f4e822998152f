#include "writer/manifest_parts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace ostrivel::writer {

ItemLocations::Kind& ItemLocations::kind(std::string_view name) {
  for (Kind& k : kinds_) {
    if (k.name == name) return k;
  }
  Kind& added = kinds_.emplace_back();
  added.name = std::string(name);
  return added;
}

void ItemLocations::add(std::string_view kindName, const std::string& id, std::string path) {
  kind(kindName).byID.try_emplace(id, std::move(path));
}

void ItemLocations::addKind(std::string_view kindName, std::string path) {
  Kind& k = kind(kindName);
  k.whole = true;
  k.path = std::move(path);
}

manifest::LocationResolver ItemLocations::resolver() && {
  auto kinds = std::make_shared<const std::vector<Kind>>(std::move(kinds_));
  return [kinds](std::string_view kindName, std::string_view id) -> std::string {
    for (const Kind& k : *kinds) {
      if (k.name != kindName) continue;
      if (k.whole) return k.path;
      const auto it = k.byID.find(std::string(id));
      return it == k.byID.end() ? std::string() : it->second;
    }
    return {};
  };
}

void degradeDropped(manifest::Manifest& m, std::string_view kind, std::string_view reason,
                    std::size_t count) {
  if (count == 0) return;
  m.Degrade(manifest::Degradation{
      .Kind = std::string(kind),
      .Source = {},
      .Reason = std::string(reason),
      .SourceCount = static_cast<std::int64_t>(count),
      .TargetCount = 0,
  });
}

namespace {

// The left-behind kinds as the manifest records them.
struct LeftBehindKind {
  std::string_view kind;
  std::string_view reason;  // fmt text of the tool key
};

LeftBehindKind leftBehindKind(LeftBehind what) {
  switch (what) {
    case LeftBehind::kInstructions:
      return {"instructions_dropped", "{} has no place for standing instructions"};
    case LeftBehind::kProjectInstructions:
      return {"project_instructions_dropped",
              "only instructions of scope global are carried into {}"};
    case LeftBehind::kCommands:
      return {"commands_dropped", "{} has no place for slash commands"};
    case LeftBehind::kAgentMemories:
      return {"agent_memories_dropped", "{} has no place for subagents' memory files"};
    case LeftBehind::kPlugins:
      return {"plugins_dropped", "{} has no place for plugins"};
    case LeftBehind::kMCPServers:
      return {"mcp_dropped", "{} has no place for MCP servers"};
    case LeftBehind::kSettings:
      return {"settings_dropped", "{} has no place for the source's settings"};
    case LeftBehind::kSettingsButModel:
      return {"settings_dropped", "only the default model of the settings is carried into {}"};
    case LeftBehind::kSessions:
      return {"sessions_dropped", "{} has no place for session files"};
    case LeftBehind::kTargetLocalMCP:
      return {"mcp_target_local",
              "cross-tool central sync leaves the MCP configuration of {} target-local"};
    case LeftBehind::kTargetLocalSettings:
      return {"settings_target_local",
              "cross-tool central sync leaves the settings of {} target-local"};
  }
  return {};
}

std::size_t leftBehindCount(LeftBehind what, const schema::Bundle& b) {
  switch (what) {
    case LeftBehind::kInstructions:
      return b.Instructions.size();
    case LeftBehind::kProjectInstructions:
      return static_cast<std::size_t>(std::count_if(
          b.Instructions.begin(), b.Instructions.end(),
          [](const schema::Instruction& in) { return in.Scope != schema::kGlobalScope; }));
    case LeftBehind::kCommands:
      return b.Commands.size();
    case LeftBehind::kAgentMemories:
      return b.AgentMemories.size();
    case LeftBehind::kPlugins:
      return b.Plugins.size();
    case LeftBehind::kMCPServers:
    case LeftBehind::kTargetLocalMCP:
      return b.MCPServers.size();
    case LeftBehind::kSettings:
    case LeftBehind::kTargetLocalSettings:
      return settingsCount(b.Settings);
    case LeftBehind::kSettingsButModel: {
      const std::size_t all = settingsCount(b.Settings);
      const std::size_t model = b.Settings.DefaultModel.empty() ? 0 : 1;
      return all > model ? all - model : 0;
    }
    case LeftBehind::kSessions:
      return b.Analytics.Sessions.size();
  }
  return 0;
}

// Which of the bundle's items a not-carried kind names.
enum class Named {
  kNone,
  kInstructions,
  kProjectInstructions,
  kSkills,
  kAgents,
  kCommands,
  kAgentMemories,
  kPlugins,
  kHooks,
  kMCPServers,
  kSessions,
};

struct NotCarried {
  std::string_view kind;
  std::string_view one;
  std::string_view many;
  Named named;
};

constexpr std::array<NotCarried, 14> kNotCarried{{
    {"instructions_dropped", "instruction", "instructions", Named::kInstructions},
    {"project_instructions_dropped", "project instruction", "project instructions",
     Named::kProjectInstructions},
    {"skills_dropped", "skill", "skills", Named::kSkills},
    {"agents_dropped", "agent", "agents", Named::kAgents},
    {"commands_dropped", "command", "commands", Named::kCommands},
    {"agent_memories_dropped", "agent memory", "agent memories", Named::kAgentMemories},
    {"plugins_dropped", "plugin", "plugins", Named::kPlugins},
    {"hooks_dropped", "hook", "hooks", Named::kHooks},
    {"hooks_advisory_only", "hook", "hooks", Named::kHooks},
    {"mcp_dropped", "MCP server", "MCP servers", Named::kMCPServers},
    {"mcp_target_local", "MCP server", "MCP servers", Named::kMCPServers},
    {"settings_dropped", "setting", "settings", Named::kNone},
    {"settings_target_local", "setting", "settings", Named::kNone},
    {"sessions_dropped", "session file", "session files", Named::kSessions},
}};

// Where a kind's items came from: the folder all their names share
// ("rules/…"), else the first name ("a.mdc, …"); "" for no names. The
// names are copied: an item of a packed list is made for the visit.
class Where {
 public:
  void add(std::string_view name) {
    if (name.empty()) return;
    if (++count_ == 1) {
      first_ = name;
      const std::size_t slash = name.rfind('/');
      folder_ = slash == std::string_view::npos ? 0 : slash + 1;
      return;
    }
    // The shared folder is a prefix of the first name.
    const std::string_view folder = std::string_view(first_).substr(0, folder_);
    const auto [end, unused] =
        std::mismatch(folder.begin(), folder.end(), name.begin(), name.end());
    const auto same = static_cast<std::size_t>(end - folder.begin());
    if (same == folder.size()) return;
    const std::size_t slash = same == 0 ? std::string_view::npos : folder.rfind('/', same - 1);
    folder_ = slash == std::string_view::npos ? 0 : slash + 1;
  }

  [[nodiscard]] std::string text() const {
    if (count_ == 0) return {};
    if (count_ > 1 && folder_ > 0) return first_.substr(0, folder_) + "\u2026";
    return first_ + (count_ > 1 ? ", \u2026" : "");
  }

 private:
  std::size_t count_ = 0;
  std::string first_;
  std::size_t folder_ = 0;  // the length of the shared folder of `first_`, "/" included
};

std::string whereOf(Named named, const schema::Bundle& b) {
  Where w;
  const auto each = [&w](const auto& items, auto field) {
    for (const auto& item : items) w.add(item.*field);
  };
  switch (named) {
    case Named::kNone:
      break;
    case Named::kInstructions:
      each(b.Instructions, &schema::Instruction::Source);
      break;
    case Named::kProjectInstructions:
      for (const schema::Instruction& in : b.Instructions) {
        if (in.Scope != schema::kGlobalScope) w.add(in.Source);
      }
      break;
    case Named::kSkills:
      each(b.Skills, &schema::Skill::Name);
      break;
    case Named::kAgents:
      each(b.Agents, &schema::Agent::Name);
      break;
    case Named::kCommands:
      each(b.Commands, &schema::Command::Name);
      break;
    case Named::kAgentMemories:
      each(b.AgentMemories, &schema::AgentMemory::Source);
      break;
    case Named::kPlugins:
      each(b.Plugins, &schema::Plugin::Name);
      break;
    case Named::kHooks:
      each(b.Hooks, &schema::Hook::Name);
      break;
    case Named::kMCPServers:
      each(b.MCPServers, &schema::MCPServer::Name);
      break;
    case Named::kSessions:
      each(b.Analytics.Sessions, &schema::SessionArtifact::RelativePath);
      break;
  }
  return w.text();
}

}  // namespace

void degradeLeftBehind(manifest::Manifest& m, const schema::Bundle& b, std::string_view tool,
                       std::initializer_list<LeftBehind> what) {
  for (const LeftBehind w : what) {
    const LeftBehindKind k = leftBehindKind(w);
    degradeDropped(m, k.kind, fmt::format(fmt::runtime(k.reason), tool), leftBehindCount(w, b));
  }
}

std::size_t settingsCount(const schema::Settings& s) {
  if (s.Raw.is_object() && !s.Raw.empty()) return s.Raw.size();
  return (s.DefaultModel.empty() ? 0 : 1) +
         (s.Permissions.is_object() && !s.Permissions.empty() ? 1 : 0);
}

std::string notCarriedSummary(std::span<const manifest::Degradation> degradations,
                              const schema::Bundle& b) {
  std::string out;
  for (const manifest::Degradation& d : degradations) {
    const auto it = std::find_if(kNotCarried.begin(), kNotCarried.end(),
                                 [&d](const NotCarried& n) { return n.kind == d.Kind; });
    if (it == kNotCarried.end() || d.SourceCount <= 0) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", d.SourceCount, d.SourceCount == 1 ? it->one : it->many);
    if (const std::string where = whereOf(it->named, b); !where.empty()) {
      out += " (" + where + ")";
    }
  }
  return out;
}

}  // namespace ostrivel::writer
