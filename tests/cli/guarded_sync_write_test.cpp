// End-to-end: the writes of `sync push`, `sync apply-hub`, `sync auto run`,
// Codex `sync apply` and the MCP import tool that cannot be finished leave
// the target root byte for byte as it was. What can be known before the
// first byte (a disk without room for the write, a read-only directory, a
// `skills/` that links into a dotfiles repository) is refused before
// anything is written or kept; a write that fails after its first file (a
// file-size limit no check can see) is undone from the snapshot it took,
// and one line says so. Each run exits 1 (the MCP tool answers an error).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/fixture_homes.hpp"
#include "support/mcp_import.hpp"
#include "support/process.hpp"
#include "support/small_disk.hpp"
#include "support/sync_hub_home.hpp"
#include "support/tree.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

// One writer's places in a test: the source home the writes carry, the hub,
// transfer directory or bundle file they carry it through, the target root,
// and a home and temporary directory of its own, so that the writers of a
// test run side by side.
struct Scene {
  std::string src;
  std::string through;
  std::string root;
  EnvOverrides env;
};

RunResult run(const Scene& s, const std::vector<std::string>& args, const std::string& input = "") {
  return runOstrivel(args, input, s.env);
}

// One of the writers: how the source is carried to where the write reads it
// (`fill`), and the run of the write itself.
struct Writer {
  std::string name;
  std::string failPrefix;  // before the refusal on standard error ("" for MCP)
  bool codexSource = false;
  bool keepsSnapshot = true;  // the MCP import keeps none once it is whole
  std::function<std::vector<std::string>(const Scene&)> fill;
  std::function<std::vector<std::string>(const Scene&)> args;
  std::function<std::string(const Scene&)> input = [](const Scene&) { return std::string(); };
};

const std::vector<Writer>& writers() {
  static const std::vector<Writer> table = {
      {"sync push", "sync push failed: ", false, true,
       [](const Scene& s) -> std::vector<std::string> {
         return {"sync", "pull", "--from", "claude-code", "--root", s.src, "--hub", s.through};
       },
       [](const Scene& s) -> std::vector<std::string> {
         return {"sync", "push", "--hub", s.through, "--to", "codex", "--root", s.root};
       }},
      {"sync apply-hub", "sync apply-hub failed: ", false, true,
       [](const Scene& s) -> std::vector<std::string> {
         return {"sync",   "export-hub", "--from", "claude-code",
                 "--root", s.src,        "--out",  s.through};
       },
       [](const Scene& s) -> std::vector<std::string> {
         return {"sync", "apply-hub", "--in", s.through, "--to", "codex", "--root", s.root};
       }},
      {"sync auto run", "sync auto run failed: ", false, true,
       [](const Scene& s) -> std::vector<std::string> {
         return {"sync",   "auto", "enable", "--hub", s.through, "--from",         "claude-code",
                 "--root", s.src,  "--to",   "codex", "--roots", "codex=" + s.root};
       },
       [](const Scene& s) -> std::vector<std::string> {
         return {"sync", "auto", "run", "--hub", s.through};
       }},
      {"Codex sync apply", "sync apply failed: ", true, true,
       [](const Scene& s) -> std::vector<std::string> {
         return {"sync", "export", "--root", s.src, "--out", s.through};
       },
       [](const Scene& s) -> std::vector<std::string> {
         return {"sync", "apply", "--in", s.through, "--root", s.root, "--overwrite"};
       }},
      {"MCP import", "", false, false,
       [](const Scene& s) -> std::vector<std::string> {
         return {"export", "--from", "claude-code", "--root", s.src, "--out", s.through};
       },
       [](const Scene&) -> std::vector<std::string> { return {"mcp"}; },
       [](const Scene& s) { return mcpImportLine(s.through, s.root); }},
  };
  return table;
}

RunResult runWrite(const Writer& w, const Scene& s) {
  RunResult r = run(s, w.args(s), w.input(s));
  return w.args(s).front() == "mcp" ? mcpAsCommand(std::move(r)) : r;
}

// The snapshot a run named ("rollback snapshot: <path>"), or "".
std::string snapshotOf(const RunResult& r) {
  for (const std::string* text : {&r.out, &r.err}) {
    const std::size_t at = text->find("rollback snapshot: ");
    if (at == std::string::npos) continue;
    const std::size_t from = at + std::string_view("rollback snapshot: ").size();
    return text->substr(from, text->find('\n', from) - from);
  }
  return "";
}

// Lays the source and the target root a first write of `w` made (over a
// file of the user's own, so that it keeps a snapshot), then changes the
// source so that the next write replaces the main file and makes a new
// skill, with a file of `bigFile` bytes when not 0. `snapshot` gets the first
// write's snapshot. Returns what went wrong, or "".
std::string lay(const Writer& w, const Scene& s, std::size_t bigFile, std::string& snapshot) {
  fs::copy(w.codexSource ? std::string(OSTRIVEL_FIXTURES) + "/codexsync-home" : kHubClaudeHome,
           s.src, fs::copy_options::recursive);
  fs::create_directories(s.root);
  writeFile(s.root + "/notes.txt", "my own notes\n");
  if (RunResult f = run(s, w.fill(s)); f.exitCode != 0) return w.name + ": fill failed: " + f.err;
  RunResult first = runWrite(w, s);
  if (first.exitCode != 0) return w.name + ": first write failed: " + first.err;
  snapshot = snapshotOf(first);
  if (w.keepsSnapshot && snapshot.empty()) return w.name + ": no snapshot named:\n" + first.out;
  if (!fs::is_directory(s.root + "/skills")) return w.name + ": the first write made no skills/";
  const std::string main = s.src + (w.codexSource ? "/AGENTS.md" : "/CLAUDE.md");
  writeFile(main, readFile(main) + "\nChanged since the first write.\n");
  writeFile(s.src + "/skills/added/SKILL.md",
            "---\nname: added\ndescription: A skill added since.\n---\nDo the added thing.\n");
  if (bigFile > 0) writeFile(s.src + "/skills/added/big.txt", std::string(bigFile, 'n'));
  if (w.name != "sync auto run") {
    if (RunResult f = run(s, w.fill(s)); f.exitCode != 0)
      return w.name + ": refill failed: " + f.err;
  }
  return "";
}

// What is wrong with a run that had to fail with `want` in its standard
// error, or "".
std::string badFailure(const RunResult& r, const std::string& want) {
  std::string out;
  if (r.exitCode != 1) out += "exit " + std::to_string(r.exitCode) + "; ";
  if (r.err.find(want) == std::string::npos) out += "wanted " + want + " in:\n" + r.err;
  return out;
}

// The scene of a writer below `base`, with the target root at `root`.
Scene sceneIn(const std::string& base, const std::string& root) {
  fs::create_directories(base + "/home");
  fs::create_directories(base + "/tmp");
  return {base + "/src",
          base + "/through",
          root,
          {{"HOME", base + "/home"},
           {"TMPDIR", base + "/tmp"},
           {"XDG_STATE_HOME", std::nullopt},
           {"OSTRIVEL_SYNC_HUB", std::nullopt}}};
}

// What a body returns for a kernel that refused the small disk.
constexpr std::string_view kNoSmallDisk = "skip: no small disk here: ";

// Runs `body` for every writer at once, each in a process of its own (a
// test's threads would share locks a fork can leave held) and given its own
// directory below `dir`, and expects each to return ""; gives the reason to
// skip the test when a body could not have its small disk.
std::optional<std::string> forEachWriter(
    const TempDir& dir, const std::function<std::string(const Writer&, const std::string&)>& body) {
  struct Child {
    pid_t pid;
    int fd;
  };
  std::vector<Child> children;
  int n = 0;
  for (const Writer& w : writers()) {
    const std::string base = dir / ("w" + std::to_string(n++));
    fs::create_directories(base);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      break;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // Nothing may leave the child but its verdict: an exception would run
      // the rest of the tests in it.
      std::string verdict;
      try {
        verdict = body(w, base);
      } catch (const std::exception& e) {
        verdict = std::string("exception: ") + e.what();
      }
      std::size_t done = 0;
      while (done < verdict.size()) {
        const ssize_t put = ::write(fds[1], verdict.data() + done, verdict.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) ::_exit(4);
        done += static_cast<std::size_t>(put);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    children.push_back({pid, fds[0]});
  }
  std::optional<std::string> skip;
  for (std::size_t i = 0; i < children.size(); ++i) {
    std::string verdict;
    char buf[4096];
    while (true) {
      const ssize_t got = ::read(children[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      verdict.append(buf, static_cast<std::size_t>(got));
    }
    ::close(children[i].fd);
    int status = 0;
    while (::waitpid(children[i].pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) verdict += "the child failed";
    if (verdict.starts_with(kNoSmallDisk)) {
      skip = verdict;
      continue;
    }
    EXPECT_EQ(verdict, "") << writers()[i].name;
  }
  return skip;
}

std::string onSmallDisk(const std::string& disk, const std::string& size,
                        const std::function<std::string()>& body) {
  const SmallDiskRun r = runOnSmallDisk(disk, size, body);
  return r.ran ? r.text : std::string(kNoSmallDisk) + r.text;
}

TEST(GuardedSyncWrite, ADiskWithoutRoomIsRefusedAndARollbackStillWorks) {
  const SyncHubHome env;
  const auto skip = forEachWriter(env.dir, [](const Writer& w, const std::string& base) {
    const std::string disk = base + "/disk";
    return onSmallDisk(disk, "2m", [&]() -> std::string {
      const Scene s = sceneIn(base, disk + "/codex");
      std::string snapshot;
      if (std::string bad = lay(w, s, std::size_t{3} << 20, snapshot); !bad.empty()) return bad;
      const std::string before = treeListing(s.root);
      const RunResult r = runWrite(w, s);
      std::string out = badFailure(r, w.failPrefix + "not enough free space in \"" + s.root + "\"");
      if (treeListing(s.root) != before) out += "the root changed\n";
      if (!w.keepsSnapshot) return out;
      // The disk is as full as before the write: the rollback to the
      // snapshot of the first write finds the room it needs.
      const RunResult back = run(s, {"rollback", "--root", s.root, "--snapshot", snapshot});
      if (back.exitCode != 0) out += "the rollback failed: " + back.err;
      if (fs::exists(s.root + "/AGENTS.md")) out += "the rollback did not put the root back\n";
      return out;
    });
  });
  if (skip) GTEST_SKIP() << *skip;
}

// The write of `w` with `skills` read-only, as its owner, an ordinary user.
std::string readOnlyRun(const Writer& w, const Scene& s, const std::string& skills) {
  ::chmod(skills.c_str(), 0555);
  const std::string before = treeListing(s.root);
  const RunResult r = runWrite(w, s);
  std::string out =
      badFailure(r, w.failPrefix + "unwritable directory at \"" + skills + "\": permission denied");
  if (treeListing(s.root) != before) out += "the root changed\n";
  ::chmod(skills.c_str(), 0755);
  return out;
}

TEST(GuardedSyncWrite, AReadOnlyDirectoryIsRefusedBeforeAnythingIsWritten) {
  const SyncHubHome env;
  // The ordinary user passes through the test's own directory to theirs.
  fs::permissions(env.dir.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Made once, before the runs at once ask for it.
  if (::geteuid() == 0) detail::shareBinaryWith(kUnprivilegedId);
  forEachWriter(env.dir, [](const Writer& w, const std::string& base) {
    const Scene s = sceneIn(base, base + "/codex");
    std::string snapshot;
    if (std::string bad = lay(w, s, 0, snapshot); !bad.empty()) return bad;
    const std::string skills = s.root + "/skills";
    return runUnprivileged(base, [&]() -> std::string {
      try {
        return readOnlyRun(w, s, skills);
      } catch (const std::exception& e) {
        return std::string("exception: ") + e.what();
      }
    });
  });
}

TEST(GuardedSyncWrite, ALinkedSkillsDirectoryIsRefusedBeforeAnythingIsWritten) {
  const SyncHubHome env;
  forEachWriter(env.dir, [](const Writer& w, const std::string& base) {
    const Scene s = sceneIn(base, base + "/codex");
    std::string snapshot;
    if (std::string bad = lay(w, s, 0, snapshot); !bad.empty()) return bad;
    // The skills live in a dotfiles repository, and the root links to them.
    const std::string dotfiles = base + "/dotfiles";
    fs::create_directories(dotfiles);
    fs::rename(s.root + "/skills", dotfiles + "/skills");
    fs::create_directory_symlink(dotfiles + "/skills", s.root + "/skills");
    const std::string before = treeListing(s.root) + treeListing(dotfiles);
    const RunResult r = runWrite(w, s);
    // Codex sync's plan meets the link first, as it reads the target's files.
    std::string out = badFailure(r, "refusing to follow symbolic link " + s.root + "/skills\n");
    if (r.err.find(w.failPrefix) == std::string::npos) out += "not told as a failure: " + r.err;
    if (treeListing(s.root) + treeListing(dotfiles) != before) {
      out += "the root or the dotfiles changed\n";
    }
    return out;
  });
}

// A disk with room for every byte of the write but not for every file (its
// inodes run out, as a quota's would: what no check before the write can
// foresee) stops the write after its first change. Tried with a few more
// inodes each time, from about what the snapshot takes, until a write fails
// after changing something (or goes through whole); each run leaves the
// root byte for byte as it was.
TEST(GuardedSyncWrite, AWriteThatFailsPartWayIsUndoneFromItsSnapshot) {
  const SyncHubHome env;
  const auto skip = forEachWriter(env.dir, [](const Writer& w, const std::string& base) {
    const std::string disk = base + "/disk";
    return onSmallDisk(disk, "16m", [&]() -> std::string {
      const Scene s = sceneIn(base, disk + "/codex");
      std::string snapshot;
      if (std::string bad = lay(w, s, 0, snapshot); !bad.empty()) return bad;
      const std::string before = treeListing(s.root);
      struct statvfs fsInfo {};
      if (::statvfs(disk.c_str(), &fsInfo) != 0) return "statvfs failed";
      const auto used = static_cast<long long>(fsInfo.f_files - fsInfo.f_ffree);
      long long copied = 0;  // what a snapshot of the root copies
      for (const auto& [rel, entry] : describeTree(s.root)) copied += !rel.starts_with(".kestrove");
      for (long long spare = copied + 3; spare <= copied + 16; ++spare) {
        const std::string options = "size=16m,mode=0755,nr_inodes=" + std::to_string(used + spare);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0) {
          return "remount failed";
        }
        const RunResult r = runWrite(w, s);
        if (treeListing(s.root) != before) return "the root changed:\n" + r.err;
        if (r.exitCode == 0) return "no write failed part-way";
        if (r.exitCode != 1) return "exit " + std::to_string(r.exitCode) + ": " + r.err;
        const std::size_t undone = r.err.find("undone: removed the ");
        if (undone == std::string::npos ||
            r.err.find("undone: removed the 0 files this run wrote and put back the 0") !=
                std::string::npos) {
          continue;  // stopped before its first change
        }
        if (r.err.find("no space left on device", 0) > undone) return "failed otherwise: " + r.err;
        if (!r.err.ends_with(s.root + " is as it was, and its snapshot was removed\n")) {
          return "told otherwise: " + r.err;
        }
        return "";
      }
      return "no write got as far as its first change";
    });
  });
  if (skip) GTEST_SKIP() << *skip;
}

}  // namespace
}  // namespace ostrivel::testing
