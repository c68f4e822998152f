#include "writer/openclaw.hpp"

#include <array>
#include <optional>
#include <utility>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/firstrun.hpp"
#include "layout/openclaw.hpp"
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

using namespace ostrivel::layout;  // the OpenClaw layout names

// ---- Where each item goes -------------------------------------------------
// The writer and its location resolver both form paths here, so the manifest
// names exactly the files written.

// Skills, agents and memories are filed under the names `DistinctNames`
// gives them, so items named alike but for letter case get files of their
// own.
std::string openClawSkillDir(std::string_view name) {
  return std::string(kOpenClawSkillsDir) + "/" + safeSlug(name);
}

std::string openClawSkillFile(std::string_view name) {
  return openClawSkillDir(name) + "/" + std::string(kOpenClawSkillFile);
}

std::string openClawAgentFile(std::string_view name) {
  return std::string(kOpenClawAgentsDir) + "/" + safeSlug(name) + ".md";
}

std::string openClawMemoryFile(const schema::Memory& m, std::string_view name) {
  return std::string(kOpenClawMemoryDir) + "/" +
         typedFileName("", memoryTypePart(m.Type), "-", name, ".md");
}

std::string openClawInitSkillFile() {
  return std::string(kInitSkillDir) + "/" + std::string(kOpenClawSkillFile);
}

const std::string& openClawInitText() {
  static const std::string kText = InitMarkdown(kOpenClawTool);
  return kText;
}

// ---- File contents ---------------------------------------------------------

// Writes a front-matter block (`head`, without its closing line), closed,
// and the body after an empty line, in parts. A body that already begins
// with a line feed, as one read back from such a file does, brings its own
// empty line, so writing it again gives the same file instead of growing by
// a line on every pass.
Result<bool> writeOpenClawFile(TargetRoot& t, const std::string& rel, const Produce& head,
                               std::string_view body) {
  return writeStreamWithPolicy(t, rel, [&](base::TextSink& sink) -> Status {
    TRY(head(sink));
    sink.buffer() += "---\n";
    if (!body.starts_with('\n')) sink.buffer() += '\n';
    return putText(sink, body);
  });
}

std::string openClawHooksNote(const schema::Bundle& b) {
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

Status writeSkills(TargetRoot& t, const schema::Bundle& b) {
  std::string loaded;  // the one body left on disk that is being written
  DistinctNames<schema::Skill> names(b.Skills);
  for (const schema::Skill& s : b.Skills) {
    // Our own first-run skill read back: the one this write places stands
    // for it.
    if (isOwnInitSkill(s, openClawInitText())) continue;
    const std::string name = names.next(s);
    const std::string dir = openClawSkillDir(name);
    TRY(t.makeDirs(dir));
    TRY_ASSIGN(const std::string_view body, bodyText(s, loaded));
    TRY(writeOpenClawFile(
        t, openClawSkillFile(name),
        [&s](base::TextSink& sink) { return putSkillFrontmatter(sink, s); }, body));
    const CarriedPaths paths(s.Files, &schema::SkillFile::Path);
    for (const schema::SkillFile& f : s.Files) {
      const std::string rel = paths.of(f.Path);
      if (rel.empty()) continue;
      const std::string path = dir + "/" + rel;
      TRY(t.makeDirs(base::dirName(path)));
      TRY(writeCarriedFile(t, path, f, carriedFileMode(f)));
    }
  }
  return {};
}

manifest::Manifest buildManifest(const schema::Bundle& b, const schema::Skill* atInitPlace) {
  manifest::Manifest m = manifest::Build(b, kOpenClawTool, openClawLocationResolver(b),
                                         ownInitSkillPhrase(openClawInitText()));
  m.Limit("OpenClaw's plugin/event model differs from the source — source hooks were dropped.");
  manifest::limitMcpEnv(m, b, "mcp.json");
  if (atInitPlace != nullptr) m.Limit(initSkillDisplacedLimitation(*atInitPlace));
  degradeDropped(m, "hooks_dropped", "OpenClaw event model differs", b.Hooks.size());
  degradeLeftBehind(
      m, b, kOpenClawTool,
      {LeftBehind::kProjectInstructions, LeftBehind::kCommands, LeftBehind::kAgentMemories,
       LeftBehind::kPlugins, LeftBehind::kSettings, LeftBehind::kSessions});
  return m;
}

}  // namespace

namespace {

// OPENCLAW.md (see openClawMdContent) appended to `sink`, each instruction's
// body in pieces.
Status produceOpenClawMd(base::TextSink& sink, const schema::Bundle& b) {
  // OPENCLAW.md has no user voice section.
  TRY(putText(sink, trimmedIdentitySections(b, "# ", /*withUserVoice=*/false)));
  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != "global") continue;
    std::string& out = sink.buffer();
    out += "# ";
    out += in.Title.empty() ? kOpenClawUntitledInstructionTitle : std::string_view(in.Title);
    out += "\n\n";
    TRY(putInstructionBody(sink, in.Body));
    sink.buffer() += "\n\n";
  }
  return {};
}

}  // namespace

std::string openClawMdContent(const schema::Bundle& b) {
  // A delivery into a string never fails.
  auto text = producedText([&b](base::TextSink& sink) { return produceOpenClawMd(sink, b); });
  return text ? std::move(*text) : std::string();
}

manifest::LocationResolver openClawLocationResolver(const schema::Bundle& b) {
  ItemLocations at;
  // Our own first-run skill read back is where the first-run skill goes,
  // unless a skill of the user's takes that place and none is written.
  const bool initWritten = skillAtInitPlace(b, openClawInitText()) == nullptr;
  DistinctNames<schema::Skill> skillNames(b.Skills);
  for (const auto& s : b.Skills) {
    if (!isOwnInitSkill(s, openClawInitText())) {
      at.add(manifest::kKindSkill, s.ID, openClawSkillFile(skillNames.next(s)));
    } else {
      at.add(manifest::kKindSkill, s.ID, initWritten ? openClawInitSkillFile() : std::string());
    }
  }
  addNamed(at, manifest::kKindAgent, b.Agents, DistinctNames<schema::Agent>(b.Agents),
           [](const auto&, const std::string& name) { return openClawAgentFile(name); });
  addNamed(at, manifest::kKindMemory, b.Memories, typedMemoryNames(b.Memories), openClawMemoryFile);
  at.addKind(manifest::kKindMCP, std::string(kOpenClawMcpJson));
  return std::move(at).resolver();
}

Status WriteOpenClaw(const schema::Bundle& bundle, const std::string& root,
                     const WriteOptions& opts) {
  std::string abs = defaultRoot(kOpenClawTool, root);
  TRY(preflightRoot(abs, opts));

  TargetRoot target(std::move(abs), opts);
  target.stageNewDirectories();
  for (std::string_view dir : kOpenClawLayoutDirs) TRY(target.makeDirs(dir));

  if (hasGlobalInstruction(bundle) ||
      !trimmedIdentitySections(bundle, "# ", /*withUserVoice=*/false).empty()) {
    TRY(writeStreamWithPolicy(target, kOpenClawMd, [&bundle](base::TextSink& sink) {
      return produceOpenClawMd(sink, bundle);
    }));
  }
  TRY(writeSkills(target, bundle));
  std::string loaded;  // the one body left on disk that is being written
  DistinctNames<schema::Memory> memoryNamer = typedMemoryNames(bundle.Memories);
  for (const schema::Memory& m : bundle.Memories) {
    TRY_ASSIGN(const std::string_view body, bodyText(m, loaded));
    TRY(writeOpenClawFile(
        target, openClawMemoryFile(m, memoryNamer.next(m)),
        [&m](base::TextSink& sink) {
          return putMemoryFrontmatter(sink, m, memoryTypeOrUser(m.Type));
        },
        body));
  }
  DistinctNames<schema::Agent> agentNames(bundle.Agents);
  for (const schema::Agent& a : bundle.Agents) {
    TRY_ASSIGN(const std::string_view prompt, bodyText(a, loaded));
    TRY(writeOpenClawFile(
        target, openClawAgentFile(agentNames.next(a)),
        [&a](base::TextSink& sink) { return putAgentFrontmatter(sink, a); }, prompt));
  }
  if (!bundle.MCPServers.empty()) {
    TRY(writeFileWithPolicy(target, kOpenClawMcpJson,
                            mcpServersJson(kOpenClawMcpServersKey, bundle.MCPServers,
                                           /*withType=*/true)));
  }
  if (!bundle.Hooks.empty())
    TRY(writeFileWithPolicy(target, kOpenClawHooksNote, openClawHooksNote(bundle)));
  // One file has one writer: a skill of the user's at the first-run skill's
  // place is written there, and the first-run skill is not.
  const schema::Skill* atInitPlace = skillAtInitPlace(bundle, openClawInitText());
  // The directories are in place before the manifest that lists them.
  TRY(target.finish());
  TRY(writeManifest(target, buildManifest(bundle, atInitPlace)));
  if (atInitPlace == nullptr) {
    TRY(target.makeDirs(kInitSkillDir));
    TRY(writeFileWithPolicy(target, openClawInitSkillFile(), InitSkillOpenClaw()));
  }
  return {};
}

}  // namespace ostrivel::writer
