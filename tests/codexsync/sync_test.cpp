// Codex machine sync: inspect, export, plan and apply on real trees.

#include "codexsync/sync.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codexsync/policy.hpp"
#include "signing/sha.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::codexsync {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::modeOf;
using ostrivel::testing::TempDir;

// Every entry below `dir` with its content ("->target" for a link).
std::map<std::string, std::string> syncTreeSnapshot(const std::string& dir) {
  // A sorted map makes two snapshots comparable with ==. Directories get a trailing slash and an
  // empty value, so an added or removed empty directory shows up as a difference too.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    // Links are tested first because is_directory follows them: a link to a directory would
    // otherwise be recorded as a plain directory and its target lost.
    if (it->is_symlink()) {
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    } else {
      // Binary mode and the stream buffer iterator keep each byte, including the whitespace that
      // formatted reading would skip.
      std::ifstream f(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(f), {});
    }
  }
  return out;
}

// Four of these files sync: AGENTS.md, config.toml, the review skill and the deploy prompt. Later
// tests rely on that count in Writes, Skips and Applied, so a syncable file added here changes
// their numbers. The sessions directory, history.jsonl, auth.json and .env are reported as
// blocked, while notes.txt is passed over without an entry.
void writeHome(const TempDir& t) {
  t.writeAll({
      {"home/AGENTS.md", "# Agents\n"},
      {"home/config.toml", "model = \"o3\"\n"},
      {"home/skills/review/SKILL.md", "review skill\n"},
      {"home/prompts/deploy.md", "deploy\n"},
      {"home/sessions/s1.jsonl", "{}\n"},
      {"home/history.jsonl", "{}\n"},
      {"home/auth.json", "{}\n"},
      {"home/notes.txt", "ignored\n"},
      {"home/skills/review/.env", "X=1\n"},
  });
}

TEST(CodexSyncInspectTest, OnlySessionsAndALog) {
  TempDir t;
  t.write("home/sessions/a.jsonl", "{}");
  t.write("home/run.log", "x");
  auto r = InspectCodex(t / "home");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->Files.empty());
  EXPECT_EQ(r->Kestrove, 0);
  // A blocked directory is one row with a trailing slash; the file inside it gets no row of its
  // own.
  EXPECT_EQ(r->Blocked, (std::vector<BlockedEntry>{{"run.log", std::string(kMachineLocal)},
                                                   {"sessions/", std::string(kMachineLocal)}}));
  const std::string json = encodeInspectReport(*r);
  // An empty file list is encoded as null and not as an empty array, so a reader of the report has
  // to accept null.
  EXPECT_NE(json.find("\"files\": null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"kestrove\": 0"), std::string::npos) << json;
}

TEST(CodexSyncInspectTest, RowsLinksAndALinkedRoot) {
  TempDir t;
  writeHome(t);
  t.write("home/skills/review/run.sh", "#!/bin/sh\n", 0750);
  t.write("outside/secret.md", "outside\n");
  t.symlink(t / "outside", "home/skills/linked");
  t.symlink(t / "outside/secret.md", "home/prompts/link.md");
  // The root itself may be a link and is walked through, unlike the two links planted below it.
  t.symlink(t / "home", "linked-home");
  auto r = InspectCodex(t / "linked-home");
  ASSERT_TRUE(r) << r.error().message;
  // The report keeps the root as the caller spelled it, not the directory the link resolves to.
  EXPECT_EQ(r->Root, t / "linked-home");
  std::vector<std::string> paths;
  for (const FileEntry& f : r->Files) {
    paths.push_back(f.Path);
    // Inspect leaves the digest empty; the export test below expects it filled in.
    EXPECT_TRUE(f.SHA256.empty());
  }
  // The links below the root are neither followed nor listed.
  EXPECT_EQ(paths, (std::vector<std::string>{"AGENTS.md", "config.toml", "prompts/deploy.md",
                                             "skills/review/SKILL.md", "skills/review/run.sh"}));
  // The nine bytes are "# Agents" plus its line end.
  EXPECT_EQ(r->Files[0].Bytes, 9);
  // Index 4 is run.sh: the paths sort by byte value, so the capital S of SKILL.md comes before the
  // small r. The mode is a string of four octal digits.
  EXPECT_EQ(r->Files[4].Mode, "0750");
  std::vector<std::string> blocked;
  for (const BlockedEntry& b : r->Blocked) blocked.push_back(b.Path + " " + b.Reason);
  // notes.txt appears neither here nor among the files: a path that is merely outside the policy
  // is not reported as blocked.
  EXPECT_EQ(blocked, (std::vector<std::string>{
                         "auth.json " + std::string(kMachineLocal),
                         "history.jsonl " + std::string(kMachineLocal),
                         "sessions/ " + std::string(kMachineLocal),
                         "skills/review/.env " + std::string(kHiddenFile),
                     }));
}

TEST(CodexSyncInspectTest, MissingRootIsAnError) {
  TempDir t;
  auto r = InspectCodex(t / "none");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "stat " + (t / "none") + ": no such file or directory");
}

TEST(CodexSyncExportTest, CopiesManifestAndModes) {
  TempDir t;
  writeHome(t);
  // A source mode of 0000 is not carried over: the manifest entry and the copy are both expected
  // to have 0644.
  t.write("home/prompts/zero.md", "zero\n", 0000);
  t.write("home/skills/review/run.sh", "#!/bin/sh\n", 0755);
  // This replaces the plain config.toml from writeHome with one that holds a token inside an
  // inline table, so the export has exactly one redaction to record.
  t.write("home/config.toml", "model = \"o3\"\nenv = { API_TOKEN = \"tk9Qw2Rt7Yp4Lm8Zx3Vb\" }\n");
  auto m = ExportCodex(t / "home", t / "out");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->Version, "ostrivel.sync.v1");
  EXPECT_EQ(m->SourceRoot, t / "home");
  EXPECT_EQ(m->Redactions, (std::vector<RedactionItem>{{"config.toml", "named-value"}}));
  const std::string cleaned = "model = \"o3\"\nenv = { API_TOKEN = \"<REDACTED>\" }\n";
  EXPECT_EQ(t.read("out/files/config.toml"), cleaned);
  for (const FileEntry& f : m->Files) {
    SCOPED_TRACE(f.Path);
    const std::string copy = t.read("out/files/" + f.Path);
    // Digest and size describe the copy after redaction, not the source file. That is what lets
    // plan and apply check a bundle without access to the home it came from.
    EXPECT_EQ(f.SHA256, signing::sha256Hex(copy));
    EXPECT_EQ(f.Bytes, static_cast<std::int64_t>(copy.size()));
    EXPECT_EQ(f.Redacted, f.Path == "config.toml");
  }
  const auto zero = std::find_if(m->Files.begin(), m->Files.end(),
                                 [](const FileEntry& f) { return f.Path == "prompts/zero.md"; });
  ASSERT_NE(zero, m->Files.end());
  EXPECT_EQ(zero->Mode, "0644");
  EXPECT_EQ(modeOf(t / "out/files/prompts/zero.md"), 0644U);
  // Only the owner's execute bit is compared, so the other permission bits of the copy are left
  // open here.
  EXPECT_EQ(modeOf(t / "out/files/skills/review/run.sh") & 0100, 0100U);
  // Nothing but the manifest and the copies.
  const auto out = syncTreeSnapshot(t / "out");
  for (const auto& [rel, content] : out) {
    EXPECT_TRUE(rel == "ostrivel-sync.json" || rel.starts_with("files")) << rel;
  }

  // An independent reader sees the manifest this way.
  const nlohmann::json doc = ostrivel::testing::runPythonJson(
      t,
      "import json,sys\nraw=open(sys.argv[1],'rb').read()\nassert raw.endswith(b'}\\n')\n"
      "print(json.dumps(json.loads(raw)))\n",
      {t / "out/ostrivel-sync.json"});
  EXPECT_EQ(doc["version"], "ostrivel.sync.v1");
  EXPECT_EQ(doc["files"].size(), m->Files.size());
  EXPECT_EQ(doc["redactions"][0]["rule"], "named-value");
  // The first file is AGENTS.md, which has nothing redacted. The default hides the difference
  // between a false value and a missing key, so the next check settles it: the key is left out
  // when false.
  EXPECT_EQ(doc["files"][0].value("redacted", false), false);
  EXPECT_FALSE(doc["files"][0].contains("redacted"));

  auto again = ReadManifest(t / "out");
  ASSERT_TRUE(again) << again.error().message;
  // Reading the manifest back must give the same entries that ExportCodex returned, so no field is
  // lost or altered on the way through the JSON.
  EXPECT_EQ(again->Files, m->Files);
  EXPECT_EQ(again->Blocked, m->Blocked);
  EXPECT_EQ(again->CreatedAt, m->CreatedAt);
}

TEST(CodexSyncExportTest, ReExportKeepsRemovedCopiesUnlisted) {
  TempDir t;
  writeHome(t);
  ASSERT_TRUE(ExportCodex(t / "home", t / "out"));
  // The source disappears between two exports into the same directory. The second export rewrites
  // AGENTS.md but leaves the old deploy.md copy on disk.
  fs::remove(t / "home/prompts/deploy.md");
  t.write("home/AGENTS.md", "# Agents v2\n");
  auto m = ExportCodex(t / "home", t / "out");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(t.read("out/files/prompts/deploy.md"), "deploy\n");
  EXPECT_EQ(t.read("out/files/AGENTS.md"), "# Agents v2\n");
  // What belongs to the bundle is decided by the manifest, not by what lies under files, so the
  // leftover copy is absent from the list.
  for (const FileEntry& f : m->Files) EXPECT_NE(f.Path, "prompts/deploy.md");
}

TEST(CodexSyncExportTest, RefusesAnOutputInsideTheHome) {
  TempDir t;
  writeHome(t);
  // Through this link, alias/out is the same place as home/skills/out. Comparing the path text
  // alone would let it pass as being outside the home.
  t.symlink(t / "home/skills", "alias");
  for (const std::string& out : {t / "home", t / "home/skills/out", t / "alias/out"}) {
    SCOPED_TRACE(out);
    auto m = ExportCodex(t / "home", out);
    ASSERT_FALSE(m);
    // The message repeats the output path as it was given, with the link unresolved.
    EXPECT_EQ(m.error().message,
              "refusing output directory " + out + " inside the Codex root " + (t / "home"));
  }
  // The refusal has to come before any directory is made. This check covers the direct path and
  // the aliased one, and the next covers the home itself, where the copies would have gone into
  // home/files.
  EXPECT_FALSE(t.exists("home/skills/out"));
  EXPECT_FALSE(t.exists("home/files"));
  auto none = ExportCodex(t / "home", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "out dir required");
}

TEST(CodexSyncExportTest, NeverWritesThroughALinkPlantedInFiles) {
  TempDir t;
  writeHome(t);
  t.mkdir("elsewhere");
  t.mkdir("out/files");
  // The export has to put skills/review/SKILL.md below this name, so following the link would
  // create the file in elsewhere.
  t.symlink(t / "elsewhere", "out/files/skills");
  auto m = ExportCodex(t / "home", t / "out");
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().message.find("symbolic link"), std::string::npos) << m.error().message;
  EXPECT_TRUE(fs::is_empty(t / "elsewhere"));
}

// ---- Plan and apply ----

struct Synced {
  TempDir t;
  Synced() {
    writeHome(t);
    auto m = ExportCodex(t / "home", t / "bundle");
    // EXPECT is used because the fatal ASSERT macros of GoogleTest return from the enclosing
    // function and cannot be used in a constructor. A failed export is therefore recorded, and the
    // test body still runs.
    EXPECT_TRUE(m) << m.error().message;
  }
};

TEST(CodexSyncApplyTest, EmptyTargetThenIdentical) {
  Synced s;
  // The target directory does not exist yet. Planning accepts that and counts the four synced
  // files as writes.
  auto plan = PlanCodex(s.t / "bundle", s.t / "target");
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->Writes, 4);
  for (const PlanEntry& e : plan->Entries) EXPECT_EQ(e.Action, "write");

  auto applied = ApplyCodex(s.t / "bundle", s.t / "target", true);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(applied->Applied, 4);
  // Overwriting was allowed, but nothing was there to replace, so neither a backup path nor a
  // backup directory may appear.
  EXPECT_TRUE(applied->BackupDir.empty());
  EXPECT_FALSE(s.t.exists("target/.ostrivel-sync-backups"));
  EXPECT_EQ(s.t.read("target/skills/review/SKILL.md"), "review skill\n");
  EXPECT_EQ(modeOf(s.t / "target/AGENTS.md"), 0644U);
  // Nothing else is left in the target: no staging directory.
  EXPECT_FALSE(s.t.exists("target/.kestrove"));

  auto again = PlanCodex(s.t / "bundle", s.t / "target");
  ASSERT_TRUE(again);
  // The plan counts by comparing against the target, so the four writes turn into four skips once
  // the same bundle has been applied.
  EXPECT_EQ(again->Skips, 4);
  for (const PlanEntry& e : again->Entries) {
    EXPECT_EQ(e.Action, "skip");
    EXPECT_EQ(e.Reason, "identical");
  }
}

TEST(CodexSyncApplyTest, NewFilesGetTheModesTheExportRecorded) {
  TempDir t;
  writeHome(t);
  // The private mode has to travel through the manifest to the new file. It matters for a config
  // that may hold tokens: falling back to 0644 would make it readable to other users.
  ASSERT_EQ(::chmod((t / "home/config.toml").c_str(), 0600), 0);
  ASSERT_TRUE(ExportCodex(t / "home", t / "bundle"));
  auto applied = ApplyCodex(t / "bundle", t / "target", false);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(modeOf(t / "target/config.toml"), 0600U);
  EXPECT_EQ(modeOf(t / "target/AGENTS.md"), 0644U);
}

TEST(CodexSyncApplyTest, ConflictsNeedOverwriteAndAreBackedUp) {
  Synced s;
  // Two of the four bundle files now exist in the target with other content, which makes two
  // conflicts and leaves two plain writes. The 0600 mode differs from the exported 0644, so the
  // mode checks below can tell which side won.
  s.t.write("target/AGENTS.md", "# mine\n", 0600);
  s.t.write("target/prompts/deploy.md", "my deploy\n");
  auto refused = ApplyCodex(s.t / "bundle", s.t / "target", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "2 conflicts; rerun plan, then use --overwrite to replace conflicting files");
  // A refusal is all or nothing: config.toml has no conflict and could have been written, yet it
  // must not be there.
  EXPECT_FALSE(s.t.exists("target/config.toml"));

  auto applied = ApplyCodex(s.t / "bundle", s.t / "target", true);
  ASSERT_TRUE(applied) << applied.error().message;
  // Applied counts both kinds of change: two replaced files and two new ones.
  EXPECT_EQ(applied->Applied, 4);
  EXPECT_EQ(applied->Plan.Conflicts, 2);
  ASSERT_FALSE(applied->BackupDir.empty());
  EXPECT_TRUE(applied->BackupDir.starts_with(s.t / "target/.ostrivel-sync-backups/"));
  const std::string backup = applied->BackupDir;
  std::ifstream f(backup + "/AGENTS.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "# mine\n");
  // A backup keeps the user's file as it was, secrets and all: no more
  // readable than the file itself, in directories of the owner's alone.
  EXPECT_EQ(modeOf(backup + "/AGENTS.md"), 0600U);
  EXPECT_EQ(modeOf(backup), 0700U);
  EXPECT_EQ(modeOf(s.t / "target/.ostrivel-sync-backups"), 0700U);
  EXPECT_EQ(modeOf(backup + "/prompts/deploy.md"), 0644U);
  EXPECT_EQ(s.t.read("target/AGENTS.md"), "# Agents\n");
  EXPECT_EQ(modeOf(s.t / "target/AGENTS.md"), 0600U);  // a replaced file keeps its mode

  // A second overwrite in the same second gets a directory of its own.
  s.t.write("target/AGENTS.md", "# mine again\n");
  // Just AGENTS.md differs this time, the other three being identical after the first apply.
  auto second = ApplyCodex(s.t / "bundle", s.t / "target", true);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(second->BackupDir, backup);
  // The first backup must still hold the oldest content. If both runs shared a directory, the
  // second would overwrite the one remaining copy of the user's original file.
  std::ifstream first(backup + "/AGENTS.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "# mine\n");
  std::ifstream next(second->BackupDir + "/AGENTS.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(next), {}), "# mine again\n");
}

// A file that travelled with its secrets taken out never puts a placeholder
// where the target holds a value.
TEST(CodexSyncApplyTest, RedactedValuesNeverReplaceTheTargetsLiveOnes) {
  TempDir t;
  writeHome(t);
  const std::string live =
      "model = \"o3\"\n\n[mcp_servers.db]\ncommand = \"pg\"\n"
      "env = { DB_TOKEN = \"live-token-1\" }\n";
  t.write("home/config.toml", live);
  ASSERT_TRUE(ExportCodex(t / "home", t / "bundle"));
  ASSERT_NE(t.read("bundle/files/config.toml").find("<REDACTED>"), std::string::npos);

  struct Case {
    const char* name;
    std::string target;
    std::string action, reason;
    std::string after;  // the target's config.toml after an apply --overwrite
  };
  const std::string edited =
      "model = \"gpt-5\"\n\n[mcp_servers.db]\ncommand = \"pg\"\n"
      "env = { DB_TOKEN = \"live-token-2\" }\n";
  // The outcome depends on whether the redacted line can be found in the target within the same
  // table. If it can, the target's value is put back into the text to be written, which then
  // equals the target (skip) or differs from it (conflict). If it cannot, the file is left alone
  // even under overwrite. The last case has the same DB_TOKEN key, but under another table, and
  // that does not count as a match.
  const Case cases[] = {
      // Back onto the machine it came from: nothing to do.
      {"the same home", live, "skip", "identical", live},
      // Another machine with its own token and another model: the model
      // travels, the token stays.
      {"its own token", edited, "conflict",
       "target differs; what is written keeps the target's live values",
       "model = \"o3\"\n\n[mcp_servers.db]\ncommand = \"pg\"\n"
       "env = { DB_TOKEN = \"live-token-2\" }\n"},
      // The line the token stood on is not there to match: the file is kept.
      {"no such line", "model = \"o1\"\n[mcp_servers.db]\nenv = { OTHER = \"x\" }\n", "skip",
       "line 5 holds a redacted value the target's file does not show; target kept, merge it by "
       "hand",
       "model = \"o1\"\n[mcp_servers.db]\nenv = { OTHER = \"x\" }\n"},
      {"the same line in another table", "model = \"o3\"\n[other]\nenv = { DB_TOKEN = \"one\" }\n",
       "skip",
       "line 5 holds a redacted value the target's file does not show; target kept, merge it by "
       "hand",
       "model = \"o3\"\n[other]\nenv = { DB_TOKEN = \"one\" }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir target;
    // The bundle was exported once above; each case gets a new target directory. The 0600 mode
    // must survive whether the file is skipped or replaced.
    target.write("codex/config.toml", c.target, 0600);
    auto plan = PlanCodex(t / "bundle", target / "codex");
    ASSERT_TRUE(plan) << plan.error().message;
    const auto entry = std::find_if(plan->Entries.begin(), plan->Entries.end(),
                                    [](const PlanEntry& e) { return e.Path == "config.toml"; });
    // The iterator is dereferenced right after this, so a missing entry has to end the test here.
    ASSERT_NE(entry, plan->Entries.end());
    EXPECT_EQ(entry->Action, c.action);
    EXPECT_EQ(entry->Reason, c.reason);
    auto applied = ApplyCodex(t / "bundle", target / "codex", true);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(target.read("codex/config.toml"), c.after);
    // Checked apart from the exact content, so that no case added to the table can accept a
    // placeholder in the target.
    EXPECT_EQ(target.read("codex/config.toml").find("REDACTED"), std::string::npos);
    EXPECT_EQ(modeOf(target / "codex/config.toml"), 0600U);
    // A backup exists only where a file was replaced. It holds the target's previous text with its
    // own token, not the merged result.
    if (c.action == "conflict") {
      std::ifstream f(applied->BackupDir + "/config.toml");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), c.target);
    }
  }

  // Where the target has no file, the copy is written and the plan says what
  // is left to fill in.
  auto fresh = PlanCodex(t / "bundle", t / "new");
  ASSERT_TRUE(fresh);
  for (const PlanEntry& e : fresh->Entries) {
    // With no target file there is no live value to restore, so the placeholder does get written
    // and the reason tells the user. The other entries carry no reason.
    EXPECT_EQ(e.Reason, e.Path == "config.toml" ? "holds redacted values; fill them in" : "");
  }
}

TEST(CodexSyncApplyTest, SameSecondBackupsNeverMix) {
  Synced s;
  // Every stamp of the coming seconds is taken already: the apply must
  // still make a directory of its own.
  s.t.write("target/AGENTS.md", "# mine\n");
  const auto now = std::chrono::system_clock::now();
  // Takes the stamps for now and the next two seconds, in UTC and in the format of the backup
  // directory names. The apply has to start within that span to run into a taken name.
  for (int d = 0; d < 3; ++d) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(d));
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    s.t.write(std::string("target/.ostrivel-sync-backups/") + stamp + "/AGENTS.md", "earlier\n");
  }
  auto applied = ApplyCodex(s.t / "bundle", s.t / "target", true);
  ASSERT_TRUE(applied) << applied.error().message;
  // A taken stamp gets a counter added, so the name ends in Z-1 instead of Z.
  EXPECT_TRUE(applied->BackupDir.ends_with("Z-1")) << applied->BackupDir;
  // Dropping the two characters of "-1" gives the name that was already taken; its earlier content
  // must be untouched.
  const std::string taken = applied->BackupDir.substr(0, applied->BackupDir.size() - 2);
  std::ifstream f(taken + "/AGENTS.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "earlier\n");
}

TEST(CodexSyncApplyTest, EditedCopyIsRefused) {
  Synced s;
  // The copy changes while the manifest keeps the old digest, so the two no longer agree.
  s.t.write("bundle/files/AGENTS.md", "# tampered\n");
  // The overwrite flag permits replacing the target's files; it does not relax the check of the
  // bundle.
  for (const bool overwrite : {false, true}) {
    auto r = ApplyCodex(s.t / "bundle", s.t / "target", overwrite);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "bundle file AGENTS.md does not match its manifest digest");
  }
  // The digest check comes before anything is created, including the target directory itself.
  EXPECT_FALSE(s.t.exists("target"));
}

// A hostile transfer directory changes nothing in the target.
TEST(CodexSyncApplyTest, HostileTransferDirectories) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> spoil;
    std::string error;  // a part of the error text
  };
  // Swaps the first occurrence of a piece of manifest text, so the search strings depend on the
  // exact spacing of the encoded JSON. The assertion stops a case whose text was not found from
  // writing an unspoiled manifest; it returns from this lambda only, not from the test.
  const auto rewriteManifest = [](const TempDir& t, const std::string& from,
                                  const std::string& to) {
    std::string text = t.read("bundle/ostrivel-sync.json");
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    t.write("bundle/ostrivel-sync.json", text);
  };
  const std::vector<Case> cases = {
      {"auth.json listed",
       [&](const TempDir& t) {
         // The planted auth.json has the same bytes as AGENTS.md, so the recorded digest still
         // matches and the path rule is the one thing left to refuse it.
         t.write("bundle/files/auth.json", "# Agents\n");
         rewriteManifest(t, "\"path\": \"AGENTS.md\"", "\"path\": \"auth.json\"");
       },
       "refusing manifest path \"auth.json\": not a path sync exports"},
      {"climbs out",
       [&](const TempDir& t) {
         // The path begins with the permitted skills directory but resolves to a file one level
         // above the target, so a check of the prefix alone would let it through.
         rewriteManifest(t, "\"path\": \"AGENTS.md\"", "\"path\": \"skills/../../AGENTS.md\"");
       },
       "refusing manifest path \"skills/../../AGENTS.md\""},
      {"absolute",
       [&](const TempDir& t) {
         // The absolute path points into the test's own directory, which lets the loop check
         // afterwards that escape.md was not created.
         rewriteManifest(t, "\"path\": \"AGENTS.md\"", "\"path\": \"" + (t / "escape.md") + "\"");
       },
       "refusing manifest path"},
      {"backup path",
       [&](const TempDir& t) {
         rewriteManifest(t, "\"path\": \"AGENTS.md\"",
                         "\"path\": \".ostrivel-sync-backups/x/AGENTS.md\"");
       },
       "refusing manifest path"},
      {"hidden directory",
       [&](const TempDir& t) {
         rewriteManifest(t, "\"path\": \"AGENTS.md\"", "\"path\": \"skills/.git/AGENTS.md\"");
       },
       "refusing manifest path"},
      {"duplicate",
       [&](const TempDir& t) {
         // Both paths are valid by themselves; the fault is that two entries would now write the
         // same target file.
         rewriteManifest(t, "\"path\": \"config.toml\"", "\"path\": \"AGENTS.md\"");
       },
       "duplicate manifest path \"AGENTS.md\""},
      {"linked directory in files",
       [&](const TempDir& t) {
         // The files stay reachable through the link with unchanged content, so the digests would
         // match. The link itself must be the reason for the refusal.
         fs::rename(t / "bundle/files/skills", t / "real-skills");
         t.symlink(t / "real-skills", "bundle/files/skills");
       },
       "refusing to follow symbolic link"},
      {"linked file in files",
       [&](const TempDir& t) {
         fs::rename(t / "bundle/files/AGENTS.md", t / "real-agents.md");
         t.symlink(t / "real-agents.md", "bundle/files/AGENTS.md");
       },
       "refusing to follow symbolic link"},
      {"digest mismatch",
       [&](const TempDir& t) { t.write("bundle/files/prompts/deploy.md", "evil\n"); },
       "bundle file prompts/deploy.md does not match its manifest digest"},
      {"wrong version",
       [&](const TempDir& t) { rewriteManifest(t, "ostrivel.sync.v1", "ostrivel.sync.v9"); },
       "unsupported sync manifest \"ostrivel.sync.v9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Synced s;
    // An existing file that differs gives a careless apply something to replace, which the
    // snapshot comparison would then show.
    s.t.write("target/AGENTS.md", "# mine\n");
    c.spoil(s.t);
    // Taken after the spoiling step and before the first call, so it covers any change made by
    // plan as well as by apply.
    const auto before = syncTreeSnapshot(s.t / "target");
    auto planned = PlanCodex(s.t / "bundle", s.t / "target");
    ASSERT_FALSE(planned);
    EXPECT_NE(planned.error().message.find(c.error), std::string::npos) << planned.error().message;
    // Overwrite is on so that the conflict on AGENTS.md cannot be what stops the apply.
    auto applied = ApplyCodex(s.t / "bundle", s.t / "target", true);
    ASSERT_FALSE(applied);
    EXPECT_EQ(syncTreeSnapshot(s.t / "target"), before);
    EXPECT_FALSE(s.t.exists("escape.md"));
  }
}

TEST(CodexSyncApplyTest, LinkInTheTargetIsNotWrittenThrough) {
  Synced s;
  s.t.mkdir("elsewhere");
  s.t.symlink(s.t / "elsewhere", "target/skills");
  auto r = ApplyCodex(s.t / "bundle", s.t / "target", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "read target skills/review/SKILL.md: refusing to follow symbolic link " +
                (s.t / "target/skills"));
  EXPECT_TRUE(fs::is_empty(s.t / "elsewhere"));
  // AGENTS.md could have been written without touching the link. Its absence shows that the target
  // is examined in full before the first write.
  EXPECT_FALSE(s.t.exists("target/AGENTS.md"));
}

TEST(CodexSyncApplyTest, LinkedTargetRootIsFollowed) {
  Synced s;
  s.t.mkdir("real-target");
  // Links are refused below the target root, but the root itself may be one: the user chose that
  // path, and the files land in the directory it leads to.
  s.t.symlink(s.t / "real-target", "target");
  auto r = ApplyCodex(s.t / "bundle", s.t / "target", false);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(s.t.read("real-target/AGENTS.md"), "# Agents\n");
}

// Permission cases, as an ordinary user (the tests may run as root).
TEST(CodexSyncModesTest, ReExportOverReadOnlyCopiesAndUnreadableTargets) {
  TempDir t;
  writeHome(t);
  t.write("home/prompts/ro.md", "read only\n", 0444);
  // Root ignores permission bits, so as root the 0444 and 0000 files would open and the test would
  // prove nothing. The lambda reports through its returned string: an early step that goes wrong
  // returns its own short text, and the expected ending is the plan's error message.
  const std::string got = ostrivel::testing::runUnprivileged(t.path(), [&]() -> std::string {
    auto first = ExportCodex(t / "home", t / "out");
    if (!first) return "first: " + first.error().message;
    if ((modeOf(t / "out/files/prompts/ro.md") & 0777) != 0444) return "copy mode";
    // An ordinary user cannot open a 0444 file for writing, so the source is removed and made
    // again.
    fs::remove(t / "home/prompts/ro.md");
    t.write("home/prompts/ro.md", "read only v2\n", 0444);
    // The copy from the first export is read-only too, and the second export has to replace it
    // regardless.
    auto second = ExportCodex(t / "home", t / "out");
    if (!second) return "second: " + second.error().message;
    if (t.read("out/files/prompts/ro.md") != "read only v2\n") return "not rewritten";

    // The target file exists but cannot be read, so the plan cannot tell whether it is identical
    // or in conflict. It must fail and name the file instead of guessing.
    t.write("target/AGENTS.md", "# mine\n", 0000);
    auto plan = PlanCodex(t / "out", t / "target");
    if (plan) return "plan read an unreadable target";
    return plan.error().message;
  });
  EXPECT_EQ(got, "read target AGENTS.md: open " + (t / "target/AGENTS.md") + ": permission denied");
}

}  // namespace
}  // namespace ostrivel::codexsync
