// End-to-end tests of `ostrivel distill` on the real binary: each
// subcommand's text and JSON, its usage errors and exit codes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

using nlohmann::json;

void writeDistillHome(const TempDir& dir) {
  dir.write("home/.claude/CLAUDE.md", "Acme Corp notes, mail me@example.com\n");
  dir.write("home/.claude/commands/empty.md", "");
  dir.write("home/.claude/skills/a/SKILL.md", "plain\n");
  dir.write("home/.claude/sessions/x.jsonl", "{}\n");
  dir.write("home/.claude/notes.md", "ignored\n");
}

RunResult runWithHome(const TempDir& dir, const std::vector<std::string>& args) {
  return runOstrivel(args, "", {{"HOME", dir / "home"}}, dir.path());
}

TEST(DistillCommand, UsageErrors) {
  TempDir dir;
  writeDistillHome(dir);
  dir.write("blank.txt", "  \n\t\n");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"distill"}, 2, "usage: ostrivel distill inspect|plan|apply|verify\n"},
      {{"distill", "Plan"}, 2, "unknown distill command \"Plan\" (try: inspect, plan, apply, verify)\n"},
      {{"distill", "plan"}, 2, "error: --out required\n"},
      {{"distill", "apply", "stray", "--out", "x"}, 2, "error: --out required\n"},
      {{"distill", "verify"}, 2, "error: --bundle required\n"},
      {{"distill", "inspect", "--source", "vim"}, 1,
       "distill inspect failed: unsupported source \"vim\" (supported: claude, codex, cursor)\n"},
      {{"distill", "plan", "--out", "o", "--blocklist", "missing.txt"}, 1,
       "read blocklist: open missing.txt: no such file or directory\n"},
      {{"distill", "verify", "--bundle", "nothing"}, 1,
       "distill verify failed: open " + (dir / "nothing/ostrivel-distill.json") +
           ": no such file or directory\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = runWithHome(dir, c.args);
    EXPECT_EQ(r.exitCode, c.exit) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.out, "");
  }
  const RunResult help = runWithHome(dir, {"distill", "apply", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.err.find("Usage of distill apply:"), std::string::npos);
  EXPECT_NE(help.err.find("replace an existing distill bundle at --out after review"),
            std::string::npos);
  const RunResult bad = runWithHome(dir, {"distill", "verify", "--nope"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("Usage of distill verify:"), std::string::npos);
  // A term file of blank lines gives no terms.
  const RunResult blank =
      runWithHome(dir, {"distill", "plan", "--out", "o", "--blocklist", "blank.txt"});
  EXPECT_EQ(blank.exitCode, 0) << blank.err;
}

TEST(DistillCommand, InspectTextAndJson) {
  TempDir dir;
  writeDistillHome(dir);
  const RunResult r = runWithHome(dir, {"distill", "inspect"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string root = dir / "home/.claude";
  EXPECT_EQ(r.out, "Distill inspect: " + root + " (claude)\n"
                   "kestrove files: 3\n"
                   "blocked local/auth/session files: 1\n"
                   "  KEEP         37 B  CLAUDE.md\n"
                   "  KEEP          0 B  commands/empty.md\n"
                   "  KEEP          6 B  skills/a/SKILL.md\n"
                   "  BLOCK            sessions/ (session, history, backup, or generated state)\n");
  const RunResult j = runWithHome(dir, {"distill", "inspect", "--json", "--source", " Claude "});
  ASSERT_EQ(j.exitCode, 0) << j.err;
  const json doc = json::parse(j.out);
  EXPECT_EQ(doc["kestrove"], 3);
  EXPECT_EQ(doc["files"][0]["sha256"], "");
  EXPECT_EQ(doc["files"][0]["mode"], "0644");
}

TEST(DistillCommand, PlanTextAndJson) {
  TempDir dir;
  writeDistillHome(dir);
  // A plan accepts an output directory inside the source root; apply refuses it.
  const RunResult r =
      runWithHome(dir, {"distill", "plan", "--out", "home/.claude/snap", "--org", "Acme Corp"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Distill plan: " + (dir / "home/.claude") + " → home/.claude/snap\n"
                   "includes=3 blocks=1 redaction-rules=2\n"
                   "  BLOCK" + std::string(16, ' ') + "sessions/ (session, history, backup, or generated state)\n"
                   "  INCLUDE        37 B  CLAUDE.md [redact: blocklist-term,email]\n"
                   "  INCLUDE" + std::string(14, ' ') + "commands/empty.md\n"
                   "  INCLUDE         6 B  skills/a/SKILL.md\n"
                   "\nplan only. Re-run `distill apply` to write the sanitized local bundle.\n");
  EXPECT_FALSE(dir.exists("home/.claude/snap"));
  const RunResult a = runWithHome(dir, {"distill", "apply", "--out", "home/.claude/snap"});
  EXPECT_EQ(a.exitCode, 1);
  EXPECT_EQ(a.err, "distill apply failed: output directory must not be inside source root\n");
  EXPECT_EQ(a.out, "");

  const RunResult j = runWithHome(dir, {"distill", "plan", "--out", "o", "--json"});
  ASSERT_EQ(j.exitCode, 0) << j.err;
  const json doc = json::parse(j.out);
  EXPECT_EQ(doc["output_dir"], "o");
  EXPECT_EQ(doc["entries"][0]["action"], "block");
  EXPECT_FALSE(doc["entries"][2].contains("bytes"));
  EXPECT_EQ(doc["redactions"], 1);
}

TEST(DistillCommand, ApplyVerifyAndProblems) {
  TempDir dir;
  writeDistillHome(dir);
  const RunResult a = runWithHome(dir, {"distill", "apply", "--out", "snap", "--org", "acme corp"});
  ASSERT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(a.out, "distilled claude harness: 3 files → snap\n"
                   "blocked local/auth/session files: 1\n"
                   "redacted files: 1\n"
                   "wrote ostrivel-distill.json and redaction-report.md\n"
                   "next: run `ostrivel distill verify --bundle <dir>` before copying or "
                   "committing the bundle.\n");
  // The manifest as another program reads it.
  const json m = runPythonJson(dir, "import json,sys\nprint(json.dumps(json.load(open(sys.argv[1]))))\n",
                               {dir / "snap/ostrivel-distill.json"});
  EXPECT_EQ(m["version"], "ostrivel.distill.v1");
  EXPECT_EQ(m["redactions"].size(), 2U);
  EXPECT_TRUE(dir.read("snap/ostrivel-distill.json").ends_with("}\n"));

  const RunResult again = runWithHome(dir, {"distill", "apply", "--out", "snap"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "distill apply failed: distill bundle already exists at " + (dir / "snap") +
                           "; use --overwrite after review\n");
  EXPECT_EQ(runWithHome(dir, {"distill", "apply", "--out", "snap", "--overwrite"}).exitCode, 0);

  const RunResult ok = runWithHome(dir, {"distill", "verify", "--bundle", "snap"});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "Distill verify: " + (dir / "snap") + " (claude)\nfiles checked: 3\n"
                    "ok: no remaining built-in secret patterns or integrity problems found\n");

  dir.write("snap/files/CLAUDE.md", "changed\n");
  std::filesystem::remove(dir / "snap/files/skills/a/SKILL.md");
  dir.write("snap/files/added.md", "x");
  const RunResult bad = runWithHome(dir, {"distill", "verify", "--bundle", "snap"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "Distill verify: " + (dir / "snap") + " (claude)\nfiles checked: 2\n"
                     "problems: 3\n"
                     "  FAIL   CLAUDE.md (sha256-mismatch)\n"
                     "  FAIL   skills/a/SKILL.md (missing-file: open " +
                         (dir / "snap/files/skills/a/SKILL.md") +
                         ": no such file or directory)\n"
                         "  FAIL   added.md (unexpected-file)\n");
  const RunResult bj = runWithHome(dir, {"distill", "verify", "--bundle", "snap", "--json"});
  EXPECT_EQ(bj.exitCode, 1);
  const json doc = json::parse(bj.out);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["problems"][0].count("detail"), 0U);
  EXPECT_EQ(doc["problems"][2]["rule"], "unexpected-file");
}

// Names holding a tab, a carriage return or a bell are held back, each
// named in a warning with its control character escaped; the rest is copied.
TEST(DistillCommand, NamesWithControlCharactersAreHeldBack) {
  TempDir dir;
  writeDistillHome(dir);
  for (const char* name : {"skills/x/a\tb.md", "commands/cr\r.md", "commands/ring\a.md"}) {
    dir.write(std::string("home/.claude/") + name, "text\n");
  }
  const RunResult a = runWithHome(dir, {"distill", "apply", "--out", "snap"});
  ASSERT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(a.err,
            "warning: held back \"commands/cr\\r.md\": unsafe relative path\n"
            "warning: held back \"commands/ring\\a.md\": unsafe relative path\n"
            "warning: held back \"skills/x/a\\tb.md\": unsafe relative path\n");
  EXPECT_FALSE(dir.exists("snap/files/skills/x/a\tb.md"));
  EXPECT_FALSE(dir.exists("snap/files/commands/cr\r.md"));
  EXPECT_FALSE(dir.exists("snap/files/commands/ring\a.md"));
  EXPECT_TRUE(dir.exists("snap/files/CLAUDE.md"));
  const json m =
      runPythonJson(dir, "import json,sys\nprint(json.dumps(json.load(open(sys.argv[1]))))\n",
                    {dir / "snap/ostrivel-distill.json"});
  int held = 0;
  for (const json& b : m["blocked"]) held += b["reason"] == "unsafe relative path" ? 1 : 0;
  EXPECT_EQ(held, 3);
  EXPECT_EQ(runWithHome(dir, {"distill", "verify", "--bundle", "snap"}).exitCode, 0);
}

}  // namespace
}  // namespace ostrivel::testing
