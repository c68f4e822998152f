#include "writer/cline.hpp"

#include <utility>

#include "base/strings.hpp"
#include "layout/firstrun.hpp"
#include "writer/core_rule.hpp"
#include "writer/file_writer.hpp"
#include "writer/item_names.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/mcp_json.hpp"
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

std::string clineMemoryContent(const schema::Memory& m) {
  std::string out;
  appendHeading(out, "# ", m.Name);
  out += '\n';
  if (!m.Description.empty()) {
    out += '_';
    out += singleLine(m.Description);
    out += "_\n\n";
  }
  out += base::trimSpace(m.Body);
  out += '\n';
  return out;
}

void appendFlattenedItem(std::string& out, std::string_view lead, std::string_view name,
                         std::string_view description, std::string_view text) {
  appendHeading(out, lead, name);
  if (!description.empty()) {
    out += '_';
    out += description;
    out += "_\n\n";
  }
  out += base::trimSpace(text);
  out += "\n\n";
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
  std::string out(kClineFlattenedHeading);
  out += layout.flattenedNote;
  for (const schema::Skill& s : b.Skills) {
    appendFlattenedItem(out, kClineFlattenedSkillLead, s.Name, s.Description, s.Body);
  }
  for (const schema::Agent& a : b.Agents) {
    appendFlattenedItem(out, kClineFlattenedAgentLead, a.Name, a.Description, a.SystemPrompt);
  }
  return out;
}

std::string clineMcpFile(const schema::Bundle& b) {
  return mcpServersJson(kClineMcpServersKey, b.MCPServers, /*withType=*/false);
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

  if (const std::string core = coreRuleText(bundle); !core.empty()) {
    TRY(writeFileWithPolicy(target, stemFile(layout, kClineCoreStem), core));
  }
  DistinctNames<schema::Memory> names = typedMemoryNames(bundle.Memories);
  for (const schema::Memory& m : bundle.Memories) {
    TRY(writeFileWithPolicy(target, clineMemoryFile(layout, m, names.next(m)),
                            clineMemoryContent(m)));
  }
  if (!bundle.Skills.empty() || !bundle.Agents.empty()) {
    TRY(writeFileWithPolicy(target, stemFile(layout, kClineFlattenedStem),
                            clineFlattenedRule(bundle, layout)));
  }
  if (!bundle.MCPServers.empty()) {
    TRY(writeFileWithPolicy(target, layout.mcpFile, clineMcpFile(bundle)));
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
