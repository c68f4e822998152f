#include "reader/claude_sessions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/claude_code.hpp"
#include "reader/claude_home.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::ScopedTZ;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

Texts relPaths(const schema::Bundle& b) {
  Texts out;
  for (const auto& s : b.Analytics.Sessions) out.push_back(s.RelativePath);
  return out;
}

schema::Bundle readSessions(const std::string& root) {
  schema::Bundle b;
  EXPECT_TRUE(readClaudeSessionAnalytics(root, b));
  return b;
}

TEST(ClaudeCodeSessions, WhichFilesAreTakenAndTheirKinds) {
  const struct {
    const char* rel;
    const char* kind;  // nullptr: not taken
  } cases[] = {
      {"history.jsonl", "history"},
      {"sessions/s1.json", "session_state"},
      {"sessions/deep/s2.json", "session_state"},
      {"sessions/s1.jsonl", nullptr},
      {"sessions/tool-results/x.txt", nullptr},
      {"projects/app/abc.jsonl", "transcript"},
      {"projects/app/abc/subagents/agent-1.jsonl", "subagent_transcript"},
      {"projects/app/abc/subagents/agent-1.meta.json", "subagent_meta"},
      {"projects/app/abc/tool-results/out.txt", "tool_result"},
      {"projects/app/tool-results/sub/x.meta.json", "tool_result"},
      {"projects/x.meta.json", "subagent_meta"},
      {"projects/app/notes.md", nullptr},
      {"projects/app/abc.json", nullptr},
      {"other/history.jsonl", nullptr},
      {"history.json", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(isClaudeSessionAnalyticsPath(c.rel), c.kind != nullptr);
    if (c.kind != nullptr) {
      EXPECT_EQ(classifyClaudeSessionArtifact(c.rel), c.kind);
    }
  }
}

TEST(ClaudeCodeSessions, CountLines) {
  const struct {
    const char* text;
    std::int64_t want;
  } cases[] = {{"", 0},       {"\n", 1},   {"a", 1},     {"a\nb", 2},
               {"a\nb\n", 2}, {"\n\n", 2}, {"a\n\nb", 3}};
  for (const auto& c : cases) EXPECT_EQ(countLines(c.text), c.want) << c.text;
}

TEST(ClaudeCodeSessions, RootWithoutSessionFiles) {
  TempDir tmp;
  tmp.write("projects/-/memory/notes.jsonl", "{}\n");  // memory files are not sessions
  const schema::Bundle b = readSessions(tmp.path());
  EXPECT_TRUE(b.Analytics.Sessions.empty());
  EXPECT_EQ(b.Analytics.SessionStats, schema::SessionStats{});
  EXPECT_TRUE(b.Analytics.SessionStats.Earliest.isZero());
}

TEST(ClaudeCodeSessions, ArtifactsAndStatistics) {
  ScopedTZ tz("EST5");
  TempDir tmp;
  tmp.writeAll({{"sessions/s1.json", "{}"},
                {"projects/app/abc.jsonl", "a\nb\n"},
                {"projects/app/tool-results/x", ""},
                {"projects/app/tool-results/.env", "K=V"},
                {"history.jsonl", "h\n"}});
  ostrivel::testing::setMtime(tmp / "sessions/s1.json", 1767225600);
  ostrivel::testing::setMtime(tmp / "projects/app/abc.jsonl", 1767225500, 7);
  ostrivel::testing::setMtime(tmp / "projects/app/tool-results/x", 1767225700);
  ostrivel::testing::setMtime(tmp / "projects/app/tool-results/.env", 1767225650);
  ostrivel::testing::setMtime(tmp / "history.jsonl", 1767225600);
  const schema::Bundle b = readSessions(tmp.path());

  // Sorted by relative path, although sessions/ is walked first.
  EXPECT_EQ(relPaths(b),
            (Texts{"history.jsonl", "projects/app/abc.jsonl", "projects/app/tool-results/.env",
                   "projects/app/tool-results/x", "sessions/s1.json"}));
  const schema::SessionArtifact& abc = b.Analytics.Sessions[1];
  EXPECT_EQ(abc.ID, "session-projects-app-abc-jsonl");
  EXPECT_EQ(abc.Kind, "transcript");
  EXPECT_EQ(abc.SourcePath, tmp / "projects/app/abc.jsonl");
  EXPECT_EQ(abc.Content, "a\nb\n");
  EXPECT_EQ(abc.Bytes, 4);
  EXPECT_EQ(abc.Lines, 2);
  EXPECT_EQ(abc.ModTime.unixSeconds, 1767225500);
  EXPECT_EQ(abc.ModTime.nanos, 7);
  EXPECT_EQ(abc.ModTime.offsetSeconds, -5 * 3600);  // the local zone's offset

  const schema::SessionStats& st = b.Analytics.SessionStats;
  EXPECT_EQ(st.Files, 5);
  EXPECT_EQ(st.Bytes, 2 + 4 + 0 + 3 + 2);
  EXPECT_EQ(st.Lines, 1 + 2 + 0 + 1 + 1);
  EXPECT_EQ(st.ByKind,
            (std::map<std::string, std::int64_t>{
                {"history", 1}, {"session_state", 1}, {"tool_result", 2}, {"transcript", 1}}));
  EXPECT_EQ(st.ByExtension, (std::map<std::string, std::int64_t>{
                                {"env", 1}, {"json", 1}, {"jsonl", 2}, {"none", 1}}));
  EXPECT_EQ(st.Earliest.unixSeconds, 1767225500);
  EXPECT_EQ(st.Earliest.nanos, 7);
  EXPECT_EQ(st.Latest.unixSeconds, 1767225700);
}

// Only regular files are read; a link to one is read through wherever it
// points, and a linked directory is never entered.
TEST(ClaudeCodeSessions, LinksAndSpecialFiles) {
  TempDir tmp;
  tmp.writeAll({{"outside/secret.jsonl", "linked\n"},
                {"outside/dir/t.jsonl", "below a linked directory\n"},
                {"home/projects/app/real.jsonl", "real\n"},
                {"home/archive/old.jsonl", "old\n"}});
  tmp.symlink(tmp / "outside/secret.jsonl", "home/projects/app/leak.jsonl");
  tmp.symlink("../../../outside/secret.jsonl", "home/projects/app/relative-leak.jsonl");
  tmp.symlink(tmp / "outside/secret.jsonl", "home/history.jsonl");
  tmp.symlink(tmp / "outside/dir", "home/projects/linked");
  tmp.symlink(tmp / "outside/dir", "home/sessions");
  tmp.symlink(tmp / "home/archive/old.jsonl", "home/projects/app/inside.jsonl");
  tmp.symlink(tmp / "home/missing.jsonl", "home/projects/app/dangling.jsonl");
  ostrivel::testing::makeFifo(tmp, "home/projects/app/fifo.jsonl");

  const schema::Bundle b = ostrivel::testing::readGuarded(
      {tmp / "home/projects/app/fifo.jsonl"}, [&] { return readSessions(tmp / "home"); });
  EXPECT_EQ(relPaths(b),
            (Texts{"history.jsonl", "projects/app/inside.jsonl", "projects/app/leak.jsonl",
                   "projects/app/real.jsonl", "projects/app/relative-leak.jsonl"}));
  ASSERT_EQ(b.Analytics.Sessions.size(), 5u);
  EXPECT_EQ(b.Analytics.Sessions[0].Content, "linked\n");
  EXPECT_EQ(b.Analytics.Sessions[1].Content, "old\n");
  EXPECT_EQ(b.Analytics.SessionStats.Files, 5);

  // Left on disk, a linked file is named by its resolved target, which is
  // what a later copy opens.
  auto onDisk = ReadClaudeCodeWithOptions(tmp / "home", true, SessionContent::kOnDisk);
  ASSERT_TRUE(onDisk.has_value());
  ASSERT_EQ(onDisk->Analytics.Sessions.size(), 5u);
  EXPECT_EQ(onDisk->Analytics.Sessions[2].ContentPath, tmp / "outside/secret.jsonl");
  EXPECT_EQ(onDisk->Analytics.Sessions[2].Bytes, 7);
}

// Left uncounted, the files are only opened: the same artifacts and
// statistics as a counting read, with -1 for every line count, and a file
// that cannot be read is left out all the same.
TEST(ClaudeCodeSessions, UncountedLeavesTheLinesToTheWriter) {
  TempDir tmp;
  tmp.writeAll({{"home/sessions/s1.json", "{}"},
                {"home/projects/app/abc.jsonl", "a\nb\n"},
                {"home/projects/app/tool-results/x", ""},
                {"home/history.jsonl", "h\nno feed"}});
  tmp.write("home/projects/app/locked.jsonl", "secret\n", 0000);
  tmp.symlink(tmp / "home/projects/app/abc.jsonl", "home/projects/app/link.jsonl");
  const std::string home = tmp / "home";
  const std::string got = ostrivel::testing::runUnprivileged(tmp.path(), [&] {
    auto counted = ReadClaudeCodeWithOptions(home, true, SessionContent::kOnDisk);
    auto uncounted = ReadClaudeCodeWithOptions(home, true, SessionContent::kOnDiskUncounted);
    if (!counted || !uncounted) return std::string("read failed");
    std::string out;
    for (const schema::Bundle* b : {&*counted, &*uncounted}) {
      for (const schema::SessionArtifact& a : b->Analytics.Sessions) {
        out += a.RelativePath + " " + std::to_string(a.Bytes) + " " + std::to_string(a.Lines) +
               " " + a.ContentPath.substr(home.size()) + "\n";
      }
      out += "lines " + std::to_string(b->Analytics.SessionStats.Lines) + "\n";
    }
    schema::SessionStats same = uncounted->Analytics.SessionStats;
    same.Lines = counted->Analytics.SessionStats.Lines;
    if (!(same == counted->Analytics.SessionStats)) out += "statistics differ\n";
    return out;
  });
  const std::string listing =
      "history.jsonl 9 {} /history.jsonl\n"
      "projects/app/abc.jsonl 4 {} /projects/app/abc.jsonl\n"
      "projects/app/link.jsonl 4 {} /projects/app/abc.jsonl\n"
      "projects/app/tool-results/x 0 {} /projects/app/tool-results/x\n"
      "sessions/s1.json 2 {} /sessions/s1.json\n";
  const auto filled = [&](std::vector<std::string> lines) {
    std::string out = listing;
    for (const std::string& l : lines) out.replace(out.find("{}"), 2, l);
    return out;
  };
  EXPECT_EQ(got, filled({"2", "2", "2", "0", "1"}) + "lines 7\n" +
                     filled({"-1", "-1", "-1", "-1", "-1"}) + "lines -1\n");
}

TEST(ClaudeCodeSessions, OnlyWithTheOption) {
  TempDir tmp;
  tmp.write("history.jsonl", "h\n");
  auto without = ReadClaudeCode(tmp.path());
  auto with = ReadClaudeCodeWithOptions(tmp.path(), true);
  ASSERT_TRUE(without && with);
  EXPECT_TRUE(without->Analytics.Sessions.empty());
  EXPECT_EQ(relPaths(*with), (Texts{"history.jsonl"}));
  EXPECT_EQ(with->Warnings, without->Warnings);  // the step never warns
}

}  // namespace
}  // namespace ostrivel::reader
