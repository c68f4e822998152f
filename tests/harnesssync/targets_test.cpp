// Sync tools, target lists, root overrides, hub paths, the auto-sync recipe
// and the read-only git state of the hub path.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harnesssync/auto_sync.hpp"
#include "harnesssync/targets.hpp"
#include "support/scoped_env.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::harnesssync {
namespace {

using ostrivel::testing::ScopedEnv;
using ostrivel::testing::shell;
using ostrivel::testing::shellQuote;
using ostrivel::testing::TempDir;

TEST(HubTargets, ParseTargetsNormalisesAndDeduplicates) {
  // Blanks, case and aliases are settled before duplicates are dropped, so " Claude " becomes
  // claude-code and the second codex goes. The empty item between the two commas is skipped, and
  // first appearances set the order.
  auto t = ParseTargets("codex, Claude ,codex,,cursor");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(*t, (std::vector<std::string>{"codex", "claude-code", "cursor"}));

  struct Case {
    std::string list, message;
  };
  for (const Case& c : std::vector<Case>{
           {"", "targets required"},
           {" , ", "targets required"},
           {"codex,ZED ", "unsupported sync target \"zed\" (try: claude-code,codex,cursor)"},
       }) {
    // One unknown tool fails the whole list, even after a good one, and the message quotes the
    // normalised name: "ZED " is reported as "zed".
    auto r = ParseTargets(c.list);
    ASSERT_FALSE(r) << c.list;
    EXPECT_EQ(r.error().message, c.message) << c.list;
  }
  EXPECT_EQ(normalizeTool(" OpenAI-Codex "), "codex");
  EXPECT_EQ(normalizeTool("ClaudeCode"), "claude-code");
}

TEST(HubTargets, RootOverrides) {
  TempDir home;
  ScopedEnv h("HOME", home.path());
  // Both spellings of codex meet in one key, where the later entry wins: /a gives way to /b/,
  // stored without its final slash.
  auto r = ParseRootOverrides("codex=/a, CODEX=/b/,claude=~/x");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->at("codex"), "/b");
  EXPECT_EQ(r->at("claude-code"), home.path() + "/x");
  // A blank list means no overrides here, whereas ParseTargets refuses one.
  EXPECT_TRUE(ParseRootOverrides("  ")->empty());

  struct Case {
    std::string list, message;
  };
  for (const Case& c : std::vector<Case>{
           {"codex", "bad root override \"codex\" (want tool=/path)"},
           {"codex= ", "bad root override \"codex=\" (want tool=/path)"},
           {" zed =/x", "unsupported root override tool \"zed \""},
       }) {
    // The messages show what was trimmed: the blanks around an item go, but the one between "zed"
    // and the equals sign stays in the quoted name.
    auto o = ParseRootOverrides(c.list);
    ASSERT_FALSE(o) << c.list;
    EXPECT_EQ(o.error().message, c.message) << c.list;
  }
}

TEST(HubTargets, CleanPathsAndHubDirectory) {
  TempDir home;
  ScopedEnv h("HOME", home.path());
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(*cleanAbsPath("  ~ "), home.path());
  // Only a bare ~ or one followed by a slash stands for HOME. Another user's form is an ordinary
  // relative name, resolved against the working directory.
  EXPECT_EQ(*cleanAbsPath("~bob/x"), cwd + "/~bob/x");
  // The ".." is resolved in the text of the path, so "a" need not exist.
  EXPECT_EQ(*cleanAbsPath("a/../b/"), cwd + "/b");
  EXPECT_EQ(*DefaultRoot("Cursor"), home.path() + "/.cursor");
  EXPECT_EQ(DefaultRoot("zed").error().message, "unsupported sync tool \"zed\"");
  {
    // A value of blanks counts as unset, so the default below HOME applies.
    ScopedEnv e("OSTRIVEL_SYNC_HUB", "   ");
    EXPECT_EQ(*DefaultHubDir(), home.path() + "/.ostrivel/harness-sync/current");
  }
  {
    ScopedEnv e("OSTRIVEL_SYNC_HUB", "~/hub");
    EXPECT_EQ(*DefaultHubDir(), home.path() + "/hub");
    // An explicit argument wins over the variable, which is still set in this scope.
    EXPECT_EQ(*ResolveHubDir("/explicit/"), "/explicit");
  }
  ScopedEnv noHome("HOME", std::nullopt);
  // Without HOME a path starting with ~ is an error and is not taken literally.
  EXPECT_FALSE(cleanAbsPath("~/x"));
}

TEST(HubTargets, HubFilesAreReplacedWholeWithAFinalNewline) {
  TempDir dir;
  const std::string path = dir / "a/b/file.json";
  // The first write also has to create the missing directories a and b.
  ASSERT_TRUE(writeJSON(path, "{}"));
  ASSERT_TRUE(writeJSON(path, "{\n  \"x\": 1\n}"));
  EXPECT_EQ(dir.read("a/b/file.json"), "{\n  \"x\": 1\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask clears no bit that 0644 has, so the mode wanted is exactly 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~0022u);
  // Nothing but the file itself: no temporary file stays beside it.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a/", "a/b/", "a/b/file.json"}));
  auto missing = readJSON(dir.path(), "none.json");
  ASSERT_TRUE(missing);
  // A missing file is no error: the read succeeds and holds an empty optional.
  EXPECT_FALSE(*missing);
}

// ---- git -------------------------------------------------------------------

// A repository at `dir` with its own identity, optionally with a commit.
void gitInit(const std::string& dir, bool commit) {
  const std::string q = shellQuote(dir);
  // Naming the branch keeps the result independent of the user's init.defaultBranch. An ASSERT in
  // this helper returns from the helper only, so the calling test still goes on.
  ASSERT_EQ(shell("git init -q -b trunk " + q).status, 0);
  // The identity goes into the repository's own config, so commits work on a machine that has no
  // global one.
  ASSERT_EQ(shell("git -C " + q + " config user.email t@example.test && git -C " + q +
                  " config user.name t")
                .status,
            0);
  if (commit) {
    ASSERT_EQ(shell("echo x > " + q + "/f && git -C " + q + " add f && git -C " + q +
                    " commit -q -m one")
                  .status,
              0);
  }
}

TEST(HubGit, StatesOfTheHubPath) {
  TempDir dir;
  // Outside any work tree (the temporary directory is not in one).
  auto none = DetectGitStatus(dir / "plain/hub");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, GitStatus{});

  gitInit(dir / "empty", false);
  auto empty = DetectGitStatus(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->IsGit);
  EXPECT_EQ(empty->RepoRoot, dir / "empty");
  // A repository without a commit is still a git repository; it just has no hash to report.
  EXPECT_EQ(empty->Head, "");

  gitInit(dir / "repo", true);
  // A hub that does not exist yet, below the work tree.
  auto clean = DetectGitStatus(dir / "repo/.ostrivel/harness-sync");
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->IsGit);
  EXPECT_EQ(clean->RepoRoot, dir / "repo");
  EXPECT_EQ(clean->Branch, "trunk");
  EXPECT_EQ(clean->Head.size(), 7u);
  EXPECT_FALSE(clean->Dirty);
  dir.write("repo/new.txt", "y");
  // An untracked file alone is enough to make the tree dirty.
  EXPECT_TRUE(DetectGitStatus(dir / "repo")->Dirty);

  // PATH now names a directory that was never created, so git cannot be found. That reads as "not
  // a repository" and not as an error.
  ScopedEnv path("PATH", dir / "no-bin");
  auto noGit = DetectGitStatus(dir / "repo");
  ASSERT_TRUE(noGit);
  EXPECT_FALSE(noGit->IsGit);
}

TEST(HubGit, QueriesRunNoHookOfTheRepositoryAndLeaveTheIndexAlone) {
  TempDir dir;
  gitInit(dir / "repo", true);
  // A hub copied from elsewhere may name a command of its own as fsmonitor.
  dir.write("hook.sh", "#!/bin/sh\ntouch " + dir / "hook-ran" + "\nexit 1\n", 0755);
  // Git runs the command named by core.fsmonitor when it looks for changed files, so a plain
  // status would leave hook-ran behind.
  ASSERT_EQ(shell("git -C " + shellQuote(dir / "repo") + " config core.fsmonitor " +
                  shellQuote(dir / "hook.sh"))
                .status,
            0);
  // Make the index stale so that a status would want to refresh it.
  dir.write("repo/f", "z\n");
  // The file ends with the bytes that were committed, so only its stat data differs from what the
  // index recorded.
  dir.write("repo/f", "x\n");
  struct stat before {};
  ASSERT_EQ(::stat((dir / "repo/.git/index").c_str(), &before), 0);
  // Both the bytes and the time are compared, as a refresh could rewrite the index. The sleep that
  // follows makes sure a rewrite would show as a later time.
  const std::string indexBefore = dir.read("repo/.git/index");
  ::sleep(1);

  auto st = DetectGitStatus(dir / "repo");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->IsGit);
  EXPECT_FALSE(dir.exists("hook-ran"));
  struct stat after {};
  ASSERT_EQ(::stat((dir / "repo/.git/index").c_str(), &after), 0);
  EXPECT_EQ(dir.read("repo/.git/index"), indexBefore);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(dir.exists("repo/.git/index.lock"));
}

// A content filter of the hub's own config is a command that status would
// run on a file whose stat data changed.
TEST(HubGit, StatusRunsNoContentFilterOfTheRepository) {
  TempDir dir;
  gitInit(dir / "repo", true);
  dir.write("filter.sh", "#!/bin/sh\ntouch " + dir / "filter-ran" + "\ncat\n", 0755);
  const std::string repo = shellQuote(dir / "repo");
  // Git can run a filter through either key, clean once per file or process as a long-running
  // command, so both are set to the script that leaves the mark.
  ASSERT_EQ(shell("git -C " + repo + " config filter.evil.clean " + shellQuote(dir / "filter.sh"))
                .status,
            0);
  ASSERT_EQ(shell("git -C " + repo + " config filter.evil.process " + shellQuote(dir / "filter.sh"))
                .status,
            0);
  dir.write("repo/.gitattributes", "* filter=evil\n");
  dir.write("repo/g", "y\n");
  // The commit itself must not run the script, or filter-ran would exist before the code under
  // test starts. The -c options therefore replace clean with cat and empty process for these two
  // commands.
  ASSERT_EQ(shell("cd " + repo + " && git -c filter.evil.clean=cat -c filter.evil.process= add "
                  "-A && git -c user.email=t@e -c user.name=t -c filter.evil.clean=cat -c "
                  "filter.evil.process= commit -qm f")
                .status,
            0);
  ::sleep(1);
  dir.write("repo/g", "y\n");  // same bytes, new stat data

  auto st = DetectGitStatus(dir / "repo");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->IsGit);
  // The bytes of g match the commit, so the tree counts as clean although its stat data changed
  // and its own filter did not run.
  EXPECT_FALSE(st->Dirty);
  EXPECT_FALSE(dir.exists("filter-ran"));
}

// A filter's name is the repository's to choose: none may make an override
// of its command set another key, whatever it holds.
TEST(HubGit, NoFilterNameEscapesItsOverride) {
  TempDir dir;
  gitInit(dir / "repo", true);
  const std::string repo = shellQuote(dir / "repo");
  dir.write("clean.sh", "#!/bin/sh\ntouch " + dir / "ran" + "\ncat\n", 0755);
  dir.write("process.sh", "#!/bin/sh\ntouch " + dir / "ran" + "\nexit 1\n", 0755);
  dir.write("repo/g", "y\n");
  ASSERT_EQ(shell("git -C " + repo + " add g && git -C " + repo + " commit -qm g").status, 0);
  dir.write("repo/untracked", "u\n");
  // Each round writes the config afresh from this copy, so one filter section is in place at a
  // time.
  const std::string ownConfig = dir.read("repo/.git/config");
  // Twelve names with two kinds make 24 rounds, and the counter gives g a different time in each,
  // from 1000000001 to 1000000024.
  int round = 0;
  // Git splits a -c option at its first equals sign. For the name "x=y", the option
  // filter.x=y.clean=cat would set the key filter.x to "y.clean=cat" and leave the filter's real
  // command in force.
  for (const std::string name : {"x=y", "=", "a=b=c", "x=y.clean=cat", "a.b", "a.b=c", "-c",
                                 "--exec-path=.", "q\"t", "s'q", "b\\s", "\xc3\xbc=\xc3\xa7"}) {
    std::string quoted;
    // A quoted section name in git's config needs a backslash before a quote or a backslash, so
    // q"t is written as q\"t.
    for (char c : name) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    dir.write("repo/.gitattributes", "g filter=" + name + "\n");
    for (const std::string kind : {"clean", "process"}) {
      SCOPED_TRACE(name + " " + kind);
      dir.write("repo/.git/config", ownConfig + "[filter \"" + quoted + "\"]\n\t" + kind + " = " +
                                        dir / kind + ".sh\n");
      // New stat data, same bytes: status hashes the file again.
      ASSERT_EQ(shell("touch -d @" + std::to_string(1'000'000'000 + ++round) + " " + repo + "/g")
                    .status,
                0);
      auto st = DetectGitStatus(dir / "repo");
      ASSERT_TRUE(st);
      // The untracked file makes every round dirty, which shows that status really ran and did not
      // fail quietly on an odd name.
      EXPECT_TRUE(st->Dirty);
      EXPECT_FALSE(dir.exists("ran"));
      ::unlink((dir / "ran").c_str());
    }
  }
  // The fixture is hostile: git itself, asked plainly, runs the last one.
  (void)shell("touch -d @999 " + repo + "/g && git -C " + repo + " status");
  // The last round's config is still in place, and the time 999 differs from those the loop set,
  // so git has to hash g again and starts the filter.
  EXPECT_TRUE(dir.exists("ran"));
}

// ---- auto-sync recipe ------------------------------------------------------

TEST(HubAuto, DefaultsWithoutAFileAndNothingCreated) {
  TempDir dir;
  auto cfg = ReadAutoConfig(dir / "hub");
  ASSERT_TRUE(cfg) << cfg.error().message;
  EXPECT_FALSE(cfg->Enabled);
  EXPECT_EQ(cfg->Policy, "merge");
  EXPECT_EQ(cfg->Version, "ostrivel.auto-sync.v1");
  // Reading a hub that does not exist must not create it.
  EXPECT_FALSE(dir.exists("hub"));
  std::string out;
  base::JsonWriter w(out);
  ASSERT_TRUE(encodeAutoConfig(w, *cfg));
  // The unset time is written as year 1, and an empty target list leaves its key out altogether.
  EXPECT_EQ(out,
            "{\n  \"version\": \"ostrivel.auto-sync.v1\",\n  \"updated_at\": "
            "\"0001-01-01T00:00:00Z\",\n  \"enabled\": false,\n  \"source\": {\n    \"tool\": "
            "\"\",\n    \"root\": \"\"\n  },\n  \"policy\": \"merge\",\n  \"scrub\": {\n    "
            "\"has_scrub\": false,\n    \"terms_count\": 0\n  }\n}");

  // Defaults stand in for a missing file only. A file whose version is empty is refused like one
  // with an unknown version.
  for (const std::string version : {"ostrivel.auto-sync.v2", ""}) {
    dir.write("bad/auto-sync.json", "{\"version\": \"" + version + "\"}");
    auto bad = ReadAutoConfig(dir / "bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "unsupported auto sync config \"" + version + "\"");
  }
}

TEST(HubAuto, EnableChecksAndStores) {
  TempDir dir;
  // Default roots derive from HOME, so pointing it into the temporary directory makes them
  // predictable and keeps the real home out of the test.
  ScopedEnv h("HOME", dir / "home");
  ScopedEnv state("XDG_STATE_HOME", std::nullopt);
  const std::string hub = dir / "hub";
  struct Case {
    std::string source;
    std::vector<std::string> targets;
    std::string policy, message;
  };
  for (const Case& c : std::vector<Case>{
           {" ", {"codex"}, "", "auto sync source required"},
           {"zed", {"codex"}, "", "unsupported auto sync source \"zed\" (try: claude-code,codex,cursor)"},
           {"codex", {}, "", "auto sync targets required"},
           {"codex", {"cursor"}, "Overwrite", "auto sync policy must be merge or overwrite"},
           {"codex", {"Zed"}, "", "unsupported auto sync target \"Zed\" (try: claude-code,codex,cursor)"},
           {"claude", {"claude-code"}, "", "auto sync target \"claude-code\" matches source"},
       }) {
    // The policy is matched by exact case, so "Overwrite" is refused, although tool names may be
    // written in any case.
    auto r = EnableAutoConfig(hub, c.source, "", c.targets, {}, c.policy, "", {}, {});
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  // Every refusal came before anything was written, so not even the hub directory exists.
  EXPECT_FALSE(dir.exists("hub"));

  // The empty source root falls back to the tool's default, the repeated codex is dropped, a blank
  // policy becomes merge, and the override replaces the root of cursor alone.
  auto cfg = EnableAutoConfig(hub, "Claude", "", {"codex", "cursor", "codex"},
                              {{"cursor", "/c/.cursor"}}, "  ", "Acme", {"a", "b"}, {"k"});
  ASSERT_TRUE(cfg) << cfg.error().message;
  EXPECT_EQ(cfg->Source, (SyncTarget{"claude-code", dir / "home/.claude"}));
  EXPECT_EQ(cfg->Targets, (std::vector<SyncTarget>{{"codex", dir / "home/.codex"},
                                                   {"cursor", "/c/.cursor"}}));
  EXPECT_EQ(cfg->Policy, "merge");
  EXPECT_TRUE(cfg->Scrub.HasScrub);
  EXPECT_EQ(cfg->Scrub.TermsCount, 3);
  auto read = ReadAutoConfig(hub);
  ASSERT_TRUE(read);
  // The recipe handed back equals the stored one, so a caller need not read it again.
  EXPECT_EQ(*read, *cfg);

  auto off = DisableAutoConfig(hub);
  ASSERT_TRUE(off);
  auto again = ReadAutoConfig(hub);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Enabled);
  // Disabling clears the flag and keeps the source and targets.
  EXPECT_EQ(again->Targets, cfg->Targets);
  EXPECT_EQ(again->Source, cfg->Source);
  // Equal times are allowed, since both calls may fall within one step of the clock.
  EXPECT_GE(again->UpdatedAt, cfg->UpdatedAt);

  auto plain = EnableAutoConfig(hub, "codex", "", {"cursor"}, {}, "overwrite", "", {}, {});
  ASSERT_TRUE(plain);
  // Enabling again replaces the recipe: the scrub state of the earlier one does not carry over.
  EXPECT_FALSE(plain->Scrub.HasScrub);
  EXPECT_EQ(plain->Scrub.TermsCount, 0);
}

}  // namespace
}  // namespace ostrivel::harnesssync
