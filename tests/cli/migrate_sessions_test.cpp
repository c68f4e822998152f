// End-to-end: `migrate --include-sessions` leaves the session bytes on disk and
// copies them into the target, where export and import carry them through
// the bundle; both must give the same tree. With --scrub-org the copies are
// scrubbed as they are streamed.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

// `tree` with the target root spelled `root` and the import time blanked,
// the only parts that differ between two writes of one bundle.
Tree normalised(Tree tree, const std::string& root) {
  const RE2 importedAt("\"imported_at\": \"[^\"]*\"");
  for (auto& [rel, what] : tree) {
    for (std::size_t at = what.find(root); at != std::string::npos; at = what.find(root, at)) {
      what.replace(at, root.size(), "<root>");
    }
    RE2::GlobalReplace(&what, importedAt, "\"imported_at\": \"\"");
  }
  return tree;
}

TEST(MigrateSessions, SameTreeAsExportThenImport) {
  TempDir dir;
  std::filesystem::copy(
      kFullClaudeHome, dir / "cc",
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  // More than one read's worth, lines running across the pieces it is read in.
  std::string big;
  for (int i = 0; big.size() < 1024 * 1024 + 100; ++i) {
    big += "{\"n\":" + std::to_string(i) + ",\"text\":\"" + std::string(i % 700, 'x') + "\"}\n";
  }
  dir.write("cc/projects/-w/big.jsonl", big);
  dir.write("cc/projects/-w/tail.jsonl", "{\"a\":1}\n{\"b\":2}");
  dir.write("outside.jsonl", "{\"secret\":1}\n");
  dir.symlink("big.jsonl", "cc/projects/-w/linked.jsonl");
  dir.symlink(dir / "outside.jsonl", "cc/projects/-w/outside.jsonl");

  RunResult migrated = runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                                    dir / "cc", "--dst", dir / "m", "--include-sessions"});
  ASSERT_EQ(migrated.exitCode, 0) << migrated.err;
  RunResult exported = runOstrivel({"export", "--from", "claude-code", "--root", dir / "cc",
                                    "--out", dir / "b.json", "--include-sessions"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  RunResult imported =
      runOstrivel({"import", "--to", "codex", "--in", dir / "b.json", "--root", dir / "i"});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;

  const Tree m = normalised(describeTree(dir / "m"), dir / "m");
  const Tree i = normalised(describeTree(dir / "i"), dir / "i");
  EXPECT_EQ(changedPaths(m, i), std::vector<std::string>{});

  // Links to files are copied through, the one inside the root and the one
  // leaving it alike.
  const std::string sessions = "m/imported-analytics/claude-code/sessions/projects/-w/";
  EXPECT_EQ(dir.read(sessions + "linked.jsonl"), big);
  EXPECT_EQ(dir.read(sessions + "tail.jsonl"), "{\"a\":1}\n{\"b\":2}");
  EXPECT_EQ(dir.read(sessions + "outside.jsonl"), "{\"secret\":1}\n");

  // The counts as python3 reads them: the fixture's 8 files of 174 bytes in
  // 10 lines, plus the four written here.
  const std::int64_t bigLines = std::count(big.begin(), big.end(), '\n');
  const ShellResult stats = shell(
      "python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); "
      "print(s[\"files\"], s[\"bytes\"], s[\"lines\"])' " +
      shellQuote(dir / "m/imported-analytics/claude-code/SESSION-STATS.json"));
  ASSERT_EQ(stats.status, 0) << stats.out;
  EXPECT_EQ(stats.out, std::to_string(8 + 4) + " " +
                           std::to_string(174 + 2 * big.size() + 15 + 13) + " " +
                           std::to_string(10 + 2 * bigLines + 2 + 1) + "\n");
}

// A home whose session files hold the organisation's name, e-mail
// addresses, an API key, a URL with a token and a home path, in JSON Lines,
// a pretty-printed JSON document and a plain-text tool result.
void writeLeakyHome(const TempDir& dir, const std::string& rel, const std::string& key) {
  dir.write(rel + "/CLAUDE.md", "Be brief.\n");
  dir.write(rel + "/projects/-w/s1.jsonl",
            "{\"type\":\"user\",\"message\":{\"content\":\"Corvid build: mail bob@corvid.io, key " +
                key +
                ", see https://ci.example.test/run?token=tok3n\"}}\n"
                "{\"type\":\"assistant\",\"text\":\"line\\nCORVID\\u0020ships\\t\\\"quoted "
                "https://x.test/a\\\"\",\"cwd\":\"/Users/alice/corvid\"}\n"
                "{\"escaped\":\"\\u0043orvid \\u00e9 alice@example.com\\u00e9\"}");
  dir.write(rel + "/history.jsonl",
            "{\"display\":\"ask Corvid about https://x.test/?token=tok3n\",\"n\":1}\n");
  dir.write(rel + "/sessions/s.json",
            "{\n  \"owner\": \"bob@corvid.io\",\n  \"org\": \"Corvid\",\n  \"n\": [1, 2]\n}\n");
  dir.write(rel + "/projects/-w/tool-results/out.txt",
            "Corvid: mail bob@corvid.io with " + key + "\n");
}

// Everything below `root` that is a regular file, by path.
std::vector<std::string> regularFiles(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path().string());
  }
  return out;
}

TEST(MigrateSessions, ScrubOrgScrubsTheSessionFilesItCopies) {
  TempDir dir;
  const std::string key = "sk-ant-api03-" + std::string(30, 'K');
  writeLeakyHome(dir, "cc", key);
  const RunResult r =
      runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src", dir / "cc",
                   "--dst", dir / "m", "--include-sessions", "--scrub-org", "Corvid"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("\nscrub: session files: 17 redacted\n"), std::string::npos) << r.err;

  // Nothing of it in any file of the target, in any letter case.
  const std::string sessions = "m/imported-analytics/claude-code/sessions/";
  ASSERT_TRUE(dir.exists(sessions + "projects/-w/s1.jsonl"));
  for (const std::string& path : regularFiles(dir / "m")) {
    std::string text;
    {
      std::ifstream f(path, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(f), {});
    }
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& secret :
         {std::string("corvid"), std::string("bob@"), std::string("alice@"), std::string("sk-ant-"),
          std::string("tok3n"), std::string("/users/alice")}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << path;
    }
  }
  EXPECT_EQ(dir.read(sessions + "projects/-w/tool-results/out.txt"),
            "<ORG>: mail <REDACTED_EMAIL> with <REDACTED_ANTHROPIC_KEY>\n");

  // python3 reads every JSON Lines record and the JSON document, and the
  // statistics count the bytes and lines as written.
  const nlohmann::json check = runPythonJson(dir, R"py(import json, os, sys
root = sys.argv[1]
files = nbytes = nlines = 0
records = 0
for d, _, names in os.walk(os.path.join(root, "sessions")):
    for name in names:
        data = open(os.path.join(d, name), "rb").read()
        files += 1
        nbytes += len(data)
        nlines += data.count(b"\n") + (1 if data and not data.endswith(b"\n") else 0)
        if name.endswith(".jsonl"):
            for line in data.decode("utf-8").splitlines():
                json.loads(line)
                records += 1
        elif name.endswith(".json"):
            json.loads(data)
s = json.load(open(os.path.join(root, "SESSION-STATS.json")))
print(json.dumps({"records": records, "stats_match": [s["files"], s["bytes"], s["lines"]] == [files, nbytes, nlines]}))
)py",
                                             {dir / "m/imported-analytics/claude-code"});
  EXPECT_EQ(check, nlohmann::json({{"records", 4}, {"stats_match", true}}));
}

// The session files are streamed through the scrub: a session eight times as
// large costs the run no more memory than a small one.
TEST(MigrateSessions, ScrubbingALargeSessionKeepsMemoryBounded) {
  if (!std::filesystem::exists("/usr/bin/time")) GTEST_SKIP() << "no /usr/bin/time";
  TempDir dir;
  const auto peakKiB = [&](const std::string& home, std::size_t bytes) -> long {
    std::string session;
    for (int i = 0; session.size() < bytes; ++i) {
      session += "{\"n\":" + std::to_string(i) + ",\"text\":\"Corvid ran by bob" +
                 std::to_string(i) + "@corvid.io\\n" + std::string(900, 'x') + "\"}\n";
    }
    dir.write(home + "/CLAUDE.md", "Be brief.\n");
    dir.write(home + "/projects/-w/big.jsonl", session);
    // Freed memory is handed back at once under the address sanitizer, so
    // the peak is what the run holds, not what it once allocated.
    const ShellResult run =
        shell("ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0 /usr/bin/time -v " +
              shellQuote(OSTRIVEL_BIN) + " migrate --from claude-code --to codex --src " +
              shellQuote(dir / home) + " --dst " + shellQuote(dir / (home + "-out")) +
              " --include-sessions --scrub-org Corvid");
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string tag = "Maximum resident set size (kbytes): ";
    const std::size_t at = run.out.find(tag);
    EXPECT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(dir.read(home + "-out/imported-analytics/claude-code/sessions/projects/-w/big.jsonl")
                  .find("orvid"),
              std::string::npos);
    return at == std::string::npos ? 0 : std::stol(run.out.substr(at + tag.size()));
  };
  const long small = peakKiB("small", std::size_t{2} << 20);
  const long large = peakKiB("large", std::size_t{16} << 20);
  EXPECT_LT(large - small, 6 * 1024) << "small " << small << " KiB, large " << large << " KiB";
}

// A session large enough for its lines to be scrubbed on several threads
// comes out as on one, and the replacements of every thread are counted.
TEST(MigrateSessions, ScrubOnSeveralThreadsWritesWhatOneWrites) {
  if (shell("command -v taskset").status != 0) GTEST_SKIP() << "no taskset";
  TempDir dir;
  const std::string key = "sk-ant-api03-" + std::string(30, 'K');
  std::string session;
  for (int i = 0; session.size() < (std::size_t{3} << 20) + 777; ++i) {
    session += "{\"n\":" + std::to_string(i) + ",\"cwd\":\"/Users/alice/corvid\",\"text\":\"" +
               (i % 3 == 0 ? "Corvid ran by bob" + std::to_string(i) + "@corvid.io" : "") +
               (i % 97 == 0 ? " key " + key : "") + std::string(i % 500, 'x') + "\"}\n";
  }
  dir.write("cc/CLAUDE.md", "Be brief.\n");
  dir.write("cc/projects/-w/big.jsonl", session + "{\"last\":\"Corvid\"}");
  const auto migrate = [&](const std::string& out, const std::string& cpus) {
    return shell((cpus.empty() ? "" : "taskset -c " + cpus + " ") + shellQuote(OSTRIVEL_BIN) +
                     " migrate --from claude-code --to codex --src " + shellQuote(dir / "cc") +
                     " --dst " + shellQuote(dir / out) + " --include-sessions --scrub-org Corvid",
                 true);
  };
  const ShellResult one = migrate("one", "0");
  const ShellResult many = migrate("many", "");
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(many.status, 0) << many.out;
  const RE2 count("scrub: session files: (\\d+) redacted\n");
  long oneCount = 0;
  long manyCount = 0;
  ASSERT_TRUE(RE2::PartialMatch(one.out, count, &oneCount)) << one.out;
  ASSERT_TRUE(RE2::PartialMatch(many.out, count, &manyCount)) << many.out;
  EXPECT_GT(oneCount, 3000);
  EXPECT_EQ(manyCount, oneCount);
  const std::string rel = "/imported-analytics/claude-code/sessions/projects/-w/big.jsonl";
  const std::string written = dir.read("many" + rel);
  EXPECT_TRUE(written == dir.read("one" + rel)) << "the copies differ";
  EXPECT_EQ(written.find("orvid"), std::string::npos);
  EXPECT_EQ(changedPaths(normalised(describeTree(dir / "one"), dir / "one"),
                         normalised(describeTree(dir / "many"), dir / "many")),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace ostrivel::testing
