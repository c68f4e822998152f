#include "writer/cursor.hpp"

#include <utility>

#include "base/path.hpp"
#include "layout/cursor.hpp"
#include "layout/firstrun.hpp"
#include "writer/core_rule.hpp"
#include "writer/file_writer.hpp"
#include "writer/frontmatter.hpp"
#include "writer/item_names.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/mcp_json.hpp"
#include "writer/pieces.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

namespace {

using namespace ostrivel::layout;  // the shared Cursor layout names

constexpr std::string_view kCoreDescription = "Core identity + instructions imported by kestrove";
constexpr std::string_view kHooksDescription = "Notice: hooks dropped during kestrove import";

// ---- Where each item goes -------------------------------------------------
// The writer and its location resolver both form paths here, so the manifest
// names exactly the files written. Paths are relative to the root.

// Where the layout's parts lie below a root, relative to it: the names alone
// for Cursor's own directory, below ".cursor/" for a project. The root's
// absolute form decides, as it does for the reader, so "." inside ~/.cursor
// is Cursor's own directory too; a root whose absolute form cannot be found
// is judged as written.
CursorPaths cursorPaths(const std::string& root) {
  const auto abs = base::absPath(root);
  return cursorRelativePaths(abs ? *abs : base::cleanPath(root));
}

std::string cursorRuleFile(const CursorPaths& p, std::string_view stem) {
  std::string out = p.rulesDir;
  out += '/';
  out += stem;
  out += kCursorRuleExt;
  return out;
}

// Memories, skills and agents are filed under the names `DistinctNames`
// gives them, so items named alike but for letter case get rules of their
// own; a skill's assets are filed under the same name's slug.

// rules/mem-<type>-<slug>.mdc, the type by the path rule.
std::string cursorMemoryFile(const CursorPaths& p, const schema::Memory& m, std::string_view name) {
  return p.rulesDir + "/" +
         typedFileName(kCursorMemoryPrefix, memoryTypePart(m.Type), "-", name, kCursorRuleExt);
}

std::string skillStem(std::string_view name) {
  return std::string(kCursorSkillPrefix) + safeSlug(name);
}

std::string agentStem(std::string_view name) {
  return std::string(kCursorAgentPrefix) + safeSlug(name);
}

// ---- File contents ---------------------------------------------------------

// One rule file: front matter with the description (folded onto one line and
// quoted where YAML would not read it bare as that line; left out when
// empty) and "alwaysApply", an empty line, the body (`lead`, `body` and
// `tail` one after the other, streamed: a large body or description is not
// copied once more), and a final line feed unless the body ends with one. No
// "name" key: the reader takes names from the file stems.
Result<bool> writeCursorRule(TargetRoot& t, const std::string& rel, std::string_view description,
                             bool alwaysApply, std::string_view lead, std::string_view body,
                             std::string_view tail = {}) {
  return writeStreamWithPolicy(t, rel, [&](base::TextSink& sink) -> Status {
    sink.buffer() += "---\n";
    if (!description.empty()) TRY(putFrontmatterField(sink, "description", description));
    sink.buffer() += kCursorAlwaysApplyKey;
    sink.buffer() += ": ";
    sink.buffer() += alwaysApply ? std::string_view("true") : kCursorSkillAlwaysApply;
    sink.buffer() += '\n';
    sink.buffer() += "---\n\n";
    sink.buffer() += lead;
    TRY(putText(sink, body));
    TRY(putText(sink, tail));
    const std::string_view last = !tail.empty() ? tail : !body.empty() ? body : lead;
    if (!last.ends_with('\n')) sink.buffer() += '\n';
    return {};
  });
}

// The identity sections and every instruction of scope "global" under its
// title, texts as they are, streamed; nothing when there is nothing to say.
Status produceCursorCore(base::TextSink& sink, const schema::Bundle& b) {
  TRY(putText(sink, cursorIdentityText(b.Identity.Mission, b.Identity.Voice, b.Identity.Principles,
                                       b.User.Voice)));
  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != schema::kGlobalScope) continue;
    sink.buffer() += "# ";
    sink.buffer() += in.Title;
    sink.buffer() += "\n\n";
    TRY(putInstructionBody(sink, in.Body));
    sink.buffer() += "\n\n";
  }
  return {};
}

// The core rule, streamed: its front matter, then the core text.
Result<bool> writeCursorCore(TargetRoot& t, const CursorPaths& p, const schema::Bundle& b) {
  return writeStreamWithPolicy(t, cursorRuleFile(p, kCursorCoreStem),
                               [&b](base::TextSink& sink) -> Status {
                                 std::string& out = sink.buffer();
                                 out += "---\n";
                                 appendFrontmatterField(out, "description", kCoreDescription);
                                 out += "alwaysApply: true\n---\n\n";
                                 // The core text ends with a blank line.
                                 return produceCursorCore(sink, b);
                               });
}

// Whether the core rule has anything to say.
bool hasCursorCore(const schema::Bundle& b) {
  return hasGlobalInstruction(b) || !cursorIdentityText(b.Identity.Mission, b.Identity.Voice,
                                                        b.Identity.Principles, b.User.Voice)
                                         .empty();
}

// A memory rule's description: the memory's own, or one made in `storage`.
std::string_view memoryDescription(const schema::Memory& m, std::string& storage) {
  if (!m.Description.empty()) return m.Description;
  storage = memoryTypeOrUser(m.Type);
  storage += " memory: ";
  storage += m.Name;
  return storage;
}

std::string hooksNotice(const schema::Bundle& b) {
  std::string out =
      "**Hooks are not kestrove to Cursor.**\n\n"
      "Your source harness had the following hooks. They were NOT translated:\n\n";
  for (const schema::Hook& h : b.Hooks) {
    out += hookNoteLine(h);
    out += '\n';
  }
  out +=
      "\nCursor does not have an equivalent event system. Re-implement these as background "
      "scripts or editor commands if you need them.\n";
  return out;
}

// A skill's files below its asset directory, and the lines that list them
// at the end of the skill's body ("" when it has none); a path that would
// leave the directory is skipped unlisted.
Result<std::string> writeSkillAssets(TargetRoot& t, const CursorPaths& p, const schema::Skill& s,
                                     std::string_view slug) {
  std::string list;
  if (s.Files.empty()) return list;
  const std::string dir = p.assetsDir + "/" + std::string(slug);
  list += "\n\n";
  list += kCursorAssetsHeading;
  list += "\n\n";
  const CarriedPaths paths(s.Files, &schema::SkillFile::Path);
  for (const schema::SkillFile& f : s.Files) {
    const std::string rel = paths.of(f.Path);
    if (rel.empty()) continue;
    // A script keeps its execute bits: the skill's text may tell to run it.
    TRY(writeCarriedFile(t, dir + "/" + rel, f, carriedFileMode(f)));
    list += cursorAssetLine(slug, rel);
  }
  return list;
}

Status writeCursorItems(TargetRoot& t, const CursorPaths& p, const schema::Bundle& b) {
  if (hasCursorCore(b)) TRY(writeCursorCore(t, p, b));

  std::string loaded;  // the one body left on disk that is being written
  std::string description;
  DistinctNames<schema::Memory> memoryNames = typedMemoryNames(b.Memories);
  for (const schema::Memory& m : b.Memories) {
    // A memory without a body is written too: its name and description are
    // the user's, and the manifest names its file.
    TRY_ASSIGN(const std::string_view body, bodyText(m, loaded));
    TRY(writeCursorRule(t, cursorMemoryFile(p, m, memoryNames.next(m)),
                        memoryDescription(m, description), true, {}, body));
  }

  DistinctNames<schema::Skill> skillNames(b.Skills);
  for (const schema::Skill& s : b.Skills) {
    const std::string name = skillNames.next(s);
    TRY_ASSIGN(const std::string_view body, bodyText(s, loaded));
    TRY_ASSIGN(const std::string assets, writeSkillAssets(t, p, s, safeSlug(name)));
    TRY(writeCursorRule(t, cursorRuleFile(p, skillStem(name)), s.Description, false, {}, body,
                        assets));
  }

  DistinctNames<schema::Agent> agentNames(b.Agents);
  for (const schema::Agent& a : b.Agents) {
    TRY_ASSIGN(const std::string_view prompt, bodyText(a, loaded));
    std::string marker(kCursorCustomModeMarker);
    marker += "\n\n";
    TRY(writeCursorRule(t, cursorRuleFile(p, agentStem(agentNames.next(a))), a.Description, false,
                        marker, prompt));
  }

  if (!b.MCPServers.empty() && !t.options().SkipPlatformConfig) {
    TRY(writeFileWithPolicy(t, p.mcpFile,
                            mcpServersJson(kCursorMcpServersKey, b.MCPServers, /*withType=*/true)));
  }

  if (!b.Hooks.empty()) {
    TRY(writeCursorRule(t, cursorRuleFile(p, kCursorHooksNoticeStem), kHooksDescription, false, {},
                        hooksNotice(b)));
  }
  return {};
}

manifest::LocationResolver resolverFor(const schema::Bundle& b, const CursorPaths& p) {
  ItemLocations at;
  addNamed(
      at, manifest::kKindSkill, b.Skills, DistinctNames<schema::Skill>(b.Skills),
      [&](const auto&, const std::string& name) { return cursorRuleFile(p, skillStem(name)); });
  addNamed(
      at, manifest::kKindAgent, b.Agents, DistinctNames<schema::Agent>(b.Agents),
      [&](const auto&, const std::string& name) { return cursorRuleFile(p, agentStem(name)); });
  addNamed(at, manifest::kKindMemory, b.Memories, typedMemoryNames(b.Memories),
           [&](const schema::Memory& m, const std::string& name) {
             return cursorMemoryFile(p, m, name);
           });
  at.addKind(manifest::kKindMCP, p.mcpFile);
  return std::move(at).resolver();
}

}  // namespace

Status WriteCursor(const schema::Bundle& bundle, const std::string& root,
                   const WriteOptions& opts) {
  std::string dir = defaultRoot(kCursorTool, root);
  TRY(preflightRoot(dir, opts));
  const CursorPaths paths = cursorPaths(dir);

  TargetRoot target(std::move(dir), opts);
  target.stageNewDirectories();
  TRY(target.makeDirs(paths.rulesDir));

  TRY(writeCursorItems(target, paths, bundle));

  manifest::Manifest m = manifest::Build(bundle, kCursorTool, resolverFor(bundle, paths));
  m.Limit("Cursor has no event/hook system — any source hooks were dropped.");
  m.Limit(
      "Cursor's 'Custom Modes' are created via UI; our agent exports are rule files, not modes — "
      "you may want to promote key ones manually.");
  manifest::limitMcpEnv(m, bundle, "Cursor's mcp.json");
  degradeDropped(m, "hooks_dropped", "Cursor has no event system", bundle.Hooks.size());
  degradeLeftBehind(
      m, bundle, kCursorTool,
      {LeftBehind::kProjectInstructions, LeftBehind::kCommands, LeftBehind::kAgentMemories,
       LeftBehind::kPlugins, LeftBehind::kSettings, LeftBehind::kSessions});
  if (opts.SkipPlatformConfig)
    degradeLeftBehind(m, bundle, kCursorTool, {LeftBehind::kTargetLocalMCP});
  // The directories are in place before the manifest that lists them.
  TRY(target.finish());
  TRY(writeManifest(target, m));

  TRY(writeFileWithPolicy(target, paths.rulesDir + "/" + std::string(kInitCursorFileName),
                          InitCursorRule()));
  return {};
}

}  // namespace ostrivel::writer
