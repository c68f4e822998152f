#pragma once

// Small rules of the Claude Code layout that other readers share: the tool
// list of an agent's front matter and the event a hook script's name implies.

#include <string>
#include <string_view>
#include <vector>

#include "reader/frontmatter.hpp"

namespace ostrivel::reader {

// The tools named by a front matter "tools" value. A value that begins with "["
// and parses as a JSON list of strings gives that list as parsed (an empty one
// too); any other value is split at commas, each piece trimmed of white space
// and then of quotation marks, apostrophes, "[" and "]", and the non-empty
// pieces kept in order. A blank value gives no tools.
[[nodiscard]] std::vector<std::string> parseClaudeToolList(std::string_view text);

// An agent's tools: the items of its "tools" field when that is a YAML list
// (block or flow), else `parseClaudeToolList` of its text. So "tools:" with
// "- Read" and "- Grep" below it names the tools "tools: Read, Grep" does.
[[nodiscard]] std::vector<std::string> claudeAgentTools(const Frontmatter& fm);

// The hook event a script's file name implies ("SessionStart", "Stop",
// "PreToolUse", "PostToolUse", "UserPromptSubmit", "Notification"), decided by
// the first matching substring of the lower-cased name; "unknown" when none
// matches.
[[nodiscard]] std::string inferHookEvent(std::string_view fileName);

}  // namespace ostrivel::reader
