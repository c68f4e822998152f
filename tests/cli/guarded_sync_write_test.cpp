// End-to-end: the writes of `sync push`, `sync apply-hub`, `sync auto run`,
// Codex `sync apply` and the MCP import tool that cannot be finished leave
// the target root byte for byte as it was. What can be known before the
// first byte (a disk without room for the write, a read-only directory, a
// `skills/` that links into a dotfiles repository) is refused before
// anything is written or kept; a write that fails after its first file (a
// file-size limit no check can see) is undone from the snapshot it took,
// and one line says so. Each run exits 1 (the MCP tool answers an error).

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/small_disk.hpp"
#include "support/sync_hub_home.hpp"
#include "support/tree.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

// One test's places: the source home the writes carry, the hub, transfer
// directory or bundle file they carry it through, and the target root.
struct Scene {
  std::string src;
  std::string through;
  std::string root;
};

// One of the writers: how the source is carried to where the write reads it
// (`fill`), and the run of the write itself.
struct Writer {
  std::string name;
  std::string failPrefix;  // before the refusal on standard error ("" for MCP)
  bool codexSource = false;
  bool keepsSnapshot = true;  // the MCP import keeps none once it is whole
  std::function<RunResult(const Scene&)> fill;
  std::function<std::vector<std::string>(const Scene&)> args;
  std::function<std::string(const Scene&)> input = [](const Scene&) { return std::string(); };
};

// The MCP import line of the bundle file at `bundle` into `root`.
std::string mcpImportLine(const std::string& bundle, const std::string& root) {
  nlohmann::json call = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params",
       {{"name", "kestrove_import"},
        {"arguments",
         {{"bundle", nlohmann::json::parse(readFile(bundle))},
          {"target", "codex"},
          {"root", root},
          {"policy", "overwrite"}}}}}};
  return call.dump() + "\n";
}

// The MCP server's answer as a command's result: exit 1 and the error's
// message on standard error for a tool error.
RunResult asCommand(RunResult r) {
  if (r.exitCode != 0) return r;
  const auto reply = nlohmann::json::parse(r.out, nullptr, false);
  if (reply.is_discarded()) return {1, r.out, "not one JSON reply: " + r.out};
  if (reply.contains("error")) return {1, "", reply["error"]["message"].get<std::string>() + "\n"};
  return {0, r.out, r.err};
}

const std::vector<Writer>& writers() {
  static const std::vector<Writer> table = {
      {"sync push", "sync push failed: ", false, true,
       [](const Scene& s) {
         return runOstrivel({"sync", "pull", "--from", "claude-code", "--root", s.src, "--hub",
                             s.through});
       },
       [](const Scene& s) -> std::vector<std::string> {
         return {"sync", "push", "--hub", s.through, "--to", "codex", "--root", s.root};
       }},
      {"sync apply-hub", "sync apply-hub failed: ", false, true,
       [](const Scene& s) {
         return runOstrivel({"sync", "export-hub", "--from", "claude-code", "--root", s.src,
                             "--out", s.through});
       },
       [](const Scene& s) -> std::vector<std::string> {
         return {"sync", "apply-hub", "--in", s.through, "--to", "codex", "--root", s.root};
       }},
      {"sync auto run", "sync auto run failed: ", false, true,
       [](const Scene& s) {
         return runOstrivel({"sync", "auto", "enable", "--hub", s.through, "--from", "claude-code",
                             "--root", s.src, "--to", "codex", "--roots", "codex=" + s.root});
       },
       [](const Scene& s) -> std::vector<std::string> {
         return {"sync", "auto", "run", "--hub", s.through};
       }},
      {"Codex sync apply", "sync apply failed: ", true, true,
       [](const Scene& s) {
         return runOstrivel({"sync", "export", "--root", s.src, "--out", s.through});
       },
       [](const Scene& s) -> std::vector<std::string> {
         return {"sync", "apply", "--in", s.through, "--root", s.root, "--overwrite"};
       }},
      {"MCP import", "", false, false,
       [](const Scene& s) {
         return runOstrivel(
             {"export", "--from", "claude-code", "--root", s.src, "--out", s.through});
       },
       [](const Scene&) -> std::vector<std::string> { return {"mcp"}; },
       [](const Scene& s) { return mcpImportLine(s.through, s.root); }},
  };
  return table;
}

RunResult runWrite(const Writer& w, const Scene& s) {
  RunResult r = runOstrivel(w.args(s), w.input(s));
  return w.args(s).front() == "mcp" ? asCommand(std::move(r)) : r;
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
  if (RunResult f = w.fill(s); f.exitCode != 0) return w.name + ": fill failed: " + f.err;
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
    if (RunResult f = w.fill(s); f.exitCode != 0) return w.name + ": refill failed: " + f.err;
  }
  return "";
}

// Everything below `dir`, `.kestrove` included, with modes and bytes.
std::string treeText(const std::string& dir) {
  std::string out;
  for (const auto& [rel, entry] : describeTree(dir)) out += rel + " = " + entry + "\n";
  return out;
}

// What is wrong with a run that had to fail with `want` in its standard
// error, or "".
std::string badFailure(const RunResult& r, const std::string& want) {
  std::string out;
  if (r.exitCode != 1) out += "exit " + std::to_string(r.exitCode) + "; ";
  if (r.err.find(want) == std::string::npos) out += "wanted " + want + " in:\n" + r.err;
  return out;
}

Scene sceneIn(const SyncHubHome& env, const std::string& root) {
  return {env.dir / "src", env.dir / "through", root};
}

TEST(GuardedSyncWrite, ADiskWithoutRoomIsRefusedAndARollbackStillWorks) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    SyncHubHome env;
    const std::string disk = env.dir / "disk";
    const SmallDiskRun run = runOnSmallDisk(disk, "2m", [&]() -> std::string {
      const Scene s = sceneIn(env, disk + "/codex");
      std::string snapshot;
      if (std::string bad = lay(w, s, std::size_t{3} << 20, snapshot); !bad.empty()) return bad;
      const std::string before = treeText(s.root);
      const RunResult r = runWrite(w, s);
      std::string out =
          badFailure(r, w.failPrefix + "not enough free space in \"" + s.root + "\"");
      if (treeText(s.root) != before) out += "the root changed\n";
      if (w.keepsSnapshot) {
        const RunResult back =
            runOstrivel({"rollback", "--root", s.root, "--snapshot", snapshot});
        if (back.exitCode != 0) out += "the rollback failed: " + back.err;
        if (fs::exists(s.root + "/AGENTS.md") != w.codexSource) {
          out += "the rollback did not put the root back\n";
        }
      }
      return out;
    });
    if (!run.ran) GTEST_SKIP() << "no small disk here: " << run.text;
    EXPECT_EQ(run.text, "");
  }
}

TEST(GuardedSyncWrite, AReadOnlyDirectoryIsRefusedBeforeAnythingIsWritten) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    SyncHubHome env;
    const Scene s = sceneIn(env, env.dir / "codex");
    std::string snapshot;
    ASSERT_EQ(lay(w, s, 0, snapshot), "");
    const std::string skills = s.root + "/skills";
    const std::string got = runUnprivileged(env.dir.path(), [&]() -> std::string {
      ::chmod(skills.c_str(), 0555);
      const std::string before = treeText(s.root);
      const RunResult r = runWrite(w, s);
      std::string out = badFailure(
          r, w.failPrefix + "unwritable directory at \"" + skills + "\": permission denied");
      if (treeText(s.root) != before) out += "the root changed\n";
      ::chmod(skills.c_str(), 0755);
      return out;
    });
    EXPECT_EQ(got, "");
  }
}

TEST(GuardedSyncWrite, ALinkedSkillsDirectoryIsRefusedBeforeAnythingIsWritten) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    SyncHubHome env;
    const Scene s = sceneIn(env, env.dir / "codex");
    std::string snapshot;
    ASSERT_EQ(lay(w, s, 0, snapshot), "");
    // The skills live in a dotfiles repository, and the root links to them.
    const std::string dotfiles = env.dir / "dotfiles";
    fs::create_directories(dotfiles);
    fs::rename(s.root + "/skills", dotfiles + "/skills");
    fs::create_directory_symlink(dotfiles + "/skills", s.root + "/skills");
    const std::string before = treeText(s.root) + treeText(dotfiles);

    const RunResult r = runWrite(w, s);
    // Codex sync's plan meets the link first, reading the target's files.
    EXPECT_EQ(badFailure(r, "refusing to follow symbolic link " + s.root + "/skills\n"), "");
    EXPECT_NE(r.err.find(w.failPrefix), std::string::npos) << r.err;
    EXPECT_EQ(treeText(s.root) + treeText(dotfiles), before)
        << "the root and the dotfiles stay as they were";
  }
}

// A disk with room for every byte of the write but not for every file (its
// inodes run out, as a quota's would: what no check before the write can
// foresee) stops the write after its first change. Tried with a few more
// inodes each time, from what the snapshot alone takes, until a write fails
// after changing something (or goes through whole); each run leaves the
// root byte for byte as it was.
TEST(GuardedSyncWrite, AWriteThatFailsPartWayIsUndoneFromItsSnapshot) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    SyncHubHome env;
    const std::string disk = env.dir / "disk";
    const SmallDiskRun run = runOnSmallDisk(disk, "16m", [&]() -> std::string {
      const Scene s = sceneIn(env, disk + "/codex");
      std::string snapshot;
      if (std::string bad = lay(w, s, 0, snapshot); !bad.empty()) return bad;
      const std::string before = treeText(s.root);
      struct statvfs fsInfo {};
      if (::statvfs(disk.c_str(), &fsInfo) != 0) return "statvfs failed";
      const auto used = static_cast<long long>(fsInfo.f_files - fsInfo.f_ffree);
      long long copied = 0;  // what a snapshot of the root copies
      for (const auto& [rel, entry] : describeTree(s.root)) copied += !rel.starts_with(".kestrove");
      for (long long spare = copied + 1; spare <= copied + 16; ++spare) {
        const std::string options = "size=16m,mode=0755,nr_inodes=" + std::to_string(used + spare);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0) {
          return "remount failed";
        }
        const RunResult r = runWrite(w, s);
        if (treeText(s.root) != before) return "the root changed:\n" + r.err;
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
    if (!run.ran) GTEST_SKIP() << "no small disk here: " << run.text;
    EXPECT_EQ(run.text, "");
  }
}

}  // namespace
}  // namespace ostrivel::testing
