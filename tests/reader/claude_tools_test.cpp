#include "reader/claude_tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/texts.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::Texts;

TEST(ClaudeCodeTools, ParseClaudeToolList) {
  const struct {
    std::string in;
    Texts want;
  } cases[] = {
      {"Read, Grep, Bash", {"Read", "Grep", "Bash"}},
      {"  ", {}},
      {"Read", {"Read"}},
      {R"j(["Read", "Bash(git *)"])j", {"Read", "Bash(git *)"}},  // parsed: inner commas kept
      {R"(["Read, Grep"])", {"Read, Grep"}},
      {"[]", {}},
      {"[Read, 'Grep']", {"Read", "Grep"}},  // not JSON: split and trimmed
      {"[ Read , Grep ]", {"Read", "Grep"}},  // blanks inside the brackets go too
      {R"(["Read", 3])", {"Read", "3"}},     // not a list of strings: split
      {R"("Read", , 'Write',)", {"Read", "Write"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseClaudeToolList(c.in), c.want) << c.in;
}

TEST(ClaudeCodeTools, InferHookEvent) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"session_start.py", "SessionStart"},
      {"Session_Preflight.sh", "SessionStart"},
      {"stop.sh", "Stop"},
      {"session_handoff.py", "Stop"},
      {"nonstop_notify.sh", "Stop"},  // "stop" is tested before "notify"
      {"pre_tool_guard.py", "PreToolUse"},
      {"POST_TOOL.sh", "PostToolUse"},
      {"prompt_check.py", "UserPromptSubmit"},
      {"pre_tool_prompt.py", "PreToolUse"},
      {"notify.sh", "Notification"},
      {"session-start.sh", "unknown"},
      {"cleanup.py", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(inferHookEvent(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace ostrivel::reader
