#include "writer/claude_code.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/claude_code.hpp"
#include "layout/firstrun.hpp"
#include "writer/analytics.hpp"
#include "writer/core_rule.hpp"
#include "writer/file_writer.hpp"
#include "writer/frontmatter.hpp"
#include "writer/init_skill.hpp"
#include "writer/item_names.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/mcp_json.hpp"
#include "writer/pieces.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

namespace {

using layout::InitMarkdown;
using layout::InitSkillClaudeCode;
using layout::kClaudeCodeTool;
using layout::kClaudeHooksNote;
using layout::kClaudeMd;
using layout::kClaudeMdHeading;
using layout::kInitSkillDir;

// ---- Where each item goes -------------------------------------------------
// The writer and its location resolver both form paths here, so the manifest
// names exactly the files written.

// Skills, agents and memories are filed under the names `DistinctNames`
// gives them, so items named alike but for letter case ("Deploy",
// "deploy") get two files.
std::string claudeCodeSkillDir(std::string_view name) {
  return "skills/" + safeSlug(name);
}

std::string claudeCodeInitSkillFile() {
  return std::string(kInitSkillDir) + "/SKILL.md";
}

std::string claudeCodeAgentFile(std::string_view name) {
  return "agents/" + safeSlug(name) + ".md";
}

std::string commandFile(const schema::Command& c) {
  return "commands/" + safeSlug(c.Name) + ".md";
}

// "" when the path is rejected and the file is not written. `paths` are
// those of all the bundle's agent memories, which share one directory.
std::string agentMemoryFile(const CarriedPaths& paths, const schema::AgentMemory& m) {
  const std::string rel = paths.of(m.Path);
  return rel.empty() ? std::string() : "agent-memory/" + rel;
}

// The file name in projects/-/memory, "<type>_<slug>.md", from the memory's
// type part (a long one gives way in the name; the front matter keeps it
// whole) and the name it is filed under.
std::string memoryFileName(std::string_view typePart, std::string_view name) {
  return typedFileName("", typePart, "_", name, ".md");
}

const std::string& claudeCodeInitText() {
  static const std::string kText = InitMarkdown(kClaudeCodeTool);
  return kText;
}

std::string hookFile(const schema::Hook& h) {
  return "hooks/" + pathComponent(h.Name.empty() ? h.ID : h.Name);
}

// ---- File contents ---------------------------------------------------------

// The heading and identity sections that open CLAUDE.md.
std::string claudeMdPrefix(const schema::Bundle& b) {
  std::string out(kClaudeMdHeading);
  out += "\n\n";
  out += trimmedIdentitySections(b, "## ");
  return out;
}

// settings.json: the raw settings' members with "mcpServers" replaced by the
// bundle's servers when it has any; nullopt when there is no member at all.
Result<std::optional<std::string>> settingsContent(const schema::Bundle& b) {
  const schema::JsonValue& raw = b.Settings.Raw;
  const bool rawObject = raw.is_object() && !raw.empty();

  if (!rawObject && b.MCPServers.empty()) return std::optional<std::string>();

  std::string out;
  base::JsonWriter w(out);
  const auto writeServers = [&]() -> Status {
    w.key(layout::kClaudeMcpServersKey);
    nlohmann::json servers = mcpServersObject(b.MCPServers, /*withType=*/true);
    // What the bundle's server does not model (headers, a timeout) stays as
    // the settings had it for the server of the same name.
    const auto rawServers = rawObject ? raw.find(layout::kClaudeMcpServersKey) : raw.end();
    if (rawObject && rawServers != raw.end() && rawServers->is_object()) {
      for (auto it = servers.begin(); it != servers.end(); ++it) {
        const auto own = rawServers->find(it.key());
        if (own == rawServers->end() || !own->is_object() || !it->is_object()) continue;
        for (auto m = own->begin(); m != own->end(); ++m) {
          if (isModeledServerMember(m.key()) || it->contains(m.key())) continue;
          (*it)[m.key()] = *m;
        }
      }
    }
    return base::encodeJsonValue(w, servers);
  };

  // The raw object's members come sorted by key; the servers member is put in
  // its sorted place instead of the raw one.
  bool serversDone = b.MCPServers.empty();
  w.beginObject();
  if (rawObject) {
    for (auto it = raw.begin(); it != raw.end(); ++it) {
      const std::string& key = it.key();
      if (!serversDone && std::string_view(key) >= layout::kClaudeMcpServersKey) {
        TRY(writeServers());
        serversDone = true;
        if (key == layout::kClaudeMcpServersKey) continue;
      }
      w.key(key);
      TRY(base::encodeJsonValue(w, it.value()));
    }
  }
  if (!serversDone) TRY(writeServers());
  w.endObject();
  return std::optional<std::string>(std::move(out));
}

// A file of front matter (`head`, without its closing line) and a body
// trimmed, in parts: a body of a gigabyte is not copied once more.
Result<bool> writeClaudeCodeFile(TargetRoot& t, const std::string& rel, const Produce& head,
                                 std::string_view body) {
  return writeStreamWithPolicy(t, rel, [&](base::TextSink& sink) -> Status {
    TRY(head(sink));
    sink.buffer() += "---\n\n";
    TRY(putText(sink, base::trimSpace(body)));
    return putText(sink, "\n");
  });
}

std::string claudeCodeHooksNote(const schema::Bundle& b) {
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

// CLAUDE.md (see claudeMdContent) appended to `sink`: an instruction body is
// never copied whole, whatever its size.
Status produceClaudeMd(base::TextSink& sink, const schema::Bundle& b) {
  const std::string prefix = claudeMdPrefix(b);
  TRY(putText(sink, prefix));
  TRY(putInstructionSections(sink, b, "## ", layout::kClaudeUntitledInstruction));
  return sink.flushIfFull();
}

Status writeClaudeCodeItems(TargetRoot& t, const schema::Bundle& b) {
  TRY(writeStreamWithPolicy(t, kClaudeMd,
                            [&b](base::TextSink& sink) { return produceClaudeMd(sink, b); }));

  if (!t.options().SkipPlatformConfig) {
    TRY_ASSIGN(const std::optional<std::string> settings, settingsContent(b));
    if (settings) TRY(writeFileWithPolicy(t, layout::kClaudeSettingsJson, *settings));
  }

  std::string loaded;  // the one body left on disk that is being written
  const std::string& initText = claudeCodeInitText();
  DistinctNames<schema::Skill> skillNames(b.Skills);
  for (const schema::Skill& s : b.Skills) {
    // The first-run skill of an earlier import read back is not copied to
    // skills/<slug> as well, which would leave a second first-run skill
    // after a home is read back and written again; the one written below
    // stands for it. With files of the user's beside it, it is the user's
    // skill and is written as such, files and all.
    if (isOwnInitSkill(s, initText)) continue;
    const std::string dir = claudeCodeSkillDir(skillNames.next(s));
    TRY(t.makeDirs(dir));
    TRY_ASSIGN(const std::string_view body, bodyText(s, loaded));
    TRY(writeClaudeCodeFile(
        t, dir + "/SKILL.md", [&s](base::TextSink& sink) { return putSkillFrontmatter(sink, s); },
        body));
    const CarriedPaths paths(s.Files, &schema::SkillFile::Path);
    for (const schema::SkillFile& f : s.Files) {
      const std::string rel = paths.of(f.Path);
      if (rel.empty()) continue;
      const std::string path = dir + "/" + rel;
      TRY(t.makeDirs(base::dirName(path)));
      // A shell script is made runnable even when it came without the bits,
      // and one whose long name was cut is still a script.
      const mode_t mode =
          rel.ends_with(".sh") || f.Path.ends_with(".sh") ? kExecMode : carriedFileMode(f);
      TRY(writeCarriedFile(t, path, f, mode));
    }
  }

  DistinctNames<schema::Agent> agentNames(b.Agents);
  for (const schema::Agent& a : b.Agents) {
    TRY_ASSIGN(const std::string_view prompt, bodyText(a, loaded));
    TRY(writeClaudeCodeFile(
        t, claudeCodeAgentFile(agentNames.next(a)),
        [&a](base::TextSink& sink) { return putAgentFrontmatter(sink, a); }, prompt));
  }

  for (const schema::Command& c : b.Commands) {
    TRY_ASSIGN(const std::string_view body, bodyText(c, loaded));
    const std::array<std::string_view, 2> parts{base::trimSpace(body), "\n"};
    TRY(writePartsWithPolicy(t, commandFile(c), parts));
  }

  const CarriedPaths agentMemoryPaths(b.AgentMemories, &schema::AgentMemory::Path);
  for (const schema::AgentMemory& m : b.AgentMemories) {
    const std::string path = agentMemoryFile(agentMemoryPaths, m);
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
      (void)writeFileWithPolicy(t, kClaudeHooksNote, claudeCodeHooksNote(b));
    }
  }

  // The memories' files, in bundle order, then their index in the order of
  // their file names, the order the reader reads them in: so the index does
  // not change when the same memories come back from a tool that lists them
  // otherwise. A long description is not copied into the index but put in
  // its place when the index is written, from the memory at the index's
  // offset.
  std::vector<std::pair<std::string, std::size_t>> files;  // file name, memory
  files.reserve(b.Memories.size());
  DistinctNames<schema::Memory> memoryNamer = typedMemoryNames(b.Memories);
  for (const schema::Memory& m : b.Memories) {
    const std::string typePart = memoryTypePart(m.Type);
    std::string name = memoryFileName(typePart, memoryNamer.next(m));
    TRY_ASSIGN(const std::string_view body, bodyText(m, loaded));
    TRY(writeClaudeCodeFile(
        t, std::string(layout::kClaudeMemoryDir) + "/" + name,
        [&](base::TextSink& sink) { return putMemoryFrontmatter(sink, m, typePart); }, body));
    files.emplace_back(std::move(name), files.size());
  }
  std::ranges::stable_sort(files, {}, &std::pair<std::string, std::size_t>::first);
  std::string index;
  std::vector<std::pair<std::size_t, std::size_t>> longDescriptions;  // offset, memory
  for (const auto& [name, at] : files) {
    const schema::Memory& m = b.Memories[at];
    index += "- [" + m.Name + "](" + name + ") — ";
    if (m.Description.size() > kLongTextBytes) {
      longDescriptions.emplace_back(index.size(), at);
    } else {
      index += singleLine(m.Description.empty() ? m.Name : m.Description);
    }
    index += '\n';
  }
  if (b.Memories.empty()) return {};
  if (longDescriptions.empty()) {
    TRY(writeFileWithPolicy(t, layout::kClaudeMemoryIndex, index));
    return {};
  }
  const auto produceIndex = [&](base::TextSink& sink) -> Status {
    std::size_t from = 0;
    for (const auto& [offset, memory] : longDescriptions) {
      TRY(putText(sink, std::string_view(index).substr(from, offset - from)));
      TRY(putSingleLine(sink, b.Memories[memory].Description));
      from = offset;
    }
    return putText(sink, std::string_view(index).substr(from));
  };
  TRY(writeStreamWithPolicy(t, layout::kClaudeMemoryIndex, produceIndex));
  return {};
}

}  // namespace

std::string claudeMdContent(const schema::Bundle& b) {
  // A delivery into a string never fails.
  auto text = producedText([&b](base::TextSink& sink) { return produceClaudeMd(sink, b); });
  return text ? std::move(*text) : std::string();
}

manifest::LocationResolver claudeCodeLocationResolver(const schema::Bundle& b) {
  ItemLocations at;
  const std::string& initText = claudeCodeInitText();
  // Our own first-run skill read back is where the first-run skill goes,
  // unless a skill of the user's takes that place and none is written.
  const bool initWritten = skillAtInitPlace(b, initText) == nullptr;
  DistinctNames<schema::Skill> skillNames(b.Skills);
  for (const auto& s : b.Skills) {
    if (!isOwnInitSkill(s, initText)) {
      at.add(manifest::kKindSkill, s.ID, claudeCodeSkillDir(skillNames.next(s)) + "/SKILL.md");
    } else if (initWritten) {
      at.add(manifest::kKindSkill, s.ID, claudeCodeInitSkillFile());
    } else {
      at.add(manifest::kKindSkill, s.ID, std::string());
    }
  }
  addNamed(at, manifest::kKindAgent, b.Agents, DistinctNames<schema::Agent>(b.Agents),
           [](const auto&, const std::string& name) { return claudeCodeAgentFile(name); });
  for (const auto& c : b.Commands) at.add(manifest::kKindCommand, c.ID, commandFile(c));
  addNamed(at, manifest::kKindMemory, b.Memories, typedMemoryNames(b.Memories),
           [](const schema::Memory& m, const std::string& name) {
             return std::string(layout::kClaudeMemoryDir) + "/" +
                    memoryFileName(memoryTypePart(m.Type), name);
           });
  const CarriedPaths agentMemoryPaths(b.AgentMemories, &schema::AgentMemory::Path);
  for (const auto& m : b.AgentMemories) {
    std::string path = agentMemoryFile(agentMemoryPaths, m);
    at.add(manifest::kKindAgentMemory, m.ID,
           path.empty() ? std::string("agent-memory/") : std::move(path));
  }
  at.addKind(manifest::kKindMCP, std::string(layout::kClaudeSettingsJson));
  return std::move(at).resolver();
}

Status WriteClaudeCode(const schema::Bundle& bundle, const std::string& root,
                       const WriteOptions& opts) {
  auto abs = base::absPath(defaultRoot(kClaudeCodeTool, root));
  if (!abs) return fail(abs.error().wrap("abs root"));
  TRY(preflightRoot(*abs, opts));

  TargetRoot target(std::move(*abs), opts);
  target.stageNewDirectories();
  for (std::string_view dir : layout::kClaudeLayoutDirs) TRY(target.makeDirs(dir));

  TRY(writeClaudeCodeItems(target, bundle));

  // One file has one writer: a skill of the user's at the first-run skill's
  // place is written there, and the first-run skill is not.
  const schema::Skill* atInitPlace = skillAtInitPlace(bundle, claudeCodeInitText());
  manifest::Manifest m =
      manifest::Build(bundle, kClaudeCodeTool, claudeCodeLocationResolver(bundle),
                      ownInitSkillPhrase(claudeCodeInitText()));
  m.Limit(
      "Claude Code hooks are fidelity-copied only when source was Claude Code; cross-tool imports "
      "drop hook bodies with advisory.");
  manifest::limitMcpEnv(m, bundle, "settings.json");
  if (atInitPlace != nullptr) m.Limit(initSkillDisplacedLimitation(*atInitPlace));
  if (!bundle.Hooks.empty() && bundle.Source.Tool != kClaudeCodeTool) {
    m.Degrade(manifest::Degradation{
        .Kind = "hooks_advisory_only",
        .Source = bundle.Source.Tool,
        .Reason = "cross-tool hook bodies don't map 1:1 onto Claude Code's hook system",
        .SourceCount = static_cast<std::int64_t>(bundle.Hooks.size()),
        .TargetCount = 0,
    });
  }
  degradeLeftBehind(m, bundle, kClaudeCodeTool,
                    {LeftBehind::kProjectInstructions, LeftBehind::kPlugins});
  if (opts.SkipPlatformConfig) {
    degradeLeftBehind(m, bundle, kClaudeCodeTool,
                      {LeftBehind::kTargetLocalMCP, LeftBehind::kTargetLocalSettings});
  }
  // The directories are in place before the manifest that lists them.
  TRY(target.finish());
  TRY(writeManifest(target, m));

  if (atInitPlace == nullptr) {
    TRY(target.makeDirs(kInitSkillDir));
    TRY(writeFileWithPolicy(target, claudeCodeInitSkillFile(), InitSkillClaudeCode()));
  }

  target.stageNewDirectories();
  TRY(writeImportedAnalytics(target, bundle));
  return target.finish();
}

}  // namespace ostrivel::writer
