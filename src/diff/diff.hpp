#pragma once

// Structural comparison of two bundles: A (before, or a migration's source)
// and B (after, or its target). Items of each kind are matched by a
// signature (their id, else their name or path); a matched item whose content
// differs is reported as changed, so a clean result means that nothing the
// harness acts on differs: identity, user profile, instructions, every item's
// content, commands, hooks, MCP servers (command, arguments, address,
// environment) and settings. Only the source record, the export time, session
// analytics and warnings are not compared. Nothing is shown of a changed
// value but the name of what holds it.

#include <ostream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::diff {

struct Result {
  bool MissionChanged = false;
  bool VoiceChanged = false;
  std::vector<std::string> PrinciplesAdded;
  std::vector<std::string> PrinciplesRemoved;
  int SkillsAdded = 0, SkillsRemoved = 0;
  int MemoriesAdded = 0, MemoriesRemoved = 0;
  int AgentsAdded = 0, AgentsRemoved = 0;
  int AgentMemoriesAdded = 0, AgentMemoriesRemoved = 0;
  int PluginsAdded = 0, PluginsRemoved = 0;
  int HooksAdded = 0, HooksRemoved = 0;
  int MCPsAdded = 0, MCPsRemoved = 0;
  // Display texts (names, or paths for agent memories), sorted bytewise.
  std::vector<std::string> SkillsAddedNames, SkillsRemovedNames;
  std::vector<std::string> MemoriesAddedNames, MemoriesRemovedNames;
  std::vector<std::string> AgentsAddedNames, AgentsRemovedNames;
  std::vector<std::string> AgentMemoriesAddedNames, AgentMemoriesRemovedNames;
  std::vector<std::string> PluginsAddedNames, PluginsRemovedNames;
  std::vector<std::string> HooksAddedNames, HooksRemovedNames;
  std::string SourceTool;  // A's source tool key
  std::string TargetTool;  // B's source tool key

  // Content, beyond which items are present. Each list is sorted bytewise.
  // Instructions are shown by title (else id, else source file), commands by
  // name, MCP servers by name.
  std::vector<std::string> InstructionsAddedNames, InstructionsRemovedNames;
  std::vector<std::string> CommandsAddedNames, CommandsRemovedNames;
  // Items present on both sides under one signature whose content differs.
  std::vector<std::string> InstructionsChangedNames, CommandsChangedNames;
  std::vector<std::string> SkillsChangedNames, MemoriesChangedNames, AgentsChangedNames;
  std::vector<std::string> AgentMemoriesChangedNames, PluginsChangedNames, HooksChangedNames;
  std::vector<std::string> MCPsChangedNames;
  // The profile fields that differ ("identity.name", "user.email", ...).
  std::vector<std::string> ProfileChanged;
  // The settings that differ: "default_model", "theme", "permissions", and
  // "raw.<key>" for each top-level raw key added, removed or changed.
  std::vector<std::string> SettingsChanged;

  bool operator==(const Result&) const = default;
};

// Compares A with B; reads both, changes neither.
[[nodiscard]] Result Compute(const schema::Bundle& a, const schema::Bundle& b);

// True when nothing compared differs; the tool keys play no part.
[[nodiscard]] bool IsClean(const Result& r);

// The text report: header, identity, the seven added/removed counts, then a
// list per non-empty name list.
void Print(std::ostream& out, const Result& r);

// The result as a JSON object under its field names, empty lists as null.
void Encode(base::JsonWriter& w, const Result& r);

}  // namespace ostrivel::diff
