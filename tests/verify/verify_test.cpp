/*
 * Builds small directory trees with a manifest in them, runs the verifier on each and checks the
 * outcome as data, printed text and JSON. Two helpers assemble the manifest text; Run reads it
 * from the root, tests each expected file there and returns a Result, which Print and Encode then
 * render. A manifest must be in place before Run is called, and each test works in its own
 * temporary directory. The cases centre on paths and links that lead out of the root, on files
 * that cannot be read as plain text, and on phrases split between reads.
 */
#include "verify/verify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::verify {
namespace {

using testing::TempDir;

// A manifest with the given checks (JSON objects, comma-separated).
std::string manifestWith(const std::string& checks, const std::string& extra = "") {
  // extra goes in unescaped right after the checks array, so it must start with a comma when it is
  // not empty. The import time carries half a second so that the printing test can show the
  // fraction being dropped.
  return R"({"manifest_version":"kestrove-manifest.v1","source_tool":"claude-code",)"
         R"("target_tool":"codex","imported_at":"2026-03-01T09:30:15.5Z","bundle_schema":"kestrove.v1",)"
         R"("checks":[)" +
         checks + "]" + extra + "}";
}

// An empty location or phrase leaves its key out altogether. Without a location the check is
// skipped, and without a phrase the file only has to exist. The id is inserted unquoted by
// base::quote, so it must not need JSON escaping.
std::string check(const std::string& id, const std::string& location,
                  const std::string& phrase = "") {
  std::string c = R"({"id":")" + id + R"(","kind":"skill","name":")" + id + "\"";
  if (!location.empty()) c += R"(,"expected_location":)" + base::quote(location);
  if (!phrase.empty()) c += R"(,"recall_phrase":)" + base::quote(phrase);
  return c + "}";
}

std::string printedVerify(const Result& r) {
  std::ostringstream out;
  Print(out, r);
  return out.str();
}

TEST(Verify, ManifestErrors) {
  TempDir dir;
  auto none = verify::Run(dir.path());
  ASSERT_FALSE(none);
  // Only the start is compared, since the rest depends on the directory and the system's error
  // text.
  EXPECT_TRUE(none.error().message.starts_with("reading manifest: open ")) << none.error().message;
  dir.write("kestrove-manifest.json", "not json");
  auto bad = verify::Run(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("parsing manifest: ")) << bad.error().message;
}

TEST(Verify, NoChecksGiveZeroCounts) {
  TempDir dir;
  // A null "checks" counts as an empty list, and the manifest is accepted without a version or
  // schema.
  dir.write("kestrove-manifest.json",
            R"({"target_tool":"claude-code","source_tool":"codex","checks":null,)"
            R"("imported_at":"2026-03-01T09:30:15+02:30"})");
  auto r = verify::Run(dir.path());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Passed + r->Failed + r->Skipped, 0);
  // The time is printed in its own offset, not converted to UTC, and the offset loses its minutes:
  // +02:30 appears as +02.
  EXPECT_EQ(printedVerify(*r),
            "Ostrivel verify \u2014 claude-code (root=" + dir.path() +
                ")\n"
                "Source: codex \u00b7 Imported: 2026-03-01 09:30:15+02\n"
                "Level-0 results: 0 passed, 0 failed, 0 deferred (need LLM)\n\n"
                "\nLevel 1-3 checks (agent recognizes / recalls / behaves) run automatically\n"
                "when the target agent reads `0-kestrove-init.md (or target equivalent)` on its "
                "first session.\n");
}

// Each kind of check outcome, and nothing outside the root is ever read.
TEST(Verify, ChecksPassFailAndSkip) {
  TempDir dir;
  // The root is one level below the temporary directory, so outside.md is a real file next to it.
  // A check that escaped would find the phrase there and wrongly pass.
  const std::string root = dir / "root";
  dir.write("outside.md", "the phrase");
  dir.write("root/skills/ok.md", "before the phrase after");
  dir.write("root/skills/empty.md", "");
  dir.write("root/skills/case.md", "THE PHRASE");
  dir.mkdir("root/skills/dir");
  dir.symlink("ok.md", "root/skills/inner-link.md");
  dir.symlink(dir / "outside.md", "root/skills/out-link.md");
  // This link points at the root's own parent. up/outside.md therefore looks like a path inside
  // the root, and the escape shows only once the link is resolved.
  dir.symlink(dir.path(), "root/up");
  dir.symlink("missing.md", "root/skills/dangling.md");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The verifier has to reject it without waiting, or the test would hang.
  ASSERT_EQ(::mkfifo((root + "/skills/fifo").c_str(), 0644), 0);
  const std::string longPhrase = "a phrase that is much longer than thirty bytes";
  // A leading slash is taken from the root, so "abs" finds the same file as "ok". The "climb"
  // paths lead to a file that exists, yet they are reported as missing. The phrase search is
  // case-sensitive, which is why "case" fails.
  const std::vector<std::string> checks = {
      check("ok", "skills/ok.md", "the phrase"),
      check("abs", "/skills/ok.md", "the phrase"),
      check("empty", "skills/empty.md"),
      check("case", "skills/case.md", "the phrase"),
      check("long", "skills/ok.md", longPhrase),
      check("dir", "skills/dir", "x"),
      check("gone", "skills/gone.md"),
      check("climb", "skills/../../outside.md", "the phrase"),
      check("climb-abs", "/../outside.md"),
      check("inner-link", "skills/inner-link.md", "the phrase"),
      check("out-link", "skills/out-link.md", "the phrase"),
      check("out-dir-link", "up/outside.md", "the phrase"),
      check("dangling", "skills/dangling.md"),
      check("fifo", "skills/fifo", "x"),
      check("deferred", ""),
  };
  std::string joined;
  for (const std::string& c : checks) joined += (joined.empty() ? "" : ",") + c;
  dir.write("root/kestrove-manifest.json", manifestWith(joined));

  auto r = verify::Run(root);
  ASSERT_TRUE(r) << r.error().message;
  std::vector<std::string> got;
  // Passing checks have an empty reason, so their lines end in a space. Results keep the
  // manifest's order; the grouping by outcome happens in Print.
  for (const CheckResult& c : r->Checks) got.push_back(c.ID + " " + c.Status + " " + c.Reason);
  const std::string outside = "expected file reached through a link that leaves the root: ";
  // The long phrase is cut for display to 29 bytes and an ellipsis, and the search itself still
  // uses the full phrase.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "ok pass ",
                     "abs pass ",
                     "empty pass ",
                     "case fail recall phrase \"the phrase\" missing from file",
                     "long fail recall phrase \"a phrase that is much longer \u2026\" missing "
                     "from file",
                     "dir fail expected file missing: skills/dir",
                     "gone fail expected file missing: skills/gone.md",
                     "climb fail expected file missing: skills/../../outside.md",
                     "climb-abs fail expected file missing: /../outside.md",
                     "inner-link pass ",
                     "out-link fail " + outside + "skills/out-link.md",
                     "out-dir-link fail " + outside + "up/outside.md",
                     "dangling fail expected file missing: skills/dangling.md",
                     "fifo fail expected file unreadable",
                     "deferred skip no on-disk artifact (level-0 cannot verify; see "
                     "kestrove-init.md for level-1+)",
                 }));
  EXPECT_EQ(r->Passed, 4);
  EXPECT_EQ(r->Failed, 10);
  EXPECT_EQ(r->Skipped, 1);
  EXPECT_EQ(r->Root, root);
  EXPECT_EQ(r->TargetTool, "codex");

  // Failures first, then passes, then skips, kinds padded to ten columns.
  const std::string text = printedVerify(*r);
  // Serves as a presence check and as a position for the order checks. A missing piece is reported
  // together with the whole text.
  const auto at = [&](const std::string& piece) {
    const auto pos = text.find(piece);
    EXPECT_NE(pos, std::string::npos) << piece << "\n" << text;
    return pos;
  };
  // fifo is the last failing check and ok the first passing one, so this single comparison covers
  // the border between the two groups. The next does the same for passes and skips.
  EXPECT_LT(at("  FAIL  skill      fifo :: expected file unreadable\n"),
            at("  pass  skill      ok\n"));
  EXPECT_LT(at("  pass  skill      inner-link\n"), at("  skip  skill      deferred :: no on-disk"));
  at("Source: claude-code \u00b7 Imported: 2026-03-01 09:30:15Z\n");
  at("Level-0 results: 4 passed, 10 failed, 1 deferred (need LLM)\n\n");
  at("reads `prompts/0-kestrove-init.md` on its first session.\n");
}

// Large files are searched in pieces; a phrase across two pieces is found.
TEST(Verify, PhraseAcrossReadPieces) {
  TempDir dir;
  // The phrase starts 4 bytes before the 65536 mark, so "the " falls in one piece and "phrase" in
  // the next. A search that looked at each piece alone would miss it.
  dir.write("across.md", std::string(65536 - 4, 'x') + "the phrase" + std::string(70000, 'y'));
  // Ends with 9 of the phrase's 10 bytes, so a partial match still open at the end of the file
  // must not count.
  dir.write("absent.md", std::string(200000, 'x') + "the phras");
  dir.write("kestrove-manifest.json",
            manifestWith(check("across", "across.md", "the phrase") + "," +
                         check("absent", "absent.md", "the phrase")));
  auto r = verify::Run(dir.path());
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->Checks.size(), 2u);
  EXPECT_EQ(r->Checks[0].Status, "pass");
  EXPECT_EQ(r->Checks[1].Status, "fail");
}

TEST(Verify, DegradationsLimitationsAndJson) {
  TempDir dir;
  // s.md is never written, so the one check fails and the JSON has a failure to report. The
  // degradation gives no target count, which is printed as 0.
  dir.write("kestrove-manifest.json",
            manifestWith(check("s", "s.md", "x"),
                         R"(,"known_degradations":[{"kind":"hooks_dropped","reason":"none",)"
                         R"("source_count":2}],"target_limitations":["no <hooks>"])"));
  auto r = verify::Run(dir.path());
  ASSERT_TRUE(r) << r.error().message;
  const std::string text = printedVerify(*r);
  EXPECT_NE(text.find("\nKnown degradations (documented at import time):\n"
                      "  - hooks_dropped: none (source=2 target=0)\n"
                      "\nTarget-tool limitations:\n  - no <hooks>\n"),
            std::string::npos)
      << text;

  std::string json;
  base::JsonWriter w(json);
  Encode(w, *r);
  auto doc = base::parseJson(json);
  ASSERT_TRUE(doc) << json;
  // The result's own fields are capitalised, while the manifest inside keeps the key names of its
  // file.
  EXPECT_EQ((*doc)["Manifest"]["target_tool"], "codex");
  EXPECT_EQ((*doc)["Manifest"]["known_degradations"][0]["source_count"], 2);
  EXPECT_EQ((*doc)["Checks"][0]["Status"], "fail");
  EXPECT_EQ((*doc)["Failed"], 1);
  // Searches the raw text because a parsed document no longer shows the two-space indentation or
  // that Manifest comes before Checks.
  EXPECT_NE(json.find("\n  \"Manifest\": {\n    \"manifest_version\""), std::string::npos) << json;
  EXPECT_NE(json.find("\n  },\n  \"Checks\""), std::string::npos) << json;
}

TEST(Verify, InitHints) {
  EXPECT_EQ(initHint("codex"), "prompts/0-kestrove-init.md");
  EXPECT_EQ(initHint("cursor"), ".cursor/rules/0-kestrove-init.mdc");
  EXPECT_EQ(initHint("continue"), "rules/0-kestrove-init.md");
  EXPECT_EQ(initHint("openclaw"), "skills/0-kestrove-init/SKILL.md");
  // claude-code has no path of its own and gets the general wording, the same text that the
  // zero-count test expects in the printed report.
  EXPECT_EQ(initHint("claude-code"), "0-kestrove-init.md (or target equivalent)");
  // Text exactly at the limit is left alone. One byte over, it keeps limit - 1 bytes and adds the
  // ellipsis, so 7 bytes with a limit of 6 become 5 and the mark.
  EXPECT_EQ(trunc("abcdef", 6), "abcdef");
  EXPECT_EQ(trunc("abcdefg", 6), "abcde\u2026");
}

}  // namespace
}  // namespace ostrivel::verify
