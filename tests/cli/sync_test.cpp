// The `sync` command end to end: the second-word dispatcher and Codex
// machine sync from one home to another through a transfer directory.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::TempDir;

// Runs the `ostrivel` program with `sync` arguments and checks its exit code, its two output
// streams and the files it leaves on disk. Tests that need files build them in a temporary
// directory of their own, so no test depends on another. The main path is export from home "a"
// into a transfer directory, then plan and apply from that directory into home "b". The Codex root
// comes either from HOME, as its .codex directory, or from --root. Throughout, exit code 2 means
// the command line was wrong and 1 means a well-formed command failed or refused to go on.
constexpr const char* kSyncUsage =
    "usage: ostrivel sync "
    "inspect|export|plan|apply|hub|pull|plan-push|push|auto|export-hub|plan-hub|apply-hub\n";

// A home at `home` holding the fixture Codex home as .codex.
void plantHome(const TempDir& t, const std::string& home) {
  // The home must exist first: a recursive fs::copy creates the last directory of its target,
  // .codex, but not the parents above it.
  t.mkdir(home);
  fs::copy(std::string(OSTRIVEL_FIXTURES) + "/codexsync-home", t / (home + "/.codex"),
           fs::copy_options::recursive);
}

// For runs given no --root: the command then works on the .codex directory under this HOME instead
// of the one of whoever runs the tests.
std::map<std::string, std::optional<std::string>> homeEnv(const std::string& home) {
  return {{"HOME", home}};
}

// Wrong command lines must fail with the exact message on standard error and nothing on standard
// output.
TEST(SyncCommandTest, SecondWordDispatch) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // "Inspect" differs from a real word only in case, so words are matched case-sensitively. An
  // empty word is reported as an unknown one, unlike a missing word, which gets the usage line.
  // The last case shows that --overwrite does not lift the need for --in.
  const std::vector<Case> cases = {
      {{"sync"}, 2, kSyncUsage},
      {{"sync", "Inspect"},
       2,
       "unknown sync command \"Inspect\" (try: inspect, export, plan, apply, hub, pull, "
       "plan-push, push, auto, export-hub, plan-hub, apply-hub)\n"},
      {{"sync", ""},
       2,
       "unknown sync command \"\" (try: inspect, export, plan, apply, hub, pull, plan-push, "
       "push, auto, export-hub, plan-hub, apply-hub)\n"},
      {{"sync", "export"}, 2, "error: --out required\n"},
      {{"sync", "plan"}, 2, "error: --in required\n"},
      {{"sync", "apply", "--overwrite"}, 2, "error: --in required\n"},
  };
  for (const Case& c : cases) {
    // The first case has no second word, so reading args[1] there would run past the end.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "none");
    const auto run = runOstrivel(c.args);
    EXPECT_EQ(run.exitCode, c.code);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // A flag error prints the flag set's usage and exits 2; help exits 0.
  const auto bad = runOstrivel({"sync", "plan", "--nope"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("Usage of sync plan:"), std::string::npos) << bad.err;
  const auto help = runOstrivel({"sync", "apply", "-h"});
  EXPECT_EQ(help.exitCode, 0);
  // Help text goes to standard error even though asking for it is a success.
  EXPECT_NE(help.err.find("overwrite conflicting target files after creating a backup"),
            std::string::npos)
      << help.err;
}

TEST(SyncCommandTest, InspectText) {
  TempDir t;
  plantHome(t, "a");
  const auto run = runOstrivel({"sync", "inspect"}, "", homeEnv(t / "a"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string root = t / "a/.codex";
  // Sizes are taken from the planted copy, right-aligned in eight columns (a size of 42 gets six
  // leading spaces), so an edit to a fixture file does not break the expected text.
  const auto size = [&](const std::string& rel) {
    return fmt::format("{:8d}", fs::file_size(root + "/" + rel));
  };
  // The whole output is compared, which also pins the order: synced files by path, then blocked
  // entries by path. A blocked directory such as sessions/ is one entry with a trailing slash, and
  // a hidden file is blocked even inside a skill that is synced.
  const std::string want =
      "Codex sync inspect: " + root + "\nkestrove files: 5\nblocked local/auth/session files: 5\n" +
      "  SYNC   " + size("AGENTS.md") + " B  AGENTS.md\n" + "  SYNC   " +
      size("agent-memory/reviewer/notes.md") + " B  agent-memory/reviewer/notes.md\n" +
      "  SYNC   " + size("config.toml") + " B  config.toml\n" + "  SYNC   " +
      size("prompts/release.md") + " B  prompts/release.md\n" + "  SYNC   " +
      size("skills/review/SKILL.md") + " B  skills/review/SKILL.md\n" +
      "  BLOCK             auth.json (machine-local, auth, session, or history state)\n"
      "  BLOCK             history.jsonl (machine-local, auth, session, or history state)\n"
      "  BLOCK             log/codex.log (machine-local, auth, session, or history state)\n"
      "  BLOCK             sessions/ (machine-local, auth, session, or history state)\n"
      "  BLOCK             skills/review/.env (hidden/local file)\n";
  EXPECT_EQ(run.out, want);

  // --roots is not consulted without --targets.
  const auto roots =
      runOstrivel({"sync", "inspect", "--roots", "codex=/x", "--json"}, "", homeEnv(t / "a"));
  ASSERT_EQ(roots.exitCode, 0) << roots.err;
  EXPECT_NE(roots.out.find("\"root\": \"" + root + "\""), std::string::npos) << roots.out;
  EXPECT_TRUE(roots.out.ends_with("}\n"));

  const auto missing = runOstrivel({"sync", "inspect", "--root", t / "none"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err,
            "sync inspect failed: stat " + (t / "none") + ": no such file or directory\n");
}

// Export with HOME=A, apply with HOME=B, plan again: every entry skipped.
TEST(SyncCommandTest, MachineToMachine) {
  TempDir t;
  plantHome(t, "a");
  t.mkdir("b");
  // No --root is given in this test, so HOME alone decides which machine each run stands for.
  const auto exported =
      runOstrivel({"sync", "export", "--out", t / "transfer"}, "", homeEnv(t / "a"));
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(exported.out,
            "exported Codex sync bundle: 5 files → " + (t / "transfer") +
                "\nblocked local/auth/session files: 5\n"
                "redactions: 1 secret-looking values replaced with <REDACTED>\n"
                "next: commit/copy the bundle using your own Git, USB, rsync, or AirDrop.\n");
  // The printed redaction count does not prove what was written, so the exported config.toml is
  // searched for the value itself.
  EXPECT_EQ(t.read("transfer/files/config.toml").find("dk7Qw2Rt9Yp4Lm8Zx3Vb6Nc1"), std::string::npos);

  const auto applied = runOstrivel({"sync", "apply", "--in", t / "transfer"}, "", homeEnv(t / "b"));
  ASSERT_EQ(applied.exitCode, 0) << applied.err;
  const std::string target = t / "b/.codex";
  // Apply prints its plan before it acts. Home "b" has no .codex yet, so all five files are plain
  // writes.
  EXPECT_TRUE(applied.out.starts_with("Codex sync plan: " + target +
                                      "\nwrites=5 skips=0 conflicts=0\n  WRITE    "))
      << applied.out;
  EXPECT_TRUE(applied.out.ends_with("\n\napplied 5 files to " + target + "\n")) << applied.out;
  EXPECT_EQ(t.read("b/.codex/AGENTS.md"), t.read("a/.codex/AGENTS.md"));
  // Entries blocked at export are not in the transfer directory, so they cannot reach the second
  // home.
  EXPECT_FALSE(t.exists("b/.codex/auth.json"));
  EXPECT_FALSE(t.exists("b/.codex/sessions"));

  // The target is compared with the transfer directory, not with home "a": config.toml counts as
  // identical because "b" received the redacted copy.
  const auto plan = runOstrivel({"sync", "plan", "--in", t / "transfer"}, "", homeEnv(t / "b"));
  ASSERT_EQ(plan.exitCode, 0) << plan.err;
  const std::string agentsBytes = fmt::format("{:8d}", fs::file_size(t / "b/.codex/AGENTS.md"));
  EXPECT_NE(plan.out.find("writes=0 skips=5 conflicts=0\n  SKIP     " + agentsBytes +
                          " B  AGENTS.md (identical)\n"),
            std::string::npos)
      << plan.out;
  EXPECT_EQ(plan.out.find("conflicts are not applied"), std::string::npos);

  const auto json =
      runOstrivel({"sync", "plan", "--in", t / "transfer", "--json"}, "", homeEnv(t / "b"));
  ASSERT_EQ(json.exitCode, 0);
  EXPECT_NE(json.out.find("\"action\": \"skip\",\n"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"skips\": 5,"), std::string::npos) << json.out;
}

TEST(SyncCommandTest, OverwriteWithConflictsKeepsBackups) {
  TempDir t;
  plantHome(t, "a");
  ASSERT_EQ(
      runOstrivel({"sync", "export", "--root", t / "a/.codex", "--out", t / "transfer"}).exitCode,
      0);
  // Only this file exists in the target, so the plan has one conflict and four plain writes.
  t.write("b/.codex/AGENTS.md", "# my own rules\n");
  const std::string target = t / "b/.codex";

  const auto plan = runOstrivel({"sync", "plan", "--in", t / "transfer", "--root", target});
  // A conflict is not a failure for plan, which exits 0; the same conflict makes apply without
  // --overwrite exit 1.
  EXPECT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_NE(plan.out.find(" B  AGENTS.md (target differs)\n"), std::string::npos) << plan.out;
  EXPECT_TRUE(
      plan.out.ends_with("\nconflicts are not applied by default. Re-run apply with "
                         "--overwrite only after reviewing the plan.\n"))
      << plan.out;

  const auto refused = runOstrivel({"sync", "apply", "--in", t / "transfer", "--root", target});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "sync apply failed: 1 conflicts; rerun plan, then use --overwrite to replace "
            "conflicting files\n");
  // This file had no conflict of its own. Its absence shows that one conflict stops the whole
  // apply before anything is written.
  EXPECT_FALSE(t.exists("b/.codex/config.toml"));

  const auto applied =
      runOstrivel({"sync", "apply", "--in", t / "transfer", "--root", target, "--overwrite"});
  ASSERT_EQ(applied.exitCode, 0) << applied.err;
  EXPECT_NE(applied.out.find("  CONFLICT "), std::string::npos) << applied.out;
  // Five is the four plain writes plus the one conflicting file that was replaced.
  EXPECT_NE(applied.out.find("\napplied 5 files to " + target + "\nbackup: " + target +
                             "/.ostrivel-sync-backups/"),
            std::string::npos)
      << applied.out;
  // The backup directory's name is not known beforehand, so it is cut from the output. The 8 skips
  // the text "backup: ", and the string runs on to the end of the output, which lets the rollback
  // line be checked below.
  const std::string backupLine = applied.out.substr(applied.out.rfind("backup: ") + 8);
  const std::string backupDir = backupLine.substr(0, backupLine.find('\n'));
  // The apply kept the home as it was for `rollback` too.
  EXPECT_NE(backupLine.find("\nrollback snapshot: " + target + "/.kestrove/rollback/"),
            std::string::npos)
      << applied.out;
  // The printed path is absolute while t.read takes one relative to the temporary directory, so
  // that prefix and its slash are removed: with a prefix of /tmp/x, seven characters go.
  EXPECT_EQ(t.read(backupDir.substr(t.path().size() + 1) + "/AGENTS.md"), "# my own rules\n");
  EXPECT_EQ(t.read("b/.codex/AGENTS.md"), t.read("a/.codex/AGENTS.md"));

  // The backups stay out of a later inspect and export of that home.
  const auto inspect = runOstrivel({"sync", "inspect", "--root", target});
  EXPECT_NE(inspect.out.find("  BLOCK             .ostrivel-sync-backups/ (hidden/local "
                             "directory)\n"),
            std::string::npos)
      << inspect.out;

  // With --overwrite and no conflicts there is no backup line.
  const auto again =
      runOstrivel({"sync", "apply", "--in", t / "transfer", "--root", target, "--overwrite"});
  ASSERT_EQ(again.exitCode, 0);
  // All five files are identical by now, so nothing is applied, and the match at the very end of
  // the output rules out a backup line after it.
  EXPECT_TRUE(again.out.ends_with("\n\napplied 0 files to " + target + "\n")) << again.out;
}

TEST(SyncCommandTest, Failures) {
  TempDir t;
  plantHome(t, "a");
  // The output directory would lie among the very files being exported.
  const auto inside =
      runOstrivel({"sync", "export", "--root", t / "a/.codex", "--out", t / "a/.codex/transfer"});
  EXPECT_EQ(inside.exitCode, 1);
  EXPECT_EQ(inside.err, "sync export failed: refusing output directory " +
                            (t / "a/.codex/transfer") + " inside the Codex root " +
                            (t / "a/.codex") + "\n");
  // The root "b" does not exist either, yet the error reported is the one about the manifest.
  const auto noBundle = runOstrivel({"sync", "plan", "--in", t / "nothing", "--root", t / "b"});
  EXPECT_EQ(noBundle.exitCode, 1);
  EXPECT_EQ(noBundle.err, "sync plan failed: open " + (t / "nothing/ostrivel-sync.json") +
                              ": no such file or directory\n");
}

// A path holding a line feed, an escape or another control character names
// no file of a harness, and printed it could rewrite the terminal: export
// holds such a file back, and plan and apply refuse a manifest naming one, so
// no such file is ever created.
TEST(SyncCommandTest, PathsWithControlCharactersNeverTravel) {
  struct Case {
    std::string dir;     // a skill directory's name
    std::string quoted;  // as the refusal quotes the path
  };
  const std::vector<Case> cases = {
      {"line\nfeed", "\"skills/line\\nfeed/SKILL.md\""},
      {"up\x1b[1A\x1b[2K", "\"skills/up\\x1b[1A\\x1b[2K/SKILL.md\""},
      {"csi\xc2\x9b"
       "2J",
       "\"skills/csi\\u009b2J/SKILL.md\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    TempDir t;
    t.write("a/skills/review/SKILL.md", "# review\n");
    t.write("a/skills/" + c.dir + "/SKILL.md", "# hidden\n");
    const auto exported = runOstrivel({"sync", "export", "--root", t / "a", "--out", t / "x"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    // The unsafe name does not fail the export; the file is counted as blocked and the rest still
    // travels.
    EXPECT_NE(exported.out.find("blocked local/auth/session files: 1\n"), std::string::npos)
        << exported.out;
    const auto manifest = nlohmann::json::parse(t.read("x/ostrivel-sync.json"));
    // This must stop the test on failure, since the first entry is rewritten below.
    ASSERT_EQ(manifest["files"].size(), 1u);
    EXPECT_EQ(manifest["blocked"][0]["reason"], "unsafe relative path");

    // A manifest made by hand names the file all the same.
    auto forged = manifest;
    forged["files"][0]["path"] = "skills/" + c.dir + "/SKILL.md";
    t.write("x/ostrivel-sync.json", forged.dump());
    fs::create_directories(t / ("x/files/skills/" + c.dir));
    // The exported file is moved to the forged path, so the manifest entry still has its own bytes
    // behind it and only the path is left to refuse. The rename needs the directory made just
    // above.
    fs::rename(t / "x/files/skills/review/SKILL.md", t / ("x/files/skills/" + c.dir + "/SKILL.md"));
    t.mkdir("b");
    for (const std::string word : {"plan", "apply"}) {
      const auto r = runOstrivel({"sync", word, "--in", t / "x", "--root", t / "b"});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "sync " + word + " failed: refusing manifest path " + c.quoted +
                           ": not a path sync exports\n");
      EXPECT_EQ(r.out, "");
    }
    // Checked after both words have run, so neither of them wrote anything before refusing the
    // path.
    EXPECT_TRUE(fs::is_empty(t / "b"));
  }
}

TEST(SyncCommandTest, ExportWithoutRedactionsPrintsNoRedactionLine) {
  TempDir t;
  t.write("home/AGENTS.md", "# plain\n");
  const auto run = runOstrivel({"sync", "export", "--root", t / "home", "--out", t / "out"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Comparing the whole text is what proves the redaction line is absent. The word "files" stays
  // plural even for a count of one.
  EXPECT_EQ(run.out, "exported Codex sync bundle: 1 files → " + (t / "out") +
                         "\nblocked local/auth/session files: 0\n"
                         "next: commit/copy the bundle using your own Git, USB, rsync, or "
                         "AirDrop.\n");
}

}  // namespace
}  // namespace ostrivel::cli
