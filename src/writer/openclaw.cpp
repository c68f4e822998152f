#include "writer/openclaw.hpp"

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/identity.hpp"
#include "layout/openclaw.hpp"
#include "writer/file_writer.hpp"
#include "writer/firstrun.hpp"
#include "writer/mcp_json.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

namespace {

using namespace ostrivel::layout;  // the OpenClaw layout names and identity headings

// ---- Where each item goes -------------------------------------------------
// The writer and its location resolver both form paths here, so the manifest
// names exactly the files written.

std::string skillDir(const schema::Skill& s) {
  return std::string(kOpenClawSkillsDir) + "/" + safeSlug(s.Name);
}

std::string skillFile(const schema::Skill& s) {
  return skillDir(s) + "/" + std::string(kOpenClawSkillFile);
}

std::string agentFile(const schema::Agent& a) {
  return std::string(kOpenClawAgentsDir) + "/" + safeSlug(a.Name) + ".md";
}

// The type as the front matter holds it: "user" for none, which is what the
// reader would make of the file anyway.
std::string_view memoryType(const schema::Memory& m) {
  return m.Type.empty() ? std::string_view("user") : std::string_view(m.Type);
}

std::string memoryFile(const schema::Memory& m) {
  return std::string(kOpenClawMemoryDir) + "/" +
         typedFileName("", memoryTypePart(m.Type), "-", m.Name, ".md");
}

std::string initSkillFile() {
  return std::string(kInitSkillDir) + "/" + std::string(kOpenClawSkillFile);
}

// ---- File contents ---------------------------------------------------------

// A front-matter line "key: value": the value folded onto one line, so that
// no field can end the block early or add lines of its own, and quoted when a
// YAML reader would not take it bare as this text ("-", "true", "1.0", "~",
// "*x"); the reader resolves the quotes again.
void appendField(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ": ";
  out += yamlFrontmatterValue(singleLine(value));
  out += '\n';
}

// Closes a front-matter block and appends the body after an empty line. A
// body that already begins with a line feed, as one read back from such a
// file does, brings its own empty line, so writing it again gives the same
// file instead of growing by a line on every pass.
void appendBody(std::string& out, std::string_view body) {
  out += "---\n";
  if (!body.starts_with('\n')) out += '\n';
  out += body;
}

std::string skillContent(const schema::Skill& s) {
  std::string out = "---\n";
  appendField(out, "name", s.Name);
  if (!s.Description.empty()) appendField(out, "description", s.Description);
  for (const auto& [key, value] : s.Frontmatter) {
    if (key == "name" || key == "description") continue;
    appendField(out, singleLine(key), value);
  }
  appendBody(out, s.Body);
  return out;
}

std::string memoryContent(const schema::Memory& m) {
  std::string out = "---\n";
  appendField(out, "name", m.Name);
  if (!m.Description.empty()) appendField(out, "description", m.Description);
  appendField(out, "type", memoryType(m));
  appendBody(out, m.Body);
  return out;
}

std::string agentContent(const schema::Agent& a) {
  std::string out = "---\n";
  appendField(out, "name", a.Name);
  if (!a.Description.empty()) appendField(out, "description", a.Description);
  if (!a.Model.empty()) appendField(out, "model", a.Model);
  if (!a.Tools.empty()) {
    std::string tools;
    for (const std::string& t : a.Tools) {
      if (!tools.empty()) tools += ", ";
      tools += t;
    }
    appendField(out, "tools", tools);
  }
  appendBody(out, a.SystemPrompt);
  return out;
}

// The identity sections that open OPENCLAW.md; "" without an identity.
std::string identityPrefix(const schema::Bundle& b) {
  std::string out;
  const auto section = [&out](std::string_view heading, std::string_view text) {
    if (text.empty()) return;
    out += "# ";
    out += heading;
    out += "\n\n";
    // Trimmed as identity distillation reads it back.
    out += base::trimSpace(text);
    out += "\n\n";
  };
  section(kMissionHeading, b.Identity.Mission);
  section(kVoiceHeading, b.Identity.Voice);
  if (!b.Identity.Principles.empty()) {
    out += "# ";
    out += kPrinciplesHeading;
    out += "\n\n";
    for (const std::string& p : b.Identity.Principles) {
      out += "- ";
      out += p;
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

// When `in` is an OPENCLAW.md of ours read back (the reader's instruction of
// that file, or any instruction beginning with `prefix`, the identity
// sections this write puts first), the part after those sections. Writing
// that part alone keeps a home that is read back and written again from
// nesting its identity sections once more on every pass.
std::optional<std::string_view> ownOpenClawMdRest(const schema::Instruction& in,
                                                  std::string_view prefix) {
  if (prefix.empty() && in.ID != kOpenClawMdInstructionID) return std::nullopt;
  const std::string_view body = in.Body;
  if (body.starts_with(prefix)) return body.substr(prefix.size());
  if (base::trimSpace(body) == base::trimSpace(prefix)) return std::string_view();
  return std::nullopt;
}

std::string hooksNote(const schema::Bundle& b) {
  std::string out =
      "# Hooks dropped during kestrove import\n\n"
      "OpenClaw's hook/plugin system is different from the source harness. The following hooks "
      "were not auto-translated:\n\n";
  for (const schema::Hook& h : b.Hooks) {
    out += hookNoteLine(h);
    out += " — ";
    out += std::to_string(h.Body.size());
    out += " bytes\n";
  }
  out += "\nRe-implement critical ones as OpenClaw plugins.\n";
  return out;
}

Result<std::string> mcpJsonContent(const schema::Bundle& b) {
  nlohmann::json doc = nlohmann::json::object();
  doc[std::string(kOpenClawMcpServersKey)] = mcpServersObject(b.MCPServers, /*withType=*/true);
  return base::encodeJson(doc);
}

Status writeSkills(TargetRoot& t, const schema::Bundle& b) {
  for (const schema::Skill& s : b.Skills) {
    const std::string dir = skillDir(s);
    TRY(t.makeDirs(dir));
    TRY(writeFileWithPolicy(t, skillFile(s), skillContent(s)));
    for (const schema::SkillFile& f : s.Files) {
      const std::string rel = cleanKestroveRel(f.Path);
      if (rel.empty()) continue;
      const std::string path = dir + "/" + rel;
      TRY(t.makeDirs(base::dirName(path)));
      TRY(writeFileWithPolicy(t, path, f.Content));
    }
  }
  return {};
}

manifest::Manifest buildManifest(const schema::Bundle& b) {
  manifest::Manifest m = manifest::Build(b, kOpenClawTool, openClawLocationResolver(b));
  m.Limit("OpenClaw's plugin/event model differs from the source — source hooks were dropped.");
  m.Limit(
      "MCP env values were scrubbed to <REDACTED> during import — re-enter secrets in mcp.json "
      "before use.");
  if (!b.Hooks.empty()) {
    m.Degrade(manifest::Degradation{
        .Kind = "hooks_dropped",
        .Source = "",
        .Reason = "OpenClaw event model differs",
        .SourceCount = static_cast<std::int64_t>(b.Hooks.size()),
        .TargetCount = 0,
    });
  }
  return m;
}

}  // namespace

std::string openClawMdContent(const schema::Bundle& b) {
  const std::string prefix = identityPrefix(b);
  std::string out = prefix;
  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != "global") continue;
    if (auto rest = ownOpenClawMdRest(in, prefix)) {
      // Taken as it stands when it already ends in a blank line, so the file
      // comes out byte for byte as it was read.
      if (base::trimSpace(*rest).empty()) continue;
      if (rest->ends_with("\n\n")) {
        out += *rest;
      } else {
        out += base::trimSpace(*rest);
        out += "\n\n";
      }
      continue;
    }
    out += "# ";
    out += in.Title.empty() ? kOpenClawUntitledInstructionTitle : std::string_view(in.Title);
    out += "\n\n";
    out += in.Body;
    out += "\n\n";
  }
  return out;
}

manifest::LocationResolver openClawLocationResolver(const schema::Bundle& b) {
  using Map = std::unordered_map<std::string, std::string>;
  struct Index {
    Map skill, agent, memory;
  };
  auto idx = std::make_shared<Index>();
  // try_emplace keeps the first item of an ID, as the manifest expects.
  for (const auto& s : b.Skills) idx->skill.try_emplace(s.ID, skillFile(s));
  for (const auto& a : b.Agents) idx->agent.try_emplace(a.ID, agentFile(a));
  for (const auto& m : b.Memories) idx->memory.try_emplace(m.ID, memoryFile(m));

  return [idx](std::string_view kind, std::string_view id) -> std::string {
    if (kind == manifest::kKindMCP) return std::string(kOpenClawMcpJson);
    const Map* m = kind == manifest::kKindSkill    ? &idx->skill
                   : kind == manifest::kKindAgent  ? &idx->agent
                   : kind == manifest::kKindMemory ? &idx->memory
                                                   : nullptr;
    if (m == nullptr) return {};
    const auto it = m->find(std::string(id));
    return it == m->end() ? std::string() : it->second;
  };
}

Status WriteOpenClaw(const schema::Bundle& bundle, const std::string& root,
                     const WriteOptions& opts) {
  std::string abs = defaultRoot(kOpenClawTool, root);
  TRY(preflightRoot(abs, opts));

  TargetRoot target(std::move(abs), opts);
  for (std::string_view dir : kOpenClawLayoutDirs) TRY(target.makeDirs(dir));

  if (const std::string md = openClawMdContent(bundle); !md.empty()) {
    TRY(writeFileWithPolicy(target, kOpenClawMd, md));
  }
  TRY(writeSkills(target, bundle));
  for (const schema::Memory& m : bundle.Memories) {
    TRY(writeFileWithPolicy(target, memoryFile(m), memoryContent(m)));
  }
  for (const schema::Agent& a : bundle.Agents) {
    TRY(writeFileWithPolicy(target, agentFile(a), agentContent(a)));
  }
  if (!bundle.MCPServers.empty()) {
    TRY_ASSIGN(const std::string mcp, mcpJsonContent(bundle));
    TRY(writeFileWithPolicy(target, kOpenClawMcpJson, mcp));
  }
  if (!bundle.Hooks.empty())
    TRY(writeFileWithPolicy(target, kOpenClawHooksNote, hooksNote(bundle)));
  TRY(writeManifest(target, buildManifest(bundle)));
  TRY(target.makeDirs(kInitSkillDir));
  TRY(writeFileWithPolicy(target, initSkillFile(), InitSkillOpenClaw()));
  return {};
}

}  // namespace ostrivel::writer
