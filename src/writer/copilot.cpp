#include "writer/copilot.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "layout/copilot.hpp"
#include "layout/firstrun.hpp"
#include "layout/identity.hpp"
#include "writer/file_writer.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/pieces.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;

namespace {

void appendCount(std::string& out, std::size_t count, std::string_view what) {
  if (count == 0) return;
  out += fmt::format("- {}", count);
  out += what;
  out += '\n';
}

// The document holds a skill's description, not its body: a skill without
// one is there as its heading alone.
std::optional<std::string> skillPhrase(const schema::Skill& s) {
  if (!s.Description.empty()) return std::nullopt;
  return manifest::linePhrase(s.Name);
}

manifest::Manifest copilotManifest(const schema::Bundle& b) {
  manifest::Manifest m = manifest::Build(b, kCopilotTool, copilotLocationResolver(), skillPhrase);
  m.Limit(std::string(kCopilotLimitation));
  degradeDropped(m, kCopilotHooksDroppedKind, kCopilotHooksDroppedReason, b.Hooks.size());
  degradeDropped(m, kCopilotMcpDroppedKind, kCopilotMcpDroppedReason, b.MCPServers.size());
  degradeDropped(m, kCopilotAgentsFlattenedKind, kCopilotAgentsFlattenedReason, b.Agents.size());
  degradeLeftBehind(
      m, b, kCopilotTool,
      {LeftBehind::kProjectInstructions, LeftBehind::kCommands, LeftBehind::kAgentMemories,
       LeftBehind::kPlugins, LeftBehind::kSettings, LeftBehind::kSessions});
  return m;
}

}  // namespace

namespace {

// The document (see copilotDocument) appended to `sink`, each body in pieces.
Status produceCopilotDocument(base::TextSink& sink, const schema::Bundle& b) {
  std::string& out = sink.buffer();
  out += kCopilotTitle;
  out += "\n\n";
  out += kCopilotNotice;
  out += "\n\n";
  TRY(putText(sink, layout::identitySections("## ", b.Identity.Mission, b.Identity.Voice,
                                             b.Identity.Principles, b.User.Voice)));

  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != "global") continue;
    const std::string title = singleLine(in.Title);
    out += "## ";
    out += title.empty() ? std::string(kCopilotUntitledInstruction) : title;
    out += "\n\n";
    TRY(putText(sink, in.Body));
    out += "\n\n";
  }

  if (!b.Memories.empty()) {
    out += kCopilotMemoriesHeading;
    out += "\n\n";
    for (const schema::Memory& m : b.Memories) {
      appendHeading(out, "### ", m.Name);
      if (!m.Description.empty()) {
        out += '_';
        TRY(putText(sink, m.Description));
        out += "_\n\n";
      }
      TRY(putText(sink, m.Body));
      out += "\n\n";
    }
  }

  if (!b.Skills.empty()) {
    out += kCopilotSkillsHeading;
    out += "\n\n";
    out += kCopilotSkillsLead;
    out += "\n\n";
    for (const schema::Skill& s : b.Skills) {
      appendHeading(out, "### ", s.Name);
      if (!s.Description.empty()) {
        TRY(putText(sink, s.Description));
        out += "\n\n";
      }
    }
  }

  if (b.Hooks.size() + b.MCPServers.size() + b.Agents.size() > 0) {
    out += kCopilotNotCarriedHeading;
    out += "\n\n";
    appendCount(out, b.Hooks.size(), kCopilotHooksLine);
    appendCount(out, b.MCPServers.size(), kCopilotServersLine);
    appendCount(out, b.Agents.size(), kCopilotAgentsLine);
    out += '\n';
  }

  out += InitCopilotAppendix();
  return {};
}

}  // namespace

std::string copilotDocument(const schema::Bundle& b) {
  // A delivery into a string never fails.
  auto text = producedText([&b](base::TextSink& sink) { return produceCopilotDocument(sink, b); });
  return text ? std::move(*text) : std::string();
}

manifest::LocationResolver copilotLocationResolver() {
  // Agents are only counted in the document, so no file holds one.
  ItemLocations at;
  for (const std::string_view kind : {manifest::kKindSkill, manifest::kKindMemory}) {
    at.addKind(kind, std::string(kCopilotInstructionsFile));
  }
  return std::move(at).resolver();
}

Status WriteCopilot(const schema::Bundle& bundle, const std::string& root,
                    const WriteOptions& opts) {
  std::string dir = defaultRoot(kCopilotTool, root);
  TRY(preflightRoot(dir, opts));
  TargetRoot target(std::move(dir), opts);
  TRY(target.makeDirs(kCopilotDir));
  // The one document goes into both files, made anew for each rather than
  // held whole.
  const Produce document = [&bundle](base::TextSink& sink) {
    return produceCopilotDocument(sink, bundle);
  };
  TRY(writeStreamWithPolicy(target, kCopilotInstructionsFile, document, kFileMode));
  TRY(writeStreamWithPolicy(target, kCopilotAgentsFile, document, kFileMode));
  TRY(writeManifest(target, copilotManifest(bundle)));
  return {};
}

}  // namespace ostrivel::writer
