#include "writer/claude_code.hpp"

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/claude_code.hpp"
#include "layout/identity.hpp"
#include "writer/analytics.hpp"
#include "writer/file_writer.hpp"
#include "writer/firstrun.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

namespace {

using layout::kClaudeCodeTool;
using layout::kClaudeHooksNote;
using layout::kClaudeMd;
using layout::kClaudeMdHeading;

// ---- Where each item goes -------------------------------------------------
// The writer and its location resolver both form paths here, so the manifest
// names exactly the files written.

std::string skillDir(const schema::Skill& s) {
  return "skills/" + safeSlug(s.Name);
}

std::string initSkillFile() {
  return std::string(kInitSkillDir) + "/SKILL.md";
}

// Whether `s` is the first-run skill of an earlier import into Claude Code,
// read back from skills/0-kestrove-init: the same text that this write puts
// there anyway. It is not copied to skills/<slug> as well, which would leave a
// second first-run skill after a home is read back and written again.
bool isOwnInitSkill(const schema::Skill& s, std::string_view initText) {
  static const std::string kID = "skill-" + base::baseName(kInitSkillDir);
  return s.ID == kID && base::trimSpace(s.Body) == base::trimSpace(initText);
}

std::string agentFile(const schema::Agent& a) {
  return "agents/" + safeSlug(a.Name) + ".md";
}

std::string commandFile(const schema::Command& c) {
  return "commands/" + safeSlug(c.Name) + ".md";
}

// "" when the path is rejected and the file is not written.
std::string agentMemoryFile(const schema::AgentMemory& m) {
  const std::string rel = cleanKestroveRel(m.Path);
  return rel.empty() ? std::string() : "agent-memory/" + rel;
}

std::string memoryTypePart(const schema::Memory& m) {
  return pathComponent(m.Type.empty() ? std::string_view("user") : std::string_view(m.Type));
}

// The file name in projects/-/memory, from the memory's type part. Type and
// slug may each be as long as a slug may be; together they may not, so a long
// type part gives way in the name (the front matter keeps it whole).
std::string memoryFileName(const schema::Memory& m, std::string_view typePart) {
  const std::string slug = safeSlug(m.Name);
  constexpr std::size_t kFrame = 1 + 3;  // "_" and ".md"
  static_assert(base::kSlugMaxBytes + kFrame + 18 <= base::kNameMaxBytes);
  std::string out = base::shortenName(typePart, base::kNameMaxBytes - kFrame - slug.size());
  out += '_';
  out += slug;
  out += ".md";
  return out;
}

std::string hookFile(const schema::Hook& h) {
  return "hooks/" + pathComponent(h.Name.empty() ? h.ID : h.Name);
}

// ---- File contents ---------------------------------------------------------

void appendTrimmed(std::string& out, std::string_view text) {
  out += base::trimSpace(text);
}

// A front-matter line "key: value". Values are folded onto one line so that no
// field can end the block early or add lines of its own, and are quoted when a
// YAML reader would not take them bare as that line ("from git-tools: plugin
// agent", "[file]", "yes"); the reader resolves the quotes again.
void appendField(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ": ";
  out += yamlFrontmatterValue(singleLine(value));
  out += '\n';
}

// The heading and identity sections that open CLAUDE.md.
std::string claudeMdPrefix(const schema::Bundle& b) {
  std::string out(kClaudeMdHeading);
  out += "\n\n";
  const auto section = [&out](std::string_view heading, std::string_view text) {
    if (text.empty()) return;
    out += "## ";
    out += heading;
    out += "\n\n";
    appendTrimmed(out, text);
    out += "\n\n";
  };
  section(layout::kMissionHeading, b.Identity.Mission);
  section(layout::kVoiceHeading, b.Identity.Voice);
  if (!b.Identity.Principles.empty()) {
    out += "## ";
    out += layout::kPrinciplesHeading;
    out += "\n\n";
    for (const std::string& p : b.Identity.Principles) {
      out += "- ";
      out += p;
      out += '\n';
    }
    out += '\n';
  }
  section(layout::kUserVoiceHeading, b.User.Voice);
  return out;
}

// When `body` is a CLAUDE.md of ours that begins with `prefix` (the heading
// and the identity sections this write puts first), the part after them
// ("" when nothing follows). Writing that part alone keeps a home that is
// read back and written again from nesting its identity sections once more
// on every pass; since `prefix` is written anyway, nothing is lost.
std::optional<std::string_view> ownClaudeMdRest(std::string_view body, std::string_view prefix) {
  if (!body.starts_with(prefix)) {
    if (base::trimSpace(body) == base::trimSpace(prefix)) return std::string_view();
    return std::nullopt;
  }
  return body.substr(prefix.size());
}

// settings.json: the raw settings' members with "mcpServers" replaced by the
// bundle's servers when it has any; nullopt when there is no member at all.
Result<std::optional<std::string>> settingsContent(const schema::Bundle& b) {
  const schema::JsonValue& raw = b.Settings.Raw;
  const bool rawObject = raw.is_object() && !raw.empty();

  // A later server of the same name replaces an earlier one.
  std::map<std::string_view, const schema::MCPServer*> servers;
  for (const schema::MCPServer& s : b.MCPServers) servers[s.Name] = &s;
  if (!rawObject && servers.empty()) return std::optional<std::string>();

  std::string out;
  base::JsonWriter w(out);
  const auto writeServers = [&] {
    w.key(layout::kClaudeMcpServersKey);
    w.beginObject();
    // Members in key order: args, command, env, type, url.
    for (const auto& [name, s] : servers) {
      w.key(name);
      w.beginObject();
      if (!s->Args.empty()) {
        w.key("args");
        w.beginArray();
        for (const std::string& a : s->Args) w.string(a);
        w.endArray();
      }
      if (!s->Command.empty()) w.stringMember("command", s->Command);
      if (!s->Env.empty()) {
        w.key("env");
        w.beginObject();
        for (const auto& [k, v] : s->Env) w.stringMember(k, v);
        w.endObject();
      }
      if (!s->Type.empty()) w.stringMember("type", s->Type);
      if (!s->URL.empty()) w.stringMember("url", s->URL);
      w.endObject();
    }
    w.endObject();
  };

  // The raw object's members come sorted by key; the servers member is put in
  // its sorted place instead of the raw one.
  bool serversDone = servers.empty();
  w.beginObject();
  if (rawObject) {
    for (auto it = raw.begin(); it != raw.end(); ++it) {
      const std::string& key = it.key();
      if (!serversDone && std::string_view(key) >= layout::kClaudeMcpServersKey) {
        writeServers();
        serversDone = true;
        if (key == layout::kClaudeMcpServersKey) continue;
      }
      w.key(key);
      TRY(base::encodeJsonValue(w, it.value()));
    }
  }
  if (!serversDone) writeServers();
  w.endObject();
  return std::optional<std::string>(std::move(out));
}

std::string skillContent(const schema::Skill& s) {
  std::string out = "---\n";
  appendField(out, "name", s.Name);
  if (!s.Description.empty()) appendField(out, "description", s.Description);
  for (const auto& [key, value] : s.Frontmatter) {
    if (key == "name" || key == "description") continue;
    appendField(out, singleLine(key), value);
  }
  out += "---\n\n";
  appendTrimmed(out, s.Body);
  out += '\n';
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
  out += "---\n\n";
  appendTrimmed(out, a.SystemPrompt);
  out += '\n';
  return out;
}

std::string memoryContent(const schema::Memory& m, std::string_view typePart) {
  std::string out = "---\n";
  appendField(out, "name", m.Name);
  if (!m.Description.empty()) appendField(out, "description", m.Description);
  appendField(out, "type", typePart);
  out += "---\n\n";
  appendTrimmed(out, m.Body);
  out += '\n';
  return out;
}

std::string hooksNote(const schema::Bundle& b) {
  std::string out =
      "# Hooks not auto-translated\n\n"
      "Source harness was " +
      b.Source.Tool +
      ", which may not carry hook bodies in a form that maps 1:1 onto Claude Code's hook "
      "system. Review these references manually:\n\n";
  for (const schema::Hook& h : b.Hooks) {
    out += hookNoteLine(h);
    out += '\n';
  }
  return out;
}

std::string trimmedLine(std::string_view text) {
  std::string out(base::trimSpace(text));
  out += '\n';
  return out;
}

// Appends `text` to the sink in pieces, handing the buffer on as it fills.
Status putPieces(base::TextSink& sink, std::string_view text) {
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  while (text.size() > kPiece) {
    sink.buffer().append(text.substr(0, kPiece));
    text.remove_prefix(kPiece);
    TRY(sink.flushIfFull());
  }
  sink.buffer().append(text);
  return sink.flushIfFull();
}

// CLAUDE.md (see claudeMdContent) appended to `sink`: an instruction body is
// never copied whole, whatever its size.
Status produceClaudeMd(base::TextSink& sink, const schema::Bundle& b) {
  const std::string prefix = claudeMdPrefix(b);
  TRY(putPieces(sink, prefix));
  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != "global") continue;
    if (auto rest = ownClaudeMdRest(in.Body, prefix)) {
      // Taken as it stands when it already ends in a blank line, so the file
      // comes out byte for byte as it was read.
      if (base::trimSpace(*rest).empty()) continue;
      if (rest->ends_with("\n\n")) {
        TRY(putPieces(sink, *rest));
      } else {
        TRY(putPieces(sink, base::trimSpace(*rest)));
        sink.buffer() += "\n\n";
      }
      continue;
    }
    std::string& out = sink.buffer();
    out += "## ";
    out += in.Title.empty() ? std::string_view("Instructions") : std::string_view(in.Title);
    out += "\n\n";
    TRY(putPieces(sink, base::trimSpace(in.Body)));
    sink.buffer() += "\n\n";
  }
  return sink.flushIfFull();
}

Status writeItems(TargetRoot& t, const schema::Bundle& b) {
  TRY(writeStreamWithPolicy(t, kClaudeMd,
                            [&b](base::TextSink& sink) { return produceClaudeMd(sink, b); }));

  if (!t.options().SkipPlatformConfig) {
    TRY_ASSIGN(const std::optional<std::string> settings, settingsContent(b));
    if (settings) TRY(writeFileWithPolicy(t, layout::kClaudeSettingsJson, *settings));
  }

  const std::string initText = InitMarkdown(kClaudeCodeTool);
  for (const schema::Skill& s : b.Skills) {
    if (isOwnInitSkill(s, initText)) continue;
    const std::string dir = skillDir(s);
    TRY(t.makeDirs(dir));
    TRY(writeFileWithPolicy(t, dir + "/SKILL.md", skillContent(s)));
    for (const schema::SkillFile& f : s.Files) {
      const std::string rel = cleanKestroveRel(f.Path);
      if (rel.empty()) continue;
      const std::string path = dir + "/" + rel;
      TRY(t.makeDirs(base::dirName(path)));
      const bool exec = f.Mode == "exec" || rel.ends_with(".sh");
      TRY(writeFileWithPolicy(t, path, f.Content, exec ? kExecMode : kFileMode));
    }
  }

  for (const schema::Agent& a : b.Agents) {
    TRY(writeFileWithPolicy(t, agentFile(a), agentContent(a)));
  }

  for (const schema::Command& c : b.Commands) {
    TRY(writeFileWithPolicy(t, commandFile(c), trimmedLine(c.Body)));
  }

  for (const schema::AgentMemory& m : b.AgentMemories) {
    const std::string path = agentMemoryFile(m);
    if (path.empty()) continue;
    TRY(writeFileWithPolicy(t, path, m.Content, m.Mode == "exec" ? kExecMode : kFileMode));
  }

  if (!b.Hooks.empty()) {
    if (b.Source.Tool == kClaudeCodeTool) {
      for (const schema::Hook& h : b.Hooks) {
        TRY(writeFileWithPolicy(t, hookFile(h), h.Body, kExecMode));
      }
    } else {
      // The note is advice only; the manifest records the drop either way.
      (void)writeFileWithPolicy(t, kClaudeHooksNote, hooksNote(b));
    }
  }

  std::string index;
  for (const schema::Memory& m : b.Memories) {
    const std::string typePart = memoryTypePart(m);
    const std::string name = memoryFileName(m, typePart);
    TRY(writeFileWithPolicy(t, std::string(layout::kClaudeMemoryDir) + "/" + name,
                            memoryContent(m, typePart)));
    index += "- [" + m.Name + "](" + name + ") — ";
    index += singleLine(m.Description.empty() ? m.Name : m.Description);
    index += '\n';
  }
  if (!b.Memories.empty()) TRY(writeFileWithPolicy(t, layout::kClaudeMemoryIndex, index));
  return {};
}

}  // namespace

std::string claudeMdContent(const schema::Bundle& b) {
  std::string out;
  base::TextSink sink([&out](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  // A delivery into a string never fails.
  (void)produceClaudeMd(sink, b);
  (void)sink.finish();
  return out;
}

manifest::LocationResolver claudeCodeLocationResolver(const schema::Bundle& b) {
  using Map = std::unordered_map<std::string, std::string>;
  struct Index {
    Map skill, agent, command, memory, agentMemory;
  };
  auto idx = std::make_shared<Index>();
  // try_emplace keeps the first item of an ID, as the manifest expects.
  const std::string initText = InitMarkdown(kClaudeCodeTool);
  for (const auto& s : b.Skills) {
    idx->skill.try_emplace(
        s.ID, isOwnInitSkill(s, initText) ? initSkillFile() : skillDir(s) + "/SKILL.md");
  }
  for (const auto& a : b.Agents) idx->agent.try_emplace(a.ID, agentFile(a));
  for (const auto& c : b.Commands) idx->command.try_emplace(c.ID, commandFile(c));
  for (const auto& m : b.Memories) {
    idx->memory.try_emplace(
        m.ID, std::string(layout::kClaudeMemoryDir) + "/" + memoryFileName(m, memoryTypePart(m)));
  }
  for (const auto& m : b.AgentMemories) {
    std::string path = agentMemoryFile(m);
    idx->agentMemory.try_emplace(m.ID,
                                 path.empty() ? std::string("agent-memory/") : std::move(path));
  }

  return [idx](std::string_view kind, std::string_view id) -> std::string {
    if (kind == manifest::kKindMCP) return std::string(layout::kClaudeSettingsJson);
    const Map* m = kind == manifest::kKindSkill         ? &idx->skill
                   : kind == manifest::kKindAgent       ? &idx->agent
                   : kind == manifest::kKindCommand     ? &idx->command
                   : kind == manifest::kKindMemory      ? &idx->memory
                   : kind == manifest::kKindAgentMemory ? &idx->agentMemory
                                                        : nullptr;
    if (m == nullptr) return {};
    const auto it = m->find(std::string(id));
    return it == m->end() ? std::string() : it->second;
  };
}

Status WriteClaudeCode(const schema::Bundle& bundle, const std::string& root,
                       const WriteOptions& opts) {
  auto abs = base::absPath(defaultRoot(kClaudeCodeTool, root));
  if (!abs) return fail(abs.error().wrap("abs root"));
  TRY(preflightRoot(*abs, opts));

  TargetRoot target(std::move(*abs), opts);
  for (std::string_view dir : layout::kClaudeLayoutDirs) TRY(target.makeDirs(dir));

  TRY(writeItems(target, bundle));

  manifest::Manifest m =
      manifest::Build(bundle, kClaudeCodeTool, claudeCodeLocationResolver(bundle));
  m.Limit(
      "Claude Code hooks are fidelity-copied only when source was Claude Code; cross-tool imports "
      "drop hook bodies with advisory.");
  m.Limit(
      "MCP env values were scrubbed to <REDACTED> during import — re-enter secrets in "
      "settings.json before use.");
  if (!bundle.Hooks.empty() && bundle.Source.Tool != kClaudeCodeTool) {
    m.Degrade(manifest::Degradation{
        .Kind = "hooks_advisory_only",
        .Source = bundle.Source.Tool,
        .Reason = "cross-tool hook bodies don't map 1:1 onto Claude Code's hook system",
        .SourceCount = static_cast<std::int64_t>(bundle.Hooks.size()),
        .TargetCount = 0,
    });
  }
  TRY(writeManifest(target, m));

  TRY(target.makeDirs(kInitSkillDir));
  TRY(writeFileWithPolicy(target, initSkillFile(), InitSkillClaudeCode()));

  return writeImportedAnalytics(target, bundle);
}

}  // namespace ostrivel::writer
