#pragma once

// The two main tools of the first-setup and preview flows.

#include <string>
#include <string_view>

namespace ostrivel::cli {

// "Claude Code" for "claude-code", "Codex" for "codex", the key itself for
// any other word.
[[nodiscard]] inline std::string toolDisplayName(std::string_view key) {
  if (key == "claude-code") return "Claude Code";
  if (key == "codex") return "Codex";
  return std::string(key);
}

// True for "claude-code" and "codex" only, matched exactly.
[[nodiscard]] inline bool isV1Tool(std::string_view key) {
  return key == "claude-code" || key == "codex";
}

}  // namespace ostrivel::cli
