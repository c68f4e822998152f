// End-to-end: a second migrate into a Codex home that cannot be finished
// leaves the home byte for byte as it was. What can be known before the
// first byte (a `skills/` that links into a dotfiles repository, a
// read-only directory, a disk without room for the write) is refused before
// anything is written or kept; a write that fails after its first file (a
// file-size limit the check cannot see) is undone from the snapshot it took.
// Each run exits 1 and says what happened.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/small_disk.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

// A Claude Code home at `src` (the example home) and the Codex home at
// `root` that a migrate of it wrote; the source then changes, so that the
// next migrate with --policy overwrite replaces AGENTS.md and the memories,
// makes a new memory and, when `bigFile` is not 0, copies a skill file of
// that many bytes. Returns what went wrong, or "".
std::string layHomes(const std::string& home, const std::string& src, const std::string& root,
                     std::size_t bigFile = 0) {
  fs::copy(kExampleClaudeHome, src, fs::copy_options::recursive);
  const RunResult first = runOstrivel(
      {"migrate", "--from", "claude-code", "--to", "codex", "--src", src, "--dst", root}, "",
      {{"HOME", home}});
  if (first.exitCode != 0) return "first migrate failed: " + first.err;
  fs::remove_all(root + "/.kestrove");
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() &&
        (name == "CLAUDE.md" || e.path().parent_path().filename() == "memory")) {
      writeFile(e.path(), readFile(e.path()) + "\nChanged since the first migrate.\n");
    }
  }
  writeFile(src + "/memory/new_notes.md", "---\nname: new notes\ntype: reference\n---\nNew.\n");
  if (bigFile > 0) writeFile(src + "/skills/release-notes/big.txt", std::string(bigFile, 'n'));
  return "";
}

std::vector<std::string> migrateArgs(const std::string& src, const std::string& root) {
  return {"migrate", "--from", "claude-code", "--to", "codex", "--src", src,
          "--dst",   root,     "--policy",    "overwrite"};
}

// Everything below `dir`, `.kestrove` included, with modes and bytes.
std::string treeText(const std::string& dir) {
  std::string out;
  for (const auto& [rel, entry] : describeTree(dir)) out += rel + " = " + entry + "\n";
  return out;
}

TEST(FailedWrite, ALinkedSkillsDirectoryIsRefusedBeforeAnythingIsWritten) {
  TempDir tmp;
  const std::string src = tmp / "claude";
  const std::string root = tmp / "codex";
  ASSERT_EQ(layHomes(tmp / "home", src, root), "");
  // The skills live in a dotfiles repository, and the home links to them.
  fs::create_directories(tmp / "dotfiles");
  fs::rename(root + "/skills", tmp / "dotfiles/skills");
  fs::create_directory_symlink(tmp / "dotfiles/skills", root + "/skills");
  const std::string before = treeText(tmp.path());

  const RunResult r = runOstrivel(migrateArgs(src, root), "", {{"HOME", tmp / "home"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with("migrate write failed: refusing to follow symbolic link " + root +
                              "/skills\n"))
      << r.err;
  EXPECT_EQ(r.err.find("rollback snapshot:"), std::string::npos) << r.err;
  EXPECT_EQ(treeText(tmp.path()), before) << "the home and the dotfiles stay as they were";
}

TEST(FailedWrite, AReadOnlyDirectoryIsRefusedBeforeAnythingIsWritten) {
  TempDir tmp;
  const std::string src = tmp / "claude";
  const std::string root = tmp / "codex";
  ASSERT_EQ(layHomes(tmp / "home", src, root), "");
  const std::string memories = root + "/memories/imported-claude";
  ASSERT_TRUE(fs::is_directory(memories));
  const std::string got = runUnprivileged(tmp.path(), [&]() -> std::string {
    ::chmod(memories.c_str(), 0555);
    const std::string before = treeText(root);
    const RunResult r = runOstrivel(migrateArgs(src, root), "", {{"HOME", tmp / "home"}});
    std::string out = "exit " + std::to_string(r.exitCode) + "\n";
    const std::string want =
        "\nmigrate write failed: unwritable directory at \"" + memories + "\": permission denied\n";
    if (!r.err.ends_with(want)) out += r.err;
    if (treeText(root) != before) out += "the home changed\n";
    ::chmod(memories.c_str(), 0755);
    return out;
  });
  EXPECT_EQ(got, "exit 1\n");
}

TEST(FailedWrite, ADiskWithoutRoomForTheWriteIsRefusedAndTheSnapshotRemoved) {
  TempDir tmp;
  const std::string disk = tmp / "disk";
  const SmallDiskRun run = runOnSmallDisk(disk, "3m", [&]() -> std::string {
    const std::string src = tmp / "claude";
    const std::string root = disk + "/codex";
    // The new memory alone takes more than the disk has left.
    if (std::string bad = layHomes(tmp / "home", src, root, 4 << 20); !bad.empty()) return bad;
    const std::string before = treeText(root);
    const RunResult r = runOstrivel(migrateArgs(src, root), "", {{"HOME", tmp / "home"}});
    std::string out = "exit " + std::to_string(r.exitCode) + "\n";
    const std::string want = "migrate write failed: not enough free space in \"" + root + "\"";
    if (r.err.find(want) == std::string::npos) out += r.err;
    if (treeText(root) != before) out += "the home changed\n";
    return out;
  });
  if (!run.ran) GTEST_SKIP() << "no small disk here: " << run.text;
  EXPECT_EQ(run.text, "exit 1\n");
}

TEST(FailedWrite, AWriteThatFailsPartWayIsUndoneFromItsSnapshot) {
  TempDir tmp;
  const std::string src = tmp / "claude";
  const std::string root = tmp / "codex";
  // Larger than the file-size limit below, which the files already in the
  // home and the snapshot's copies of them stay under.
  ASSERT_EQ(layHomes(tmp / "home", src, root, 256 << 10), "");
  const std::string before = treeText(root);

  // A file-size limit (a quota would do the same) stops the write at the big
  // skill file, after AGENTS.md and the memories were replaced and the new
  // memory made: all that the check before the write cannot foresee.
  std::string command = "trap '' XFSZ; ulimit -f 128; HOME=" + shellQuote(tmp / "home") +
                        " exec " + shellQuote(ostrivelBinary().path);
  for (const std::string& a : migrateArgs(src, root)) command += " " + shellQuote(a);
  const ShellResult r = shell(command);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nmigrate write failed: write " + root +
                              "/skills/release-notes/big.txt: file too large\n"
                              "undone: removed the 1 file this run wrote and put back the 4 it "
                              "replaced; " +
                              root + " is as it was, and its snapshot was removed\n"))
      << r.out;
  EXPECT_EQ(treeText(root), before);
}

}  // namespace
}  // namespace ostrivel::testing
