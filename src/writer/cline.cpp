#include "writer/cline.hpp"

#include <utility>

#include "base/strings.hpp"
#include "layout/firstrun.hpp"
#include "writer/core_rule.hpp"
#include "writer/file_writer.hpp"
#include "writer/item_names.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/mcp_json.hpp"
#include "writer/pieces.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;  // the Cline and Roo names shared with the reader

namespace {

// ---- Where each item goes -------------------------------------------------
// The writer and its location resolver both form paths here, so the manifest
// names exactly the files written.

std::string clineRuleFile(const ClineLayout& layout, std::string_view fileName) {
  std::string out(layout.rulesDir);
  out += '/';
  out += fileName;
  return out;
}

std::string stemFile(const ClineLayout& layout, std::string_view stem) {
  std::string name(stem);
  name += kClineRuleExt;
  return clineRuleFile(layout, name);
}

// <rules dir>/mem-<type>-<slug>.md, of the name `typedMemoryNames` gives, so
// memories named alike but for letter case get rules of their own.
std::string clineMemoryFile(const ClineLayout& layout, const schema::Memory& m,
                            std::string_view name) {
  return clineRuleFile(
      layout, typedFileName(kClineMemoryPrefix, memoryTypePart(m.Type), "-", name, kClineRuleExt));
}

// ---- File contents ---------------------------------------------------------

// A memory's rule: its name as the heading, its description line, its body
// trimmed, each long text in pieces.
Result<bool> writeClineMemory(TargetRoot& t, const std::string& rel, const schema::Memory& m) {
  return writeStreamWithPolicy(t, rel, [&m](base::TextSink& sink) -> Status {
    appendHeading(sink.buffer(), "# ", m.Name);
    sink.buffer() += '\n';
    if (!m.Description.empty()) {
      sink.buffer() += '_';
      TRY(putSingleLine(sink, m.Description));
      sink.buffer() += "_\n\n";
    }
    TRY(putText(sink, base::trimSpace(m.Body)));
    sink.buffer() += '\n';
    return {};
  });
}

Status putFlattenedItem(base::TextSink& sink, std::string_view lead, std::string_view name,
                        std::string_view description, std::string_view text) {
  appendHeading(sink.buffer(), lead, name);
  if (!description.empty()) {
    sink.buffer() += '_';
    TRY(putText(sink, description));
    sink.buffer() += "_\n\n";
  }
  TRY(putText(sink, base::trimSpace(text)));
  sink.buffer() += "\n\n";
  return {};
}

// The rule every skill and agent is flattened into, streamed.
Status produceFlattenedRule(base::TextSink& sink, const schema::Bundle& b,
                            const ClineLayout& layout) {
  sink.buffer() += kClineFlattenedHeading;
  sink.buffer() += layout.flattenedNote;
  for (const schema::Skill& s : b.Skills) {
    TRY(putFlattenedItem(sink, kClineFlattenedSkillLead, s.Name, s.Description, s.Body));
  }
  for (const schema::Agent& a : b.Agents) {
    TRY(putFlattenedItem(sink, kClineFlattenedAgentLead, a.Name, a.Description, a.SystemPrompt));
  }
  return {};
}

std::string clineHooksNote(const schema::Bundle& b, const ClineLayout& layout) {
  std::string out(layout.hooksHeading);
  out += layout.hooksLead;
  for (const schema::Hook& h : b.Hooks) {
    out += hookNoteLine(h);
    out += '\n';
  }
  return out;
}

manifest::Manifest clineManifest(const schema::Bundle& b, const ClineLayout& layout) {
  manifest::Manifest m = manifest::Build(b, layout.tool, clineLocationResolver(b, layout));
  m.Limit(std::string(layout.flattenedLimitation));
  m.Limit(std::string(layout.mcpLimitation));
  degradeDropped(m, "hooks_dropped", layout.hooksDroppedReason, b.Hooks.size());
  degradeDropped(m, "skills_flattened", layout.skillsFlattenedReason, b.Skills.size());
  degradeDropped(m, "agents_flattened", layout.agentsFlattenedReason, b.Agents.size());
  degradeLeftBehind(
      m, b, layout.tool,
      {LeftBehind::kProjectInstructions, LeftBehind::kCommands, LeftBehind::kAgentMemories,
       LeftBehind::kPlugins, LeftBehind::kSettings, LeftBehind::kSessions});
  return m;
}

}  // namespace

std::string clineFlattenedRule(const schema::Bundle& b, const ClineLayout& layout) {
  // A delivery into a string never fails.
  auto text =
      producedText([&](base::TextSink& sink) { return produceFlattenedRule(sink, b, layout); });
  return text ? std::move(*text) : std::string();
}

std::string clineMcpFile(const schema::Bundle& b, const ClineLayout& layout) {
  return mcpServersJson(kClineMcpServersKey, b.MCPServers, /*withType=*/true, layout.mcpTypes);
}

manifest::LocationResolver clineLocationResolver(const schema::Bundle& b,
                                                 const ClineLayout& layout) {
  ItemLocations at;
  at.addKind(manifest::kKindSkill, stemFile(layout, kClineFlattenedStem));
  at.addKind(manifest::kKindAgent, stemFile(layout, kClineFlattenedStem));
  at.addKind(manifest::kKindMCP, std::string(layout.mcpFile));
  addNamed(at, manifest::kKindMemory, b.Memories, typedMemoryNames(b.Memories),
           [&layout](const schema::Memory& m, const std::string& name) {
             return clineMemoryFile(layout, m, name);
           });
  return std::move(at).resolver();
}

Status WriteClineLayout(const schema::Bundle& bundle, const std::string& root,
                        const WriteOptions& opts, const ClineLayout& layout) {
  std::string dir = defaultRoot(layout.tool, root);
  TRY(preflightRoot(dir, opts));

  TargetRoot target(std::move(dir), opts);
  target.stageNewDirectories();
  TRY(target.makeDirs(layout.rulesDir));

  if (hasCoreRule(bundle)) TRY(writeCoreRule(target, stemFile(layout, kClineCoreStem), bundle));
  DistinctNames<schema::Memory> names = typedMemoryNames(bundle.Memories);
  for (const schema::Memory& m : bundle.Memories) {
    TRY(writeClineMemory(target, clineMemoryFile(layout, m, names.next(m)), m));
  }
  if (!bundle.Skills.empty() || !bundle.Agents.empty()) {
    TRY(writeStreamWithPolicy(
        target, stemFile(layout, kClineFlattenedStem),
        [&](base::TextSink& sink) { return produceFlattenedRule(sink, bundle, layout); }));
  }
  if (!bundle.MCPServers.empty()) {
    TRY(writeFileWithPolicy(target, layout.mcpFile, clineMcpFile(bundle, layout)));
  }
  if (!bundle.Hooks.empty()) {
    // The note is advice only; the manifest records the drop either way.
    (void)writeFileWithPolicy(target, kClineHooksNote, clineHooksNote(bundle, layout));
  }

  // The directories are in place before the manifest that lists them.
  TRY(target.finish());
  TRY(writeManifest(target, clineManifest(bundle, layout)));
  TRY(writeFileWithPolicy(target, stemFile(layout, kClineInitStem), InitRule(layout.tool)));
  return {};
}

Status WriteCline(const schema::Bundle& bundle, const std::string& root, const WriteOptions& opts) {
  return WriteClineLayout(bundle, root, opts, kCline);
}

Status WriteRoo(const schema::Bundle& bundle, const std::string& root, const WriteOptions& opts) {
  return WriteClineLayout(bundle, root, opts, kRoo);
}

}  // namespace ostrivel::writer
