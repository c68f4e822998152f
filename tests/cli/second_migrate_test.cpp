// End-to-end tests of a second `ostrivel migrate --policy overwrite` over the
// home an earlier migrate of the same source wrote: files whose content is
// already what the write gives are left as they are, the others are replaced
// whole, and the tree is the one a fresh migrate writes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/migrate.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

struct FileId {
  ino_t ino = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileId&) const = default;
};

// Every regular file below `root` outside `.kestrove` and the manifest (which
// holds the time of its import) by relative path.
std::map<std::string, FileId> fileIds(const std::string& root) {
  std::map<std::string, FileId> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (rel == ".kestrove") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out[rel] = {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

// `describeTree` without `.kestrove` (the second run's snapshot) and the
// manifest's time of import.
Tree resultTree(const std::string& root) {
  Tree t = describeTree(root, ".kestrove");
  const auto manifest = t.find("kestrove-manifest.json");
  EXPECT_NE(manifest, t.end());
  if (manifest != t.end()) t.erase(manifest);
  return t;
}

TEST(SecondMigrate, LeavesUnchangedFilesAndReplacesChangedOnesWhole) {
  TempDir dir;
  const std::string src = dir / "src";
  fs::copy(kExampleClaudeHome, src, fs::copy_options::recursive);
  // A session log, copied from the source file rather than from memory.
  dir.write("src/projects/-work-app/0123abcd.jsonl",
            "{\"type\":\"user\",\"message\":{\"content\":\"hi\"}}\n");
  const std::vector<std::string> args = {"--include-sessions", "--dst", dir / "codex"};
  RunResult first = runMigrate(dir, "claude-code", "codex", src, args);
  ASSERT_EQ(first.exitCode, 0) << first.err;

  // Times well in the past, so a file written again shows.
  const std::map<std::string, FileId> written = fileIds(dir / "codex");
  for (const auto& [rel, id] : written) {
    const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "codex/" + rel).c_str(), past, 0), 0) << rel;
  }
  const std::map<std::string, FileId> before = fileIds(dir / "codex");
  const Tree treeBefore = resultTree(dir / "codex");

  // One memory of the source changes; everything else stays.
  dir.write("src/memory/feedback_tabs.md",
            dir.read("src/memory/feedback_tabs.md") + "Also: no CRLF.\n");
  std::vector<std::string> again = args;
  again.insert(again.end(), {"--policy", "overwrite"});
  RunResult second = runMigrate(dir, "claude-code", "codex", src, again);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const Tree treeAfter = resultTree(dir / "codex");
  const std::map<std::string, FileId> after = fileIds(dir / "codex");
  // A fresh migrate into the same place (config.toml names it) writes the
  // same tree.
  fs::rename(dir / "codex", dir / "second");
  RunResult fresh = runMigrate(dir, "claude-code", "codex", src, args);
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  EXPECT_EQ(treeAfter, resultTree(dir / "codex"));
  // The memory's own file and AGENTS.md, which carries it too, are new files
  // with the new content; every other file is the one the first run wrote.
  const std::vector<std::string> changed = changedPaths(treeBefore, treeAfter);
  EXPECT_EQ(changed, (std::vector<std::string>{"AGENTS.md", "memories/imported-claude/feedback-tabs.md"}));
  ASSERT_EQ(after.size(), before.size());
  int kept = 0;
  for (const auto& [rel, id] : before) {
    SCOPED_TRACE(rel);
    const bool isChanged = std::find(changed.begin(), changed.end(), rel) != changed.end();
    const auto now = after.find(rel);
    ASSERT_NE(now, after.end());
    if (isChanged || rel == "kestrove-manifest.json") {
      EXPECT_NE(now->second.ino, id.ino);
      EXPECT_NE(now->second.mtimeNs, id.mtimeNs);
    } else {
      EXPECT_EQ(now->second, id);
      ++kept;
    }
  }
  EXPECT_GT(kept, 10);
  // The run kept its rollback snapshot, and nothing of the write is left.
  EXPECT_NE(second.out.find("rollback snapshot: "), std::string::npos) << second.out;
  EXPECT_FALSE(fs::exists(dir / "second/.kestrove/tmp"));
}

}  // namespace
}  // namespace ostrivel::testing
