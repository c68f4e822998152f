#include "reader/openclaw.hpp"

#include <utility>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/firstrun.hpp"
#include "layout/openclaw.hpp"
#include "reader/common.hpp"
#include "reader/files.hpp"
#include "reader/frame.hpp"
#include "reader/frontmatter.hpp"
#include "reader/mcp_block.hpp"
#include "reader/own_frame.hpp"
#include "reader/walks.hpp"

namespace ostrivel::reader {
namespace {

using namespace ostrivel::layout;  // the OpenClaw layout names

void readOpenClawMainFile(const std::string& root, schema::Bundle& bundle) {
  for (std::string_view name : {kOpenClawMd, kOpenClawFallbackMd}) {
    auto text = readOptionalHarnessFile(base::joinPath(root, name),
                                        SkipNotes::unreadableOnly(bundle.Warnings));
    if (!text || text->empty()) continue;
    bundle.Instructions.push_back(
        schema::Instruction{std::string(kOpenClawInstructionIDPrefix) +
                                base::toLowerSimple(base::trimSuffix(name, ".md")),
                            "global", std::string(name), std::move(*text), std::string(name)});
    return;
  }
}

void readOpenClawSkills(const std::string& root, schema::Bundle& bundle) {
  const std::string dir = base::joinPath(root, kOpenClawSkillsDir);
  auto entries = base::listDir(dir);
  if (!entries) return;
  const std::string initDir = base::baseName(layout::kInitSkillDir);
  for (const base::DirEntry& e : *entries) {
    if (e.type != base::FileType::Directory) continue;
    const std::string skillDir = base::joinPath(dir, e.name);
    auto text = readOptionalHarnessFile(base::joinPath(skillDir, kOpenClawSkillFile),
                                        SkipNotes::unreadableOnly(bundle.Warnings));
    if (!text) continue;
    const bool ownInit = e.name == initDir && *text == layout::InitSkillOpenClaw();
    schema::Skill skill = skillOfMainFile(e.name, std::move(*text));
    skill.Files =
        walkSkillFiles(skillDir, SkipNotes::unreadableOnly(bundle.Warnings), kOpenClawSkillFile);
    // The first-run skill a write leaves is the program's text, not the user's.
    if (ownInit && skill.Files.empty()) continue;
    bundle.Skills.push_back(std::move(skill));
  }
}

// The Markdown files of `dir` that are neither directories nor `skip`, each
// with its stem and front matter, in byte order of their names; a file that
// cannot be read is noted in `notes`.
template <class Visit>
void forEachMarkdownFile(const std::string& dir, std::string_view skip, SkipNotes notes,
                         Visit visit) {
  auto entries = base::listDir(dir);
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    if (e.type == base::FileType::Directory || !e.name.ends_with(".md") || e.name == skip) {
      continue;
    }
    auto text = readListedFile(base::joinPath(dir, e.name), e.type, notes);
    if (!text) continue;
    visit(base::trimSuffix(e.name, ".md"), splitYamlFrontmatterInPlace(std::move(*text)));
  }
}

void readOpenClawMemories(const std::string& root, schema::Bundle& bundle) {
  forEachMarkdownFile(base::joinPath(root, kOpenClawMemoryDir), kOpenClawMemoryIndexName,
                      SkipNotes::unreadableOnly(bundle.Warnings),
                      [&](std::string_view stem, Frontmatter fm) {
                        schema::Memory m;
                        m.ID = "mem-" + std::string(stem);
                        m.Name = firstNonEmpty({frontmatterField(fm, "name"), stem});
                        m.Description = std::string(frontmatterField(fm, "description"));
                        const std::string_view type = frontmatterField(fm, "type");
                        m.Type = std::string(type.empty() ? splitTypedMemoryName(stem).type : type);
                        m.Body = std::move(fm.body);
                        bundle.Memories.push_back(std::move(m));
                      });
}

std::vector<std::string> splitTools(std::string_view value) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view part = base::trimSpace(value.substr(0, comma));
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

void readOpenClawAgents(const std::string& root, schema::Bundle& bundle) {
  forEachMarkdownFile(base::joinPath(root, kOpenClawAgentsDir), {},
                      SkipNotes::unreadableOnly(bundle.Warnings),
                      [&](std::string_view stem, Frontmatter fm) {
                        schema::Agent a;
                        a.ID = "agent-" + std::string(stem);
                        a.Name = firstNonEmpty({frontmatterField(fm, "name"), stem});
                        a.Description = std::string(frontmatterField(fm, "description"));
                        a.Model = std::string(frontmatterField(fm, "model"));
                        a.Tools = frontmatterList(fm, "tools").value_or(
                            splitTools(frontmatterField(fm, "tools")));
                        a.SystemPrompt =
                            base::keepPart(std::move(fm.body), base::trimSpace(fm.body));
                        bundle.Agents.push_back(std::move(a));
                      });
}

void readMcpJson(const std::string& root, schema::Bundle& bundle) {
  auto text = readOptionalHarnessFile(base::joinPath(root, kOpenClawMcpJson),
                                      SkipNotes::unreadableOnly(bundle.Warnings));
  if (!text) return;
  auto parsed = base::parseJson(*text);
  if (!parsed || !parsed->is_object()) return;
  appendMCPServers(*parsed, kOpenClawMcpServersKey, /*takeType=*/true, bundle.MCPServers);
}

}  // namespace

namespace {

Result<schema::Bundle> readOpenClawHome(const std::string& root) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(layout::kOpenClawTool), abs);
  readOpenClawMainFile(abs, bundle);
  readOpenClawSkills(abs, bundle);
  readOpenClawMemories(abs, bundle);
  readOpenClawAgents(abs, bundle);
  readMcpJson(abs, bundle);
  finishBundle(bundle);
  // An OPENCLAW.md of ours (or a CLAUDE.md of ours read in its place) gives
  // back only what the user wrote in it.
  if (!bundle.Instructions.empty()) keepUserPartOf(bundle, 0, kOpenClawFrame);
  return bundle;
}

}  // namespace

Result<schema::Bundle> ReadOpenClaw(const std::string& root) {
  return readWhole([&] { return readOpenClawHome(root); });
}

}  // namespace ostrivel::reader
