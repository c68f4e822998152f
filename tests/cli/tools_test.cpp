/*
 * Checks the tool table from the caller's side: which root directory a key gets by default, how
 * unknown keys are refused, and whether lookup agrees with the table's own entries. Default roots
 * depend on HOME, so the tests that compare them first create a guard object that replaces the
 * variable and puts the old state back when it goes out of scope. The refusal test compares whole
 * messages, so the wording and the order of the listed keys are fixed by it.
 */
#include "cli/tools.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ostrivel::cli {
namespace {

// Sets or unsets HOME for one test and restores it afterwards.
class HomeOverride {
 public:
  explicit HomeOverride(std::optional<std::string> value) {
    // The value is copied before HOME changes, because the pointer from getenv may no longer be
    // valid after setenv or unsetenv.
    if (const char* old = std::getenv("HOME")) saved_ = old;
    if (value) {
      ::setenv("HOME", value->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~HomeOverride() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was unset at construction; the destructor then unsets it again instead of
  // leaving an empty value.
  std::optional<std::string> saved_;
};

TEST(ToolTable, DefaultRoots) {
  HomeOverride home(std::string("/home/ada"));
  struct Case {
    const char* key;
    const char* want;
  };
  // Case matters in a key: "codex" gives a directory below HOME, while "Codex" falls back to "."
  // just like "nope".
  for (const Case& c :
       {Case{"claude-code", "/home/ada/.claude"}, Case{"codex", "/home/ada/.codex"},
        Case{"cursor", "/home/ada/.cursor"}, Case{"continue", "/home/ada/.continue"},
        Case{"openclaw", "/home/ada/.openclaw"}, Case{"goose", "/home/ada/.config/goose"},
        Case{"zed", "/home/ada/.config/zed"}, Case{"aider", "."}, Case{"cline", "."},
        Case{"roo", "."}, Case{"chatgpt", "."}, Case{"claude-ai", "."}, Case{"copilot", "."},
        Case{"Codex", "."}, Case{"nope", "."}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(defaultRootForTarget(c.key, ""), c.want);
    EXPECT_EQ(defaultRootForTarget(c.key, "rel/dir"), "rel/dir");
  }
}

TEST(ToolTable, WithoutHomeTheDefaultsAreRelative) {
  HomeOverride home(std::nullopt);
  EXPECT_EQ(defaultRootForTarget("codex", ""), ".codex");
  EXPECT_EQ(defaultRootForTarget("zed", ""), ".config/zed");
  EXPECT_EQ(defaultRootForTarget("aider", ""), ".");
}

TEST(ToolTable, UnknownKeysAreRefusedWithTheFixedKeyLists) {
  auto r = readTargetWithOptions("Codex", "", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "unsupported source \"Codex\" (try: claude-code, cursor, codex, openclaw, aider, "
            "continue, cline, goose, zed, roo, chatgpt, claude-ai)");

  // copilot is a target only.
  EXPECT_FALSE(readTargetWithOptions("copilot", "", false).has_value());

  schema::Bundle b;
  auto w = writeTarget("claude", b, "", writer::WritePolicy::Strict, false, false, nullptr);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message,
            "unsupported target \"claude\" (try: claude-code, cursor, codex, openclaw, copilot, "
            "aider, continue, cline, goose, zed, roo, chatgpt, claude-ai)");
}

TEST(ToolTable, EveryKeyIsListedOnce) {
  int n = 0;
  for (const auto& t : toolTable()) {
    // Comparing addresses catches a duplicate key: a lookup can return only one of two entries, so
    // the other would fail here.
    EXPECT_EQ(findTool(t.key), &t);
    ++n;
  }
  EXPECT_EQ(n, 13);
  EXPECT_EQ(findTool("copilot")->reader, nullptr);
}

}  // namespace
}  // namespace ostrivel::cli
