#include "reader/walks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "reader/claude_home.hpp"
#include "support/tempdir.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::makeFifo;
using ostrivel::testing::TempDir;
using Paths = std::vector<std::string>;

// Runs `walk` and fails the test, instead of hanging it, if the walk blocks on
// one of `fifos`: opening a FIFO for writing releases a reader blocked on it.
template <class F>
auto walkGuarded(const std::vector<std::string>& fifos, F walk) {
  auto done = std::async(std::launch::async, walk);
  bool blocked = false;
  while (done.wait_for(std::chrono::seconds(blocked ? 1 : 10)) == std::future_status::timeout) {
    if (!blocked) ADD_FAILURE() << "walk blocked on a FIFO";
    blocked = true;
    for (const std::string& fifo : fifos) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  return done.get();
}

template <class T>
Paths pathsOf(const std::vector<T>& items) {
  Paths out;
  for (const auto& i : items) out.push_back(i.Path);
  return out;
}

TEST(WalkTreeTest, VisitsDepthFirstWithEachDirectorySortedByName) {
  TempDir tmp;
  tmp.writeAll({{"t/a/x", ""}, {"t/a-b", ""}, {"t/a.txt", ""}, {"t/B", ""}, {"t/a/y/z", ""}});
  Paths seen;
  walkTree(tmp / "t/", [&](const WalkEntry& e) {
    seen.push_back(e.rel);
    EXPECT_EQ(e.path, tmp / ("t/" + e.rel));
    return WalkAction::Continue;
  });
  // Per-directory order: "a" sorts before "a-b" although "a/x" would sort after it.
  EXPECT_EQ(seen, (Paths{"B", "a", "a/x", "a/y", "a/y/z", "a-b", "a.txt"}));

  seen.clear();
  walkTree(tmp / "t", [&](const WalkEntry& e) {
    seen.push_back(e.rel);
    return e.rel == "a" ? WalkAction::SkipDir : WalkAction::Continue;
  });
  EXPECT_EQ(seen, (Paths{"B", "a", "a-b", "a.txt"}));

  // A root that is a file, a link to a directory, or missing gives nothing.
  tmp.symlink("t", "alias");
  for (const char* root : {"t/B", "alias", "missing"}) {
    SCOPED_TRACE(root);
    int n = 0;
    walkTree(tmp / root, [&](const WalkEntry&) {
      ++n;
      return WalkAction::Continue;
    });
    EXPECT_EQ(n, 0);
  }
}

TEST(SkillFileWalkTest, TakesEveryFileButTheMainOne) {
  TempDir tmp;
  tmp.write("s/SKILL.md", "main");
  tmp.write("s/scripts/run.sh", "#!/bin/sh\n", 0755);
  tmp.write("s/nested/SKILL.md", "nested main is an ordinary file");
  tmp.write("s/.hidden", "h");
  tmp.write("s/bin.dat", std::string("\0\x01\xff", 3));
  tmp.write("s/big.txt", std::string(3 * 1024 * 1024, 'b'));
  tmp.write("s/backup~", "kept");

  const auto files = walkSkillFiles(tmp / "s", nullptr);
  EXPECT_EQ(pathsOf(files), (Paths{".hidden", "backup~", "big.txt", "bin.dat", "nested/SKILL.md",
                                   "scripts/run.sh"}));
  // A file with an execute bit is marked "exec", so a writer keeps it
  // runnable; whether its bytes are read or left on disk.
  for (const auto& f : files) {
    EXPECT_EQ(f.Mode, f.Path == "scripts/run.sh" ? "exec" : "") << f.Path;
  }
  EXPECT_EQ(files[3].Content, std::string("\0\x01\xff", 3));
  EXPECT_EQ(files[2].Content.size(), 3u * 1024 * 1024);
  const auto onDisk = walkSkillFiles(tmp / "s", nullptr, kSkillMainFile, /*bytesOnDisk=*/true);
  ASSERT_EQ(pathsOf(onDisk), pathsOf(files));
  for (const auto& f : onDisk) {
    EXPECT_EQ(f.Mode, f.Path == "scripts/run.sh" ? "exec" : "") << f.Path;
    EXPECT_FALSE(f.ContentPath.empty()) << f.Path;
  }
}

TEST(PluginFileWalkTest, SkipsByDirectoryNameFileNameSizeAndContent) {
  TempDir tmp;
  const std::string atLimit(kMaxPluginFileBytes, 'a');
  std::string nulLate(5000, 'n');
  nulLate[4096] = '\0';  // past the first 4096 bytes
  std::string nulEarly(5000, 'n');
  nulEarly[4095] = '\0';
  tmp.writeAll({
      {"p/.claude-plugin/plugin.json", "{}"},
      {"p/.git/config", "x"},
      {"p/sub/node_modules/m.js", "x"},
      {"p/__pycache__/c.pyc", "x"},
      {"p/node_modules", "a file of that name is kept"},
      {"p/sub/.DS_Store", "x"},
      {"p/notes.md~", "x"},
      {"p/limit.txt", atLimit},
      {"p/over.txt", atLimit + "a"},
      {"p/nul-late.txt", nulLate},
      {"p/nul-early.txt", nulEarly},
      {"p/readme.md", "hello"},
  });
  tmp.write("p/bin/run.sh", "#!/bin/sh\n", 0755);
  tmp.write("p/bin/group-exec", "x", 0610);

  const auto files = walkPluginFiles(tmp / "p", nullptr);
  EXPECT_EQ(pathsOf(files), (Paths{".claude-plugin/plugin.json", "bin/group-exec", "bin/run.sh",
                                   "limit.txt", "node_modules", "nul-late.txt", "readme.md"}));
  ASSERT_EQ(files.size(), 7u);
  EXPECT_EQ(files[0].Mode, "");
  EXPECT_EQ(files[1].Mode, "exec");
  EXPECT_EQ(files[2].Mode, "exec");
  EXPECT_EQ(files[3].Content.size(), static_cast<std::size_t>(kMaxPluginFileBytes));
  EXPECT_EQ(files[6].Content, "hello");
}

// The link rules are the same in every walk; each row is checked in all three.
// A link to a file is read wherever it points (a dotfiles directory beside the
// home), with the target's size and mode; a link that does not end in a file
// is noted once and never opened; a linked directory is not descended.
TEST(WalkLinksTest, LinksToFilesAreReadWhereverTheyPointOthersAreNoted) {
  TempDir tmp;
  tmp.write("dotfiles/tool.sh", "#!/bin/sh\n", 0755);
  tmp.write("dotfiles/plain.md", "plain", 0644);
  tmp.write("dotfiles/big.txt", std::string(kMaxPluginFileBytes + 1, 'b'));
  tmp.write("dotfiles/dir/leak.txt", "below a linked directory");
  makeFifo(tmp, "dotfiles/pipe");
  for (const char* root : {"skill", "plugin", "home/agent-memory"}) {
    const std::string r = root;
    tmp.write(r + "/real/inside.md", "inside", 0644);
    tmp.symlink("real/inside.md", r + "/link-inside");
    tmp.symlink("../real/inside.md", r + "/sub/link-up");
    // Out of the root: absolute as chezmoi links, relative as stow does.
    tmp.symlink(tmp / "dotfiles/tool.sh", r + "/link-exec");
    tmp.symlink(
        r.find('/') == std::string::npos ? "../dotfiles/plain.md" : "../../dotfiles/plain.md",
        r + "/link-plain");
    tmp.symlink(tmp / "dotfiles/big.txt", r + "/link-big");
    tmp.symlink("real", r + "/link-dir");
    tmp.symlink(tmp / "dotfiles/dir", r + "/link-out-dir");
    tmp.symlink(tmp / "dotfiles/pipe", r + "/link-pipe");
    tmp.symlink("nowhere", r + "/link-dangling");
    tmp.symlink("link-loop", r + "/link-loop");
  }
  const auto notesFor = [&](const std::string& r) {
    std::vector<std::string> want;
    for (const char* name :
         {"link-dangling", "link-dir", "link-loop", "link-out-dir", "link-pipe"}) {
      want.push_back("skipped " + (tmp / r) + "/" + name + ": not a regular file");
    }
    return want;
  };
  const std::vector<std::string> fifo = {tmp / "dotfiles/pipe"};

  {
    std::vector<std::string> notes;
    const auto files = walkGuarded(fifo, [&] { return walkSkillFiles(tmp / "skill", &notes); });
    EXPECT_EQ(pathsOf(files), (Paths{"link-big", "link-exec", "link-inside", "link-plain",
                                     "real/inside.md", "sub/link-up"}));
    // A link's mode is its target's.
    for (const auto& f : files) EXPECT_EQ(f.Mode, f.Path == "link-exec" ? "exec" : "") << f.Path;
    EXPECT_EQ(files[1].Content, "#!/bin/sh\n");
    EXPECT_EQ(files[3].Content, "plain");
    EXPECT_EQ(notes, notesFor("skill"));
  }
  {
    // Bytes left on disk: the same files, each naming the file a link ends in.
    std::vector<std::string> notes;
    const auto files = walkGuarded(
        fifo, [&] { return walkSkillFiles(tmp / "skill", &notes, kSkillMainFile, true); });
    ASSERT_EQ(pathsOf(files), (Paths{"link-big", "link-exec", "link-inside", "link-plain",
                                     "real/inside.md", "sub/link-up"}));
    const auto real = [&](const std::string& rel) {
      return std::filesystem::canonical(tmp / rel).string();
    };
    const std::vector<std::pair<std::string, std::int64_t>> want = {
        {real("dotfiles/big.txt"), kMaxPluginFileBytes + 1},
        {real("dotfiles/tool.sh"), 10},
        {real("skill/real/inside.md"), 6},
        {real("dotfiles/plain.md"), 5},
        {tmp / "skill/real/inside.md", 6},
        {real("skill/real/inside.md"), 6}};
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].Path);
      EXPECT_EQ(files[i].Content, "");
      EXPECT_EQ(std::pair(files[i].ContentPath, files[i].ContentBytes), want[i]);
    }
    EXPECT_EQ(notes, notesFor("skill"));
  }
  {
    std::vector<std::string> notes;
    const auto files = walkGuarded(fifo, [&] { return walkPluginFiles(tmp / "plugin", &notes); });
    // The size limit and the mode come from the target, not from the link.
    ASSERT_EQ(pathsOf(files),
              (Paths{"link-exec", "link-inside", "link-plain", "real/inside.md", "sub/link-up"}));
    EXPECT_EQ(files[0].Mode, "exec");
    EXPECT_EQ(files[0].Content, "#!/bin/sh\n");
    EXPECT_EQ(files[2].Mode, "");
    EXPECT_EQ(files[4].Content, "inside");
    EXPECT_EQ(notes, notesFor("plugin"));
  }
  {
    std::vector<std::string> notes;
    const auto mems = walkGuarded(fifo, [&] {
      std::vector<schema::AgentMemory> out;
      EXPECT_TRUE(walkAgentMemory(tmp / "home", out, &notes).has_value());
      return out;
    });
    ASSERT_EQ(pathsOf(mems), (Paths{"link-big", "link-exec", "link-inside", "link-plain",
                                    "real/inside.md", "sub/link-up"}));
    EXPECT_EQ(mems[1].Mode, "exec");
    EXPECT_EQ(mems[3].Mode, "");
    EXPECT_EQ(notes, notesFor("home/agent-memory"));
  }
  // Without a place for notes the walk is the same, only quiet.
  EXPECT_EQ(pathsOf(walkSkillFiles(tmp / "skill", nullptr)).size(), 6u);
}

// A file the user cannot read is left out whether its bytes are read or left
// on disk, so the copy never meets it later.
TEST(SkillFileWalkTest, LeavesOutUnreadableFilesInBothForms) {
  TempDir tmp;
  tmp.write("s/SKILL.md", "main");
  tmp.write("s/open.md", "open");
  tmp.write("s/closed.md", "closed", 0000);
  const std::string got = ostrivel::testing::runUnprivileged(tmp.path(), [&] {
    std::string out;
    for (const bool onDisk : {false, true}) {
      for (const auto& f : walkSkillFiles(tmp / "s", nullptr, kSkillMainFile, onDisk)) {
        out += f.Path + "=" + f.Content + "/" + std::to_string(f.ContentBytes) + " ";
      }
    }
    return out;
  });
  EXPECT_EQ(got, "open.md=open/0 open.md=/4 ");
}

TEST(WalkFifoTest, AFifoInTheTreeIsSkippedWithoutBlocking) {
  TempDir tmp;
  tmp.write("s/a.md", "a");
  tmp.write("s/z.md", "z");
  makeFifo(tmp, "s/pipe");
  makeFifo(tmp, "s/d/pipe");
  tmp.symlink("pipe", "s/link-to-pipe");
  tmp.write("home/agent-memory/a.md", "a");
  makeFifo(tmp, "home/agent-memory/rev/pipe");

  const std::vector<std::string> fifos = {tmp / "s/pipe", tmp / "s/d/pipe",
                                          tmp / "home/agent-memory/rev/pipe"};
  const Paths noted = {"skipped " + (tmp / "s/d/pipe") + ": not a regular file",
                       "skipped " + (tmp / "s/link-to-pipe") + ": not a regular file",
                       "skipped " + (tmp / "s/pipe") + ": not a regular file"};
  std::vector<std::string> notes;
  const auto skill = walkGuarded(fifos, [&] { return walkSkillFiles(tmp / "s", &notes); });
  EXPECT_EQ(pathsOf(skill), (Paths{"a.md", "z.md"}));
  EXPECT_EQ(notes, noted);
  notes.clear();
  const auto plugin = walkGuarded(fifos, [&] { return walkPluginFiles(tmp / "s", &notes); });
  EXPECT_EQ(pathsOf(plugin), (Paths{"a.md", "z.md"}));
  EXPECT_EQ(notes, noted);
  const auto mems = walkGuarded(fifos, [&] {
    std::vector<schema::AgentMemory> out;
    EXPECT_TRUE(walkAgentMemory(tmp / "home", out, nullptr).has_value());
    return out;
  });
  EXPECT_EQ(pathsOf(mems), (Paths{"a.md"}));
}

TEST(AgentMemoryWalkTest, ItemsAndSkips) {
  TempDir tmp;
  tmp.writeAll({
      {"root/agent-memory/reviewer/expertise.md", "E"},
      {"root/agent-memory/reviewer/.scratch.md", "skipped"},
      {"root/agent-memory/.DS_Store", "skipped"},
      {"root/agent-memory/.hidden/notes.md", "H"},
      {"root/agent-memory/notes.md", "N"},
      {"root/agent-memory/x.md/y", "Y"},
      {"root/agent-memory/Deep Dir/a/b.txt", "B"},
  });
  tmp.write("root/agent-memory/reviewer/run.sh", "#!/bin/sh\n", 0700);

  std::vector<schema::AgentMemory> mems;
  ASSERT_TRUE(walkAgentMemory(tmp / "root", mems, nullptr).has_value());
  ASSERT_EQ(pathsOf(mems), (Paths{".hidden/notes.md", "Deep Dir/a/b.txt", "notes.md",
                                  "reviewer/expertise.md", "reviewer/run.sh", "x.md/y"}));
  struct Want {
    std::string id, agent, content, mode, source;
  };
  const std::vector<Want> want = {
      {"agentmem-hidden-notes-md", ".hidden", "H", "", "agent-memory/.hidden/notes.md"},
      {"agentmem-deep-dir-a-b-txt", "Deep Dir", "B", "", "agent-memory/Deep Dir/a/b.txt"},
      {"agentmem-notes-md", "", "N", "", "agent-memory/notes.md"},
      {"agentmem-reviewer-expertise-md", "reviewer", "E", "", "agent-memory/reviewer/expertise.md"},
      {"agentmem-reviewer-run-sh", "reviewer", "#!/bin/sh\n", "exec",
       "agent-memory/reviewer/run.sh"},
      {"agentmem-x-md-y", "", "Y", "", "agent-memory/x.md/y"},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(mems[i].Path);
    EXPECT_EQ(mems[i].ID, want[i].id);
    EXPECT_EQ(mems[i].Agent, want[i].agent);
    EXPECT_EQ(mems[i].Content, want[i].content);
    EXPECT_EQ(mems[i].Mode, want[i].mode);
    EXPECT_EQ(mems[i].Source, want[i].source);
  }
}

TEST(AgentMemoryWalkTest, MissingDirectoryIsQuietOtherFailuresAreTheStepsError) {
  TempDir tmp;
  std::vector<schema::AgentMemory> mems;
  tmp.mkdir("empty-home");
  EXPECT_TRUE(walkAgentMemory(tmp / "empty-home", mems, nullptr).has_value());
  EXPECT_TRUE(walkAgentMemory(tmp / "no-such-home", mems, nullptr).has_value());

  // The directory is a link: it exists, but the walk does not follow it.
  tmp.write("elsewhere/notes.md", "x");
  tmp.symlink(tmp / "elsewhere", "linked-home/agent-memory");
  EXPECT_TRUE(walkAgentMemory(tmp / "linked-home", mems, nullptr).has_value());
  EXPECT_TRUE(mems.empty());

  tmp.write("file-home", "not a directory");
  const auto status = walkAgentMemory(tmp / "file-home", mems, nullptr);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message,
            "lstat " + (tmp / "file-home/agent-memory") + ": not a directory");
  EXPECT_TRUE(mems.empty());
}

TEST(AgentMemoryWalkTest, AgentNameFromMemoryPath) {
  struct Case {
    std::string rel, want;
  };
  const std::vector<Case> cases = {
      {"notes.md", ""},   {"reviewer/expertise.md", "reviewer"},
      {"x.md/y", ""},     {".hidden/notes.md", ".hidden"},
      {"a/b/c", "a"},     {"x.mdx/y", "x.mdx"},
      {"x.MD/y", "x.MD"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(agentNameFromMemoryPath(c.rel), c.want);
  }
}

}  // namespace
}  // namespace ostrivel::reader
