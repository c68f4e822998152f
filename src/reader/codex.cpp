#include "reader/codex.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "layout/codex.hpp"
#include "layout/firstrun.hpp"
#include "layout/identity.hpp"
#include "reader/claude_code.hpp"
#include "reader/codex_config.hpp"
#include "reader/codex_plugins.hpp"
#include "reader/common.hpp"
#include "reader/frame.hpp"
#include "reader/frontmatter.hpp"
#include "reader/identity.hpp"
#include "reader/own_frame.hpp"
#include "reader/prompt_header.hpp"
#include "reader/walks.hpp"

namespace ostrivel::reader {

using namespace ostrivel::layout;  // the shared Codex layout names and identity headings
using layout::InitRule;

namespace {

constexpr std::string_view kDefaultMemoryType = "user";

std::string_view field(const std::map<std::string, std::string>& fields, std::string_view key) {
  const auto it = fields.find(std::string(key));
  return it == fields.end() ? std::string_view() : std::string_view(it->second);
}

// `line` trimmed begins and ends with "_" (a single "_" does too).
bool isUnderscoreLine(std::string_view t) {
  return !t.empty() && t.front() == '_' && t.back() == '_';
}

// ---- AGENTS.md -----------------------------------------------------------------

// `text` with one backslash less ahead of each line the writer guarded under
// `marks` (layout::codexGuardedLineAt), or nullopt when no line is such.
std::optional<std::string> unguardedText(std::string_view text,
                                         std::span<const std::string_view> marks) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this is in `out` already
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(at, end - at);
    const std::size_t g = codexGuardedLineAt(line, marks);
    if (g != std::string_view::npos && line[g] == '\\') {
      if (!out) out.emplace().reserve(text.size());
      out->append(text.substr(copied, at + g - copied));
      copied = at + g + 1;
    }
    at = end + 1;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// The first occurrence of `mark` at or after `from` that starts a line of
// `text` (or `text` itself), or npos: the writer puts its markers on lines of
// their own, and a mention inside a line is the user's text.
std::size_t findAtLineStart(std::string_view text, std::string_view mark, std::size_t from) {
  for (std::size_t at = text.find(mark, from); at != std::string_view::npos;
       at = text.find(mark, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return at;
  }
  return std::string_view::npos;
}

schema::Memory parseDelimitedMemory(const std::map<std::string, std::string>& members,
                                    std::string_view content) {
  const std::string_view text = base::trimSpace(content);
  // The writer names every block in its JSON and writes the "_..._" line
  // only for a description it also put there; in such a block without one,
  // a body that opens with an underscored line keeps it.
  const bool mayHaveDescriptionLine = !members.contains("name") || members.contains("description");
  // The body is the text from line `bodyStart` on, which starts at `bodyAt`
  // (past the end when there is no such line).
  std::size_t bodyStart = 0;
  std::size_t bodyAt = 0;
  std::string_view heading;
  std::string_view description;
  for (std::size_t j = 0, at = 0; at <= text.size(); ++j) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view t = base::trimSpace(text.substr(at, end - at));
    at = end + 1;
    if (heading.empty() && t.size() >= 3 && t.starts_with("## ")) {
      heading = t.substr(3);
      bodyStart = j + 1;
      bodyAt = at;
    } else if (mayHaveDescriptionLine && description.empty() && j == bodyStart &&
               isUnderscoreLine(t)) {
      description = base::trimChars(t, "_");
      bodyStart = j + 1;
      bodyAt = at;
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
  const std::string_view body = base::trimSpace(text.substr(std::min(bodyAt, text.size())));
  auto unguarded = unguardedText(body, kCodexMemoryGuarded);
  m.Body = unguarded ? std::move(*unguarded) : std::string(body);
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
    const std::size_t start = findAtLineStart(section, kCodexMemoryStart, pos);
    if (start == std::string_view::npos) return;
    const std::size_t jsonStart = start + kCodexMemoryStart.size();
    const std::size_t jsonEnd = section.find(kCodexMemoryStartEnd, jsonStart);
    if (jsonEnd == std::string_view::npos) return;
    const std::size_t contentStart = jsonEnd + kCodexMemoryStartEnd.size();
    const std::size_t end = findAtLineStart(section, kCodexMemoryEnd, contentStart);
    if (end == std::string_view::npos) return;
    // A block whose end marker is missing is dropped at the next start marker,
    // so that it does not swallow the blocks after it.
    if (const std::size_t next = findAtLineStart(section, kCodexMemoryStart, contentStart);
        next < end) {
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
  for (std::size_t at = 0; at <= section.size();) {
    const std::size_t nl = section.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? section.size() : nl;
    const std::string_view line = section.substr(at, end - at);
    at = end + 1;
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

// `splitPersistentContext` without copying the instruction: appends the
// memories of the "# Persistent context" section to `out` and gives the
// length of the instruction, the start of `text`.
std::size_t splitPersistentMemories(std::string_view text, std::vector<schema::Memory>& out) {
  std::string mark = "\n";
  mark += kCodexPersistentContextMark;
  const std::size_t at = text.find(mark);
  if (at == std::string_view::npos) return text.size();
  std::string_view before = text.substr(0, at);
  while (!before.empty() && (before.back() == '\n' || before.back() == '\r'))
    before.remove_suffix(1);

  std::string_view section = text.substr(at + mark.size());
  if (const std::size_t eol = section.find('\n'); eol != std::string_view::npos) {
    section.remove_prefix(eol + 1);
  }
  if (findAtLineStart(section, kCodexMemoryStart, 0) != std::string_view::npos) {
    splitDelimitedMemories(section, out);
  } else {
    scanHeadingMemories(section, out);
  }
  return before.size();
}

Status readAgentsMd(const std::string& root, schema::Bundle& bundle) {
  auto text = readOptionalHarnessFile(base::joinPath(root, kCodexAgentsMd), &bundle.Warnings);
  if (!text || text->empty()) return {};
  // The instruction is cut from the file's text in place, so a large
  // AGENTS.md is not held twice; when the memories were most of it, the
  // instruction moves to a buffer of its own size instead of keeping theirs.
  std::vector<schema::Memory> memories;
  const std::size_t instructionEnd = splitPersistentMemories(*text, memories);
  text->resize(instructionEnd);
  if (auto unguarded = unguardedText(*text, kCodexInstructionGuarded)) {
    *text = std::move(*unguarded);
  } else if (instructionEnd < text->capacity() / 2) {
    text->shrink_to_fit();
  }
  bundle.Instructions.push_back(schema::Instruction{
      std::string(kCodexAgentsMdInstructionID), std::string(schema::kGlobalScope),
      std::string(kCodexAgentsMdInstructionTitle), std::move(*text), std::string(kCodexAgentsMd)});
  for (schema::Memory& m : memories) bundle.Memories.push_back(std::move(m));
  return {};
}

// ---- AGENTS.md pieces of the writer's own ------------------------------------------

std::string_view trimLineBreaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// `text.rfind(needle)` for a `needle` that is not empty, looking for its
// first byte with memrchr rather than comparing at every position.
std::size_t findLast(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  std::size_t end = text.size() - needle.size() + 1;  // where it may start: [0, end)
  while (end > 0) {
    const void* hit = memrchr(text.data(), needle.front(), end);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (text.substr(at).starts_with(needle)) return at;
    end = at;
  }
  return std::string_view::npos;
}

// The length of the identity piece "# <heading>\n\n<section>\n\n" that
// `text` begins with, as the writer makes it from a mission or voice that
// the global instructions do not already hold; 0 when there is none.
std::size_t identitySectionPiece(std::string_view text, std::string_view heading) {
  std::string piece = "# ";
  piece += heading;
  piece += "\n\n";
  if (!text.starts_with(piece)) return 0;
  const std::string section = extractSection(text, heading);
  if (section.empty()) return 0;
  piece += section;
  piece += "\n\n";
  return text.starts_with(piece) ? piece.size() : 0;
}

// The same for the principles piece: "# Principles\n\n", "- <principle>\n"
// lines, and an empty line.
std::size_t principlesPiece(std::string_view text) {
  std::string open = "# ";
  open += kPrinciplesHeading;
  open += "\n\n";
  if (!text.starts_with(open)) return 0;
  std::size_t pos = open.size();
  std::size_t items = 0;
  while (text.substr(pos).starts_with("- ")) {
    const std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) return 0;
    pos = eol + 1;
    ++items;
  }
  return items > 0 && text.substr(pos).starts_with('\n') ? pos + 1 : 0;
}

// Takes out of the AGENTS.md instruction (the bundle's first) what the Codex
// writer adds around the global instructions, so that a home written from a
// bundle reads back to that bundle's instructions rather than to ever larger
// ones: the specialist-lifecycle paragraph and the heading the writer gives
// the Claude Code CLAUDE.md, which are fixed texts, and the identity pieces
// (mission, voice, principles first, user voice last), which the writer makes
// again from the identity. Those go only when the identity read from what
// remains is the one read from the whole text, so nothing of it is lost; when
// it would not be, only the fixed texts go, and when even that would change
// the identity, the text stays as it is. Everything else, and any of these
// texts the user changed, stays the user's.
// Whether AGENTS.md showed pieces of ours, and whether the heading of its
// first instruction went with them.
struct OwnAgentsMdPieces {
  bool found = false;
  bool headingTaken = false;
};

OwnAgentsMdPieces dropOwnAgentsMdPieces(schema::Bundle& bundle) {
  if (bundle.Instructions.empty() || bundle.Instructions[0].ID != kCodexAgentsMdInstructionID) {
    return {};
  }
  std::string& text = bundle.Instructions[0].Body;
  std::string_view rest = trimLineBreaks(text);  // a file without memories ends in one

  std::string lifecycle = "\n";
  lifecycle += kCodexLifecycleHeading;
  lifecycle += "\n\n";
  lifecycle += kCodexLifecycleParagraph;
  bool lifecycleFound = false;
  if (rest.ends_with(std::string_view(lifecycle).substr(1)) &&
      (rest.size() + 1 == lifecycle.size() || rest.ends_with(lifecycle))) {
    rest = trimLineBreaks(rest.substr(0, rest.size() + 1 - lifecycle.size()));
    lifecycleFound = true;
  }

  std::size_t identityEnd = identitySectionPiece(rest, kMissionHeading);
  identityEnd += identitySectionPiece(rest.substr(identityEnd), kVoiceHeading);
  identityEnd += principlesPiece(rest.substr(identityEnd));

  std::string heading = "# ";
  heading += kCodexClaudeMdTitle;
  heading += "\n\n";
  const std::size_t headingEnd =
      rest.substr(identityEnd).starts_with(heading) ? identityEnd + heading.size() : identityEnd;

  std::string userVoice = "# ";
  userVoice += kUserVoiceHeading;
  userVoice += "\n\n";
  std::size_t userVoiceStart = findLast(rest, userVoice);
  if (userVoiceStart == std::string_view::npos || userVoiceStart < headingEnd ||
      (userVoiceStart > 0 && rest[userVoiceStart - 1] != '\n')) {
    userVoiceStart = rest.size();
  }
  const bool headingFound = headingEnd > identityEnd;

  // From the most taken out to the least, each as the part of the text it
  // keeps from the start (empty, or ending in a line feed) and the part after
  // it, so that none is copied before it is chosen.
  struct Candidate {
    std::string_view head;
    std::string_view tail;
  };
  std::vector<Candidate> candidates;
  if (lifecycleFound || headingFound || identityEnd > 0 || userVoiceStart < rest.size()) {
    candidates.push_back(
        {{}, trimLineBreaks(rest.substr(headingEnd, userVoiceStart - headingEnd))});
  }
  if (lifecycleFound || headingFound) {
    candidates.push_back({rest.substr(0, identityEnd), rest.substr(headingEnd)});
  }
  if (lifecycleFound) candidates.push_back({{}, rest});
  if (candidates.empty()) return {};

  const std::string_view wholeText = text;
  const auto whole =
      distillIdentityWithFirstBody(bundle, std::span<const std::string_view>(&wholeText, 1));
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    const std::array<std::string_view, 2> pieces = {c.head, c.tail};
    if (distillIdentityWithFirstBody(bundle, pieces) != whole) continue;
    // The candidates that keep the heading's place start ahead of it.
    const bool headingTaken = headingFound && c.tail.data() >= rest.data() + headingEnd;
    // The body becomes the candidate in place: the head is where it starts.
    const std::size_t tailAt = static_cast<std::size_t>(c.tail.data() - text.data());
    const std::size_t tailSize = c.tail.size();
    const std::size_t headSize = c.head.size();
    text.resize(tailAt + tailSize);
    text.erase(headSize, tailAt - headSize);
    if (text.size() < text.capacity() / 2) text.shrink_to_fit();
    return {true, headingTaken};
  }
  // Nothing could go without changing the identity: the text is read as
  // the user's.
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

  walkTree(dir, &bundle.Warnings, [&](const WalkEntry& e) {
    const std::string_view name = e.name();
    if (e.type == base::FileType::Directory || !name.ends_with(".md") ||
        name == kCodexMemoryIndexName || name == kCodexMemoryReadmeName) {
      return WalkAction::Continue;
    }
    auto content = readWalkedFile(e, &bundle.Warnings);
    if (!content) return WalkAction::Continue;
    Frontmatter fm = splitFrontmatterInPlace(std::move(content->data));
    schema::Memory m;
    m.Name = firstNonEmpty({field(fm.fields, "name"), base::trimSuffix(name, ".md")});
    m.ID = firstNonEmpty({field(fm.fields, "id")});
    if (m.ID.empty()) m.ID = std::string(kCodexMemoryIDPrefix) + base::safeSlugForMatch(m.Name);
    // A memory AGENTS.md already holds (every one the writer puts in both)
    // goes before its body is copied.
    if (!seen.insert(memoryDedupeKey(m)).second) return WalkAction::Continue;
    m.Type = firstNonEmpty({field(fm.fields, "type"), kDefaultMemoryType});
    m.Description = std::string(field(fm.fields, "description"));
    m.Body = base::keepPart(std::move(fm.body), base::trimSpace(fm.body));
    // The walk gives the path relative to memories/ already.
    m.Source = std::string(kCodexMemoriesRootDir) + "/" + e.rel;
    bundle.Memories.push_back(std::move(m));
    return WalkAction::Continue;
  });
  return {};
}

// ---- Skills ------------------------------------------------------------------------

struct OwnAgentSkill {
  std::string description;
  std::string_view systemPrompt;  // in the body it was read from
};

// The agent's own description and system prompt when `description` and
// `body` are exactly the frame the writer puts around them for an agent of
// this name, model and tools (see layout/codex.hpp): the list of the
// agent's memory files is dropped too, since it is made again from the
// agent memories. A frame the user changed is not recognised, and the whole
// text stays the agent's.
std::optional<OwnAgentSkill> ownAgentSkill(std::string_view name, std::string_view description,
                                           std::string_view model,
                                           const std::vector<std::string>& tools,
                                           std::string_view body) {
  const std::string lead = codexAgentSkillDescription(name, "");
  const std::string_view leadStart =
      std::string_view(lead).substr(0, lead.size() - kCodexDefaultAgentDescription.size());
  if (!description.starts_with(leadStart)) return std::nullopt;
  const std::string_view own = description.substr(leadStart.size());
  if (body.starts_with('\n')) body.remove_prefix(1);  // the blank line after the front matter

  // An agent without a description has the default one and no paragraph.
  std::vector<std::string_view> candidates = {
      own == kCodexDefaultAgentDescription ? std::string_view() : own, own};
  // The front matter holds the description on one line, each line feed made
  // a space, the body as it was: the body's text in its place, when it folds
  // to the front matter's, is the agent's own, line feeds and all.
  const std::string title = codexAgentSkillTitle(name);
  if (body.starts_with(title) && body.size() - title.size() >= own.size()) {
    const std::string_view unfolded = body.substr(title.size(), own.size());
    bool folds = unfolded.find('\n') != std::string_view::npos;
    for (std::size_t i = 0; folds && i < own.size(); ++i) {
      folds = unfolded[i] == own[i] || (unfolded[i] == '\n' && own[i] == ' ');
    }
    if (folds) candidates.push_back(unfolded);
  }
  std::string head;
  std::string_view ownDescription;
  for (const std::string_view candidate : candidates) {
    head = codexAgentSkillHead(name, candidate, model, tools);
    if (body.starts_with(head)) {
      ownDescription = candidate;
      break;
    }
    head.clear();
  }
  const std::string tail = codexAgentSkillTail(name);
  if (head.empty() || body.size() < head.size() + tail.size() || !body.ends_with(tail)) {
    return std::nullopt;
  }
  std::string_view middle = body.substr(head.size(), body.size() - head.size() - tail.size());

  const std::string intro = codexAgentMemoryIntro(name);
  if (const std::size_t at = middle.rfind(intro); at != std::string_view::npos) {
    std::string_view files = middle.substr(at + intro.size());
    bool allFileLines = true;
    while (!files.empty() && allFileLines) {
      const std::size_t eol = files.find('\n');
      allFileLines = eol != std::string_view::npos &&
                     files.starts_with(kCodexAgentMemoryLineLead) &&
                     files.substr(0, eol).ends_with('`');
      if (allFileLines) files.remove_prefix(eol + 1);
    }
    if (allFileLines) middle = middle.substr(0, at);
  }
  if (!middle.ends_with('\n')) return std::nullopt;
  middle.remove_suffix(1);
  return OwnAgentSkill{std::string(ownDescription), middle};
}

Status classifyCodexSkillDir(const std::string& skillDir, const std::string& dirName,
                             schema::Bundle& bundle) {
  TRY_ASSIGN(std::string text, readHarnessFile(base::joinPath(skillDir, kCodexSkillFile)));
  Frontmatter fm = splitYamlFrontmatterInPlace(std::move(text));
  std::map<std::string, std::string>& fields = fm.fields;
  const std::string skillName = firstNonEmpty({field(fields, "name"), dirName});

  // Only the mark the writer puts into an agent's skill makes one: a skill
  // of the user's own whose name begins with "agent-" is a skill like any.
  if (field(fields, kCodexKindKey) == kCodexKindAgent) {
    const std::string_view shortName = base::trimPrefix(skillName, kCodexAgentSkillPrefix);
    schema::Agent agent;
    agent.Name = firstNonEmpty({field(fields, kCodexSourceAgentKey), shortName});
    agent.ID = std::string(kCodexAgentSkillPrefix) + base::safeSlugForMatch(agent.Name);
    agent.Description = std::string(field(fields, "description"));
    agent.Model = std::string(field(fields, kCodexSourceModelKey));
    agent.Tools = splitCSV(field(fields, kCodexSourceToolsKey));
    if (auto own =
            ownAgentSkill(agent.Name, agent.Description, agent.Model, agent.Tools, fm.body)) {
      agent.Description = std::move(own->description);
      agent.SystemPrompt = base::keepPart(std::move(fm.body), own->systemPrompt);
    } else {
      agent.SystemPrompt = std::move(fm.body);
    }
    bundle.Agents.push_back(std::move(agent));
    return {};
  }

  schema::Skill skill;
  skill.ID = std::string(kCodexSkillIDPrefix) + dirName;
  skill.Name = skillName;
  // What the writer gives a skill that had none.
  if (field(fields, "description") == kCodexDefaultSkillDescription) fields.erase("description");
  skill.Body = std::move(fm.body);
  takeSkillFrontmatter(std::move(fm), skill);
  skill.Files = walkSkillFiles(skillDir, &bundle.Warnings, kCodexSkillFile);
  bundle.Skills.push_back(std::move(skill));
  return {};
}

void readCodexSkills(const std::string& root, schema::Bundle& bundle) {
  const std::string dir = base::joinPath(root, kCodexSkillsDir);
  auto entries = base::listDir(dir);
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    if (e.type == base::FileType::Symlink && !e.name.starts_with('.')) {
      noteLinkedSkillDir(base::joinPath(dir, e.name), kCodexSkillFile, &bundle.Warnings);
    }
    if (e.type != base::FileType::Directory || e.name.starts_with('.')) continue;
    const std::string skillDir = base::joinPath(dir, e.name);
    const auto info = base::statPath(base::joinPath(skillDir, kCodexSkillFile));
    if (!info) noteUnreadableDir(skillDir, &bundle.Warnings);
    if (!info || !info->exists) continue;
    runStep(bundle, std::string(kCodexSkillsDir) + "/" + e.name + ": ",
            [&] { return classifyCodexSkillDir(skillDir, e.name, bundle); });
  }
}

// ---- Prompts -------------------------------------------------------------------------

void classifyCodexPrompt(std::string_view fileName, std::string content, schema::Bundle& bundle) {
  const std::string stem(base::trimSuffix(fileName, ".md"));
  PromptHeader header = splitPromptHeaderInPlace(std::move(content));
  std::string title = std::move(header.title);
  std::string description = std::move(header.description);
  std::string body = std::move(header.body);
  if (title.empty()) {
    title = std::string(
        base::trimPrefix(base::trimPrefix(stem, kCodexSkillIDPrefix), kCodexAgentSkillPrefix));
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
    if (description.empty()) unguardFirstLine(cmd.Body);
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
  const std::string initPromptName = base::baseName(kCodexInitPrompt);
  auto entries = base::listDir(dir);
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    if (e.type == base::FileType::Directory || !e.name.ends_with(".md")) continue;
    auto content = readListedFile(base::joinPath(dir, e.name), e.type, &bundle.Warnings);
    if (!content) continue;
    // The first-run prompt a writer leaves, unchanged, is the program's own
    // text, not one of the user's prompts.
    if (e.name == initPromptName && *content == InitRule(kCodexTool)) continue;
    classifyCodexPrompt(e.name, std::move(*content), bundle);
  }
}

// ---- Agent memory --------------------------------------------------------------------

Status readCodexAgentMemory(const std::string& root, schema::Bundle& bundle) {
  return walkAgentMemory(root, bundle.AgentMemories, &bundle.Warnings);
}

}  // namespace

PersistentContext splitPersistentContext(std::string_view text) {
  PersistentContext out;
  out.instruction = text.substr(0, splitPersistentMemories(text, out.memories));
  return out;
}

namespace {

Result<schema::Bundle> readCodexHome(const std::string& root) {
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
  const OwnAgentsMdPieces own = dropOwnAgentsMdPieces(bundle);
  finishBundle(bundle);
  // The heading of the first instruction, and any frame of ours nested in
  // it, is ours as well.
  if (!bundle.Instructions.empty() && bundle.Instructions[0].ID == kCodexAgentsMdInstructionID) {
    if (own.headingTaken) {
      dropNestedFrames(bundle, 0);
    } else {
      takeOwnHeading(bundle, 0, kCodexAgentsMdFrame, own.found);
    }
  }
  return bundle;
}

}  // namespace

Result<schema::Bundle> ReadCodex(const std::string& root) {
  return readWhole([&] { return readCodexHome(root); });
}

}  // namespace ostrivel::reader
