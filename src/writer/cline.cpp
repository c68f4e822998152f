#include "writer/cline.hpp"

#include <memory>
#include <unordered_map>
#include <utility>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "writer/core_rule.hpp"
#include "writer/file_writer.hpp"
#include "writer/firstrun.hpp"
#include "writer/mcp_json.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;  // the Cline and Roo names shared with the reader

namespace {

std::int64_t count(std::size_t n) {
  return static_cast<std::int64_t>(n);
}

// ---- Where each item goes -------------------------------------------------
// The writer and its location resolver both form paths here, so the manifest
// names exactly the files written.

std::string ruleFile(const ClineLayout& layout, std::string_view fileName) {
  std::string out(layout.rulesDir);
  out += '/';
  out += fileName;
  return out;
}

std::string stemFile(const ClineLayout& layout, std::string_view stem) {
  std::string name(stem);
  name += kClineRuleExt;
  return ruleFile(layout, name);
}

// <rules dir>/mem-<type>-<slug>.md
std::string memoryFile(const ClineLayout& layout, const schema::Memory& m) {
  return ruleFile(layout, typedFileName(kClineMemoryPrefix, memoryTypePart(m.Type), "-", m.Name,
                                        kClineRuleExt));
}

// ---- File contents ---------------------------------------------------------

void appendTrimmed(std::string& out, std::string_view text) {
  out += base::trimSpace(text);
}

// A heading line holds the name on one line, so that a name with a line break
// cannot open a section of its own (a "# Mission" the reader would distil).
void appendHeading(std::string& out, std::string_view lead, std::string_view name) {
  out += lead;
  out += singleLine(name);
  out += '\n';
}

std::string memoryContent(const schema::Memory& m) {
  std::string out;
  appendHeading(out, "# ", m.Name);
  out += '\n';
  if (!m.Description.empty()) {
    out += '_';
    out += singleLine(m.Description);
    out += "_\n\n";
  }
  appendTrimmed(out, m.Body);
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
  appendTrimmed(out, text);
  out += "\n\n";
}

std::string hooksNote(const schema::Bundle& b, const ClineLayout& layout) {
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
  const auto degrade = [&m](std::size_t n, std::string_view kind, std::string_view reason) {
    if (n == 0) return;
    m.Degrade(manifest::Degradation{.Kind = std::string(kind),
                                    .Source = {},
                                    .Reason = std::string(reason),
                                    .SourceCount = count(n),
                                    .TargetCount = 0});
  };
  degrade(b.Hooks.size(), "hooks_dropped", layout.hooksDroppedReason);
  degrade(b.Skills.size(), "skills_flattened", layout.skillsFlattenedReason);
  degrade(b.Agents.size(), "agents_flattened", layout.agentsFlattenedReason);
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
  nlohmann::json doc = nlohmann::json::object();
  doc[std::string(kClineMcpServersKey)] = mcpServersObject(b.MCPServers, /*withType=*/false);
  // Only texts go in, so the encoding cannot meet a non-finite number.
  auto text = base::encodeJson(doc, /*indent=*/true);
  return text ? std::move(*text) : std::string();
}

manifest::LocationResolver clineLocationResolver(const schema::Bundle& b,
                                                 const ClineLayout& layout) {
  struct Index {
    std::string flattened, mcp;
    std::unordered_map<std::string, std::string> memory;
  };
  auto idx = std::make_shared<Index>();
  idx->flattened = stemFile(layout, kClineFlattenedStem);
  idx->mcp = std::string(layout.mcpFile);
  // try_emplace keeps the first memory of an ID, as the manifest expects.
  for (const schema::Memory& m : b.Memories) idx->memory.try_emplace(m.ID, memoryFile(layout, m));

  return [idx](std::string_view kind, std::string_view id) -> std::string {
    if (kind == manifest::kKindSkill || kind == manifest::kKindAgent) return idx->flattened;
    if (kind == manifest::kKindMCP) return idx->mcp;
    if (kind != manifest::kKindMemory) return {};
    const auto it = idx->memory.find(std::string(id));
    return it == idx->memory.end() ? std::string() : it->second;
  };
}

Status WriteClineLayout(const schema::Bundle& bundle, const std::string& root,
                        const WriteOptions& opts, const ClineLayout& layout) {
  std::string dir = defaultRoot(layout.tool, root);
  TRY(preflightRoot(dir, opts));

  TargetRoot target(std::move(dir), opts);
  TRY(target.makeDirs(layout.rulesDir));

  if (const std::string core = coreRuleText(bundle, kClineCoreStem); !core.empty()) {
    TRY(writeFileWithPolicy(target, stemFile(layout, kClineCoreStem), core));
  }
  for (const schema::Memory& m : bundle.Memories) {
    TRY(writeFileWithPolicy(target, memoryFile(layout, m), memoryContent(m)));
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
    (void)writeFileWithPolicy(target, kClineHooksNote, hooksNote(bundle, layout));
  }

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
