// End-to-end: a source root that is not there, or is no directory, is refused
// by migrate and export before anything is read or written (exit 1, the path
// named), as `cp` refuses a source it cannot find; an empty directory is an
// empty harness and reads as one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

TEST(SourceRoot, MissingOrNotADirectoryIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  dir.write("plain-file", "not a harness\n");
  dir.mkdir("home");
  const std::string home = dir / "home";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the command word
    std::string message;            // the whole of standard error
  };
  const std::string missing = dir / "missing";
  const std::string file = dir / "plain-file";
  const std::vector<Case> cases = {
      {"migrate --src missing",
       {"migrate", "--from", "claude-code", "--to", "codex", "--src", missing},
       "migrate read failed: source root \"" + missing + "\" does not exist\n"},
      {"migrate --src missing --dry-run",
       {"migrate", "--from", "claude-code", "--to", "codex", "--src", missing, "--dry-run"},
       "migrate read failed: source root \"" + missing + "\" does not exist\n"},
      {"migrate default source",
       {"migrate", "--from", "claude-code", "--to", "codex"},
       "migrate read failed: source root \"" + home + "/.claude\" does not exist\n"},
      {"migrate --src file",
       {"migrate", "--from", "cursor", "--to", "claude-code", "--src", file},
       "migrate read failed: source root \"" + file + "\" is not a directory\n"},
      {"export --root missing",
       {"export", "--from", "claude-code", "--root", missing, "--out", dir / "b.json"},
       "export failed: source root \"" + missing + "\" does not exist\n"},
      {"export default root",
       {"export", "--from", "codex", "--out", dir / "b.json"},
       "export failed: source root \"" + home + "/.codex\" does not exist\n"},
      {"export --root file",
       {"export", "--from", "goose", "--root", file, "--out", dir / "b.json"},
       "export failed: source root \"" + file + "\" is not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runOstrivel(c.args, "", {{"HOME", home}}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    // Nothing written: no default target root, no bundle file.
    EXPECT_TRUE(fs::is_empty(home));
    EXPECT_FALSE(fs::exists(dir / "b.json"));
    EXPECT_FALSE(fs::exists(missing));
  }
}

TEST(SourceRoot, EmptyDirectoryStillReadsAsAnEmptyHarness) {
  TempDir dir;
  dir.mkdir("empty");
  const RunResult m =
      runMigrate(dir, "claude-code", "codex", dir / "empty", {"--dst", dir / "codex"});
  ASSERT_EQ(m.exitCode, 0) << m.err;
  EXPECT_EQ(readCounts(m.err, "claude-code").at("skills"), 0);
  EXPECT_TRUE(fs::exists(dir / "codex/kestrove-manifest.json"));

  const RunResult e = runOstrivel(
      {"export", "--from", "claude-code", "--root", dir / "empty", "--out", dir / "b.json"});
  ASSERT_EQ(e.exitCode, 0) << e.err;
  EXPECT_TRUE(fs::exists(dir / "b.json"));

  // A tool read from the working directory by default is unaffected.
  const RunResult aider =
      runOstrivel({"export", "--from", "aider", "--out", dir / "a.json"}, "", {}, dir / "empty");
  ASSERT_EQ(aider.exitCode, 0) << aider.err;
}

}  // namespace
}  // namespace ostrivel::testing
