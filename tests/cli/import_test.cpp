// End-to-end tests of `ostrivel import` on the real binary.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

// Tells whether anything listed in the directory sits in or under the root's ".kestrove" entry.
// `rfind(x, 0) == 0` tests for a prefix, because the search may only match at position 0. The dot
// matters: "cc/kestrove-manifest.json", which an import writes as well, does not count as a
// snapshot.
bool hasSnapshotDir(const TempDir& dir, const std::string& root) {
  for (const auto& p : dir.list()) {
    if (p.rfind(root + "/.kestrove", 0) == 0) return true;
  }
  return false;
}

TEST(ImportCommand, UsageAndReadErrors) {
  TempDir dir;
  const std::string bundle = exportExampleBundle(dir);
  // Well-formed JSON with a number where a list belongs, so the read fails on the type and not on
  // the syntax.
  dir.write("broken.json", "{\"instructions\": 5}");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string errStart;
  };
  // Exit code 2 stands for a bad command line, 1 for a read or import that fails, and 0 for a
  // request for help, though its text goes to stderr too. "Merge" is refused because policy names
  // are case-sensitive. The "--dry-run=maybe" case also lacks --to and --in, so it pins that a
  // flag's value is parsed before the required flags are checked.
  const Case cases[] = {
      {{"import"}, 2, "error: --to and --in required\n"},
      {{"import", "--to", "claude-code"}, 2, "error: --to and --in required\n"},
      {{"import", "--in", bundle}, 2, "error: --to and --in required\n"},
      {{"import", "--to", "claude-code", "--in", bundle, "--policy", "Merge"},
       2,
       "error: unknown policy \"Merge\" (want: strict, merge, overwrite)\n"},
      {{"import", "--to", "claude-code", "--in", dir / "missing.json"}, 1, "read failed: open "},
      {{"import", "--to", "claude-code", "--in", dir / "broken.json"}, 1, "read failed: json: "},
      {{"import", "--to", "claude", "--in", bundle, "--root", dir / "t"},
       1,
       "import failed: unsupported target \"claude\" (try: claude-code, cursor, codex, openclaw, "
       "copilot, aider, continue, cline, goose, zed, roo, chatgpt, claude-ai)\n"},
      {{"import", "--dry-run=maybe"},
       2,
       "invalid boolean value \"maybe\" for -dry-run: parse error\n"},
      {{"import", "-h"}, 0, "Usage of import:\n"},
  };
  for (const Case& c : cases) {
    // The first case has no second argument, so indexing it without the size check would read past
    // the end.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "import");
    RunResult r = runOstrivel(c.args, "", {}, dir.path());
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_EQ(r.out, "");
    // Compares only the start, since some messages end in details that the table leaves open. A
    // stderr shorter than the expected text gives a plain mismatch, because `substr` clamps the
    // length.
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
  }
  EXPECT_FALSE(dir.exists("t")) << "a refused target is not touched";
}

TEST(ImportCommand, DryRunListsWithoutTouchingDisk) {
  TempDir dir;
  const std::string bundle = exportExampleBundle(dir);
  const std::string root = dir / "cc";
  RunResult r =
      runOstrivel({"import", "--to", "claude-code", "--in", bundle, "--root", root, "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(dir.exists("cc"));
  // The root is part of the heading, so the expected text is built at run time. Its size counts
  // bytes, with the dash taking three in UTF-8, which is also how `substr` counts below.
  const std::string head =
      "DRY RUN \u2014 would write 12 files to " + root + " (policy=strict)\n\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  // Paths below the given root are shown relative to it, sizes right-aligned.
  EXPECT_NE(r.out.find("\n  WRITE      1323 B  CLAUDE.md\n"), std::string::npos) << r.out;
  // 222 has one digit fewer than 1323 and so gets one more blank in front, which keeps the "B"
  // column in line.
  EXPECT_NE(r.out.find("\n  WRITE       222 B  skills/release-notes/scripts/changes.sh\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n\n12 files would be written, "), std::string::npos);
  // The expected ending is 12 bytes long with its line break. The blank before the 0 keeps a count
  // such as "10 skipped." from passing.
  EXPECT_EQ(r.out.substr(r.out.size() - 12), " 0 skipped.\n");
}

TEST(ImportCommand, DryRunWithoutRootShowsWholePaths) {
  TempDir dir;
  const std::string bundle = exportExampleBundle(dir);
  // With no --root the target is derived from HOME, so HOME is pointed into the temporary
  // directory to keep the run away from the real home.
  RunResult r = runOstrivel({"import", "--to", "claude-code", "--in", bundle, "--dry-run"}, "",
                            {{"HOME", dir / "home"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The two blanks after "to" are expected: the root is printed as given, and here it is empty.
  EXPECT_EQ(r.out.rfind("DRY RUN \u2014 would write 12 files to  (policy=strict)\n\n", 0), 0u)
      << r.out;
  // `/` binds tighter than `+`, so the whole path is joined first and the indent is put in front
  // of it.
  EXPECT_NE(r.out.find("  " + dir / "home/.claude/CLAUDE.md\n"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.exists("home"));
}

TEST(ImportCommand, WritesThenMergeSkipsWithReasons) {
  TempDir dir;
  const std::string bundle = exportExampleBundle(dir);
  const std::string root = dir / "cc";
  RunResult first = runOstrivel({"import", "--to", "claude-code", "--in", bundle, "--root", root});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  // A root that did not exist has nothing to snapshot.
  EXPECT_EQ(first.out, "imported to claude-code at " + root + " (policy=strict)\n");
  EXPECT_EQ(first.err, "");
  // The command file must arrive byte for byte. The stream is a temporary that lives until the end
  // of the full expression, long enough for the iterator to read it; going through the pointer
  // gives the lvalue that the iterator's constructor needs.
  EXPECT_EQ(dir.read("cc/commands/ship.md"),
            std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(
                            kExampleClaudeHome + "/commands/ship.md")),
                        {}));
  EXPECT_TRUE(dir.exists("cc/kestrove-manifest.json"));

  // The same bundle goes to the root just filled, so each of its 12 files already exists and merge
  // has nothing left to write.
  RunResult dry = runOstrivel({"import", "--to", "claude-code", "--in", bundle, "--root", root,
                               "--policy", "merge", "--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find("\n  SKIP       1323 B  CLAUDE.md\n         \u2514\u2500 merge mode keeps "
                         "existing file\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("\n0 files would be written, 0 bytes total, 12 skipped.\n"),
            std::string::npos)
      << dry.out;
}

TEST(ImportCommand, StrictRefusalTakesNoSnapshotAndOverwriteTakesOne) {
  TempDir dir;
  const std::string bundle = exportExampleBundle(dir);
  // One file is enough to make the root non-empty. It has the name of a file the bundle brings
  // too, so a write would show in its text.
  dir.write("cc/CLAUDE.md", "my own instructions\n");
  const std::string root = dir / "cc";

  RunResult strict = runOstrivel({"import", "--to", "claude-code", "--in", bundle, "--root", root});
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_EQ(strict.out, "");
  EXPECT_EQ(strict.err.rfind("import failed: refusing to write into non-empty \"" + root +
                                 "\" without --policy (strict mode).",
                             0),
            0u)
      << strict.err;
  // The refusal has to come before both the snapshot and the first write, so the root is left as
  // it was.
  EXPECT_FALSE(hasSnapshotDir(dir, "cc"));
  EXPECT_EQ(dir.read("cc/CLAUDE.md"), "my own instructions\n");

  RunResult over = runOstrivel(
      {"import", "--to", "claude-code", "--in", bundle, "--root", root, "--policy", "overwrite"});
  ASSERT_EQ(over.exitCode, 0) << over.err;
  ASSERT_EQ(over.err.rfind("rollback snapshot: " + root + "/.kestrove/rollback/", 0), 0u)
      << over.err;
  // "rollback snapshot: " is 19 characters long. Taking 20 off the size drops that prefix and the
  // final line break, which leaves the bare path. The assertion above guarantees the prefix,
  // without which these offsets would be meaningless.
  const std::string snap = over.err.substr(19, over.err.size() - 20);
  EXPECT_EQ(over.out, "imported to claude-code at " + root +
                          " (policy=overwrite)\nrollback snapshot: " + snap + "\n");
  // The snapshot holds the file as it was; the root now holds the bundle's.
  EXPECT_EQ(dir.read(snap.substr(dir.path().size() + 1) + "/CLAUDE.md"), "my own instructions\n");
  EXPECT_NE(dir.read("cc/CLAUDE.md"), "my own instructions\n");
}

TEST(ImportCommand, WarningsAreNotPrintedAndSessionsAreReported) {
  TempDir dir;
  dir.write("home/history.jsonl", "{\"display\":\"hi\"}\n");
  RunResult exp = runOstrivel({"export", "--from", "claude-code", "--root", dir / "home", "--out",
                               dir / "b.json", "--include-sessions"});
  ASSERT_EQ(exp.exitCode, 0) << exp.err;
  // The export must have warned, or the empty stderr of the import below would prove nothing.
  ASSERT_NE(exp.err.find("warnings:"), std::string::npos);

  RunResult r =
      runOstrivel({"import", "--to", "claude-code", "--in", dir / "b.json", "--root", dir / "cc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "imported to claude-code at " + dir / "cc" +
                       " (policy=strict)\nsession analytics: 1 files written under "
                       "imported-analytics/claude-code/\n");
}

}  // namespace
}  // namespace ostrivel::testing

namespace ostrivel::testing {
namespace {

// python3's tomllib reads the file; prints the sorted top-level keys.
std::string tomlKeys(const std::string& path) {
  // The script stands in single quotes for the shell, so it uses double quotes inside, and the
  // path is passed as an argument of its own. The result ends with the line break that `print`
  // adds.
  return shell(
             "python3 -c 'import sys,tomllib; print(sorted(tomllib.load(open(sys.argv[1], "
             "\"rb\")).keys()))' " +
             shellQuote(path))
      .out;
}

TEST(ImportCommand, ExampleHomeIntoCodexKeepsTheUsersConfig) {
  TempDir dir;
  const std::string bundle = exportExampleBundle(dir);
  const std::string user = "# mine\nmodel = \"gpt-5\"\n\n[mcp_servers.old]\ncommand = \"old\"\n";
  dir.write("codex/config.toml", user);
  const std::string root = dir / "codex";

  RunResult r =
      runOstrivel({"import", "--to", "codex", "--in", bundle, "--root", root, "--policy", "merge"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("imported to codex at " + root + " (policy=merge)\nrollback snapshot: ", 0),
            0u);
  EXPECT_TRUE(dir.exists("codex/AGENTS.md"));
  EXPECT_TRUE(dir.exists("codex/skills/release-notes/SKILL.md"));
  EXPECT_TRUE(dir.exists("codex/prompts/0-kestrove-init.md"));
  EXPECT_TRUE(dir.exists("codex/kestrove-manifest.json"));
  const std::string config = dir.read("codex/config.toml");
  // A prefix match on the whole original text, so the comment, the key order and the blank line
  // must survive and additions can only follow.
  EXPECT_EQ(config.rfind(user, 0), 0u) << "the user's lines stay first and unchanged";
  // TOML forbids defining a table twice, so a successful parse also shows that what was added does
  // not clash with the user's own `mcp_servers` table.
  EXPECT_EQ(tomlKeys(root + "/config.toml"),
            "['marketplaces', 'mcp_servers', 'model', 'plugins']\n");

  // A second merge changes no file but adds a snapshot of its own.
  const std::string agents = dir.read("codex/AGENTS.md");
  RunResult again =
      runOstrivel({"import", "--to", "codex", "--in", bundle, "--root", root, "--policy", "merge"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // Equal bytes show that the part added by the first merge is not appended a second time.
  EXPECT_EQ(dir.read("codex/config.toml"), config);
  EXPECT_EQ(dir.read("codex/AGENTS.md"), agents);
}

}  // namespace
}  // namespace ostrivel::testing
