#include "writer/claude_ai.hpp"

#include <algorithm>
#include <utility>

#include "base/strings.hpp"
#include "layout/claude_ai.hpp"
#include "layout/identity.hpp"
#include "writer/core_rule.hpp"
#include "writer/file_writer.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;

namespace {

// An item's heading text on its one line, never empty: an entry heading
// without a name would drop the item.
std::string itemName(std::string_view name, std::string_view id) {
  std::string out = singleLine(name);
  if (out.empty()) out = singleLine(id);
  if (out.empty()) out = std::string(kClaudeAIUnnamedItem);
  return out;
}

// One entry: its heading, its description on one line (a description
// across lines would not read back as one), its text guarded.
void appendClaudeAIItem(std::string& out, std::string_view heading, std::string_view description,
                        std::string_view text) {
  out += "## ";
  out += heading;
  out += '\n';
  if (const std::string line = singleLine(description); !line.empty()) {
    out += '_';
    out += line;
    out += "_\n\n";
  }
  appendGuardedText(out, base::trimSpace(text), kClaudeAIFrame);
  out += "\n\n";
}

void appendClaudeAISection(std::string& out, std::string_view heading, std::string_view note) {
  out += "# ";
  out += heading;
  out += "\n\n";
  out += note;
  out += "\n\n";
}

// The longest run of backticks in `text`.
std::size_t longestFenceRun(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : text) {
    run = c == kClaudeAIFenceChar ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

manifest::Manifest claudeAIManifest(const schema::Bundle& b) {
  manifest::Manifest m = manifest::Build(b, kClaudeAITool, claudeAILocationResolver());
  m.Limit(std::string(kClaudeAIApiLimitation));
  m.Limit(std::string(kClaudeAIHookLimitation));
  m.Limit(std::string(kClaudeAIMcpLimitation));
  m.Limit(std::string(kClaudeAILowConfLimitation));
  degradeDropped(m, kClaudeAIHooksDroppedKind, kClaudeAIHooksDroppedReason, b.Hooks.size());
  degradeDropped(m, kClaudeAIMcpDroppedKind, kClaudeAIMcpDroppedReason, b.MCPServers.size());
  degradeLeftBehind(
      m, b, kClaudeAITool,
      {LeftBehind::kProjectInstructions, LeftBehind::kCommands, LeftBehind::kAgentMemories,
       LeftBehind::kPlugins, LeftBehind::kSettings, LeftBehind::kSessions});
  return m;
}

std::string claudeAINotPortedNote(const schema::Bundle& b) {
  std::string out(kClaudeAINotPortedHeading);
  out += "\n\n";
  out += kClaudeAINotPortedLead;
  out += "\n\n";
  if (!b.Hooks.empty()) {
    out += "- " + std::to_string(b.Hooks.size());
    out += kClaudeAINotPortedHooksTail;
    out += '\n';
  }
  if (!b.MCPServers.empty()) {
    out += "- " + std::to_string(b.MCPServers.size());
    out += kClaudeAINotPortedMcpTail;
    out += '\n';
  }
  return out;
}

}  // namespace

std::string claudeAIBlock(const schema::Bundle& b) {
  std::string out = trimmedIdentitySections(b, "# ");

  if (!b.Memories.empty()) {
    appendClaudeAISection(out, kClaudeAIMemoriesHeading, kClaudeAIMemoriesNote);
    for (const schema::Memory& m : b.Memories) {
      std::string heading = itemName(m.Name, m.ID);
      if (m.Confidence > 0 && m.Confidence < kClaudeAILowConfBelow) {
        heading += ' ';
        heading += kClaudeAILowConfMark;
      }
      appendClaudeAIItem(out, heading, m.Description, m.Body);
    }
  }
  if (!b.Skills.empty()) {
    appendClaudeAISection(out, kClaudeAISkillsHeading, kClaudeAISkillsNote);
    for (const schema::Skill& s : b.Skills) {
      appendClaudeAIItem(out, itemName(s.Name, s.ID), s.Description, s.Body);
    }
  }
  if (!b.Agents.empty()) {
    appendClaudeAISection(out, kClaudeAIAgentsHeading, kClaudeAIAgentsNote);
    for (const schema::Agent& a : b.Agents) {
      appendClaudeAIItem(out, itemName(a.Name, a.ID), a.Description, a.SystemPrompt);
    }
  }

  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != "global") continue;
    const std::string title = singleLine(in.Title);
    out += "# ";
    out += title.empty() ? std::string(kClaudeAIUntitledInstruction) : title;
    out += "\n\n";
    out += base::trimSpace(in.Body);
    out += "\n\n";
  }
  return out;
}

std::string claudeAIProjectFile(std::string_view block) {
  const std::string fence(std::max(kClaudeAIMinFence, longestFenceRun(block) + 1),
                          kClaudeAIFenceChar);
  std::string out(kClaudeAIProjectIntro);
  out.reserve(out.size() + block.size() + 2 * fence.size() + 2);
  out += fence;
  out += '\n';
  out += block;
  out += fence;
  out += '\n';
  return out;
}

manifest::LocationResolver claudeAILocationResolver() {
  ItemLocations at;
  for (const std::string_view kind :
       {manifest::kKindSkill, manifest::kKindMemory, manifest::kKindAgent}) {
    at.addKind(kind, std::string(kClaudeAIProjectFile));
  }
  return std::move(at).resolver();
}

Status WriteClaudeAI(const schema::Bundle& bundle, const std::string& root,
                     const WriteOptions& opts) {
  std::string dir = defaultRoot(kClaudeAITool, root);
  TRY(preflightRoot(dir, opts));
  TargetRoot target(std::move(dir), opts);
  TRY(target.makeDirs(""));
  TRY(writeFileWithPolicy(target, kClaudeAIProjectFile, claudeAIProjectFile(claudeAIBlock(bundle)),
                          kFileMode));
  // The note is advice for the user; a failure leaves it missing, not the
  // project incomplete.
  if (!bundle.Hooks.empty() || !bundle.MCPServers.empty()) {
    (void)writeFileWithPolicy(target, kClaudeAINotPortedFile, claudeAINotPortedNote(bundle),
                              kFileMode);
  }
  TRY(writeManifest(target, claudeAIManifest(bundle)));
  return {};
}

}  // namespace ostrivel::writer
