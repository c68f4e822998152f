#include "cli/bundle_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::cli {
namespace {

using ostrivel::testing::modeOf;
using ostrivel::testing::TempDir;

// A bundle with enough text that the write has begun before its session
// artifact, whose bytes are left on disk at `path`, is reached.
schema::Bundle bundleWithSessionAt(const std::string& path) {
  schema::Bundle b = schema::newBundle("claude-code", "/r");
  b.Instructions.push_back({"i", "global", "", std::string(3 << 20, 'x'), ""});
  schema::SessionArtifact a;
  a.ID = "session-history-jsonl";
  a.RelativePath = "history.jsonl";
  a.Bytes = 3;
  a.ContentPath = path;
  b.Analytics.Sessions.push_back(a);
  return b;
}

TEST(SplitLines, Cases) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"word", {"word"}},
      {"word\n", {"word"}},
      {"a\n  \n", {"a", ""}},
      {"a\n  ", {"a", ""}},
      {"  Acme Corp\r\n\tacme\t\n", {"Acme Corp", "acme"}},
      {"x\u00a0\n", {"x\u00a0"}},  // only blanks, tabs and carriage returns are trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitLines(c.text), c.want);
  }
}

TEST(ReadLinesIfSet, EmptyPathTouchesNothing) {
  auto r = readLinesIfSet("");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
}

TEST(ReadLinesIfSet, DropsEmptyLinesKeepsOrderAndDuplicates) {
  TempDir dir;
  dir.write("terms.txt", "  Acme Corp\r\n\n\tacme\t\n \nAcme Corp");
  auto r = readLinesIfSet(dir / "terms.txt");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<std::string>{"Acme Corp", "acme", "Acme Corp"}));

  dir.write("blank.txt", "\n  \n\n");
  auto blank = readLinesIfSet(dir / "blank.txt");
  ASSERT_TRUE(blank.has_value());
  EXPECT_TRUE(blank->empty());
}

TEST(ReadLinesIfSet, MissingFileIsAnError) {
  TempDir dir;
  auto r = readLinesIfSet(dir / "missing.txt");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("no such file or directory"), std::string::npos);
}

TEST(BundleFile, WritesPrivateFileAndReadsItBack) {
  TempDir dir;
  schema::Bundle b = schema::newBundle("zed", "/home/u/.config/zed");
  b.Instructions.push_back(
      {"claude-md-global", "global", "CLAUDE.md (global)", "a < b & c", "CLAUDE.md"});
  ASSERT_TRUE(writeJSON(dir / "b.json", b).has_value());

  EXPECT_EQ(modeOf(dir / "b.json"), 0600u);
  const std::string text = dir.read("b.json");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');

  auto back = readJSON(dir / "b.json");
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, b);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"b.json"});  // no temporary file left
}

TEST(BundleFile, ReplacingKeepsTheExistingModeAndLinks) {
  TempDir dir;
  dir.write("b.json", "old", 0640);
  schema::Bundle b = schema::newBundle("zed", "/r");
  ASSERT_TRUE(writeJSON(dir / "b.json", b).has_value());
  EXPECT_EQ(modeOf(dir / "b.json"), 0640u);

  // A link at the output path is written through and stays a link.
  dir.write("elsewhere.json", "old", 0604);
  dir.symlink(dir / "elsewhere.json", "link.json");
  ASSERT_TRUE(writeJSON(dir / "link.json", b).has_value());
  EXPECT_EQ(dir.read("elsewhere.json"), dir.read("b.json"));
  EXPECT_EQ(modeOf(dir / "elsewhere.json"), 0604u);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "link.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(BundleFile, FailedWriteLeavesTheOldFile) {
  TempDir dir;
  dir.write("b.json", "previous");
  // A file-size limit makes the write fail part way, as a full disk would.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      4096, 4096
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = writeJSONBytes(dir / "b.json", std::string(1 << 20, 'x'));
    ::_exit(r.has_value() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(dir.read("b.json"), "previous");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"b.json"});
}

TEST(BundleFile, ReadErrors) {
  TempDir dir;
  EXPECT_FALSE(readJSON(dir / "missing.json").has_value());
  dir.write("bad.json", "{\"schema_version\": ");
  EXPECT_FALSE(readJSON(dir / "bad.json").has_value());
  dir.write("other.json", "{\"unknown\": 1}");
  EXPECT_TRUE(readJSON(dir / "other.json").has_value());
}

TEST(BundleFile, SessionBytesAreReadIntoTheFileAsItIsWritten) {
  TempDir dir;
  dir.write("history.jsonl", "{}\n<&>");
  ASSERT_TRUE(writeJSON(dir / "b.json", bundleWithSessionAt(dir / "history.jsonl")));
  auto back = readJSON(dir / "b.json");
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_EQ(back->Analytics.Sessions.size(), 1u);
  EXPECT_EQ(back->Analytics.Sessions[0].Content, "{}\n");  // the first `Bytes` bytes
  EXPECT_EQ(back->Analytics.Sessions[0].Lines, 1);
}

TEST(BundleFile, StreamedWriteFailingPartWayLeavesTheOldFile) {
  TempDir dir;
  dir.write("b.json", "previous");
  auto r = writeJSON(dir / "b.json", bundleWithSessionAt(dir / "gone.jsonl"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + dir / "gone.jsonl" + ": no such file or directory");
  EXPECT_EQ(dir.read("b.json"), "previous");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"b.json"});  // no temporary file left
}

// Into a pipe nothing can be taken back: a bundle that cannot be encoded
// fails before its first byte.
TEST(BundleFile, UnencodableBundleWritesNothingIntoAPipe) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const pid_t reader = ostrivel::testing::startProcess(
      {"sh", "-c", "exec cat \"$1\" > \"$2\"", "sh", dir / "pipe", dir / "got"});
  ASSERT_GT(reader, 0);
  schema::Bundle b = bundleWithSessionAt(dir / "missing.jsonl");
  b.Analytics.SessionStats.Latest.unixSeconds = 400'000'000'000;
  auto r = writeJSON(dir / "pipe", b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "json: encoding latest: year outside of range [0,9999]");
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_EQ(dir.read("got"), "");
}

}  // namespace
}  // namespace ostrivel::cli
