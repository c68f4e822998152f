/*
 * Checks how imported session files are summed into statistics, rendered as JSON and Markdown, and
 * laid out under `imported-analytics/<tool>/`. The plain tests call the pure functions (extension,
 * statistics, encoding, time format) on hand-built values and compare exact text. The fixture
 * tests run the whole writer in a temporary directory and read the tree back. There the session
 * files go first and the two statistics files last, because the totals depend on what copying
 * finds: bytes after a line filter, and lines a reader left uncounted. Write policy, dry run and
 * failures are checked on that same path.
 */
#include "writer/analytics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "reader/claude_home.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::ScopedTZ;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

// The offset changes only how the instant is shown, not which instant it is: (1767139200, 3600)
// and (1767139200, 0) are the same moment.
base::Time analyticsTime(std::int64_t unixSeconds, std::int32_t offsetSeconds = 0) {
  base::Time t;
  t.unixSeconds = unixSeconds;
  t.offsetSeconds = offsetSeconds;
  return t;
}

// Lines counts feeds only, so a last line without one is not counted here, and "" gives 0 bytes
// and 0 lines. Tests whose content lies on disk pass "" and set Bytes themselves. Without an mtime
// the artifact has the zero time, which the statistics treat as no time at all.
schema::SessionArtifact sessionArtifact(std::string rel, std::string kind, std::string content,
                                        base::Time mtime = {}) {
  schema::SessionArtifact a;
  // Must come before `rel` is moved into RelativePath, just as Bytes and Lines must be taken
  // before `content` is moved.
  a.ID = "session-" + rel;
  a.Kind = std::move(kind);
  a.RelativePath = std::move(rel);
  a.Bytes = static_cast<std::int64_t>(content.size());
  a.Lines = static_cast<std::int64_t>(std::count(content.begin(), content.end(), '\n'));
  a.Content = std::move(content);
  a.ModTime = mtime;
  return a;
}

// SessionStats keeps its default of zero files, which makes the writer compute the statistics from
// the sessions. A test that wants the bundle's own figures used has to set Files itself.
schema::Bundle bundleWithSessions(std::string tool, std::vector<schema::SessionArtifact> sessions) {
  schema::Bundle b;
  b.SchemaVersion = schema::kSchemaVersion;
  b.Source.Tool = std::move(tool);
  b.Analytics.Sessions = std::move(sessions);
  return b;
}

// Keeps the order in which the entries were recorded, so a comparison also fixes the order of the
// writes.
Texts dryRunPaths(const std::vector<DryRunEntry>& entries) {
  Texts out;
  for (const auto& e : entries) out.push_back(e.Path);
  return out;
}

// The suffix needs a dot in the last path element with something after it: "dir.d/file" has its
// dot in a directory and "trailing." has nothing behind it, so both give "none". A leading dot
// counts (".env" gives "env"), only the last dot matters ("a.tar.gz" gives "gz"), and case is
// kept.
TEST(SessionExtension, TakesTheLastElementsSuffix) {
  const struct {
    const char* rel;
    const char* ext;
  } cases[] = {
      {"sessions/a.jsonl", "jsonl"},
      {"projects/x/y.JSONL", "JSONL"},
      {"history", "none"},
      {"notes/.env", "env"},
      {"a.tar.gz", "gz"},
      {"trailing.", "none"},
      {"dir.d/file", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(sessionExtension(c.rel), c.ext);
  }
}

TEST(ComputeSessionStats, CountsKindsExtensionsAndTimeRange) {
  // Midnight UTC on 2025-12-31; `late` is 18:00 UTC on 2026-01-01. The late artifact stands first
  // in the list, so the range cannot simply be taken from the list's order.
  const base::Time early = analyticsTime(1767139200, 3600);  // shown at +01:00
  const base::Time sameInstant = analyticsTime(1767139200, 0);
  const base::Time late = analyticsTime(1767290400);
  const std::vector<schema::SessionArtifact> artifacts = {
      sessionArtifact("history.jsonl", "history", "a\nb\n", late),
      sessionArtifact("projects/app/x.jsonl", "transcript", "one\n", early),
      sessionArtifact("projects/app/tool-results/out", "tool_result", ""),  // no time
      sessionArtifact("projects/app/y.JSONL", "", "z\n", sameInstant),      // ties keep the first
  };
  const schema::SessionStats s = computeSessionStats(artifacts);
  EXPECT_EQ(s.Files, 4);
  EXPECT_EQ(s.Bytes, 4 + 4 + 0 + 2);
  EXPECT_EQ(s.Lines, 2 + 1 + 0 + 1);
  // An artifact without a kind is counted under the empty key rather than dropped, so the counts
  // still add up to Files.
  EXPECT_EQ(s.ByKind, (std::map<std::string, std::int64_t>{
                          {"", 1}, {"history", 1}, {"tool_result", 1}, {"transcript", 1}}));
  // Extensions are counted case-sensitively, so "JSONL" and "jsonl" are separate keys.
  EXPECT_EQ(s.ByExtension,
            (std::map<std::string, std::int64_t>{{"JSONL", 1}, {"jsonl", 2}, {"none", 1}}));
  EXPECT_EQ(s.Earliest, early);
  // Both candidates name the same instant, so only the offset shows which of them was kept.
  EXPECT_EQ(s.Earliest.offsetSeconds, 3600) << "an equal later time must not replace the first";
  EXPECT_EQ(s.Latest, late);

  // With no dated artifact, both ends of the range stay at the zero time.
  const schema::SessionStats none =
      computeSessionStats({sessionArtifact("history", "history", "")});
  EXPECT_TRUE(none.Earliest.isZero());
  EXPECT_TRUE(none.Latest.isZero());
}

TEST(EncodeSessionStats, ExactBytes) {
  schema::SessionStats empty;
  // Zero lines and empty tables are left out of the JSON, while files, bytes and both times are
  // written even when zero; the zero time appears as year 1.
  auto got = encodeSessionStats(empty);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got,
            "{\n  \"files\": 0,\n  \"bytes\": 0,\n  \"earliest\": \"0001-01-01T00:00:00Z\",\n"
            "  \"latest\": \"0001-01-01T00:00:00Z\"\n}");

  schema::SessionStats full;
  full.Files = 2;
  full.Bytes = 10;
  full.Lines = 3;
  // Given out of order on purpose: the encoder writes the keys sorted, so "history" comes before
  // "transcript".
  full.ByKind = {{"transcript", 1}, {"history", 1}};
  full.ByExtension = {{"jsonl", 2}};
  // 1767225600 is midnight UTC on 2026-01-01; 19800 seconds are 5 h 30 min, hence 05:30:00+05:30.
  // The next time has offset 0 and is written with "Z".
  full.Earliest = analyticsTime(1767225600, 19800);
  full.Latest = analyticsTime(1767225601);
  got = encodeSessionStats(full);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got,
            "{\n  \"files\": 2,\n  \"bytes\": 10,\n  \"lines\": 3,\n"
            "  \"by_kind\": {\n    \"history\": 1,\n    \"transcript\": 1\n  },\n"
            "  \"by_extension\": {\n    \"jsonl\": 2\n  },\n"
            "  \"earliest\": \"2026-01-01T05:30:00+05:30\",\n"
            "  \"latest\": \"2026-01-01T00:00:01Z\"\n}");
}

TEST(SessionStatsMarkdown, ExactText) {
  // POSIX TZ strings count west of UTC as positive, so "IST-5:30" is a zone 5 h 30 min ahead of
  // UTC, that is an offset of +19800 seconds.
  ScopedTZ tz("IST-5:30");
  schema::SessionStats s;
  s.Files = 3;
  s.Bytes = 120;
  s.Lines = 7;
  s.ByKind = {{"transcript", 2}, {"history", 1}};
  s.ByExtension = {{"none", 1}, {"jsonl", 2}};
  s.Earliest = analyticsTime(1767225600, 19800);  // the local zone's offset: its abbreviation
  // 18:00 UTC plus 7200 seconds is shown as 20:00:00 +0200.
  s.Latest = analyticsTime(1767290400, 7200);     // another offset: shown as +hhmm
  EXPECT_EQ(sessionStatsMarkdown("Claude Code", s),
            "# Imported session analytics\n\n"
            "These files were imported by Ostrivel for stats and forensic analysis only. They are "
            "not loaded as agent instructions or memories.\n\n"
            "- Source tool: `Claude Code`\n"
            "- Files: 3\n"
            "- Bytes: 120\n"
            "- Lines: 7\n"
            "- Earliest file mtime: 2026-01-01 05:30:00 IST\n"
            "- Latest file mtime: 2026-01-01 20:00:00 +0200\n"
            "\n## By Kind\n\n"
            "- `history`: 1\n"
            "- `transcript`: 2\n"
            "\n## By Extension\n\n"
            "- `jsonl`: 2\n"
            "- `none`: 1\n");

  // No lines, no times, empty tables: the text ends with the blank line after
  // the last heading.
  schema::SessionStats bare;
  EXPECT_EQ(sessionStatsMarkdown("unknown", bare),
            "# Imported session analytics\n\n"
            "These files were imported by Ostrivel for stats and forensic analysis only. They are "
            "not loaded as agent instructions or memories.\n\n"
            "- Source tool: `unknown`\n- Files: 0\n- Bytes: 0\n"
            "\n## By Kind\n\n\n## By Extension\n\n");
}

TEST(FormatSessionTime, ZoneNames) {
  ScopedTZ tz("IST-5:30");
  // Offset 0 is printed as UTC although the local zone is IST, so the time's own offset decides
  // and not the zone of the machine.
  EXPECT_EQ(formatSessionTime(analyticsTime(0)), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(formatSessionTime(analyticsTime(0, 19800)), "1970-01-01 05:30:00 IST");
  // Three and a half hours before the epoch falls on the previous day, and the single minus sign
  // covers hours and minutes together: -0330.
  EXPECT_EQ(formatSessionTime(analyticsTime(0, -(3 * 3600 + 30 * 60))),
            "1969-12-31 20:30:00 -0330");
}

// Each test gets a fresh fixture and so its own empty directory. The writer's root is that
// directory, which lets `list` and `read` take paths starting at "imported-analytics/".
class ImportedAnalytics : public ::testing::Test {
 protected:
  Status write(const schema::Bundle& b, WriteOptions opts = {}) {
    return writeImportedAnalytics(tmp_.path(), b, opts);
  }
  TempDir tmp_;
};

TEST_F(ImportedAnalytics, StatisticsWithoutArtifactsWriteNothing) {
  schema::Bundle b = bundleWithSessions("claude-code", {});
  // A file count alone is not enough: with no artifacts not even the directory is made.
  b.Analytics.SessionStats.Files = 5;
  ASSERT_TRUE(write(b));
  EXPECT_EQ(tmp_.list(), Texts{});
}

TEST_F(ImportedAnalytics, LaysOutArtifactsAndComputesStatistics) {
  // The second path climbs out with ".." and the third is absolute; neither is written, not even
  // under a cleaned name. The fourth only has "." and an empty element, which are dropped, giving
  // projects/app/a.jsonl.
  schema::Bundle b = bundleWithSessions(
      "Claude Code", {
                         sessionArtifact("history.jsonl", "history", "h\n"),
                         sessionArtifact("../../escape.jsonl", "transcript", "x\n"),
                         sessionArtifact("/etc/abs.jsonl", "transcript", "y\n"),
                         sessionArtifact("projects/./app//a.jsonl", "transcript", "a\n"),
                     });
  ASSERT_TRUE(write(b));
  const std::string base = "imported-analytics/claude-code/";
  // The list is exact, so a stray file fails the test as well: "../../escape.jsonl" taken from
  // sessions/ would land in imported-analytics/. The tool name becomes "claude-code" in the path
  // only.
  EXPECT_EQ(
      tmp_.list(),
      (Texts{"imported-analytics/", base, base + "SESSION-STATS.json", base + "SESSION-STATS.md",
             base + "sessions/", base + "sessions/history.jsonl", base + "sessions/projects/",
             base + "sessions/projects/app/", base + "sessions/projects/app/a.jsonl"}));
  EXPECT_EQ(tmp_.read(base + "sessions/projects/app/a.jsonl"), "a\n");
  // The skipped artifacts still count: the statistics are over all four.
  const std::string json = tmp_.read(base + "SESSION-STATS.json");
  EXPECT_NE(json.find("\"files\": 4"), std::string::npos) << json;
  const std::string md = tmp_.read(base + "SESSION-STATS.md");
  // The Markdown shows the tool name as the bundle gave it, not the directory form.
  EXPECT_NE(md.find("- Source tool: `Claude Code`\n- Files: 4\n"), std::string::npos) << md;

  struct stat st {};
  ASSERT_EQ(::stat((tmp_ / (base + "sessions/history.jsonl")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Another program reads the statistics: check them with python's parser.
  const std::string cmd =
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
      "sys.exit(0 if d[\"files\"]==4 and d[\"by_kind\"][\"transcript\"]==3 "
      "else 1)' '" +
      (tmp_ / (base + "SESSION-STATS.json")) + "'";
  // Exit status 0 needs both conditions to hold. The three transcripts are a.jsonl and the two
  // artifacts that were not written. The test needs python3 on the PATH.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(ImportedAnalytics, EmptySourceToolIsUnknown) {
  // An empty tool name gives "unknown" both as the directory and in the Markdown.
  ASSERT_TRUE(write(bundleWithSessions("", {sessionArtifact("history.jsonl", "history", "h\n")})));
  EXPECT_TRUE(tmp_.exists("imported-analytics/unknown/sessions/history.jsonl"));
  EXPECT_NE(tmp_.read("imported-analytics/unknown/SESSION-STATS.md").find("`unknown`"),
            std::string::npos);
}

TEST_F(ImportedAnalytics, BundleStatisticsWinWhenTheyCountFiles) {
  schema::Bundle b = bundleWithSessions("codex", {sessionArtifact("a.jsonl", "transcript", "a\n")});
  // Nonzero Files selects the bundle's figures. Computed ones would be 1 file and 2 bytes, so 9
  // and 99 can only come from here.
  b.Analytics.SessionStats.Files = 9;
  b.Analytics.SessionStats.Bytes = 99;
  ASSERT_TRUE(write(b));
  const std::string json = tmp_.read("imported-analytics/codex/SESSION-STATS.json");
  EXPECT_NE(json.find("\"files\": 9,\n  \"bytes\": 99"), std::string::npos) << json;
}

TEST_F(ImportedAnalytics, MergeKeepsEarlierFilesAndDryRunOnlyLists) {
  schema::Bundle b =
      bundleWithSessions("codex", {sessionArtifact("s/a.jsonl", "transcript", "first\n")});
  std::vector<DryRunEntry> entries;
  // Entries hold full paths, session files before statistics, and the listing right after shows
  // that no directory was created either.
  ASSERT_TRUE(write(b, WriteOptions{.DryRun = true, .DryRunEntries = &entries}));
  EXPECT_EQ(tmp_.list(), Texts{});
  const std::string base = tmp_.path() + "/imported-analytics/codex/";
  EXPECT_EQ(dryRunPaths(entries), (Texts{base + "sessions/s/a.jsonl", base + "SESSION-STATS.json",
                                         base + "SESSION-STATS.md"}));

  ASSERT_TRUE(write(b));
  const std::string before = tmp_.read("imported-analytics/codex/SESSION-STATS.json");
  // Under merge an existing file wins over new content, while s/b.jsonl is new and gets written.
  // The statistics file already exists too, so it goes on describing the first write although
  // there are now two sessions.
  b.Analytics.Sessions[0].Content = "second\n";
  b.Analytics.Sessions.push_back(sessionArtifact("s/b.jsonl", "transcript", "new\n"));
  ASSERT_TRUE(write(b, WriteOptions{.Policy = WritePolicy::Merge}));
  EXPECT_EQ(tmp_.read("imported-analytics/codex/sessions/s/a.jsonl"), "first\n");
  EXPECT_EQ(tmp_.read("imported-analytics/codex/sessions/s/b.jsonl"), "new\n");
  EXPECT_EQ(tmp_.read("imported-analytics/codex/SESSION-STATS.json"), before);
}

// A line filter rewrites every session file as it is written, whether its
// bytes are in the bundle or left on disk, and the statistics count the
// bytes written; a file kept under merge is not rewritten and moves nothing.
TEST_F(ImportedAnalytics, LineFilterRewritesEveryLineAndTheBytesFollow) {
  // Longer than one read, its lines running across the pieces read.
  std::string big;
  // Builds at least 1.5 MiB (3 << 19 = 1572864 bytes). Line lengths keep changing with i % 997, so
  // line ends do not settle at one fixed place within the pieces.
  for (int i = 0; big.size() < (std::size_t{3} << 19); ++i) {
    big += "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 997), 's') +
           "\n";
  }
  tmp_.write("src/big.jsonl", big + "no feed s");
  schema::SessionArtifact onDisk = sessionArtifact("projects/big.jsonl", "transcript", "");
  onDisk.ContentPath = tmp_ / "src/big.jsonl";
  // The 9 is the length of "no feed s", the unterminated tail added to the file on disk. The
  // helper saw empty content and set Bytes to 0.
  onDisk.Bytes = static_cast<std::int64_t>(big.size() + 9);
  schema::Bundle b = bundleWithSessions(
      "codex", {sessionArtifact("history.jsonl", "history", "ss\n\nxs"), std::move(onDisk)});
  // Makes the writer start from the bundle's figures. Bytes is the size before filtering, so the
  // written total comes out right only if the writer corrects it by what the filter added.
  b.Analytics.SessionStats.Files = 2;
  b.Analytics.SessionStats.Bytes = b.Analytics.Sessions[0].Bytes + b.Analytics.Sessions[1].Bytes;

  // Every "s" doubled: what each line was, visibly rewritten.
  const auto doubled = [](std::string_view text) {
    std::string out;
    for (char c : text) out += c == 's' ? std::string("SS") : std::string(1, c);
    return out;
  };
  std::int64_t calls = 0;
  WriteOptions o{.Policy = WritePolicy::Merge};
  // The filter gets a line without its feed and appends the replacement to `out`; the feeds in the
  // result are put back by the writer, so a filter neither sees nor writes them.
  o.SessionLines = [&](std::string_view line, std::string& out) {
    EXPECT_EQ(line.find('\n'), std::string_view::npos);
    ++calls;
    out += doubled(line);
  };
  ASSERT_TRUE(write(b, o));
  const std::string base = "imported-analytics/codex/";
  const std::string history = tmp_.read(base + "sessions/history.jsonl");
  const std::string copied = tmp_.read(base + "sessions/projects/big.jsonl");
  // "ss", "" and "xs" become "SSSS", "" and "xSS": 6 bytes grow to 9, the empty line survives, and
  // no feed is added at the end.
  EXPECT_EQ(history, "SSSS\n\nxSS");
  EXPECT_TRUE(copied == doubled(big + "no feed s")) << "the copy differs";
  // One call per line: three for history, its empty line included, then one per feed in `big` and
  // one for the unterminated tail.
  EXPECT_EQ(calls, 3 + std::count(big.begin(), big.end(), '\n') + 1);
  const std::string json = tmp_.read(base + "SESSION-STATS.json");
  EXPECT_NE(json.find("\"files\": 2,\n  \"bytes\": " +
                      std::to_string(history.size() + copied.size()) + ","),
            std::string::npos)
      << json;

  // Under merge the files there are kept as they are, and so are the counts.
  tmp_.write("src/big.jsonl", "changed\n");
  ASSERT_TRUE(write(b, o));
  EXPECT_TRUE(tmp_.read(base + "sessions/projects/big.jsonl") == copied);
  EXPECT_EQ(tmp_.read(base + "SESSION-STATS.json"), json);
}

// A line too long to hold is never copied past the filter: the write fails
// and leaves neither the file nor a temporary file behind.
TEST_F(ImportedAnalytics, LineFilterRefusesALineTooLongToHold) {
  tmp_.write("src/huge.jsonl", "");
  // Extends the empty file with zero bytes. They hold no feed, so the whole file is one line, a
  // single byte over the limit.
  ASSERT_EQ(
      ::truncate((tmp_ / "src/huge.jsonl").c_str(), static_cast<off_t>(base::kMaxFilteredLine + 1)),
      0);
  schema::SessionArtifact a = sessionArtifact("huge.jsonl", "transcript", "");
  a.ContentPath = tmp_ / "src/huge.jsonl";
  a.Bytes = static_cast<std::int64_t>(base::kMaxFilteredLine + 1);
  WriteOptions o;
  o.SessionLines = [](std::string_view line, std::string& out) { out += line; };
  const Status s = write(bundleWithSessions("codex", {a}), o);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message,
            "read " + a.ContentPath + ": a line longer than 64 MiB cannot be rewritten");
  // The directories made on the way stay, but the error ends the write before the statistics files
  // are reached.
  EXPECT_EQ(tmp_.list(), (Texts{"imported-analytics/", "imported-analytics/codex/",
                                "imported-analytics/codex/sessions/", "src/", "src/huge.jsonl"}));
}

// Artifacts a reader left uncounted (-1 lines) get their lines counted as
// they are copied, or from their source when they are not copied (a file
// kept under merge, a dry run, a path not written): the statistics are
// those of a counting reader, to the byte, also in what a dry run records.
TEST_F(ImportedAnalytics, UncountedLinesAreCountedWhereverTheFileGoes) {
  std::string big;
  for (int i = 0; big.size() < (std::size_t{3} << 19); ++i) {
    big += std::string(static_cast<std::size_t>(i % 1013), 'b') + "\n";
  }
  big += "no feed";
  // One case each: a file longer than one read and without a final feed, one already in the
  // destination, an empty one, and one whose path is refused but whose lines still count.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"projects/big.jsonl", big},
      {"projects/kept.jsonl", "x\ny\n"},
      {"projects/empty.jsonl", ""},
      {"../escape.jsonl", "1\n2\n3\n"},
  };
  // The same bundle as a counting reader and as one that left the lines.
  schema::Bundle counted = bundleWithSessions("claude-code", {});
  for (const auto& [rel, content] : files) {
    const std::string source = "src/" + std::to_string(counted.Analytics.Sessions.size());
    tmp_.write(source, content);
    schema::SessionArtifact a = sessionArtifact(rel, "transcript", "");
    a.ContentPath = tmp_ / source;
    a.Bytes = static_cast<std::int64_t>(content.size());
    // Unlike the `sessionArtifact` helper, this counts an unterminated last line: "no feed" adds
    // 1, "x\ny\n" gives 2 and "" gives 0.
    a.Lines = std::count(content.begin(), content.end(), '\n') +
              (!content.empty() && content.back() != '\n' ? 1 : 0);
    counted.Analytics.Sessions.push_back(std::move(a));
  }
  counted.Analytics.SessionStats = computeSessionStats(counted.Analytics.Sessions);
  const std::int64_t bigLines = std::count(big.begin(), big.end(), '\n') + 1;
  ASSERT_EQ(counted.Analytics.SessionStats.Lines, bigLines + 2 + 3);
  schema::Bundle uncounted = counted;
  // -1 means not counted, which is different from 0, the true count of an empty file. The total in
  // the statistics is marked the same way.
  for (auto& a : uncounted.Analytics.Sessions) a.Lines = -1;
  uncounted.Analytics.SessionStats.Lines = -1;
  schema::Bundle uncountedComputed = uncounted;
  // With Files back at 0 the writer has to compute every figure itself, starting from artifacts
  // whose lines are unknown.
  uncountedComputed.Analytics.SessionStats = {};

  const std::string base = "imported-analytics/claude-code/";
  const auto statsOf = [&](const std::string& root) {
    return tmp_.read(root + "/" + base + "SESSION-STATS.json") + "\n" +
           tmp_.read(root + "/" + base + "SESSION-STATS.md");
  };
  // The reference output comes from the counted bundle; every case below must match both of its
  // statistics files byte for byte.
  ASSERT_TRUE(writeImportedAnalytics(tmp_ / "want", counted, {}));
  const std::string want = statsOf("want");

  struct Case {
    std::string name;
    const schema::Bundle* bundle;
    WriteOptions options;
  };
  WriteOptions filtered{.Policy = WritePolicy::Merge};
  // Copies lines unchanged, so filtering must leave bytes and lines as they were.
  filtered.SessionLines = [](std::string_view line, std::string& out) { out += line; };
  const std::vector<Case> cases = {
      {"overwrite", &uncounted, {.Policy = WritePolicy::Overwrite}},
      {"merge, one file kept", &uncounted, {.Policy = WritePolicy::Merge}},
      {"computed statistics", &uncountedComputed, {}},
      {"through a line filter", &uncounted, filtered},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const std::string root = "root-" + std::to_string(n);
    // Has the same content as its source, so the expected figures hold whether the policy keeps or
    // replaces it. Where it is kept nothing is copied, and its lines must be counted from the
    // source.
    tmp_.write(root + "/" + base + "sessions/projects/kept.jsonl", "x\ny\n");
    std::vector<DryRunEntry> entries;
    WriteOptions dry = c.options;
    dry.DryRun = true;
    dry.DryRunEntries = &entries;
    // The dry run goes first so that it sees the same tree the real write starts from; afterwards
    // a merge would find the files already there.
    ASSERT_TRUE(writeImportedAnalytics(tmp_ / root, *c.bundle, dry));
    ASSERT_TRUE(writeImportedAnalytics(tmp_ / root, *c.bundle, c.options));
    EXPECT_EQ(statsOf(root), want);
    EXPECT_TRUE(tmp_.read(root + "/" + base + "sessions/projects/big.jsonl") == big);
    // The dry run recorded the statistics files at the size they were written.
    ASSERT_EQ(entries.size(), 5u);
    for (std::size_t i = 3; i < 5; ++i) {
      // Entry paths are full while `read` takes one relative to the temporary directory, so the
      // root and its slash are cut off.
      const std::string real = tmp_.read(entries[i].Path.substr(tmp_.path().size() + 1));
      EXPECT_EQ(entries[i].Bytes, static_cast<std::int64_t>(real.size())) << entries[i].Path;
    }
  }
}

TEST_F(ImportedAnalytics, FailedWriteIsReturned) {
  // Overwriting does not extend to replacing a directory, so opening the JSON file must fail.
  tmp_.mkdir("imported-analytics/codex/SESSION-STATS.json");  // a directory in the way
  const auto got =
      write(bundleWithSessions("codex", {sessionArtifact("a.jsonl", "transcript", "a\n")}),
            WriteOptions{.Policy = WritePolicy::Overwrite});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "open " + tmp_.path() + "/imported-analytics/codex/SESSION-STATS.json: is a directory");
  // The JSON comes before the Markdown, and the first error ends the write.
  EXPECT_FALSE(tmp_.exists("imported-analytics/codex/SESSION-STATS.md"));
}

}  // namespace
}  // namespace ostrivel::writer
