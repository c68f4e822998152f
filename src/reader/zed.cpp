#include "reader/zed.hpp"

#include <utility>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "layout/zed.hpp"
#include "reader/files.hpp"
#include "reader/frame.hpp"
#include "reader/mcp_block.hpp"
#include "reader/own_frame.hpp"

namespace ostrivel::reader {

using namespace ostrivel::layout;

namespace {

// The context file's instruction and items; the shape of the file, for
// taking the instruction down to the user's part once the identity is in.
MainFileShape readContextFile(const std::string& root, schema::Bundle& bundle) {
  auto text = readOptionalHarnessFile(base::joinPath(root, kZedContextFile),
                                      SkipNotes::unreadableOnly(bundle.Warnings));
  if (!text) return {};
  const MainFileShape shape = shapeOfMainFile(*text, kZedFrame);
  // In a file of ours only the item sections hold items: the instruction
  // sections are the user's text as it is.
  extractZedMemoriesAndSkills(shape.ours() ? shape.items(*text) : std::string_view(*text), bundle);
  bundle.Instructions.push_back(schema::Instruction{std::string(kZedContextID), "global",
                                                    std::string(kZedContextFile), std::move(*text),
                                                    std::string(kZedContextFile)});
  return shape;
}

void readZedSettings(const std::string& root, schema::Bundle& bundle) {
  auto text = readOptionalHarnessFile(base::joinPath(root, kZedSettingsFile),
                                      SkipNotes::unreadableOnly(bundle.Warnings));
  if (!text) return;
  auto parsed = base::parseJson(relaxedJsonText(*text));
  if (!parsed || !parsed->is_object()) return;
  const nlohmann::json& settings = *parsed;

  if (const auto assistant = settings.find(kZedAssistantKey);
      assistant != settings.end() && assistant->is_object()) {
    if (const auto model = assistant->find(kZedDefaultModelKey);
        model != assistant->end() && model->is_object()) {
      if (const auto name = model->find(kZedModelKey); name != model->end() && name->is_string()) {
        bundle.Settings.DefaultModel = name->get<std::string>();
      }
    }
  }
  appendMCPServers(settings, kZedServersKey, false, bundle.MCPServers);
}

enum class ZedSection { kNone, kMemory, kSkill, kAgent };

ZedSection sectionOf(std::string_view headingText) {
  const std::string lower = base::toLowerSimple(headingText);
  if (lower.find(kZedMemoriesMark) != std::string::npos) return ZedSection::kMemory;
  if (lower.starts_with(kZedSkillsMark)) return ZedSection::kSkill;
  if (lower.starts_with(kZedAgentsMark)) return ZedSection::kAgent;
  return ZedSection::kNone;
}

// Skips a string literal that opens at `text[i]`, copying it to `out`;
// returns the index after its closing quote (or the end of the text).
std::size_t copyString(std::string_view text, std::size_t i, std::string& out) {
  const std::size_t start = i++;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i++] == '"') break;
  }
  if (i > text.size()) i = text.size();
  out.append(text.substr(start, i - start));
  return i;
}

// Replaces the comment that opens at `text[i]` ("//" or "/*") with blanks,
// keeping its line feeds; returns the index after it.
std::size_t blankComment(std::string_view text, std::size_t i, std::string& out) {
  const bool line = text[i + 1] == '/';
  std::size_t end;
  if (line) {
    end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
  } else {
    end = text.find("*/", i + 2);
    end = end == std::string_view::npos ? text.size() : end + 2;
  }
  for (std::size_t k = i; k < end; ++k) out += text[k] == '\n' ? '\n' : ' ';
  return end;
}

}  // namespace

std::string relaxedJsonText(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  // A comma is held back until the next character that is neither blank nor
  // comment shows whether it ends a list or object.
  bool heldComma = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
      i = blankComment(text, i, out);
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      out += c;
      ++i;
      continue;
    }
    if (heldComma) {
      if (c != '}' && c != ']') out += ',';
      heldComma = false;
    }
    if (c == ',') {
      heldComma = true;
      ++i;
    } else if (c == '"') {
      i = copyString(text, i, out);
    } else {
      out += c;
      ++i;
    }
  }
  if (heldComma) out += ',';
  return out;
}

void extractZedMemoriesAndSkills(std::string_view text, schema::Bundle& bundle) {
  ZedSection section = ZedSection::kNone;
  ZedSection open = ZedSection::kNone;  // the kind of the open item, kNone: none open
  std::string name;
  std::string description;
  std::string buffer;
  bool descriptionMayFollow = false;

  const auto close = [&] {
    if (open == ZedSection::kNone) return;
    std::string body(base::trimSpace(buffer));
    if (!name.empty()) {
      const std::string slug = base::safeSlugForMatch(name);
      switch (open) {
        case ZedSection::kMemory: {
          schema::Memory m;
          m.ID = std::string(kZedMemoryIDPrefix) + slug;
          m.Name = std::move(name);
          m.Description = std::move(description);
          m.Type = std::string(kZedMemoryType);
          m.Body = std::move(body);
          bundle.Memories.push_back(std::move(m));
          break;
        }
        case ZedSection::kSkill: {
          schema::Skill s;
          s.ID = std::string(kZedSkillIDPrefix) + slug;
          s.Name = std::move(name);
          s.Description = std::move(description);
          s.Body = std::move(body);
          bundle.Skills.push_back(std::move(s));
          break;
        }
        case ZedSection::kAgent: {
          schema::Agent a;
          a.ID = std::string(kZedAgentIDPrefix) + slug;
          a.Name = std::move(name);
          a.Description = std::move(description);
          a.SystemPrompt = std::move(body);
          bundle.Agents.push_back(std::move(a));
          break;
        }
        case ZedSection::kNone:
          break;
      }
    }
    open = ZedSection::kNone;
    name.clear();
    description.clear();
    buffer.clear();
  };

  FenceTracker fence;
  for (const std::string_view line : base::Lines(text)) {
    // An item's text holds only fences it closes, and nothing in them is a
    // heading.
    if (open != ZedSection::kNone && fence.inFence(line)) {
      buffer += line;
      buffer += '\n';
      descriptionMayFollow = false;
      continue;
    }
    const std::string_view t = base::trimSpace(line);
    if (t.starts_with("## ")) {
      close();
      section = sectionOf(t.substr(3));
      continue;
    }
    if (section != ZedSection::kNone && t.starts_with("### ")) {
      close();
      open = section;
      name = std::string(t.substr(4));
      descriptionMayFollow = true;
      continue;
    }
    if (open == ZedSection::kNone) continue;
    if (descriptionMayFollow && t.size() >= 1 && t.front() == '_' && t.back() == '_') {
      description = std::string(base::trimChars(t, "_"));
      descriptionMayFollow = false;
      continue;
    }
    appendUnguardedLine(buffer, line, kZedFrame);
    buffer += '\n';
    if (!t.empty()) descriptionMayFollow = false;
  }
  close();
}

namespace {

Result<schema::Bundle> readZedHome(const std::string& root) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(kZedTool), abs);
  const MainFileShape context = readContextFile(abs, bundle);
  readZedSettings(abs, bundle);
  const ItemSections items = context.itemSections(0);
  finishBundle(bundle, {&items, 1});
  keepUserPart(bundle, 0, context);
  return bundle;
}

}  // namespace

Result<schema::Bundle> ReadZed(const std::string& root) {
  return readWhole([&] { return readZedHome(root); });
}

}  // namespace ostrivel::reader
