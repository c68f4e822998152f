#include "reader/cline.hpp"

#include <optional>
#include <utility>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/firstrun.hpp"
#include "reader/common.hpp"
#include "reader/files.hpp"
#include "reader/frame.hpp"
#include "reader/mcp_block.hpp"
#include "reader/own_frame.hpp"

namespace ostrivel::reader {

using namespace ostrivel::layout;  // the Cline and Roo names shared with the writer

namespace {

// A memory rule's body: the text without its first line when that is a
// "# " heading and more follows.
std::string_view memoryBody(std::string_view text) {
  if (!text.starts_with("# ")) return text;
  const std::size_t eol = text.find('\n');
  if (eol == std::string_view::npos) return text;
  return base::trimSpace(text.substr(eol + 1));
}

void appendInstruction(schema::Bundle& bundle, std::string id, std::string_view scope,
                       std::string_view title, std::string body, std::string_view source) {
  bundle.Instructions.push_back(schema::Instruction{
      std::move(id), std::string(scope), std::string(title), std::move(body), std::string(source)});
}

void readLegacyFile(const std::string& path, const ClineLayout& layout, schema::Bundle& bundle) {
  auto text = readOptionalHarnessFile(path, SkipNotes::unreadableOnly(bundle.Warnings));
  if (!text) return;
  appendInstruction(bundle, std::string(layout.legacyID), schema::kGlobalScope, layout.legacyFile,
                    std::move(*text), layout.legacyFile);
}

// The rule files of the listed directory `dir`, in name order.
void readRulesDir(const std::string& dir, const std::vector<base::DirEntry>& entries,
                  const ClineLayout& layout, schema::Bundle& bundle) {
  const std::string initName = std::string(kClineInitStem) + std::string(kClineRuleExt);
  std::optional<std::string> initText;
  for (const base::DirEntry& e : entries) {
    if (e.type == base::FileType::Directory || !e.name.ends_with(kClineRuleExt)) continue;
    auto content = readListedFile(base::joinPath(dir, e.name), e.type,
                                  SkipNotes::unreadableOnly(bundle.Warnings));
    if (!content) continue;
    if (e.name == initName) {
      // The first-run rule a writer leaves, unchanged, is the program's own
      // text, not one of the user's rules.
      if (!initText) initText = layout::InitRule(layout.tool);
      if (*content == *initText) continue;
    }
    classifyClineRule(layout, e.name, std::move(*content), bundle);
  }
}

void readClineRules(const std::string& root, const ClineLayout& layout, schema::Bundle& bundle) {
  const std::string dir = base::joinPath(root, layout.rulesDir);
  if (layout.legacyIsRulesPath) {
    // One path, either form: the directory, or the legacy file in its place.
    const auto info = base::statPath(dir);
    if (!info || !info->exists) return;
    if (info->type != base::FileType::Directory) {
      readLegacyFile(dir, layout, bundle);
      return;
    }
    if (auto entries = base::listDir(dir)) readRulesDir(dir, *entries, layout, bundle);
    return;
  }
  auto entries = base::listDir(dir);
  if (!entries) {
    readLegacyFile(base::joinPath(root, layout.legacyFile), layout, bundle);
    return;
  }
  readRulesDir(dir, *entries, layout, bundle);
}

void readClineMcpFile(const std::string& root, const ClineLayout& layout, schema::Bundle& bundle) {
  auto text = readOptionalHarnessFile(base::joinPath(root, layout.mcpFile),
                                      SkipNotes::unreadableOnly(bundle.Warnings));
  if (!text) return;
  auto doc = base::parseJson(*text);
  if (!doc) return;
  appendMCPServers(*doc, kClineMcpServersKey, /*takeType=*/true, bundle.MCPServers,
                   layout.mcpTypes);
}

}  // namespace

void classifyClineRule(const ClineLayout& layout, std::string_view fileName, std::string content,
                       schema::Bundle& bundle) {
  const std::string_view stem = base::trimSuffix(fileName, kClineRuleExt);
  const std::string_view text = base::trimSpace(content);

  if (stem.starts_with(kClineMemoryPrefix)) {
    const TypedMemoryName typed = splitTypedMemoryName(stem.substr(kClineMemoryPrefix.size()));
    schema::Memory m;
    m.ID = std::string(kClineMemoryPrefix);
    m.ID += stem;
    m.Name = std::string(typed.name);
    m.Type = std::string(typed.type);
    m.Body = base::keepPart(std::move(content), memoryBody(text));
    bundle.Memories.push_back(std::move(m));
    return;
  }
  if (stem == kClineCoreStem || stem == kClineInitStem) {
    appendInstruction(bundle, std::string(layout.ownRuleIDPrefix) + std::string(stem),
                      schema::kGlobalScope, stem, base::keepPart(std::move(content), text),
                      fileName);
    return;
  }
  if (stem == kClineFlattenedStem) {
    appendInstruction(bundle, std::string(layout.flattenedID), schema::kProjectScope,
                      layout.flattenedTitle, base::keepPart(std::move(content), text), fileName);
    return;
  }
  appendInstruction(bundle, std::string(layout.ruleIDPrefix) + std::string(stem),
                    schema::kProjectScope, stem, base::keepPart(std::move(content), text),
                    fileName);
}

namespace {

Result<schema::Bundle> readClineLayoutHome(const std::string& root, const ClineLayout& layout) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(layout.tool), abs);
  readClineRules(abs, layout, bundle);
  readClineMcpFile(abs, layout, bundle);
  finishBundle(bundle);
  // The core rule is ours by its name: only what the user wrote in it stays.
  keepUserPartOfID(bundle, std::string(layout.ownRuleIDPrefix) + std::string(kClineCoreStem),
                   layout::kCoreRuleFrame, true);
  return bundle;
}

}  // namespace

Result<schema::Bundle> ReadClineLayout(const std::string& root, const ClineLayout& layout) {
  return readWhole([&] { return readClineLayoutHome(root, layout); });
}

Result<schema::Bundle> ReadCline(const std::string& root) {
  return ReadClineLayout(root, kCline);
}

Result<schema::Bundle> ReadRoo(const std::string& root) {
  return ReadClineLayout(root, kRoo);
}

}  // namespace ostrivel::reader
