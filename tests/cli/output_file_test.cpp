// End-to-end: `export --out` writes into whatever the user named (a link,
// a named pipe, a device, standard output) instead of putting a new file in
// its place.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/devices.hpp"
#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

std::vector<std::string> exportTo(const std::string& out) {
  return {"export", "--from", "claude-code", "--root", kExampleClaudeHome, "--out", out};
}

// The bundle's schema id and source tool as python3's json module reads
// `path`, or the checker's complaint.
std::string pythonReads(const std::string& path) {
  const ShellResult r = shell(
      "python3 -c 'import json,sys; b=json.load(open(sys.argv[1])); "
      "print(b[\"schema_version\"], b[\"source\"][\"tool\"])' " +
      shellQuote(path));
  return r.out;
}

// The exit status of `pid`; -1 when it was still running after ten seconds
// (it is then killed) or did not exit normally.
int waitFor(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    ::usleep(10'000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

TEST(OutputFile, ExportWritesIntoWhatStandsThere) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> setup;
    std::string out;     // relative to the directory
    std::string holder;  // where the bundle lands, relative to the directory
    Tree kinds;          // entries that must keep their kind ("link", "fifo")
    mode_t mode;         // of the holder
  };
  const std::vector<Case> cases = {
      {"regular file, mode kept",
       [](const TempDir& d) { d.write("b.json", "old", 0640); },
       "b.json",
       "b.json",
       {},
       0640},
      {"link to a file in another directory",
       [](const TempDir& d) {
         d.write("keep/real.json", "old", 0604);
         d.symlink("../keep/real.json", "out/b.json");
       },
       "out/b.json",
       "keep/real.json",
       {{"out/b.json", "link"}},
       0604},
      {"dangling link",
       [](const TempDir& d) {
         d.mkdir("keep");
         d.symlink(d / "keep/new.json", "b.json");
       },
       "b.json",
       "keep/new.json",
       {{"b.json", "link"}},
       0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    const RunResult r = runOstrivel(exportTo(dir / c.out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(pythonReads(dir / c.holder), "kestrove.v1 claude-code\n");
    EXPECT_EQ(modeOf(dir / c.holder), c.mode);
    const Tree after = describeTree(dir.path());
    for (const auto& [rel, kind] : c.kinds) EXPECT_EQ(after.at(rel), kind) << rel;
    // No temporary file is left anywhere.
    std::size_t files = 0;
    for (const auto& [rel, what] : after) files += what.starts_with("file ") ? 1 : 0;
    EXPECT_EQ(files, 1u);
  }
}

TEST(OutputFile, ExportIntoANamedPipeReadByAnotherProcess) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const pid_t reader = startProcess({"sh", "-c", "exec cat \"$1\" > \"$2\"", "sh", dir / "pipe", dir / "got.json"});
  ASSERT_GT(reader, 0);
  const RunResult r = runOstrivel(exportTo(dir / "pipe"));
  EXPECT_EQ(waitFor(reader), 0);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(pythonReads(dir / "got.json"), "kestrove.v1 claude-code\n");
  EXPECT_EQ(describeTree(dir.path()).at("pipe"), "fifo");
}

TEST(OutputFile, ExportIntoDevicesAndStandardOutput) {
  TempDir dir;
  const std::string null = nullDevice(dir);
  const RunResult toNull = runOstrivel(exportTo(null));
  ASSERT_EQ(toNull.exitCode, 0) << toNull.err;
  EXPECT_TRUE(toNull.out.ends_with("\u2192 " + null + "\n")) << toNull.out;
  struct stat st {};
  ASSERT_EQ(::lstat(null.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// With --out naming standard output, the result alone goes down the pipe and
// what the command says of it goes to standard error, for every command that
// writes a bundle or a sealed file there.
TEST(OutputFile, StandardOutputCarriesTheResultAlone) {
  TempDir dir;
  ASSERT_EQ(runOstrivel(exportTo(dir / "b.json")).exitCode, 0);
  ASSERT_EQ(runOstrivel({"seal", "--in", dir / "b.json", "--out", dir / "b.zevo", "--passphrase",
                         "correct horse"})
                .exitCode,
            0);
  const std::string out = stdoutName();
  struct Case {
    std::vector<std::string> args;
    std::string status;  // how standard error ends
  };
  const std::vector<Case> cases = {
      {exportTo(out), " mcp servers \u2192 " + out + "\n"},
      {{"scrub", "--in", dir / "b.json", "--out", out}, " items dropped)\n"},
      {{"unseal", "--in", dir / "b.zevo", "--out", out, "--passphrase", "correct horse"},
       " bytes \u2192 " + out + "\n"},
      {{"review", "--in", dir / "b.json", "--out", out, "--auto"}, "\nwrote " + out + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const RunResult r = runOstrivel(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    dir.write("got.json", r.out);
    EXPECT_EQ(pythonReads(dir / "got.json"), "kestrove.v1 claude-code\n") << r.out;
    EXPECT_TRUE(r.err.ends_with(c.status)) << r.err;
  }

  // The pipe the README shows.
  const std::string bin = shellQuote(ostrivelBinary().path);
  const ShellResult piped =
      shell(bin + " export --from claude-code --root " + shellQuote(kExampleClaudeHome) +
            " --out /dev/stdout | " + bin + " import --to codex --root " +
            shellQuote(dir / "codex") + " --in /dev/stdin");
  EXPECT_EQ(piped.status, 0) << piped.out;
  EXPECT_TRUE(dir.exists("codex/AGENTS.md")) << piped.out;
}

}  // namespace
}  // namespace ostrivel::testing
