#include "reader/claude_ai.hpp"

#include <optional>
#include <utility>

#include "base/path.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "layout/claude_ai.hpp"
#include "reader/files.hpp"
#include "reader/frame.hpp"
#include "reader/own_frame.hpp"

namespace ostrivel::reader {

using namespace ostrivel::layout;

namespace {

// The length of the run of fence characters at `pos`.
std::size_t runAt(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && text[end] == kClaudeAIFenceChar) ++end;
  return end - pos;
}

// The first run of at least `min` fence characters at or after `from`:
// its offset and length, or npos.
std::pair<std::size_t, std::size_t> findRun(std::string_view text, std::size_t from,
                                            std::size_t min) {
  const std::string fence(kClaudeAIMinFence, kClaudeAIFenceChar);
  for (std::size_t pos = from; (pos = text.find(fence, pos)) != std::string_view::npos;) {
    const std::size_t n = runAt(text, pos);
    if (n >= min) return {pos, n};
    pos += n;
  }
  return {std::string_view::npos, 0};
}

enum class ClaudeAISection { kNone, kMemory, kSkill, kAgent };

}  // namespace

namespace {

// The first fenced block's content, trimmed, or nullopt without a fence.
std::optional<std::string_view> firstFencedBlock(std::string_view text) {
  const auto [open, length] = findRun(text, 0, kClaudeAIMinFence);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t start = open + length;
  if (const std::size_t nl = text.find('\n', start); nl != std::string_view::npos) start = nl + 1;
  const std::size_t close = findRun(text, start, length).first;
  const std::string_view block =
      text.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start);
  return base::trimSpace(block);
}

}  // namespace

std::string extractFirstFencedBlock(std::string_view text) {
  return std::string(firstFencedBlock(text).value_or(std::string_view()));
}

void parseClaudeAISections(std::string_view text, schema::Bundle& bundle) {
  ClaudeAISection section = ClaudeAISection::kNone;
  ClaudeAISection pending = ClaudeAISection::kNone;  // the kind of the pending item
  std::string name;
  std::string description;
  bool descriptionMayFollow = false;
  std::string collected;

  const auto close = [&] {
    if (pending != ClaudeAISection::kNone && !name.empty()) {
      const std::string slug = base::safeSlugForMatch(name);
      std::string body(base::trimSpace(collected));
      if (pending == ClaudeAISection::kMemory) {
        schema::Memory m;
        m.ID = std::string(kClaudeAIMemoryIDPrefix) + slug;
        m.Name = std::move(name);
        m.Description = std::move(description);
        m.Type = std::string(kClaudeAIMemoryType);
        m.Body = std::move(body);
        m.Source = std::string(kClaudeAIItemSource);
        bundle.Memories.push_back(std::move(m));
      } else if (pending == ClaudeAISection::kSkill) {
        schema::Skill s;
        s.ID = std::string(kClaudeAISkillIDPrefix) + slug;
        s.Name = std::move(name);
        s.Description = std::move(description);
        s.Body = std::move(body);
        s.Source = std::string(kClaudeAIItemSource);
        bundle.Skills.push_back(std::move(s));
      } else {
        schema::Agent a;
        a.ID = std::string(kClaudeAIAgentIDPrefix) + slug;
        a.Name = std::move(name);
        a.Description = std::move(description);
        a.SystemPrompt = std::move(body);
        bundle.Agents.push_back(std::move(a));
      }
    }
    pending = ClaudeAISection::kNone;
    name.clear();
    description.clear();
    collected.clear();
  };

  FenceTracker fence;
  for (const std::string_view line : base::Lines(text)) {
    // An item's text holds only fences it closes, and nothing in them is a
    // heading.
    if (pending != ClaudeAISection::kNone && fence.inFence(line)) {
      collected += line;
      collected += '\n';
      descriptionMayFollow = false;
      continue;
    }
    const std::string_view t = base::trimSpace(line);
    if (t.starts_with("# ")) {
      close();
      const std::string heading = base::toLowerSimple(t.substr(2));
      if (heading.find(kClaudeAIMemoryMark) != std::string::npos) {
        section = ClaudeAISection::kMemory;
      } else if (heading.starts_with(kClaudeAISkillMark)) {
        section = ClaudeAISection::kSkill;
      } else if (heading.starts_with(kClaudeAIAgentMark)) {
        section = ClaudeAISection::kAgent;
      } else {
        section = ClaudeAISection::kNone;
      }
      continue;
    }
    if (section != ClaudeAISection::kNone && t.starts_with("## ")) {
      close();
      std::string_view n = t.substr(3);
      if (n.ends_with(kClaudeAILowConfMark)) n.remove_suffix(kClaudeAILowConfMark.size());
      name = std::string(base::trimSpace(n));
      pending = section;
      descriptionMayFollow = true;
      continue;
    }
    if (pending == ClaudeAISection::kNone) continue;
    if (descriptionMayFollow && !t.empty() && t.front() == '_' && t.back() == '_') {
      description = std::string(base::trimChars(t, "_"));
      descriptionMayFollow = false;
      continue;
    }
    appendUnguardedLine(collected, line, kClaudeAIFrame);
    collected += '\n';
    if (!t.empty()) descriptionMayFollow = false;
  }
  close();
}

namespace {

Result<schema::Bundle> readClaudeAIHome(const std::string& root) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(kClaudeAITool), abs);
  MainFileShape shape;
  for (const std::string_view fileName : kClaudeAIProjectFiles) {
    auto text = readOptionalHarnessFile(base::joinPath(abs, fileName),
                                        SkipNotes::unreadableOnly(bundle.Warnings));
    if (!text || text->empty()) continue;
    // A file with a fence holds the project text in its block, even an
    // empty one: the introduction around it is never the project's.
    const bool introduced = text->starts_with(kClaudeAIProjectIntro);
    const std::optional<std::string_view> block = firstFencedBlock(*text);
    const bool fenced = block.has_value();
    std::string project =
        base::keepPart(std::move(*text), fenced ? *block : base::trimSpace(*text));
    // In a project text of ours only the item sections hold items: the
    // instruction sections are the user's text as it is.
    shape = shapeOfMainFile(project, kClaudeAIFrame, introduced && fenced);
    parseClaudeAISections(shape.ours() ? shape.items(project) : std::string_view(project), bundle);
    if (!project.empty()) {
      bundle.Instructions.push_back(schema::Instruction{
          std::string(kClaudeAIProjectID), "global", std::string(kClaudeAIProjectTitle),
          std::move(project), std::string(kClaudeAIProjectFile)});
    }
    break;
  }
  const ItemSections items = shape.itemSections(0);
  finishBundle(bundle, {&items, 1});
  keepUserPart(bundle, 0, shape);
  return bundle;
}

}  // namespace

Result<schema::Bundle> ReadClaudeAI(const std::string& root) {
  return readWhole([&] { return readClaudeAIHome(root); });
}

}  // namespace ostrivel::reader
