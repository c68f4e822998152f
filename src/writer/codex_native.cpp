#include "writer/codex_native.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include "base/strings.hpp"
#include "layout/codex.hpp"
#include "writer/codex_agents_md.hpp"
#include "writer/frontmatter.hpp"
#include "writer/pieces.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;  // the shared Codex layout names

namespace {

std::string joinTexts(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

void appendField(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ": ";
  out += value;
  out += '\n';
}

std::string memoryIndexHead() {
  return "# Imported Claude Memories\n\n"
         "These files are Codex-native memory mirrors for the imported Claude Code harness. "
         "AGENTS.md also carries kestrove-memory fallback blocks, but this directory is the "
         "first-class memory location.\n\n"
         "## Files\n\n";
}

}  // namespace

// ---- Native memories ---------------------------------------------------------

std::string frontmatterLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return std::string(base::trimSpace(out));
}

std::string_view codexMemoryIDStem(std::string_view id) {
  std::string_view stem = base::trimSpace(id);
  if (stem.starts_with(kCodexMemoryIDPrefix)) stem.remove_prefix(kCodexMemoryIDPrefix.size());
  return stem;
}

std::string codexMemoryFilename(const schema::Memory& m) {
  std::string_view stem = codexMemoryIDStem(m.ID);
  if (stem.empty()) stem = m.Name;
  return safeSlug(stem) + ".md";
}

std::string codexMemoryPath(const schema::Memory& m) {
  std::string out(kCodexMemoriesDir);
  out += '/';
  out += codexMemoryFilename(m);
  return out;
}

namespace {

// The field `key` with the value `frontmatterLine(text)` (bare, quoted, or
// nothing when empty), put to the sink; a long value without line breaks in
// pieces, never copied whole.
Status putMemoryField(base::TextSink& sink, std::string_view key, std::string_view text) {
  sink.buffer() += key;
  sink.buffer() += ": ";
  // Line breaks only become blanks, which trimming treats alike: without
  // them the line is the trimmed text itself.
  std::string folded;
  std::string_view line = base::trimSpace(text);
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    folded = frontmatterLine(text);
    line = folded;
  }
  if (!line.empty()) {
    // Plain single lines stay bare; one YAML would read as something else
    // (a tab, "key: value", "{{ x }}", a NUL) comes quoted.
    TRY(isBareFrontmatterValue(line) ? putText(sink, line) : putYamlScalar(sink, line));
  }
  sink.buffer() += '\n';
  return sink.flushIfFull();
}

// The native memory file up to its body: the front matter and a blank line.
Status putMemoryHead(base::TextSink& sink, const schema::Memory& m) {
  sink.buffer() += "---\n";
  if (!m.ID.empty()) TRY(putMemoryField(sink, "id", m.ID));
  TRY(putMemoryField(sink, "name", m.Name));
  if (!m.Description.empty()) TRY(putMemoryField(sink, "description", m.Description));
  TRY(putMemoryField(sink, "type", m.Type.empty() ? std::string_view("user") : m.Type));
  appendField(sink.buffer(), "source", kCodexMemorySource);
  sink.buffer() += "---\n\n";
  return sink.flushIfFull();
}

std::string memoryHead(const schema::Memory& m) {
  // A delivery into a string never fails.
  auto text = producedText([&m](base::TextSink& sink) { return putMemoryHead(sink, m); });
  return text ? std::move(*text) : std::string();
}

// A head, the trimmed body and a line feed in one text of the exact size.
std::string headAndBody(std::string head, std::string_view body) {
  const std::string_view trimmed = base::trimSpace(body);
  head.reserve(head.size() + trimmed.size() + 1);
  head += trimmed;
  head += '\n';
  return head;
}

}  // namespace

std::string codexNativeMemoryBody(const schema::Memory& m, std::string_view body) {
  return headAndBody(memoryHead(m), body);
}

Status writeCodexMemories(TargetRoot& target, const schema::List<schema::Memory>& memories) {
  std::string index = memoryIndexHead();
  std::string loaded;  // the one body left on disk that is being written
  for (const schema::Memory& m : memories) {
    const std::string name = codexMemoryFilename(m);
    std::string rel(kCodexMemoriesDir);
    rel += '/';
    rel += name;
    TRY_ASSIGN(const std::string_view body, bodyText(m, loaded));
    if (m.Description.size() > kLongTextBytes) {
      const auto produce = [&](base::TextSink& sink) -> Status {
        TRY(putMemoryHead(sink, m));
        TRY(putText(sink, base::trimSpace(body)));
        sink.buffer() += '\n';
        return {};
      };
      TRY(writeStreamWithPolicy(target, rel, produce));
    } else {
      // In parts: a body of a gigabyte is not copied once more.
      const std::string head = memoryHead(m);
      const std::array<std::string_view, 3> parts{head, base::trimSpace(body), "\n"};
      TRY(writePartsWithPolicy(target, rel, parts));
    }
    index += "- `";
    index += name;
    index += "` — ";
    index += m.Name.empty() ? m.ID : m.Name;
    index += '\n';
  }
  std::string rel(kCodexMemoriesDir);
  rel += '/';
  rel += kCodexMemoryIndexName;
  TRY(writeFileWithPolicy(target, rel, index));
  return {};
}

// ---- Skills --------------------------------------------------------------------

std::string codexSkillDir(std::string_view name) {
  std::string out(kCodexSkillsDir);
  out += '/';
  out += safeSlug(name);
  return out;
}

std::string codexAgentSkillDir(std::string_view name) {
  return codexSkillDir(std::string(kCodexAgentSkillPrefix) + std::string(name));
}

namespace {

// The name of the directory `codexAgentSkillDir` gives `name`, below skills/.
std::string agentSkillDirName(std::string_view name) {
  return safeSlug(std::string(kCodexAgentSkillPrefix) + std::string(name));
}

}  // namespace

CodexSkillNames::CodexSkillNames(const schema::List<schema::Skill>& skills,
                                 const schema::List<schema::Agent>& agents)
    : skills_(skills), agents_(agents) {
  // Every agent's directory begins with the prefix's slug ("agent"); only a
  // skill's that does can be one.
  const std::string agentDirs = safeSlug(kCodexAgentSkillPrefix);
  DistinctNames<schema::Skill> names(skills);
  for (const schema::Skill& s : skills) {
    std::string dir = safeSlug(names.next(s));
    if (dir.starts_with(agentDirs)) taken_.insert(std::move(dir));
  }
}

std::string CodexSkillNames::nextAgent(const schema::Agent& agent) {
  std::string name = agents_.next(agent);
  if (taken_.insert(agentSkillDirName(name)).second) return name;
  const std::string slug = safeSlug(name);
  std::string kindAndName(kCodexKindAgent);
  kindAndName += '\n';
  kindAndName += agent.Name;
  name = base::slugWithHash(slug, kindAndName);
  for (std::size_t n = 0; !taken_.insert(agentSkillDirName(name)).second; ++n) {
    name = base::slugWithHash(slug, kindAndName + "\n" + std::to_string(n));
  }
  return name;
}

namespace {

// A SKILL.md up to its body, the front matter and a blank line, put to the
// sink: a long value in pieces. The description is `descriptionLead`, which
// ends with a whole character, followed by `description`.
Status putSkillHead(base::TextSink& sink, std::string_view name, std::string_view descriptionLead,
                    std::string_view description, const schema::FrontmatterMap& fields) {
  sink.buffer() += "---\n";
  TRY(putFrontmatterField(sink, "name", name, ScalarForm::kQuoted));
  if (descriptionLead.empty()) {
    TRY(putFrontmatterField(sink, "description", description, ScalarForm::kQuoted));
  } else {
    // Quoted in two pieces, as one text quoted: the lead ends with a whole
    // character.
    sink.buffer() += "description: \"";
    appendYamlScalarInside(sink.buffer(), descriptionLead);
    TRY(putYamlScalarInside(sink, description));
    sink.buffer() += "\"\n";
  }
  for (const auto& [key, value] : fields) {
    // A key is written on one line, so no field can end the front matter or
    // add fields of its own.
    const std::string k = frontmatterLine(key);
    if (k.empty() || k == "name" || k == "description") continue;
    // A map or a list goes as the YAML block it was read from.
    TRY(putFrontmatterValue(sink, frontmatterKey(k), value, ScalarForm::kQuoted));
  }
  sink.buffer() += "---\n\n";
  return sink.flushIfFull();
}

}  // namespace

std::string codexSkillMarkdown(std::string_view name, std::string_view description,
                               const schema::FrontmatterMap& fields, std::string_view body) {
  Result<std::string> head = producedText(
      [&](base::TextSink& sink) { return putSkillHead(sink, name, {}, description, fields); });
  return headAndBody(head ? std::move(*head) : std::string(), body);  // a string sink never fails
}

Status writeCodexSkill(TargetRoot& target, const schema::Skill& skill) {
  return writeCodexSkill(target, skill, codexSkillDir(skill.Name));
}

Status writeCodexSkill(TargetRoot& target, const schema::Skill& skill, const std::string& dir) {
  const std::string_view description = skill.Description.empty()
                                           ? kCodexDefaultSkillDescription
                                           : std::string_view(skill.Description);
  std::string loaded;
  TRY_ASSIGN(const std::string_view body, bodyText(skill, loaded));
  const auto produce = [&](base::TextSink& sink) -> Status {
    TRY(putSkillHead(sink, skill.Name, {}, description, skill.Frontmatter));
    TRY(putText(sink, base::trimSpace(body)));
    return putText(sink, "\n");
  };
  TRY(writeStreamWithPolicy(target, dir + "/" + std::string(kCodexSkillFile), produce));
  const CarriedPaths paths(skill.Files, &schema::SkillFile::Path);
  for (const schema::SkillFile& f : skill.Files) {
    const std::string rel = paths.of(f.Path);
    if (rel.empty()) continue;
    TRY(writeCarriedFile(target, dir + "/" + rel, f, carriedFileMode(f)));
  }
  return {};
}

// ---- Agent memory and agent skills -----------------------------------------------

AgentMemoryIndex::AgentMemoryIndex(const std::vector<schema::AgentMemory>& memories)
    : paths_(memories, &schema::AgentMemory::Path) {
  for (const schema::AgentMemory& m : memories) bySlug_[safeSlug(m.Agent)].push_back(&m);
}

std::span<const schema::AgentMemory* const> AgentMemoryIndex::of(std::string_view agentName) const {
  const auto it = bySlug_.find(safeSlug(agentName));
  if (it == bySlug_.end()) return {};
  return it->second;
}

std::vector<const schema::AgentMemory*> agentMemoriesFor(
    const std::vector<schema::AgentMemory>& memories, std::string_view agentName) {
  const std::string slug = safeSlug(agentName);
  std::vector<const schema::AgentMemory*> out;
  for (const schema::AgentMemory& m : memories) {
    if (safeSlug(m.Agent) == slug) out.push_back(&m);
  }
  return out;
}

std::string codexAgentMemoryPath(const schema::AgentMemory& m, const CarriedPaths& paths) {
  const std::string rel = paths.of(m.Path);
  if (rel.empty()) return {};
  std::string out(kCodexAgentMemoryDir);
  out += '/';
  out += rel;
  return out;
}

Status writeCodexAgentMemory(TargetRoot& target, const schema::AgentMemory& m,
                             const CarriedPaths& paths) {
  const std::string rel = codexAgentMemoryPath(m, paths);
  if (rel.empty()) return {};
  TRY(writeFileWithPolicy(target, rel, m.Content, m.Mode == "exec" ? kExecMode : kFileMode));
  return {};
}

schema::Skill codexAgentSkill(const schema::Bundle& bundle, const schema::Agent& agent,
                              std::span<const schema::AgentMemory* const> memories,
                              const CarriedPaths& memoryPaths) {
  // A prompt left on disk goes through writeCodexAgentSkill, which loads it.
  assert(agent.BodyPath.empty());
  return codexAgentSkill(bundle, agent, agent.SystemPrompt, memories, memoryPaths);
}

namespace {

// The agent's skill without its body: its name, description (unless
// `withDescription` is false, for a writer that puts it in pieces) and front
// matter.
schema::Skill agentSkillFrame(const schema::Agent& agent, bool withDescription = true) {
  schema::Skill s;
  s.Name = std::string(kCodexAgentSkillPrefix) + agent.Name;
  if (withDescription) s.Description = codexAgentSkillDescription(agent.Name, agent.Description);

  s.Frontmatter[std::string(kCodexKindKey)] = std::string(kCodexKindAgent);
  s.Frontmatter[std::string(kCodexSourceAgentKey)] = agent.Name;
  if (!agent.Model.empty()) s.Frontmatter[std::string(kCodexSourceModelKey)] = agent.Model;
  if (!agent.Tools.empty()) {
    s.Frontmatter[std::string(kCodexSourceToolsKey)] = joinTexts(agent.Tools, ", ");
  }
  return s;
}

// The agent's skill's body appended to `sink`, the prompt in pieces. It
// opens with a heading and ends with a line feed, so it is its own trimmed
// form with a line feed.
Status produceAgentSkillBody(base::TextSink& sink, const schema::Bundle& bundle,
                             const schema::Agent& agent, std::string_view systemPrompt,
                             std::span<const schema::AgentMemory* const> memories,
                             const CarriedPaths& memoryPaths) {
  // `codexAgentSkillHead`, the description in pieces.
  sink.buffer() += codexAgentSkillTitle(agent.Name);
  if (!agent.Description.empty()) {
    TRY(putText(sink, agent.Description));
    sink.buffer() += "\n\n";
  }
  sink.buffer() += codexAgentSkillMetadata(agent.Model, agent.Tools);
  // No path that is rewritten begins or ends with white space: trimming the
  // prompt first trims what it is rewritten to.
  TRY(putClaudeAgentMemoryRefsRewritten(sink, base::trimSpace(systemPrompt), bundle.Source.Root));
  std::string& body = sink.buffer();
  body += '\n';
  if (!memories.empty()) {
    body += codexAgentMemoryIntro(agent.Name);
    for (const schema::AgentMemory* m : memories) {
      body += codexAgentMemoryLine(memoryPaths.named(m->Path));
    }
  }
  body += codexAgentSkillTail(agent.Name);
  return {};
}

}  // namespace

schema::Skill codexAgentSkill(const schema::Bundle& bundle, const schema::Agent& agent,
                              std::string_view systemPrompt,
                              std::span<const schema::AgentMemory* const> memories,
                              const CarriedPaths& memoryPaths) {
  schema::Skill s = agentSkillFrame(agent);
  // A delivery into a string never fails.
  auto body = producedText([&](base::TextSink& sink) {
    return produceAgentSkillBody(sink, bundle, agent, systemPrompt, memories, memoryPaths);
  });
  if (body) s.Body = std::move(*body);
  return s;
}

Status writeCodexAgentSkill(TargetRoot& target, const schema::Bundle& bundle,
                            const schema::Agent& agent,
                            std::span<const schema::AgentMemory* const> memories,
                            const CarriedPaths& memoryPaths, const std::string& dir) {
  std::string loaded;
  TRY_ASSIGN(const std::string_view prompt, bodyText(agent, loaded));
  // The SKILL.md `writeCodexSkill` would write of `codexAgentSkill`,
  // streamed: the prompt is never copied whole.
  const schema::Skill frame = agentSkillFrame(agent, false);
  const std::string rel =
      (dir.empty() ? codexSkillDir(frame.Name) : dir) + "/" + std::string(kCodexSkillFile);
  const std::string descriptionLead = codexAgentSkillDescriptionLead(agent.Name);
  const std::string_view description = agent.Description.empty()
                                           ? kCodexDefaultAgentDescription
                                           : std::string_view(agent.Description);
  const auto produce = [&](base::TextSink& sink) -> Status {
    TRY(putSkillHead(sink, frame.Name, descriptionLead, description, frame.Frontmatter));
    return produceAgentSkillBody(sink, bundle, agent, prompt, memories, memoryPaths);
  };
  TRY(writeStreamWithPolicy(target, rel, produce));
  return {};
}

// ---- Command prompts -------------------------------------------------------------

std::string codexCommandPath(const schema::Command& c) {
  std::string out(kCodexPromptsDir);
  out += '/';
  out += kCodexCommandPrefix;
  out += safeSlug(c.Name);
  out += ".md";
  return out;
}

Status writeCodexCommand(TargetRoot& target, const schema::Command& c) {
  std::string loaded;
  TRY_ASSIGN(const std::string_view body, bodyText(c, loaded));
  // A command's prompt has no description line: a first line the reader
  // would take for one is guarded.
  const auto text = promptTextParts({}, body);
  const std::array<std::string_view, 7> parts{
      kCodexCommandHeading, c.Name, "\n\n", text[0], text[1], text[2], text[3]};
  TRY(writePartsWithPolicy(target, codexCommandPath(c), parts));
  return {};
}

}  // namespace ostrivel::writer
