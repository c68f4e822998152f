#include "reader/cursor.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "layout/cursor.hpp"
#include "layout/firstrun.hpp"
#include "reader/common.hpp"
#include "reader/files.hpp"
#include "reader/frame.hpp"
#include "reader/frontmatter.hpp"
#include "reader/mcp_block.hpp"
#include "reader/own_frame.hpp"
#include "reader/walks.hpp"

namespace ostrivel::reader {
namespace {

using namespace ostrivel::layout;  // the shared Cursor layout names

// Where the parts of a Cursor harness lie, as absolute paths below the
// absolute root `abs`.
CursorPaths cursorLayout(const std::string& abs) {
  const CursorPaths rel = cursorRelativePaths(abs);
  return CursorPaths{base::joinPath(abs, rel.rulesDir), base::joinPath(abs, rel.mcpFile),
                     base::joinPath(abs, rel.assetsDir)};
}

// The file name without ".mdc" and then without ".md" ("notes.md.mdc" gives
// "notes").
std::string_view ruleStem(std::string_view name) {
  if (name.ends_with(kCursorRuleExt)) name.remove_suffix(kCursorRuleExt.size());
  if (name.ends_with(kCursorMarkdownExt)) name.remove_suffix(kCursorMarkdownExt.size());
  return name;
}

bool isRuleFileName(std::string_view name) {
  return name.ends_with(kCursorRuleExt) || name.ends_with(kCursorMarkdownExt);
}

// ---- What the writer adds around the user's content ----------------------------

// The name of a memory whose rule carries the description the writer gives a
// memory without one, "<type> memory: <name>", for this very type and for a
// name whose slug (or the slug and hash of a name filed apart from one alike)
// is the name in the file's stem; nullopt for any other
// description, which is the memory's own.
std::optional<std::string> nameFromOwnDescription(std::string_view description,
                                                  const TypedMemoryName& typed) {
  std::string lead(typed.type);
  lead += " memory: ";
  if (typed.name.empty() || !description.starts_with(lead)) return std::nullopt;
  const std::string_view name = description.substr(lead.size());
  const std::string slug = base::safeSlugForMatch(name);
  // A name filed apart from one alike stands in the stem as its slug and a
  // hash of the name.
  if (slug != typed.name && base::slugWithHash(slug, name) != typed.name) return std::nullopt;
  return std::string(name);
}

// `body` (trimmed) without the list of asset files the writer appends to a
// skill that has files, when that list names exactly `files` below `slug`'s
// asset directory; otherwise `body` as it is. So the list is made again from
// the files rather than piling up, and a list that no longer matches the
// files on disk stays the user's text.
std::string withoutOwnAssetList(std::string body, std::string_view slug,
                                const std::vector<schema::SkillFile>& files) {
  std::string heading(kCursorAssetsHeading);
  heading += "\n\n";
  std::size_t at = body.rfind(heading);
  if (at == std::string::npos) {
    // Without files the heading ends the trimmed body.
    if (!files.empty() || !body.ends_with(kCursorAssetsHeading)) return body;
    at = body.size() - kCursorAssetsHeading.size();
  }
  if (at != 0 && !std::string_view(body).substr(0, at).ends_with("\n\n")) return body;

  // The lines after the heading: exactly one per file, in any order.
  std::string_view list = std::string_view(body).substr(std::min(body.size(), at + heading.size()));
  std::vector<std::string> listed;
  std::vector<std::string> expected;
  expected.reserve(files.size());
  for (const schema::SkillFile& f : files) expected.push_back(cursorAssetLine(slug, f.Path));
  std::string rest(list);
  if (!rest.empty()) rest += '\n';  // the trimmed body lost the last line's feed
  std::string_view lines = rest;
  while (!lines.empty()) {
    const std::size_t eol = lines.find('\n');
    listed.emplace_back(lines.substr(0, eol + 1));
    lines.remove_prefix(eol + 1);
  }
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  if (listed != expected) return body;
  return std::string(base::trimSpace(std::string_view(body).substr(0, at)));
}

// The system prompt of a subagent rule: the trimmed body without its first
// paragraph when that paragraph mentions Cursor Custom Mode, as the writer's
// marker does. A body that is the marker alone has an empty prompt.
std::string cursorAgentSystemPrompt(std::string&& text) {
  const std::string_view body = base::trimSpace(text);
  if (body == kCursorCustomModeMarker) return {};
  const std::size_t brk = body.find("\n\n");
  if (brk != std::string_view::npos && brk > 0 &&
      body.substr(0, brk).find(kCursorCustomModeWords) != std::string_view::npos) {
    return base::keepPart(std::move(text), base::trimSpace(body.substr(brk)));
  }
  return base::keepPart(std::move(text), body);
}

// ---- Rule files ------------------------------------------------------------------

void classifyRuleFile(std::string_view fileName, Frontmatter fm, const std::string& assetsDir,
                      schema::Bundle& bundle) {
  const std::string_view stem = ruleStem(fileName);
  const std::string_view name = frontmatterField(fm, "name");
  const std::string_view description = frontmatterField(fm, "description");
  std::string body = base::keepPart(std::move(fm.body), base::trimSpace(fm.body));

  if (stem.starts_with(kCursorMemoryPrefix)) {
    const TypedMemoryName typed = splitTypedMemoryName(stem.substr(kCursorMemoryPrefix.size()));
    schema::Memory m;
    m.ID = "mem-" + std::string(stem);
    m.Type = std::string(typed.type);
    m.Name = std::string(name);
    m.Description = std::string(description);
    if (m.Name.empty()) {
      if (auto own = nameFromOwnDescription(description, typed)) {
        m.Name = std::move(*own);
        m.Description.clear();
      } else {
        m.Name = std::string(typed.name);
      }
    }
    m.Body = std::move(body);
    bundle.Memories.push_back(std::move(m));
    return;
  }

  if (stem.starts_with(kCursorSkillPrefix)) {
    schema::Skill s;
    s.ID = "skill-" + std::string(stem);
    s.Name = firstNonEmpty({name, stem.substr(kCursorSkillPrefix.size())});
    const std::string slug = base::safeSlugForMatch(s.Name);
    // The whole tree of the skill's asset directory, as the writer laid it
    // out from the skill's relative paths.
    s.Files = walkSkillFiles(base::joinPath(assetsDir, slug), nullptr, {});
    s.Body = withoutOwnAssetList(std::move(body), slug, s.Files);
    takeSkillFrontmatter(std::move(fm), s);
    // What the writer adds to make a rule of a skill; any other value is
    // the user's.
    if (const auto it = s.Frontmatter.find(std::string(kCursorAlwaysApplyKey));
        it != s.Frontmatter.end() && it->second == kCursorSkillAlwaysApply) {
      s.Frontmatter.erase(it);
    }
    bundle.Skills.push_back(std::move(s));
    return;
  }

  if (stem.starts_with(kCursorAgentPrefix)) {
    schema::Agent a;
    a.ID = "agent-" + std::string(stem);
    a.Name = firstNonEmpty({name, stem.substr(kCursorAgentPrefix.size())});
    a.Description = std::string(description);
    a.SystemPrompt = cursorAgentSystemPrompt(std::move(body));
    bundle.Agents.push_back(std::move(a));
    return;
  }

  if (stem == kCursorCoreStem) {
    bundle.Instructions.push_back(
        schema::Instruction{std::string(kCursorCoreID), std::string(schema::kGlobalScope),
                            std::string(kCursorCoreTitle), std::move(body), std::string(fileName)});
    return;
  }

  // The hooks notice is the writer's own and is never read back.
  if (stem.starts_with(kCursorHooksStemPrefix)) return;

  bundle.Instructions.push_back(schema::Instruction{
      std::string(kCursorRuleIDPrefix) + std::string(stem), std::string(schema::kProjectScope),
      firstNonEmpty({name, stem}), std::move(body), std::string(fileName)});
}

void readLegacyRules(const std::string& abs, schema::Bundle& bundle) {
  auto text = readOptionalHarnessFile(base::joinPath(abs, kCursorLegacyRulesFile),
                                      SkipNotes::unreadableOnly(bundle.Warnings));
  if (!text || text->empty()) return;
  bundle.Instructions.push_back(schema::Instruction{
      std::string(kCursorLegacyRulesID), std::string(schema::kProjectScope),
      std::string(kCursorLegacyRulesFile), std::move(*text), std::string(kCursorLegacyRulesFile)});
}

void readCursorRules(const CursorPaths& paths, schema::Bundle& bundle) {
  auto entries = base::listDir(paths.rulesDir);
  if (!entries) return;
  static const std::string kOwnInitRule = layout::InitCursorRule();
  for (const base::DirEntry& e : *entries) {
    if (e.type == base::FileType::Directory || !isRuleFileName(e.name)) continue;
    auto text = readListedFile(base::joinPath(paths.rulesDir, e.name), e.type,
                               SkipNotes::unreadableOnly(bundle.Warnings));
    if (!text) continue;
    // The first-run rule a writer leaves, unchanged, is the program's own
    // text, not one of the user's rules.
    if (e.name == layout::kInitCursorFileName && *text == kOwnInitRule) continue;
    classifyRuleFile(e.name, splitYamlFrontmatterInPlace(std::move(*text)), paths.assetsDir,
                     bundle);
  }
}

void readCursorMcpFile(const CursorPaths& paths, schema::Bundle& bundle) {
  auto text = readOptionalHarnessFile(paths.mcpFile, SkipNotes::unreadableOnly(bundle.Warnings));
  if (!text) return;
  auto parsed = base::parseJson(*text);
  if (!parsed || !parsed->is_object()) return;
  appendMCPServers(*parsed, kCursorMcpServersKey, /*takeType=*/true, bundle.MCPServers);
}

}  // namespace

namespace {

Result<schema::Bundle> readCursorHome(const std::string& root) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(kCursorTool), abs);
  const CursorPaths paths = cursorLayout(abs);
  readLegacyRules(abs, bundle);
  readCursorRules(paths, bundle);
  readCursorMcpFile(paths, bundle);
  finishBundle(bundle);
  // The core rule is ours by its name: only what the user wrote in it stays.
  keepUserPartOfID(bundle, kCursorCoreID, kCursorCoreFrame, true);
  return bundle;
}

}  // namespace

Result<schema::Bundle> ReadCursor(const std::string& root) {
  return readWhole([&] { return readCursorHome(root); });
}

}  // namespace ostrivel::reader
