// End-to-end: `migrate --include-sessions` leaves the session bytes on disk and
// copies them into the target, where export and import carry them through
// the bundle; both must give the same tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

const std::string kFullHome = std::string(OSTRIVEL_FIXTURES) + "/claude-home-full";

// `tree` with the target root spelled `root` and the import time blanked,
// the only parts that differ between two writes of one bundle.
Tree normalised(Tree tree, const std::string& root) {
  const std::regex importedAt("\"imported_at\": \"[^\"]*\"");
  for (auto& [rel, what] : tree) {
    for (std::size_t at = what.find(root); at != std::string::npos; at = what.find(root, at)) {
      what.replace(at, root.size(), "<root>");
    }
    what = std::regex_replace(what, importedAt, "\"imported_at\": \"\"");
  }
  return tree;
}

TEST(MigrateSessions, SameTreeAsExportThenImport) {
  TempDir dir;
  std::filesystem::copy(
      kFullHome, dir / "cc",
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  // More than one read's worth, lines running across the pieces it is read in.
  std::string big;
  for (int i = 0; big.size() < 1024 * 1024 + 100; ++i) {
    big += "{\"n\":" + std::to_string(i) + ",\"text\":\"" + std::string(i % 700, 'x') + "\"}\n";
  }
  dir.write("cc/projects/-w/big.jsonl", big);
  dir.write("cc/projects/-w/tail.jsonl", "{\"a\":1}\n{\"b\":2}");
  dir.write("outside.jsonl", "{\"secret\":1}\n");
  dir.symlink("big.jsonl", "cc/projects/-w/linked.jsonl");
  dir.symlink(dir / "outside.jsonl", "cc/projects/-w/outside.jsonl");

  RunResult migrated = runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                                    dir / "cc", "--dst", dir / "m", "--include-sessions"});
  ASSERT_EQ(migrated.exitCode, 0) << migrated.err;
  RunResult exported = runOstrivel({"export", "--from", "claude-code", "--root", dir / "cc",
                                    "--out", dir / "b.json", "--include-sessions"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  RunResult imported =
      runOstrivel({"import", "--to", "codex", "--in", dir / "b.json", "--root", dir / "i"});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;

  const Tree m = normalised(describeTree(dir / "m"), dir / "m");
  const Tree i = normalised(describeTree(dir / "i"), dir / "i");
  EXPECT_EQ(changedPaths(m, i), std::vector<std::string>{});

  // The link inside the root is copied through; the one leaving it is not.
  const std::string sessions = "m/imported-analytics/claude-code/sessions/projects/-w/";
  EXPECT_EQ(dir.read(sessions + "linked.jsonl"), big);
  EXPECT_EQ(dir.read(sessions + "tail.jsonl"), "{\"a\":1}\n{\"b\":2}");
  EXPECT_FALSE(dir.exists(sessions + "outside.jsonl"));

  // The counts as python3 reads them: the fixture's 8 files of 174 bytes in
  // 10 lines, plus the three written here.
  const std::int64_t bigLines = std::count(big.begin(), big.end(), '\n');
  const ShellResult stats = shell(
      "python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); "
      "print(s[\"files\"], s[\"bytes\"], s[\"lines\"])' " +
      shellQuote(dir / "m/imported-analytics/claude-code/SESSION-STATS.json"));
  ASSERT_EQ(stats.status, 0) << stats.out;
  EXPECT_EQ(stats.out, std::to_string(8 + 3) + " " + std::to_string(174 + 2 * big.size() + 15) +
                           " " + std::to_string(10 + 2 * bigLines + 2) + "\n");
}

}  // namespace
}  // namespace ostrivel::testing
