// The path policy of sanitised snapshots: which files of a home are kept,
// blocked or ignored, and how the source and its root are resolved.

#include "distill/policy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace ostrivel::distill {
namespace {

using testing::TempDir;

TEST(DistillPolicy, ClassifiesFiles) {
  struct Case {
    std::string tool, rel;
    std::int64_t size;
    bool include;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"claude", "CLAUDE.md", 10, true, ""},
      {"claude", "claude.md", 10, false, ""},  // textish, but the allowlist is case-sensitive
      {"claude", "notes.md", 10, false, ""},
      {"claude", "sub/settings.json", 10, false, ""},  // whole paths hold only at the root
      {"claude", "skills/x/SKILL.md", 10, true, ""},
      {"claude", "skills/x/logo.png", 10, false, "non-text or unsupported harness artifact"},
      {"claude", "skills/oauth-setup/SKILL.md", 10, false, "auth, token, or secret-bearing file"},
      {"claude", "skills/session-tips/SKILL.md", 10, false, "session or history state"},
      {"claude", "commands/.mcp.json", 10, true, ""},
      {"claude", ".env", 10, false, "hidden/local file"},
      {"claude", "skills/a..b.md", 10, false, "unsafe relative path"},
      // Names a terminal or a line-based report would take for something else.
      {"claude", "skills/x/a\tb.md", 10, false, "unsafe relative path"},
      {"claude", "skills/x/a\rb.md", 10, false, "unsafe relative path"},
      {"claude", "commands/ring\a.md", 10, false, "unsafe relative path"},
      {"claude", "commands/bad\xff.md", 10, false, "unsafe relative path"},
      {"claude", "skills/big.md", 2'097'152, true, ""},
      {"claude", "skills/big.md", 2'097'153, false, "too large for distilled harness"},
      {"claude", "history.jsonl", 2'097'153, false, "too large for distilled harness"},
      {"claude", "commands/run.log", 1, false, "runtime log or database"},
      {"claude", "hooks/id.pem", 1, false, "key or environment secret"},
      {"claude", "hooks/x.db-wal", 1, false, "ephemeral database sidecar"},
      {"codex", "AGENTS.md", 1, true, ""},
      {"codex", "kestrove-marketplace/plugins/p/x.json", 1, true, ""},
      {"codex", "CLAUDE.md", 1, false, ""},
      {"cursor", "rules/a.mdc", 1, true, ""},
      {"cursor", "keybindings.json", 1, true, ""},
  };
  for (const Case& c : cases) {
    const Outcome o = classify(c.tool, c.rel, c.size);
    EXPECT_EQ(o.include, c.include) << c.tool << " " << c.rel;
    EXPECT_EQ(o.reason, c.reason) << c.tool << " " << c.rel;
  }
}

TEST(DistillPolicy, BlocksDirectories) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".git", "git metadata"},
      {"skills/.hidden", "hidden/local directory"},
      {".claude", ""},
      {"node_modules", "dependency or build cache"},
      {"Code Cache", "runtime cache"},
      {"x/GPUCache", "runtime cache"},
      {"plugins/cache", "runtime cache"},  // the name test comes first
      {"plugins/cache-old", "plugin cache"},
      {"a/plugins/marketplaces", "marketplace checkout/cache"},
      {"extensions-list", "editor extension cache"},
      {"worktrees", "worktree checkout"},
      {"file-history", "session, history, backup, or generated state"},
      {"skills", ""},
  };
  for (const auto& [rel, reason] : cases) EXPECT_EQ(blockedDirReason(rel), reason) << rel;
}

TEST(DistillPolicy, ResolvesSources) {
  TempDir dir;
  dir.mkdir("home/.claude");
  dir.write("file", "x");
  auto s = resolveSource(" Claude-Code ", dir / "home/.claude");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->tool, "claude");
  EXPECT_EQ(s->root, dir / "home/.claude");

  auto blanks = resolveSource("   ", dir.path());
  ASSERT_FALSE(blanks);
  EXPECT_EQ(blanks.error().message, R"(unsupported source "" (supported: claude, codex, cursor))");
  auto empty = resolveSource("", dir / "home/.claude");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->tool, "claude");

  auto file = resolveSource("codex", dir / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "source root is not a directory: " + (dir / "file"));
  auto missing = resolveSource("cursor", dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("no such file or directory"), std::string::npos);
}

// A linked home is followed at the root (dotfile managers link ~/.claude),
// never below it.
TEST(DistillPolicy, WalkFollowsLinkedRootOnly) {
  TempDir dir;
  dir.write("real/CLAUDE.md", "a");
  dir.write("real/skills/s/SKILL.md", "b");
  dir.write("outside/secret.md", "c");
  dir.write("real/sessions/x.md", "d");
  dir.symlink(dir / "outside", "real/skills/linked");
  dir.symlink(dir / "outside/secret.md", "real/commands.md");
  dir.symlink(dir / "real", "home-link");
  auto src = resolveSource("claude", dir / "home-link");
  ASSERT_TRUE(src) << src.error().message;
  std::vector<std::string> seen;
  const Status st = walk(src->root, src->tool, [&](const WalkEntry& e) -> Status {
    seen.push_back(e.rel + (e.include ? " keep" : " block:" + e.reason));
    return {};
  });
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "CLAUDE.md keep", "sessions/ block:session, history, backup, or generated state",
                "skills/s/SKILL.md keep"}));
}

TEST(DistillPolicy, WalkErrorsEndTheWalk) {
  TempDir dir;
  dir.write("CLAUDE.md", "a");
  dir.write("skills/b.md", "b");
  int calls = 0;
  const Status st = walk(dir.path(), "claude", [&](const WalkEntry&) -> Status {
    ++calls;
    return fail("stop here");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "stop here");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ostrivel::distill
