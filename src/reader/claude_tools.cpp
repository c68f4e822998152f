#include "reader/claude_tools.hpp"

#include <array>
#include <utility>

#include "base/json.hpp"
#include "base/strings.hpp"

namespace ostrivel::reader {
namespace {

// The list when `text` is a JSON array whose elements are all strings.
bool parseJsonStringList(std::string_view text, std::vector<std::string>& out) {
  auto parsed = base::parseJson(text);
  if (!parsed || !parsed->is_array()) return false;
  std::vector<std::string> list;
  list.reserve(parsed->size());
  for (auto& element : *parsed) {
    if (!element.is_string()) return false;
    list.push_back(std::move(element.get_ref<std::string&>()));
  }
  out = std::move(list);
  return true;
}

}  // namespace

std::vector<std::string> parseClaudeToolList(std::string_view text) {
  const std::string_view trimmed = base::trimSpace(text);
  std::vector<std::string> tools;
  if (trimmed.empty()) return tools;
  if (trimmed.front() == '[' && parseJsonStringList(trimmed, tools)) return tools;

  std::size_t start = 0;
  while (start <= trimmed.size()) {
    std::size_t comma = trimmed.find(',', start);
    if (comma == std::string_view::npos) comma = trimmed.size();
    std::string_view piece = base::trimSpace(trimmed.substr(start, comma - start));
    // Blanks inside the brackets ("[ Read ]") are trimmed as well, so no
    // tool name keeps a blank at either end.
    piece = base::trimSpace(base::trimChars(piece, "\"'[]"));
    if (!piece.empty()) tools.emplace_back(piece);
    start = comma + 1;
  }
  return tools;
}

std::vector<std::string> claudeAgentTools(const Frontmatter& fm) {
  if (auto list = frontmatterList(fm, "tools")) return std::move(*list);
  return parseClaudeToolList(frontmatterField(fm, "tools"));
}

std::string inferHookEvent(std::string_view fileName) {
  struct Rule {
    std::array<std::string_view, 2> needles;
    std::string_view event;
  };
  // Order matters: "stop" is tested before "notify", so "nonstop_notify" stops.
  static constexpr std::array<Rule, 6> kRules{{
      {{"session_start", "session_preflight"}, "SessionStart"},
      {{"stop", "session_handoff"}, "Stop"},
      {{"pre_tool", ""}, "PreToolUse"},
      {{"post_tool", ""}, "PostToolUse"},
      {{"prompt", ""}, "UserPromptSubmit"},
      {{"notify", ""}, "Notification"},
  }};
  const std::string lower = base::toLowerSimple(fileName);
  for (const Rule& rule : kRules) {
    for (std::string_view needle : rule.needles) {
      if (!needle.empty() && lower.find(needle) != std::string::npos) {
        return std::string(rule.event);
      }
    }
  }
  return "unknown";
}

}  // namespace ostrivel::reader
