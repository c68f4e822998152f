// End-to-end: a rerun into a root an earlier run wrote keeps the files that
// are there (strict past its check, and merge), and says how many of them
// differ from what it would have written: one line on standard error after a
// real run, the closing lines of a dry run. A rerun of an unchanged source
// says nothing of the kind, for every target.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.hpp"
#include "support/files.hpp"
#include "support/fixture_homes.hpp"
#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOneKept =
    "note: 1 existing file differs from what this run would write and was kept (strict and "
    "merge keep existing files; --policy overwrite replaces them)\n";
constexpr const char* kTwoKept =
    "note: 2 existing files differ from what this run would write and were kept (strict and "
    "merge keep existing files; --policy overwrite replaces them)\n";

bool saysKept(const std::string& err) {
  return err.find("note: ") != std::string::npos;
}

void appendTo(const std::string& path, const std::string& text) {
  writeFile(path, readFile(path) + text);
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string_view line : base::Lines(text)) {
    if (line.starts_with(prefix)) out.emplace_back(line);
  }
  return out;
}

// A dry run's closing lines, every entry kept: the totals and the count of
// kept files that differ, `differing`.
void expectAllKept(const std::string& out, const std::string& differing) {
  const std::size_t skipped = linesStarting(out, "  SKIP ").size();
  EXPECT_GT(skipped, 3U) << out;
  EXPECT_TRUE(linesStarting(out, "  WRITE").empty()) << out;
  EXPECT_TRUE(out.ends_with("\n\n0 files would be written, 0 bytes total, " +
                            std::to_string(skipped) + " skipped.\n" + differing))
      << out;
}

TEST(KeptFiles, MigrateRerunAfterAnEditSaysHowManyKeptFilesDiffer) {
  TempDir dir;
  const std::string src = dir / "src";
  fs::copy(kExampleClaudeHome, src, fs::copy_options::recursive);
  const std::vector<std::string> dst = {"--dst", dir / "codex"};

  RunResult first = runMigrate(dir, "claude-code", "codex", src, dst);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_FALSE(saysKept(first.err)) << first.err;
  RunResult same = runMigrate(dir, "claude-code", "codex", src, dst);
  ASSERT_EQ(same.exitCode, 0) << same.err;
  EXPECT_FALSE(saysKept(same.err)) << same.err;

  const std::string agentsBefore = readFile(dir / "codex/AGENTS.md");
  appendTo(src + "/CLAUDE.md", "\nAlways run the tests first.\n");
  RunResult edited = runMigrate(dir, "claude-code", "codex", src, dst);
  ASSERT_EQ(edited.exitCode, 0) << edited.err;
  EXPECT_NE(edited.out.find("(policy=strict)"), std::string::npos) << edited.out;
  EXPECT_NE(edited.err.find(kOneKept), std::string::npos) << edited.err;
  // Kept, as the policy says.
  EXPECT_EQ(readFile(dir / "codex/AGENTS.md"), agentsBefore);

  // A memory edited as well: its file and AGENTS.md, which mirrors it.
  appendTo(src + "/memory/feedback_tabs.md", "\nAnd spaces in YAML.\n");
  RunResult two =
      runMigrate(dir, "claude-code", "codex", src, {"--dst", dir / "codex", "--policy", "merge"});
  ASSERT_EQ(two.exitCode, 0) << two.err;
  EXPECT_NE(two.err.find(kTwoKept), std::string::npos) << two.err;

  // The dry run lists every kept file alike and counts the ones that differ.
  RunResult dry =
      runMigrate(dir, "claude-code", "codex", src, {"--dst", dir / "codex", "--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find("  AGENTS.md\n"), std::string::npos) << dry.out;
  expectAllKept(dry.out,
                "2 skipped files differ from what this run would write (--policy overwrite would "
                "replace them).\n");
  EXPECT_FALSE(saysKept(dry.err)) << dry.err;

  // Overwrite replaces them: nothing kept, nothing to say; the rerun after
  // it is quiet again.
  RunResult over = runMigrate(dir, "claude-code", "codex", src,
                              {"--dst", dir / "codex", "--policy", "overwrite"});
  ASSERT_EQ(over.exitCode, 0) << over.err;
  EXPECT_FALSE(saysKept(over.err)) << over.err;
  EXPECT_NE(readFile(dir / "codex/AGENTS.md"), agentsBefore);
  RunResult quiet = runMigrate(dir, "claude-code", "codex", src, dst);
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_FALSE(saysKept(quiet.err)) << quiet.err;
  RunResult quietDry =
      runMigrate(dir, "claude-code", "codex", src, {"--dst", dir / "codex", "--dry-run"});
  ASSERT_EQ(quietDry.exitCode, 0) << quietDry.err;
  EXPECT_EQ(quietDry.out.find("differ"), std::string::npos) << quietDry.out;
}

TEST(KeptFiles, ImportRerunAndItsDryRunTellDifferingFromIdenticalKeptFiles) {
  TempDir dir;
  const std::string src = dir / "src";
  fs::copy(kExampleClaudeHome, src, fs::copy_options::recursive);
  const auto exportTo = [&](const std::string& out) {
    const RunResult r =
        runOstrivel({"export", "--from", "claude-code", "--root", src, "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  };
  const std::string root = dir / "cc";
  exportTo(dir / "a.json");
  const auto import = [&](const std::string& in, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"import", "--to", "claude-code", "--root", root, "--in", in};
    args.insert(args.end(), extra.begin(), extra.end());
    return runOstrivel(args, "", {{"HOME", dir / "home"}});
  };
  RunResult first = import(dir / "a.json");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  RunResult same = import(dir / "a.json");
  ASSERT_EQ(same.exitCode, 0) << same.err;
  EXPECT_FALSE(saysKept(same.err)) << same.err;

  appendTo(src + "/CLAUDE.md", "\nAlways run the tests first.\n");
  exportTo(dir / "b.json");
  RunResult dry = import(dir / "b.json", {"--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  // Every entry is kept, each with the policy's reason beneath it, the one
  // that differs (CLAUDE.md) like the others.
  EXPECT_EQ(linesStarting(dry.out, "         \u2514\u2500 merge mode keeps existing file").size(),
            linesStarting(dry.out, "  SKIP ").size())
      << dry.out;
  EXPECT_NE(dry.out.find("B  CLAUDE.md\n         \u2514\u2500 merge mode keeps existing file\n"),
            std::string::npos)
      << dry.out;
  expectAllKept(dry.out,
                "1 skipped file differs from what this run would write (--policy overwrite would "
                "replace it).\n");

  RunResult edited = import(dir / "b.json");
  ASSERT_EQ(edited.exitCode, 0) << edited.err;
  EXPECT_NE(edited.err.find(kOneKept), std::string::npos) << edited.err;
  EXPECT_EQ(readFile(root + "/CLAUDE.md").find("Always run the tests first."), std::string::npos);

  // The same bundle again under the first one's content: identical kept
  // files are not counted.
  RunResult back = import(dir / "a.json", {"--dry-run"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  expectAllKept(back.out, "");
}

// For every target, a second migrate of an unchanged home finds nothing kept
// that differs (generated files, the manifest's time of import included), and
// one after an edit of the instructions finds something.
TEST(KeptFiles, UnchangedRerunIsQuietForEveryTarget) {
  TempDir dir;
  const std::vector<std::string> targets = {
      "claude-code", "codex", "cursor",  "aider",     "continue", "cline",  "goose",
      "zed",         "roo",   "chatgpt", "claude-ai", "openclaw", "copilot"};
  for (const std::string& to : targets) {
    SCOPED_TRACE(to);
    // Claude Code itself is written from the Codex home.
    const bool fromCodex = to == "claude-code";
    const std::string from = fromCodex ? "codex" : "claude-code";
    const std::string src = dir / ("src-" + to);
    fs::copy(fromCodex ? kCodexHome : kFullClaudeHome, src, fs::copy_options::recursive);
    const std::vector<std::string> args = {"--dst", dir / ("t-" + to), "--include-sessions"};
    RunResult first = runMigrate(dir, from, to, src, args);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    RunResult second = runMigrate(dir, from, to, src, args);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_FALSE(saysKept(second.err)) << second.err;

    if (fromCodex) {
      std::string agents = readFile(src + "/AGENTS.md");
      agents.replace(agents.find("Keep diffs small."), 17, "Keep diffs smaller.");
      writeFile(src + "/AGENTS.md", agents);
    } else {
      appendTo(src + "/CLAUDE.md", "\nAlways run the tests first.\n");
    }
    RunResult edited = runMigrate(dir, from, to, src, args);
    ASSERT_EQ(edited.exitCode, 0) << edited.err;
    EXPECT_TRUE(saysKept(edited.err)) << edited.err;
  }
}

}  // namespace
}  // namespace ostrivel::testing
