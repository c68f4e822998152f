#include "reader/claude_code.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "base/json.hpp"
#include "base/packed_records.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/claude_code.hpp"
#include "layout/firstrun.hpp"
#include "reader/claude_plugins.hpp"
#include "reader/claude_sessions.hpp"
#include "reader/claude_tools.hpp"
#include "reader/common.hpp"
#include "reader/frame.hpp"
#include "reader/frontmatter.hpp"
#include "reader/identity.hpp"
#include "reader/mcp_block.hpp"
#include "reader/own_frame.hpp"
#include "reader/walks.hpp"

namespace ostrivel::reader {
namespace {

// Replaces every `from` in `text` by `to`, left to right, without rescanning
// what was written.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (pos != std::string::npos) {
    out.append(text, start, pos - start);
    out += to;
    start = pos + from.size();
    pos = text.find(from, start);
  }
  out.append(text, start, std::string::npos);
  return out;
}

// Whether `normalizeLegacyBrand` would change `text`.
bool hasLegacyBrand(std::string_view text) {
  return text.find("OstriVel") != std::string_view::npos ||
         text.find("Ostrivel AI") != std::string_view::npos ||
         text.find("Kestrove") != std::string_view::npos;
}

Status readClaudeMd(const std::string& root, schema::Bundle& bundle) {
  TRY_ASSIGN(std::string body, readHarnessFile(base::joinPath(root, layout::kClaudeMd)));
  bundle.Instructions.push_back(schema::Instruction{std::string(layout::kClaudeMdID), "global",
                                                    std::string(layout::kClaudeMdTitle),
                                                    std::move(body), "CLAUDE.md"});
  return {};
}

Status readClaudeCodeSettings(const std::string& root, schema::Bundle& bundle) {
  TRY_ASSIGN(const std::string text,
             readHarnessFile(base::joinPath(root, layout::kClaudeSettingsJson)));
  auto parsed = base::parseJson(text);
  if (!parsed) return std::unexpected(parsed.error().wrap("parse"));
  if (!parsed->is_object()) {
    return fail(Error(std::string("expected a JSON object, found ") + base::jsonTypeName(*parsed))
                    .wrap("parse"));
  }
  schema::JsonValue& obj = *parsed;
  if (const auto it = obj.find("permissions"); it != obj.end() && it->is_object()) {
    bundle.Settings.Permissions = *it;
  }
  if (const auto it = obj.find("model"); it != obj.end() && it->is_string()) {
    bundle.Settings.DefaultModel = it->get<std::string>();
  }
  appendMCPServers(obj, layout::kClaudeMcpServersKey, /*takeType=*/true, bundle.MCPServers);
  bundle.Settings.Raw = std::move(obj);
  return {};
}

// With `held` set, the bodies past what it holds stay on disk where they can.
Status readClaudeCodeSkills(const std::string& root, schema::Bundle& bundle, bool filesOnDisk,
                            HeldBodies* held) {
  const std::string dir = base::joinPath(root, layout::kClaudeSkillsDir);
  TRY_ASSIGN(const auto entries, base::listDir(dir));
  bundle.Skills.reserve(bundle.Skills.size() + entries.size());
  const std::string initName = base::baseName(layout::kInitSkillDir);
  for (const base::DirEntry& e : entries) {
    if (e.type == base::FileType::Symlink) {
      noteLinkedSkillDir(base::joinPath(dir, e.name), kSkillMainFile, &bundle.Warnings);
    }
    if (e.type != base::FileType::Directory) continue;
    const std::string skillDir = base::joinPath(dir, e.name);
    const std::string mainPath = base::joinPath(skillDir, kSkillMainFile);
    // A SKILL.md that cannot be read is named by the note of its directory.
    std::optional<base::FileContent> main =
        readOptionalHarnessFileContent(mainPath, SkipNotes::exceptUnreadable(bundle.Warnings));
    if (!main) {
      // A directory without SKILL.md is no skill; one that cannot be looked
      // into may well be one.
      noteUnreadableDir(skillDir, &bundle.Warnings);
      continue;
    }
    // The first-run skill a writer leaves, unchanged and alone in its
    // directory, is the program's own text, not one of the user's skills.
    std::string text = std::move(main->data);
    const bool initDir = e.name == initName;
    const bool ownInit = initDir && text == layout::InitSkillClaudeCode();
    const std::size_t read = text.size();
    schema::Skill skill = skillOfMainFile(e.name, std::move(text));
    skill.Files = walkSkillFiles(skillDir, &bundle.Warnings, kSkillMainFile, filesOnDisk);
    if (ownInit && skill.Files.empty()) continue;
    // A skill in the first-run skill's directory keeps its body: the writers
    // compare it with their own text before writing. One without a
    // description keeps it for the manifest, which takes its phrase from it.
    if (held != nullptr && !initDir && !skill.Description.empty() &&
        !held->hold(skill.Body.size())) {
      const auto entry = base::lstatPath(mainPath);
      auto place =
          entry ? bodyPlace(mainPath, entry->type, main->info, main->statBytes, read, skill.Body)
                : std::nullopt;
      if (place) leaveBodyOnDisk(skill, std::move(*place));
    }
    bundle.Skills.push_back(std::move(skill));
  }
  return {};
}

// With `held` set, the system prompts past what it holds stay on disk where
// they can.
Status readClaudeCodeAgents(const std::string& root, schema::Bundle& bundle, HeldBodies* held) {
  const std::string dir = base::joinPath(root, layout::kClaudeAgentsDir);
  TRY_ASSIGN(const auto entries, base::listDir(dir));
  bundle.Agents.reserve(bundle.Agents.size() + entries.size());
  for (const base::DirEntry& e : entries) {
    if (e.type == base::FileType::Directory || !e.name.ends_with(".md")) continue;
    const std::string path = base::joinPath(dir, e.name);
    auto content = readEntryFile(path, e.type, &bundle.Warnings);
    if (!content) continue;
    const base::FileInfo info = content->info;
    const std::int64_t statBytes = content->statBytes;
    const std::size_t read = content->data.size();
    const std::string_view stem = std::string_view(e.name).substr(0, e.name.size() - 3);
    Frontmatter fm = splitYamlFrontmatterInPlace(std::move(content->data));
    schema::Agent agent;
    agent.ID = "agent-" + std::string(stem);
    agent.Name = firstNonEmpty({frontmatterField(fm, "name"), stem});
    agent.Description = takeFrontmatterField(fm, "description");
    agent.Model = std::string(frontmatterField(fm, "model"));
    agent.Tools = claudeAgentTools(fm);
    agent.SystemPrompt = std::move(fm.body);
    if (held != nullptr && !held->hold(agent.SystemPrompt.size())) {
      if (auto place = bodyPlace(path, e.type, info, statBytes, read, agent.SystemPrompt)) {
        leaveBodyOnDisk(agent, std::move(*place));
      }
    }
    bundle.Agents.push_back(std::move(agent));
  }
  return {};
}

Status readAgentMemory(const std::string& root, schema::Bundle& bundle) {
  return walkAgentMemory(root, bundle.AgentMemories, &bundle.Warnings);
}

// Whether the file at `path` in hooks/, not named as a hook is, looks like
// a script all the same: it has no extension (hooks/session-start) or it is
// executable.
bool looksLikeScript(const std::string& path, std::string_view name) {
  const auto info = base::statPath(path);
  if (!info || !info->exists || info->type != base::FileType::Regular) return false;
  return name.find('.') == std::string_view::npos || (info->mode & 0111) != 0;
}

Status readHooks(const std::string& root, schema::Bundle& bundle) {
  const std::string dir = base::joinPath(root, layout::kClaudeHooksDir);
  TRY_ASSIGN(const auto entries, base::listDir(dir));
  for (const base::DirEntry& e : entries) {
    if (e.type == base::FileType::Directory) continue;
    const bool shell = e.name.ends_with(".sh");
    if (!shell && !e.name.ends_with(".py")) {
      if (const std::string path = base::joinPath(dir, e.name); looksLikeScript(path, e.name)) {
        bundle.Warnings.push_back("skipped " + path +
                                  ": a hook is read only from a .sh or .py file");
      }
      continue;
    }
    auto body = readListedFile(base::joinPath(dir, e.name), e.type, &bundle.Warnings);
    if (!body) continue;
    std::string_view id = e.name;
    if (id.ends_with(".py")) id.remove_suffix(3);
    if (id.ends_with(".sh")) id.remove_suffix(3);
    schema::Hook hook;
    hook.ID = "hook-" + std::string(id);
    hook.Name = e.name;
    hook.Event = inferHookEvent(e.name);
    hook.Language = shell ? "bash" : "python";
    hook.Body = std::move(*body);
    bundle.Hooks.push_back(std::move(hook));
  }
  return {};
}

// What a read that may leave bodies on disk holds of them: the figures of
// kHeldBodyBytes, kPackedBodyBytes and kPackedBodiesBytes, or the setting
// OSTRIVEL_HELD_BODY_BYTES for the first and at most it for the others.
HeldBodies heldBodies() {
  constexpr std::size_t kUnset = SIZE_MAX;
  const std::size_t setting = base::heldBytesSetting("OSTRIVEL_HELD_BODY_BYTES", kUnset);
  if (setting == kUnset) return HeldBodies{kHeldBodyBytes, kPackedBodyBytes, kPackedBodiesBytes};
  const auto figure = static_cast<std::int64_t>(
      std::min<std::size_t>(setting, std::numeric_limits<std::int64_t>::max()));
  return HeldBodies{figure, std::min(figure, kPackedBodyBytes),
                    std::min(figure, kPackedBodiesBytes)};
}

// With `held` set, the bodies past what it holds stay on disk where they can.
Status readMemory(const std::string& root, schema::Bundle& bundle, HeldBodies* held) {
  std::string dir = base::joinPath(root, layout::kClaudeMemoryDir);
  auto entries = base::listDir(dir);
  if (!entries) {
    dir = base::joinPath(root, layout::kClaudeLegacyMemoryDir);
    entries = base::listDir(dir);
    if (!entries) return std::unexpected(entries.error());
  }
  bundle.Memories.reserve(bundle.Memories.size() + entries->size());
  // Whether a memory read so far gives the user's name: identity distillation
  // takes it from the first one that does, and reads no later body for it.
  bool nameFound = false;
  for (const base::DirEntry& e : *entries) {
    if (e.type == base::FileType::Directory || !e.name.ends_with(".md") ||
        e.name == layout::kClaudeMemoryIndexName) {
      continue;
    }
    const std::string path = base::joinPath(dir, e.name);
    auto content = readEntryFile(path, e.type, &bundle.Warnings);
    if (!content) continue;
    const base::FileInfo info = content->info;
    const std::int64_t statBytes = content->statBytes;
    const std::size_t read = content->data.size();
    const std::string_view stem = std::string_view(e.name).substr(0, e.name.size() - 3);
    Frontmatter fm = splitYamlFrontmatterInPlace(std::move(content->data));
    schema::Memory mem;
    mem.ID = "mem-" + std::string(stem);
    mem.Name = normalizeLegacyBrand(firstNonEmpty({frontmatterField(fm, "name"), stem}));
    mem.Description = normalizeLegacyBrand(takeFrontmatterField(fm, "description"));
    mem.Type = firstNonEmpty({frontmatterField(fm, "type"), "user"});
    const bool branded = hasLegacyBrand(fm.body);
    mem.Body = normalizeLegacyBrand(std::move(fm.body));
    if (held != nullptr && !branded) {
      // The bodies that identity distillation reads stay: a voice memory's,
      // and the first that names the user among the user and voice memories
      // (the same tests as distillIdentity's).
      const bool voice = base::toLowerSimple(mem.Name).find("voice") != std::string::npos;
      bool identity = voice;
      if ((voice || mem.Type == "user") && !nameFound && !extractName(mem.Body).empty()) {
        identity = true;
        nameFound = true;
      }
      if (!identity && !held->holdPacked(mem.Body.size())) {
        if (auto place = bodyPlace(path, e.type, info, statBytes, read, mem.Body)) {
          // The manifest takes a memory's phrase from its description when it has one.
          if (!mem.Description.empty()) place->phrase.clear();
          leaveBodyOnDisk(mem, std::move(*place));
        }
      }
    }
    bundle.Memories.push_back(std::move(mem));
  }
  return {};
}

}  // namespace

std::string normalizeLegacyBrand(std::string text) {
  text = replaceAll(std::move(text), "OstriVel", "Ostrivel");
  text = replaceAll(std::move(text), "Ostrivel AI", "Ostrivel");
  return replaceAll(std::move(text), "Kestrove", "Ostrivel");
}

std::optional<BodyPlace> bodyPlace(const std::string& path, base::FileType type,
                                   const base::FileInfo& info, std::int64_t statBytes,
                                   std::size_t read, std::string_view body) {
  if (info.type != base::FileType::Regular || statBytes != static_cast<std::int64_t>(read) ||
      body.size() > read || base::trimSpace(body).empty()) {
    return std::nullopt;
  }
  BodyPlace place;
  if (type == base::FileType::Symlink) {
    auto target = base::realPath(path);
    if (!target) return std::nullopt;
    place.path = std::move(*target);
  } else {
    place.path = path;
  }
  place.bytes = static_cast<std::int64_t>(body.size());
  place.offset = static_cast<std::int64_t>(read - body.size());
  place.fileBytes = info.size;
  place.fileMTime = info.mtime.unixSeconds * 1'000'000'000 + info.mtime.nanos;
  place.phrase = base::firstRunes(base::trimSpace(body), schema::kRecallPhraseRunes);
  return place;
}

namespace {

Result<schema::Bundle> readClaudeCodeHome(const std::string& root, bool includeSessions,
                                          SessionContent sessionContent) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(layout::kClaudeCodeTool), abs);
  runStep(bundle, "CLAUDE.md: ", [&] { return readClaudeMd(abs, bundle); });
  runStep(bundle, "settings.json: ", [&] { return readClaudeCodeSettings(abs, bundle); });
  // Skill files and the bodies of skills, agents, memories and commands stay
  // on disk for a writer that copies them from there.
  const bool onDisk = sessionContent == SessionContent::kCarriedOnDisk;
  HeldBodies held = heldBodies();
  HeldBodies* bodies = onDisk ? &held : nullptr;
  if (onDisk) {
    // Memories and commands come by the ten thousand in some homes.
    const std::size_t packed =
        base::heldBytesSetting("OSTRIVEL_PACKED_ITEM_BYTES", kPackedItemBytes);
    bundle.Memories.keepPacked(packed);
    bundle.Commands.keepPacked(packed);
  }
  runStep(bundle, "skills/: ", [&] { return readClaudeCodeSkills(abs, bundle, onDisk, bodies); });
  runStep(bundle, "agents/: ", [&] { return readClaudeCodeAgents(abs, bundle, bodies); });
  runStep(bundle, "agent-memory/: ", [&] { return readAgentMemory(abs, bundle); });
  runStep(bundle, "commands/: ", [&] { return readCommands(abs, bundle, bodies); });
  runStep(bundle, "plugins/: ", [&] { return readPlugins(abs, bundle); });
  runStep(bundle, "hooks/: ", [&] { return readHooks(abs, bundle); });
  runStep(bundle, "memory/: ", [&] { return readMemory(abs, bundle, bodies); });
  if (includeSessions) {
    runStep(bundle, "session analytics: ", [&] {
      return readClaudeSessionAnalytics(abs, bundle, sessionContent);
    });
  }
  finishBundle(bundle);
  // A CLAUDE.md of ours gives back only what the user wrote in it.
  if (!bundle.Instructions.empty() && bundle.Instructions[0].ID == layout::kClaudeMdID) {
    keepUserPartOf(bundle, 0, layout::kClaudeMdFrame);
  }
  return bundle;
}

}  // namespace

Result<schema::Bundle> ReadClaudeCodeWithOptions(const std::string& root, bool includeSessions,
                                                 SessionContent sessionContent) {
  return readWhole([&] { return readClaudeCodeHome(root, includeSessions, sessionContent); });
}

Result<schema::Bundle> ReadClaudeCode(const std::string& root) {
  return ReadClaudeCodeWithOptions(root, false);
}

}  // namespace ostrivel::reader
