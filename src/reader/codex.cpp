#include "reader/codex.hpp"

#include <cassert>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "reader/claude_code.hpp"
#include "reader/codex_config.hpp"
#include "reader/codex_plugins.hpp"
#include "reader/common.hpp"
#include "reader/frame.hpp"
#include "reader/frontmatter.hpp"
#include "reader/walks.hpp"
#include "writer/codex_layout.hpp"

namespace ostrivel::reader {

using namespace ostrivel::writer;  // the shared Codex layout names

namespace {

constexpr std::string_view kDefaultMemoryType = "user";
constexpr std::string_view kGlobalScope = "global";

std::string_view field(const std::map<std::string, std::string>& fields, std::string_view key) {
  const auto it = fields.find(std::string(key));
  return it == fields.end() ? std::string_view() : std::string_view(it->second);
}

// `line` trimmed begins and ends with "_" (a single "_" does too).
bool isUnderscoreLine(std::string_view t) {
  return !t.empty() && t.front() == '_' && t.back() == '_';
}

std::string joinLines(const std::vector<std::string_view>& lines, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string stemOf(std::string_view name) {
  if (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

// A prefix removed only while what it is removed from is at least as long as
// the prefix, so "skill-" itself becomes "".
std::string_view cutPrefix(std::string_view text, std::string_view prefix) {
  if (text.size() >= prefix.size() && text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// ---- AGENTS.md -----------------------------------------------------------------

schema::Memory parseDelimitedMemory(const std::map<std::string, std::string>& members,
                                    std::string_view content) {
  const std::vector<std::string_view> lines = base::splitNewline(base::trimSpace(content));
  // The writer names every block in its JSON and writes the "_..._" line
  // only for a description it also put there; in such a block without one,
  // a body that opens with an underscored line keeps it.
  const bool mayHaveDescriptionLine = !members.contains("name") || members.contains("description");
  std::size_t bodyStart = 0;
  std::string_view heading;
  std::string_view description;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const std::string_view t = base::trimSpace(lines[j]);
    if (heading.empty() && t.size() >= 3 && t.starts_with("## ")) {
      heading = t.substr(3);
      bodyStart = j + 1;
    } else if (mayHaveDescriptionLine && description.empty() && j == bodyStart &&
               isUnderscoreLine(t)) {
      description = base::trimChars(t, "_");
      bodyStart = j + 1;
    } else if (!t.empty()) {
      break;
    }
  }
  schema::Memory m;
  m.Name = firstNonEmpty({field(members, "name"), heading, kCodexDefaultMemoryName});
  m.Description = firstNonEmpty({field(members, "description"), description});
  m.ID = firstNonEmpty({field(members, "id")});
  if (m.ID.empty()) m.ID = std::string(kCodexMemoryIDPrefix) + base::safeSlugForMatch(m.Name);
  m.Type = firstNonEmpty({field(members, "type"), kDefaultMemoryType});
  m.Body = std::string(base::trimSpace(joinLines(lines, bodyStart)));
  return m;
}

// The string members of the JSON object `text`; nothing when it is not one.
std::map<std::string, std::string> stringMembers(std::string_view text) {
  std::map<std::string, std::string> out;
  auto parsed = base::parseJson(text);
  if (!parsed || !parsed->is_object()) return out;
  for (const auto& [key, value] : parsed->items()) {
    if (value.is_string()) out.emplace(key, value.get<std::string>());
  }
  return out;
}

void splitDelimitedMemories(std::string_view section, std::vector<schema::Memory>& out) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = section.find(kCodexMemoryStart, pos);
    if (start == std::string_view::npos) return;
    const std::size_t jsonStart = start + kCodexMemoryStart.size();
    const std::size_t jsonEnd = section.find(kCodexMemoryStartEnd, jsonStart);
    if (jsonEnd == std::string_view::npos) return;
    const std::size_t contentStart = jsonEnd + kCodexMemoryStartEnd.size();
    const std::size_t end = section.find(kCodexMemoryEnd, contentStart);
    if (end == std::string_view::npos) return;
    // A block whose end marker is missing is dropped at the next start marker,
    // so that it does not swallow the blocks after it.
    if (const std::size_t next = section.find(kCodexMemoryStart, contentStart); next < end) {
      pos = next;
      continue;
    }
    out.push_back(
        parseDelimitedMemory(stringMembers(section.substr(jsonStart, jsonEnd - jsonStart)),
                             section.substr(contentStart, end - contentStart)));
    pos = end + kCodexMemoryEnd.size();
  }
}

// Memories by "## " heading, for a persistent context written by hand.
void scanHeadingMemories(std::string_view section, std::vector<schema::Memory>& out) {
  bool open = false;
  schema::Memory current;
  std::string buffer;
  bool expectDescription = false;
  const auto finish = [&] {
    if (!open || current.Name.empty()) return;
    current.Body = std::string(base::trimSpace(buffer));
    current.ID = std::string(kCodexMemoryIDPrefix) + base::safeSlugForMatch(current.Name);
    current.Type = std::string(kDefaultMemoryType);
    out.push_back(std::move(current));
  };
  for (const std::string_view line : base::splitNewline(section)) {
    const std::string_view t = base::trimSpace(line);
    if (t.size() >= 3 && t.starts_with("## ")) {
      finish();
      current = schema::Memory{};
      current.Name = std::string(t.substr(3));
      open = true;
      buffer.clear();
      expectDescription = true;
    } else if (expectDescription && isUnderscoreLine(t)) {
      current.Description = std::string(base::trimChars(t, "_"));
      expectDescription = false;
    } else {
      buffer += line;
      buffer += '\n';
      if (!t.empty()) expectDescription = false;
    }
  }
  finish();
}

Status readAgentsMd(const std::string& root, schema::Bundle& bundle) {
  auto text = readHarnessFile(base::joinPath(root, kCodexAgentsMd));
  if (!text || text->empty()) return {};
  PersistentContext split = splitPersistentContext(*text);
  bundle.Instructions.push_back(
      schema::Instruction{std::string(kCodexAgentsMdInstructionID), std::string(kGlobalScope),
                          std::string(kCodexAgentsMdInstructionTitle), std::move(split.instruction),
                          std::string(kCodexAgentsMd)});
  for (schema::Memory& m : split.memories) bundle.Memories.push_back(std::move(m));
  return {};
}

// ---- Native memories -------------------------------------------------------------

// Memories that share this key are one memory: the first one read is kept.
std::string memoryDedupeKey(const schema::Memory& m) {
  if (!m.ID.empty()) return "id:" + m.ID;
  return "name:" + base::toLowerSimple(base::trimSpace(m.Name));
}

Status readCodexNativeMemories(const std::string& root, schema::Bundle& bundle) {
  const std::string dir = base::joinPath(root, kCodexMemoriesRootDir);
  TRY_ASSIGN(const base::FileInfo info, base::lstatPath(dir));
  if (!info.exists) return {};

  std::unordered_set<std::string> seen;
  seen.reserve(bundle.Memories.size() * 2 + 16);
  for (const schema::Memory& m : bundle.Memories) seen.insert(memoryDedupeKey(m));

  WalkedFileReader reader(dir);
  walkTree(dir, [&](const WalkEntry& e) {
    const std::string_view name = e.name();
    if (e.type == base::FileType::Directory || !name.ends_with(".md") ||
        name == kCodexMemoryIndexName || name == kCodexMemoryReadmeName) {
      return WalkAction::Continue;
    }
    auto content = reader.read(e);
    if (!content) return WalkAction::Continue;
    Frontmatter fm = splitFrontmatter(content->data);
    schema::Memory m;
    m.Name = firstNonEmpty({field(fm.fields, "name"), stemOf(name)});
    m.ID = firstNonEmpty({field(fm.fields, "id")});
    if (m.ID.empty()) m.ID = std::string(kCodexMemoryIDPrefix) + base::safeSlugForMatch(m.Name);
    m.Type = firstNonEmpty({field(fm.fields, "type"), kDefaultMemoryType});
    m.Description = std::string(field(fm.fields, "description"));
    m.Body = std::string(base::trimSpace(fm.body));
    // The walk gives the path relative to memories/ already.
    m.Source = std::string(kCodexMemoriesRootDir) + "/" + e.rel;
    if (seen.insert(memoryDedupeKey(m)).second) bundle.Memories.push_back(std::move(m));
    return WalkAction::Continue;
  });
  return {};
}

// ---- Skills ------------------------------------------------------------------------

// The front matter of a SKILL.md: `splitFrontmatter`'s fields, except that a
// value in double quotes is read as the YAML double-quoted scalar the writer
// made of it (its quotes removed once, its escapes resolved), so tabs,
// carriage returns, quotes, apostrophes and backslashes come back as they were.
std::map<std::string, std::string> skillFields(std::string_view text, const Frontmatter& fm) {
  std::map<std::string, std::string> fields = fm.fields;
  if (fm.body.size() == text.size()) return fields;  // no closed block
  // A closed block is "---\n" + block + "\n---\n" + body.
  constexpr std::size_t kOpen = 4;
  constexpr std::size_t kClose = 5;
  assert(text.size() >= kOpen + kClose + fm.body.size());
  const std::string_view block = text.substr(kOpen, text.size() - fm.body.size() - kOpen - kClose);
  for (std::string_view line : base::splitNewline(block)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string key(base::trimSpace(line.substr(0, colon)));
    const std::string_view raw = base::trimSpace(line.substr(colon + 1));
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      fields.insert_or_assign(key, decodeYamlDoubleQuoted(raw.substr(1, raw.size() - 2)));
    } else {
      fields.insert_or_assign(key, std::string(base::trimChars(raw, "\"'")));
    }
  }
  return fields;
}

Status classifyCodexSkillDir(const std::string& skillDir, const std::string& dirName,
                             schema::Bundle& bundle) {
  TRY_ASSIGN(const std::string text, readHarnessFile(base::joinPath(skillDir, kCodexSkillFile)));
  Frontmatter fm = splitFrontmatter(text);
  std::map<std::string, std::string> fields = skillFields(text, fm);
  const std::string skillName = firstNonEmpty({field(fields, "name"), dirName});

  if (field(fields, kCodexKindKey) == kCodexKindAgent ||
      std::string_view(dirName).starts_with(kCodexAgentSkillPrefix)) {
    const std::string_view shortName = cutPrefix(skillName, kCodexAgentSkillPrefix);
    schema::Agent agent;
    agent.Name = firstNonEmpty({field(fields, kCodexSourceAgentKey), shortName});
    agent.ID = std::string(kCodexAgentSkillPrefix) + base::safeSlugForMatch(agent.Name);
    agent.Description = std::string(field(fields, "description"));
    agent.Model = std::string(field(fields, kCodexSourceModelKey));
    agent.Tools = splitCSV(field(fields, kCodexSourceToolsKey));
    agent.SystemPrompt = std::move(fm.body);
    bundle.Agents.push_back(std::move(agent));
    return {};
  }

  schema::Skill skill;
  skill.ID = std::string(kCodexSkillIDPrefix) + dirName;
  skill.Name = skillName;
  skill.Description = std::string(field(fields, "description"));
  skill.Body = std::move(fm.body);
  skill.Frontmatter = std::move(fields);
  skill.Files = walkSkillFiles(skillDir, kCodexSkillFile);
  bundle.Skills.push_back(std::move(skill));
  return {};
}

void readCodexSkills(const std::string& root, schema::Bundle& bundle) {
  const std::string dir = base::joinPath(root, kCodexSkillsDir);
  auto entries = base::listDir(dir);
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    if (e.type != base::FileType::Directory || e.name.starts_with('.')) continue;
    const std::string skillDir = base::joinPath(dir, e.name);
    const auto info = base::statPath(base::joinPath(skillDir, kCodexSkillFile));
    if (!info || !info->exists) continue;
    runStep(bundle, std::string(kCodexSkillsDir) + "/" + e.name + ": ",
            [&] { return classifyCodexSkillDir(skillDir, e.name, bundle); });
  }
}

// ---- Prompts -------------------------------------------------------------------------

void classifyCodexPrompt(std::string_view fileName, std::string_view content,
                         schema::Bundle& bundle) {
  const std::string stem = stemOf(fileName);
  const std::vector<std::string_view> lines = base::splitNewline(content);
  std::size_t bodyStart = 0;
  std::string title;
  std::string description;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const std::string_view t = base::trimSpace(lines[j]);
    if (t.empty()) continue;
    if (title.empty() && t.size() >= 2 && t.starts_with("# ")) {
      title = std::string(t.substr(2));
      bodyStart = j + 1;
    } else if (!title.empty() && description.empty() && isUnderscoreLine(t)) {
      description = std::string(base::trimChars(t, "_"));
      bodyStart = j + 1;
    } else {
      break;
    }
  }
  std::string body(base::trimSpace(joinLines(lines, bodyStart)));
  if (title.empty()) {
    title = std::string(cutPrefix(cutPrefix(stem, kCodexSkillIDPrefix), kCodexAgentSkillPrefix));
  }

  const std::string_view s = stem;
  if (s.starts_with(kCodexCommandPrefix)) {
    std::string_view name = title;
    if (name.starts_with('/')) name.remove_prefix(1);
    if (name.empty()) name = s.substr(kCodexCommandPrefix.size());
    schema::Command cmd;
    cmd.ID = "cmd-" + base::safeSlugForMatch(name);
    cmd.Name = std::string(name);
    cmd.Body = std::move(body);
    bundle.Commands.push_back(std::move(cmd));
  } else if (s.starts_with(kCodexSkillIDPrefix)) {
    schema::Skill skill;
    skill.ID = std::string(kCodexSkillIDPrefix) + stem;
    skill.Name = std::move(title);
    skill.Description = std::move(description);
    skill.Body = std::move(body);
    bundle.Skills.push_back(std::move(skill));
  } else if (s.starts_with(kCodexAgentSkillPrefix)) {
    schema::Agent agent;
    agent.ID = std::string(kCodexAgentSkillPrefix) + stem;
    agent.Name = std::move(title);
    agent.Description = std::move(description);
    agent.SystemPrompt = std::move(body);
    bundle.Agents.push_back(std::move(agent));
  } else {
    bundle.Instructions.push_back(schema::Instruction{
        std::string(kCodexPromptIDPrefix) + stem, std::string(kCodexPromptScope), std::move(title),
        std::move(body), std::string(fileName)});
  }
}

void readCodexPrompts(const std::string& root, schema::Bundle& bundle) {
  const std::string dir = base::joinPath(root, kCodexPromptsDir);
  auto entries = base::listDir(dir);
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    if (e.type == base::FileType::Directory || !e.name.ends_with(".md")) continue;
    auto content = readListedFile(base::joinPath(dir, e.name), e.type);
    if (!content) continue;
    classifyCodexPrompt(e.name, *content, bundle);
  }
}

// ---- Agent memory --------------------------------------------------------------------

Status readCodexAgentMemory(const std::string& root, schema::Bundle& bundle) {
  return walkAgentMemory(root, bundle.AgentMemories);
}

}  // namespace

PersistentContext splitPersistentContext(std::string_view text) {
  PersistentContext out;
  std::string mark = "\n";
  mark += kCodexPersistentContextMark;
  const std::size_t at = text.find(mark);
  if (at == std::string_view::npos) {
    out.instruction = std::string(text);
    return out;
  }
  std::string_view before = text.substr(0, at);
  while (!before.empty() && (before.back() == '\n' || before.back() == '\r'))
    before.remove_suffix(1);
  out.instruction = std::string(before);

  std::string_view section = text.substr(at + mark.size());
  if (const std::size_t eol = section.find('\n'); eol != std::string_view::npos) {
    section.remove_prefix(eol + 1);
  }
  if (section.find(kCodexMemoryStart) != std::string_view::npos) {
    splitDelimitedMemories(section, out.memories);
  } else {
    scanHeadingMemories(section, out.memories);
  }
  return out;
}

std::string decodeYamlDoubleQuoted(std::string_view inner) {
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c != '\\' || i + 1 == inner.size()) {
      out += c;
      continue;
    }
    const char e = inner[i + 1];
    std::size_t hexDigits = 0;
    switch (e) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case '/':
        out += '/';
        break;
      case ' ':
        out += ' ';
        break;
      case '\t':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'v':
        out += '\v';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      case 'e':
        out += '\x1b';
        break;
      case 'N':
        base::appendUtf8(out, 0x85);
        break;
      case '_':
        base::appendUtf8(out, 0xA0);
        break;
      case 'L':
        base::appendUtf8(out, 0x2028);
        break;
      case 'P':
        base::appendUtf8(out, 0x2029);
        break;
      case 'x':
        hexDigits = 2;
        break;
      case 'u':
        hexDigits = 4;
        break;
      case 'U':
        hexDigits = 8;
        break;
      default:
        // Not an escape YAML knows: kept as written.
        out += c;
        continue;
    }
    if (hexDigits == 0) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    bool ok = i + 2 + hexDigits <= inner.size();
    for (std::size_t k = 0; ok && k < hexDigits; ++k) {
      const int v = base::hexDigitValue(inner[i + 2 + k]);
      if (v < 0) ok = false;
      cp = (cp << 4) | static_cast<char32_t>(v);
    }
    if (!ok) {
      out += c;
      continue;
    }
    // appendUtf8 writes U+FFFD for a surrogate or a value past U+10FFFF.
    base::appendUtf8(out, cp);
    i += 1 + hexDigits;
  }
  return out;
}

Result<schema::Bundle> ReadCodex(const std::string& root) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(kCodexTool), abs);
  runQuietStep([&] { return readAgentsMd(abs, bundle); });
  runStep(bundle, "memories/: ", [&] { return readCodexNativeMemories(abs, bundle); });
  readCodexSkills(abs, bundle);
  readCodexPrompts(abs, bundle);
  runQuietStep([&] { return readCodexMcpSidecar(abs, bundle); });
  runStep(bundle, "config.toml mcp_servers: ", [&] { return readCodexMCPConfig(abs, bundle); });
  runStep(bundle, "agent-memory/: ", [&] { return readCodexAgentMemory(abs, bundle); });
  runStep(bundle,
          "kestrove-marketplace/plugins/: ", [&] { return readCodexKestrovePlugins(abs, bundle); });
  finishBundle(bundle);
  return bundle;
}

}  // namespace ostrivel::reader
