#include "reader/claude_code.hpp"

#include <utility>

#include "base/json.hpp"
#include "base/path.hpp"
#include "layout/claude_code.hpp"
#include "reader/claude_plugins.hpp"
#include "reader/claude_sessions.hpp"
#include "reader/claude_tools.hpp"
#include "reader/common.hpp"
#include "reader/frame.hpp"
#include "reader/frontmatter.hpp"
#include "reader/mcp_block.hpp"
#include "reader/walks.hpp"
#include "writer/firstrun.hpp"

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

Status readClaudeMd(const std::string& root, schema::Bundle& bundle) {
  TRY_ASSIGN(std::string body, readHarnessFile(base::joinPath(root, layout::kClaudeMd)));
  bundle.Instructions.push_back(schema::Instruction{
      "claude-md-global", "global", "CLAUDE.md (global)", std::move(body), "CLAUDE.md"});
  return {};
}

Status readSettings(const std::string& root, schema::Bundle& bundle) {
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

Status readSkills(const std::string& root, schema::Bundle& bundle, bool filesOnDisk) {
  const std::string dir = base::joinPath(root, layout::kClaudeSkillsDir);
  TRY_ASSIGN(const auto entries, base::listDir(dir));
  bundle.Skills.reserve(bundle.Skills.size() + entries.size());
  for (const base::DirEntry& e : entries) {
    if (e.type == base::FileType::Symlink) {
      noteLinkedSkillDir(base::joinPath(dir, e.name), kSkillMainFile, &bundle.Warnings);
    }
    if (e.type != base::FileType::Directory) continue;
    const std::string skillDir = base::joinPath(dir, e.name);
    auto text = readHarnessFile(base::joinPath(skillDir, kSkillMainFile));
    if (!text) continue;
    // The first-run skill a writer leaves, unchanged and alone in its
    // directory, is the program's own text, not one of the user's skills.
    const bool ownInit =
        e.name == base::baseName(writer::kInitSkillDir) && *text == writer::InitSkillClaudeCode();
    schema::Skill skill = skillOfMainFile(e.name, *text);
    skill.Files = walkSkillFiles(skillDir, &bundle.Warnings, kSkillMainFile, filesOnDisk);
    if (ownInit && skill.Files.empty()) continue;
    bundle.Skills.push_back(std::move(skill));
  }
  return {};
}

Status readAgents(const std::string& root, schema::Bundle& bundle) {
  const std::string dir = base::joinPath(root, layout::kClaudeAgentsDir);
  TRY_ASSIGN(const auto entries, base::listDir(dir));
  bundle.Agents.reserve(bundle.Agents.size() + entries.size());
  for (const base::DirEntry& e : entries) {
    if (e.type == base::FileType::Directory || !e.name.ends_with(".md")) continue;
    auto text = readListedFile(base::joinPath(dir, e.name), e.type, &bundle.Warnings);
    if (!text) continue;
    const std::string_view stem = std::string_view(e.name).substr(0, e.name.size() - 3);
    Frontmatter fm = splitYamlFrontmatterInPlace(std::move(*text));
    schema::Agent agent;
    agent.ID = "agent-" + std::string(stem);
    agent.Name = firstNonEmpty({frontmatterField(fm, "name"), stem});
    agent.Description = std::string(frontmatterField(fm, "description"));
    agent.Model = std::string(frontmatterField(fm, "model"));
    agent.Tools = parseClaudeToolList(frontmatterField(fm, "tools"));
    agent.SystemPrompt = std::move(fm.body);
    bundle.Agents.push_back(std::move(agent));
  }
  return {};
}

Status readAgentMemory(const std::string& root, schema::Bundle& bundle) {
  return walkAgentMemory(root, bundle.AgentMemories, &bundle.Warnings);
}

Status readHooks(const std::string& root, schema::Bundle& bundle) {
  const std::string dir = base::joinPath(root, layout::kClaudeHooksDir);
  TRY_ASSIGN(const auto entries, base::listDir(dir));
  for (const base::DirEntry& e : entries) {
    if (e.type == base::FileType::Directory) continue;
    const bool shell = e.name.ends_with(".sh");
    if (!shell && !e.name.ends_with(".py")) continue;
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

Status readMemory(const std::string& root, schema::Bundle& bundle) {
  std::string dir = base::joinPath(root, layout::kClaudeMemoryDir);
  auto entries = base::listDir(dir);
  if (!entries) {
    dir = base::joinPath(root, layout::kClaudeLegacyMemoryDir);
    entries = base::listDir(dir);
    if (!entries) return std::unexpected(entries.error());
  }
  bundle.Memories.reserve(bundle.Memories.size() + entries->size());
  for (const base::DirEntry& e : *entries) {
    if (e.type == base::FileType::Directory || !e.name.ends_with(".md") ||
        e.name == layout::kClaudeMemoryIndexName) {
      continue;
    }
    auto text = readListedFile(base::joinPath(dir, e.name), e.type, &bundle.Warnings);
    if (!text) continue;
    const std::string_view stem = std::string_view(e.name).substr(0, e.name.size() - 3);
    Frontmatter fm = splitYamlFrontmatterInPlace(std::move(*text));
    schema::Memory mem;
    mem.ID = "mem-" + std::string(stem);
    mem.Name = normalizeLegacyBrand(firstNonEmpty({frontmatterField(fm, "name"), stem}));
    mem.Description = normalizeLegacyBrand(std::string(frontmatterField(fm, "description")));
    mem.Type = firstNonEmpty({frontmatterField(fm, "type"), "user"});
    mem.Body = normalizeLegacyBrand(std::move(fm.body));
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

Result<schema::Bundle> ReadClaudeCodeWithOptions(const std::string& root, bool includeSessions,
                                                 SessionContent sessionContent) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(layout::kClaudeCodeTool), abs);
  runStep(bundle, "CLAUDE.md: ", [&] { return readClaudeMd(abs, bundle); });
  runStep(bundle, "settings.json: ", [&] { return readSettings(abs, bundle); });
  runStep(bundle, "skills/: ", [&] {
    return readSkills(abs, bundle, sessionContent == SessionContent::kCarriedOnDisk);
  });
  runStep(bundle, "agents/: ", [&] { return readAgents(abs, bundle); });
  runStep(bundle, "agent-memory/: ", [&] { return readAgentMemory(abs, bundle); });
  runStep(bundle, "commands/: ", [&] { return readCommands(abs, bundle); });
  runStep(bundle, "plugins/: ", [&] { return readPlugins(abs, bundle); });
  runStep(bundle, "hooks/: ", [&] { return readHooks(abs, bundle); });
  runStep(bundle, "memory/: ", [&] { return readMemory(abs, bundle); });
  if (includeSessions) {
    runStep(bundle, "session analytics: ", [&] {
      return readClaudeSessionAnalytics(abs, bundle, sessionContent);
    });
  }
  finishBundle(bundle);
  return bundle;
}

Result<schema::Bundle> ReadClaudeCode(const std::string& root) {
  return ReadClaudeCodeWithOptions(root, false);
}

}  // namespace ostrivel::reader
