#include "writer/claude_ai.hpp"

#include <algorithm>
#include <utility>

#include "base/strings.hpp"
#include "layout/claude_ai.hpp"
#include "layout/identity.hpp"
#include "writer/core_rule.hpp"
#include "writer/file_writer.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/pieces.hpp"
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
Status putClaudeAIItem(base::TextSink& sink, std::string_view heading, std::string_view description,
                       std::string_view text) {
  std::string& out = sink.buffer();
  out += "## ";
  out += heading;
  out += '\n';
  if (!singleLineSpan(description).empty()) {
    out += '_';
    TRY(putSingleLine(sink, description));
    sink.buffer() += "_\n\n";
  }
  TRY(putGuardedText(sink, base::trimSpace(text), kClaudeAIFrame));
  sink.buffer() += "\n\n";
  return {};
}

void appendClaudeAISection(std::string& out, std::string_view heading, std::string_view note) {
  out += "# ";
  out += heading;
  out += "\n\n";
  out += note;
  out += "\n\n";
}

// The longest run of backticks in what `produce` makes, counted piece by
// piece as it comes.
Result<std::size_t> longestFenceRun(const Produce& produce) {
  std::size_t longest = 0;
  std::size_t run = 0;
  base::TextSink sink([&longest, &run](std::string_view piece) -> Status {
    for (const char c : piece) {
      run = c == kClaudeAIFenceChar ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return {};
  });
  TRY(produce(sink));
  TRY(sink.finish());
  return longest;
}

// The block (see claudeAIBlock) appended to `sink`, each text in pieces.
Status produceClaudeAIBlock(base::TextSink& sink, const schema::Bundle& b) {
  TRY(putText(sink, trimmedIdentitySections(b, "# ")));

  if (!b.Memories.empty()) {
    appendClaudeAISection(sink.buffer(), kClaudeAIMemoriesHeading, kClaudeAIMemoriesNote);
    for (const schema::Memory& m : b.Memories) {
      std::string heading = itemName(m.Name, m.ID);
      if (m.Confidence > 0 && m.Confidence < kClaudeAILowConfBelow) {
        heading += ' ';
        heading += kClaudeAILowConfMark;
      }
      TRY(putClaudeAIItem(sink, heading, m.Description, m.Body));
    }
  }
  if (!b.Skills.empty()) {
    appendClaudeAISection(sink.buffer(), kClaudeAISkillsHeading, kClaudeAISkillsNote);
    for (const schema::Skill& s : b.Skills) {
      TRY(putClaudeAIItem(sink, itemName(s.Name, s.ID), s.Description, s.Body));
    }
  }
  if (!b.Agents.empty()) {
    appendClaudeAISection(sink.buffer(), kClaudeAIAgentsHeading, kClaudeAIAgentsNote);
    for (const schema::Agent& a : b.Agents) {
      TRY(putClaudeAIItem(sink, itemName(a.Name, a.ID), a.Description, a.SystemPrompt));
    }
  }

  TRY(putInstructionSections(sink, b, "# ", kClaudeAIUntitledInstruction));
  return {};
}

// CLAUDE-AI-PROJECT.md: the introduction, then the block between two fence
// lines of a run of backticks longer than any run in the block (three at
// least), so nothing in it can close the block early. The block is made
// twice, once to find its longest run and once into the file, and never
// held whole.
Result<bool> writeProjectFile(TargetRoot& target, const schema::Bundle& b) {
  const Produce block = [&b](base::TextSink& sink) { return produceClaudeAIBlock(sink, b); };
  TRY_ASSIGN(const std::size_t longest, longestFenceRun(block));
  const std::string fence(std::max(kClaudeAIMinFence, longest + 1), kClaudeAIFenceChar);
  return writeStreamWithPolicy(
      target, kClaudeAIProjectFile,
      [&block, &fence](base::TextSink& sink) -> Status {
        std::string& out = sink.buffer();
        out += kClaudeAIProjectIntro;
        out += fence;
        out += '\n';
        TRY(block(sink));
        sink.buffer() += fence;
        sink.buffer() += '\n';
        return {};
      },
      kFileMode);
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
  // A delivery into a string never fails.
  auto text = producedText([&b](base::TextSink& sink) { return produceClaudeAIBlock(sink, b); });
  return text ? std::move(*text) : std::string();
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
  TRY(writeProjectFile(target, bundle));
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
