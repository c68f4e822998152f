// Sanitised snapshots end to end in the engine: apply then verify, what
// verify reports once a snapshot is changed, the output directory's safety,
// and the planted-secret corpus.

#include "distill/distill.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::distill {
namespace {

using testing::readFile;
using testing::TempDir;

struct Problem {
  std::string path, rule;
  bool operator==(const Problem&) const = default;
};

std::vector<Problem> problems(const VerifyReport& r) {
  std::vector<Problem> out;
  for (const VerifyProblem& p : r.Problems) out.push_back({p.Path, p.Rule});
  return out;
}

// Only root can read a file without permission bits; anybody else copies
// one with the usual bits.
mode_t bareMode() { return ::geteuid() == 0 ? 0000 : 0644; }

void smallHome(const TempDir& dir) {
  dir.write("home/CLAUDE.md", "Reach me at me@example.com\n");
  dir.write("home/skills/a/SKILL.md", "plain\n");
  dir.write("home/commands/run.md", "run it\n", bareMode());
  dir.write("home/.credentials.json", "{}");
}

DistillOptions options(const TempDir& dir, std::string out = "snap") {
  DistillOptions o;
  o.Root = dir / "home";
  o.Out = dir / out;
  return o;
}

TEST(DistillEngine, ApplyThenVerifyThenChanges) {
  TempDir dir;
  smallHome(dir);
  auto m = Apply(options(dir));
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_EQ(m->Files.size(), 3U);
  EXPECT_EQ(m->Files[1].Path, "commands/run.md");
  EXPECT_EQ(m->Files[1].Mode, "0644");  // no permission bits: 0644
  EXPECT_EQ(base::lstatPath(dir / "snap/files/commands/run.md")->mode, 0644U);
  EXPECT_EQ(dir.read("snap/files/CLAUDE.md"), "Reach me at <REDACTED>\n");
  auto ok = Verify(dir / "snap");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_TRUE(ok->OK);
  EXPECT_EQ(ok->FilesChecked, 3);

  // A tampered copy that brings a token back, a deleted copy, an added file
  // and an added link.
  dir.write("snap/files/CLAUDE.md", "xoxb-" + std::string(24, 'a') + "\n");
  std::filesystem::remove(dir / "snap/files/skills/a/SKILL.md");
  dir.write("snap/files/extra.md", "x");
  dir.symlink("/etc/passwd", "snap/files/skills/link.md");
  auto bad = Verify(dir / "snap");
  ASSERT_TRUE(bad) << bad.error().message;
  EXPECT_FALSE(bad->OK);
  EXPECT_EQ(bad->FilesChecked, 2);
  EXPECT_EQ(problems(*bad), (std::vector<Problem>{{"CLAUDE.md", "sha256-mismatch"},
                                                  {"CLAUDE.md", "slack-token"},
                                                  {"skills/a/SKILL.md", "missing-file"},
                                                  {"extra.md", "unexpected-file"},
                                                  {"skills/link.md", "unexpected-file"}}));
  EXPECT_EQ(bad->Problems[2].Detail,
            "open " + (dir / "snap/files/skills/a/SKILL.md") + ": no such file or directory");
}

// A listed copy swapped for a link is not read through.
TEST(DistillEngine, VerifyNeverReadsThroughLinks) {
  TempDir dir;
  smallHome(dir);
  ASSERT_TRUE(Apply(options(dir)));
  dir.write("elsewhere/SKILL.md", "plain\n");
  std::filesystem::remove_all(dir / "snap/files/skills/a");
  dir.symlink(dir / "elsewhere", "snap/files/skills/a");
  auto r = Verify(dir / "snap");
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->Problems.empty());
  EXPECT_EQ(r->Problems[0].Path, "skills/a/SKILL.md");
  EXPECT_EQ(r->Problems[0].Rule, "missing-file");
}

TEST(DistillEngine, VerifyRefusesOtherManifests) {
  TempDir dir;
  dir.write("snap/ostrivel-distill.json", R"({"Version": "ostrivel.distill.v2"})");
  auto r = Verify(dir / "snap");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, R"(unsupported distill manifest "ostrivel.distill.v2")");
  EXPECT_EQ(Verify("").error().message, "bundle dir required");
  // Unsafe listed paths are not read.
  dir.write("snap2/ostrivel-distill.json",
            R"({"version": "ostrivel.distill.v1", "files": [{"path": "../x"}, {"path": "/etc/passwd"}]})");
  dir.write("snap2/" + std::string(kReportName), "");
  auto u = Verify(dir / "snap2");
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(problems(*u), (std::vector<Problem>{{"../x", "missing-file"},
                                                {"/etc/passwd", "missing-file"}}));
  EXPECT_EQ(u->Problems[0].Detail, "unsafe relative path");
}

TEST(DistillEngine, OutputDirectoryChecks) {
  TempDir dir;
  smallHome(dir);
  // Inside the root, as written and through a link into it.
  dir.symlink(dir / "home/skills", "into-home");
  const std::vector<std::string> outs = {dir / "home", dir / "home/skills/snap",
                                         dir / "into-home/snap"};
  for (const std::string& out : outs) {
    DistillOptions o = options(dir);
    o.Out = out;
    auto m = Apply(o);
    ASSERT_FALSE(m) << out;
    EXPECT_EQ(m.error().message, "output directory must not be inside source root");
  }
  EXPECT_FALSE(dir.exists("home/skills/snap"));
  // A plan does not look at the output directory.
  DistillOptions inside = options(dir);
  inside.Out = dir / "home/snap";
  EXPECT_TRUE(BuildPlan(inside));

  // A source root inside the output's files directory is refused before
  // anything is removed, with or without overwrite.
  ASSERT_TRUE(Apply(options(dir)));
  for (const bool overwrite : {false, true}) {
    DistillOptions o;
    o.Root = dir / "snap/files";
    o.Out = dir / "snap";
    o.Overwrite = overwrite;
    auto m = Apply(o);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message,
              "source root must not be inside the output directory's files directory");
  }
  EXPECT_TRUE(dir.exists("snap/files/CLAUDE.md"));

  dir.write("afile", "x");
  EXPECT_EQ(Apply(options(dir, "afile")).error().message, "out is not a directory: " + (dir / "afile"));
  DistillOptions none = options(dir);
  none.Out = "";
  EXPECT_EQ(Apply(none).error().message, "out dir required");
}

TEST(DistillEngine, SecondApplyAndOverwrite) {
  TempDir dir;
  smallHome(dir);
  ASSERT_TRUE(Apply(options(dir)));
  dir.write("snap/notes.txt", "mine");
  const std::string before = dir.read("snap/ostrivel-distill.json");
  auto again = Apply(options(dir));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "distill bundle already exists at " + (dir / "snap") +
                                       "; use --overwrite after review");
  EXPECT_EQ(dir.read("snap/ostrivel-distill.json"), before);

  dir.write("snap/files/stale.md", "old");
  DistillOptions o = options(dir);
  o.Overwrite = true;
  ASSERT_TRUE(Apply(o));
  EXPECT_FALSE(dir.exists("snap/files/stale.md"));
  EXPECT_EQ(dir.read("snap/notes.txt"), "mine");
  EXPECT_TRUE(Verify(dir / "snap")->OK);
}

// What a killed apply leaves: temporary files of an ended run below `files`
// and beside the manifest, and a manifest without its report. Verify
// reports the missing report; the next apply removes the temporaries of
// ended runs and nothing else.
TEST(DistillEngine, KilledApplyLeftoversAndTheReport) {
  TempDir dir;
  smallHome(dir);
  ASSERT_TRUE(Apply(options(dir)));
  std::filesystem::remove(dir / "snap/redaction-report.md");
  auto noReport = Verify(dir / "snap");
  ASSERT_TRUE(noReport) << noReport.error().message;
  EXPECT_FALSE(noReport->OK);
  EXPECT_EQ(problems(*noReport),
            (std::vector<Problem>{{"redaction-report.md", "missing-report"}}));
  dir.mkdir("snap/redaction-report.md");
  EXPECT_EQ(problems(*Verify(dir / "snap")),
            (std::vector<Problem>{{"redaction-report.md", "missing-report"}}));
  std::filesystem::remove(dir / "snap/redaction-report.md");

  // No manifest yet: an apply without --overwrite may write into it.
  std::filesystem::remove(dir / "snap/ostrivel-distill.json");
  const std::string gone = std::to_string(testing::deadPid());
  const std::string live = std::to_string(::getppid());
  dir.write("snap/files/skills/a/.kestrove-tmp-" + gone + "-3", "half");
  dir.write("snap/.kestrove-tmp-" + gone + "-4", "{\"half");
  dir.write("snap/files/.kestrove-tmp-" + live + "-5", "a live run's");
  dir.write("snap/files/.kestrove-tmp-mine", "the user's");
  ASSERT_TRUE(Apply(options(dir)));
  EXPECT_FALSE(dir.exists("snap/files/skills/a/.kestrove-tmp-" + gone + "-3"));
  EXPECT_FALSE(dir.exists("snap/.kestrove-tmp-" + gone + "-4"));
  EXPECT_TRUE(dir.exists("snap/files/.kestrove-tmp-" + live + "-5"));
  EXPECT_TRUE(dir.exists("snap/files/.kestrove-tmp-mine"));
  EXPECT_TRUE(dir.exists("snap/redaction-report.md"));
}

// Links planted in the output directory are replaced or refused, never
// written through.
TEST(DistillEngine, PlantedLinksInOutput) {
  TempDir dir;
  smallHome(dir);
  dir.write("victim/CLAUDE.md", "keep me");
  dir.write("victim/report", "keep me too");
  // No manifest yet: apply writes into what is there.
  dir.symlink(dir / "victim/CLAUDE.md", "snap/files/CLAUDE.md");
  dir.symlink(dir / "victim", "snap/files/skills");
  dir.symlink(dir / "victim/report", "snap/redaction-report.md");
  auto m = Apply(options(dir));
  ASSERT_FALSE(m);  // skills/ is a link: refused
  EXPECT_NE(m.error().message.find("skills"), std::string::npos) << m.error().message;
  EXPECT_EQ(dir.read("victim/CLAUDE.md"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "snap/files/CLAUDE.md"));

  std::filesystem::remove(dir / "snap/files/skills");
  ASSERT_TRUE(Apply(options(dir))) << "second run";
  EXPECT_EQ(dir.read("victim/report"), "keep me too");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "snap/redaction-report.md"));
  EXPECT_TRUE(dir.exists("victim/CLAUDE.md"));

  // Overwrite removes a link planted as files/ itself, not what it points at.
  std::filesystem::remove_all(dir / "snap/files");
  dir.symlink(dir / "victim", "snap/files");
  DistillOptions o = options(dir);
  o.Overwrite = true;
  ASSERT_TRUE(Apply(o));
  EXPECT_EQ(dir.read("victim/CLAUDE.md"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "snap/files"));
}

TEST(DistillEngine, InspectAndPlanRecords) {
  TempDir dir;
  dir.write("home/CLAUDE.md", "");
  dir.write("home/skills/a/SKILL.md", "acme corp and ACME-CORP, widget\n");
  dir.write("home/commands/x.md", "x", bareMode());
  auto ins = Inspect("claude", dir / "home");
  ASSERT_TRUE(ins) << ins.error().message;
  EXPECT_EQ(ins->Kestrove, 3);
  EXPECT_EQ(ins->Files[1].Mode, bareMode() == 0 ? "0000" : "0644");

  DistillOptions o = options(dir);
  o.Org = "Acme Corp";
  o.Blocklist = {"widget"};
  auto plan = BuildPlan(o);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->Includes, 3);
  EXPECT_EQ(plan->Redactions, 2);  // two terms changed one file
  EXPECT_EQ(plan->Entries[2].Path, "skills/a/SKILL.md");
  EXPECT_EQ(plan->Entries[2].Redactions, std::vector<std::string>{"blocklist-term"});
  std::string text;
  base::JsonWriter w(text);
  encode(w, *plan);
  const auto doc = nlohmann::json::parse(text);
  EXPECT_FALSE(doc["entries"][0].contains("bytes"));  // the empty CLAUDE.md

  auto m = Apply(o);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Redactions.size(), 2U);
  EXPECT_EQ(m->Redactions[0].Matches, 2);  // the organisation term first
  EXPECT_EQ(m->Redactions[1].Matches, 1);
  EXPECT_EQ(m->Files[0].Bytes, 0);

  TempDir empty;
  empty.mkdir("home");
  auto none = Inspect("codex", empty / "home");
  std::string enc;
  base::JsonWriter ew(enc);
  encode(ew, *none);
  EXPECT_EQ(enc, "{\n  \"root\": \"" + (empty / "home") +
                     "\",\n  \"tool\": \"codex\",\n  \"files\": null,\n  \"blocked\": null,\n"
                     "  \"kestrove\": 0\n}");
}

TEST(DistillReport, Layout) {
  Manifest m;
  m.SourceTool = "claude";
  m.Files = {{"a.md", "", 1, "0644", false}};
  EXPECT_EQ(redactionReport(m),
            "# Ostrivel Distill Redaction Report\n\n- Source: `claude`\n- Files: 1\n- Blocked: 0\n"
            "- Redacted files: 0\n\nNo redactions were required.\n");
  m.Blocked = {{"sessions/", "session, history, backup, or generated state"}};
  std::vector<std::int64_t> fourteen;
  for (int i = 1; i <= 14; ++i) fourteen.push_back(i);
  m.Redactions = {{"a.md", "blocklist-term", 3, {1, 2}, "Matched a user-provided org or blocklist term."},
                  {"a.md", "blocklist-term", 1, {4}, ""},
                  {"a.md", "email", 0, fourteen, ""},
                  {"b.md", "email", 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, ""}};
  const std::string r = redactionReport(m);
  EXPECT_NE(r.find("## Blocked Paths\n\n- `sessions/`: session, history, backup, or generated "
                   "state\n\n## Redaction Rules\n\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("- `blocklist-term`: 4 matches across 1 file. Matched a user-provided org or "
                   "blocklist term.\n- `email`: 4 matches across 2 files. Matched an email "
                   "address.\n\n## Redacted Files\n\n### `a.md`\n\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("- `email`: 1 match on lines 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, and 2 "
                   "more\n  Why: Matched an email address.\n\n### `b.md`"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("on lines 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12\n"), std::string::npos);
  EXPECT_TRUE(r.ends_with("Why: Matched an email address.\n\n"));
}

// ---- The planted-secret corpus ----------------------------------------------

const std::string kCorpus = std::string(OSTRIVEL_SOURCE_DIR) + "/tests/fixtures/distill/planted-home";

// A token of `kind`, made here so that no secret is kept in the fixture.
std::string makeToken(const std::string& kind, int n) {
  std::string alnum;
  unsigned x = 2166136261U ^ static_cast<unsigned>(n * 7919 + static_cast<int>(kind.size()));
  for (char c : kind) x = (x ^ static_cast<unsigned char>(c)) * 16777619U;
  const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 80; ++i) {
    x = x * 1103515245U + 12345U;
    alnum += chars[(x >> 8) % 62];
  }
  const auto a = [&](std::size_t len) { return alnum.substr(0, len); };
  std::string caps;
  for (char c : a(16)) caps += static_cast<char>(std::isalpha(static_cast<unsigned char>(c)) ? std::toupper(c) : c);
  if (kind == "GHP") return "ghp_" + a(36);
  if (kind == "GHPAT") return "github_pat_" + a(30) + "_" + a(45).substr(15);
  if (kind == "ANT") return "sk-ant-api03-" + a(40);
  if (kind == "OAI") return "sk-proj-" + a(40);
  if (kind == "XOXC") return "xoxc-" + a(12) + "-" + a(20).substr(8);
  if (kind == "XOXD") return "xoxd-" + a(10) + "%2F" + a(20).substr(10) + "%3D" + a(6);
  if (kind == "XOXB") return "xoxb-1234-" + a(24);
  if (kind == "XAPP") return "xapp-1-" + a(24);
  if (kind == "SKLIVE") return (n % 2 == 1 ? "sk_live_" : "rk_live_") + a(24);
  if (kind == "SKTEST") return "sk_test_" + a(24);
  if (kind == "WHSEC") return "whsec_" + a(32);
  if (kind == "ATATT") return "ATATT3xFfGF0" + a(60) + "=" + a(8);
  if (kind == "GLPAT") return "glpat-" + a(20);
  if (kind == "AKIA") return "AKIA" + caps;
  if (kind == "ASIA") return "ASIA" + caps;
  if (kind == "OPS") return "ops_eyJ" + a(20) + "+/" + a(20);
  if (kind == "PEM") {
    return "-----BEGIN RSA PRIVATE KEY-----\nMIIE" + a(60) + "\n" + a(64) + "\n-----END RSA PRIVATE KEY-----";
  }
  if (kind == "SET") return "pw-" + a(20);
  ADD_FAILURE() << "unknown kind " << kind;
  return "";
}

const std::map<std::string, std::string> kRuleOfKind = {
    {"GHP", "github-token"},         {"GHPAT", "github-fine-pat"},
    {"ANT", "anthropic-key"},        {"OAI", "openai-key"},
    {"XOXC", "slack-session-token"}, {"XOXD", "slack-session-cookie"},
    {"XOXB", "slack-token"},         {"XAPP", "slack-app-token"},
    {"SKLIVE", "stripe-secret"},     {"SKTEST", "stripe-test-secret"},
    {"WHSEC", "stripe-webhook"},     {"ATATT", "atlassian-token"},
    {"GLPAT", "gitlab-token"},       {"AKIA", "aws-access-key"},
    {"ASIA", "aws-access-key"},      {"OPS", "op-service-account"},
    {"PEM", "private-key-block"},    {"SET", "secret-setting"},
};

TEST(DistillCorpus, NoPlantedSecretSurvivesAndCountsMatch) {
  TempDir dir;
  // Expands the templates; every placeholder's token and the file it is in.
  std::map<std::string, std::string> tokens;             // token -> kind
  std::map<std::string, std::map<std::string, int>> planted;  // rel -> kind -> count
  const RE2 placeholder(R"(@@([A-Z]+)(\d*)@@)");
  for (const auto& e : std::filesystem::recursive_directory_iterator(kCorpus)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(e.path(), kCorpus).string();
    std::string text = readFile(e.path());
    std::string out;
    re2::StringPiece in(text);
    std::string kind, num;
    const char* last = text.data();
    while (RE2::FindAndConsume(&in, placeholder, &kind, &num)) {
      const char* start = in.data() - (kind.size() + num.size() + 4);
      out.append(last, static_cast<std::size_t>(start - last));
      last = in.data();
      if (kind == "FF") {
        out += '\xff';
        continue;
      }
      const std::string token = makeToken(kind, std::stoi(num));
      tokens[token] = kind;
      ++planted[rel][kRuleOfKind.at(kind)];
      out += token;
    }
    out.append(last, static_cast<std::size_t>(text.data() + text.size() - last));
    dir.write("home/" + rel, out);
  }
  ASSERT_GT(tokens.size(), 25U);

  DistillOptions o = options(dir);
  o.Org = "Acme";
  auto m = Apply(o);
  ASSERT_TRUE(m) << m.error().message;
  std::set<std::string> kept;
  for (const FileEntry& f : m->Files) kept.insert(f.Path);
  EXPECT_EQ(kept, (std::set<std::string>{"CLAUDE.md", "agents/reviewer.md", "commands/release.md",
                                         "hooks/notify.sh", "settings.json",
                                         "skills/deploy/SKILL.md", "skills/deploy/config.toml"}));

  // Nothing planted survives anywhere in the snapshot.
  std::string all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "snap")) {
    if (e.is_regular_file()) all += readFile(e.path()) + "\n";
  }
  for (const auto& [token, kind] : tokens) {
    EXPECT_EQ(all.find(token), std::string::npos) << kind << " survived: " << token;
    // Nor any long piece of one (a token cut short by a bad byte).
    if (kind != "PEM") {
      EXPECT_EQ(all.find(token.substr(token.size() - 12)), std::string::npos) << kind;
    }
  }
  // Near misses and the line after a setting stay as they were.
  const std::string claude = dir.read("snap/files/CLAUDE.md");
  EXPECT_NE(claude.find("Near misses: sk-ant-short, AKIA12345, xoxb-tiny"), std::string::npos);
  EXPECT_NE(dir.read("snap/files/agents/reviewer.md").find("password: \"<REDACTED>\"\nnext line stays\n"),
            std::string::npos);

  // Every planted token was counted once, under its own rule and file.
  std::map<std::string, std::map<std::string, std::int64_t>> found;
  for (const RedactionItem& r : m->Redactions) found[r.Path][r.Rule] += r.Matches;
  for (const auto& [rel, rules] : planted) {
    if (!kept.contains(rel)) continue;
    for (const auto& [rule, count] : rules) {
      EXPECT_EQ(found[rel][rule], count) << rel << " " << rule;
    }
  }
  EXPECT_GT(found["CLAUDE.md"]["email"], 0);
  EXPECT_GT(found["CLAUDE.md"]["local-user-path"], 0);
  EXPECT_GT(found["CLAUDE.md"]["local-hostname"], 0);

  // The report's counts are the manifest's.
  const std::string report = dir.read("snap/redaction-report.md");
  std::map<std::string, std::pair<std::int64_t, std::set<std::string>>> byRule;
  for (const RedactionItem& r : m->Redactions) {
    byRule[r.Rule].first += r.Matches;
    byRule[r.Rule].second.insert(r.Path);
  }
  for (const auto& [rule, sum] : byRule) {
    const std::string line = "- `" + rule + "`: " + std::to_string(sum.first) +
                             (sum.first == 1 ? " match" : " matches") + " across " +
                             std::to_string(sum.second.size()) +
                             (sum.second.size() == 1 ? " file." : " files.");
    EXPECT_NE(report.find(line), std::string::npos) << line;
  }
  const std::int64_t redactedFiles = countRedactedFiles(*m);
  EXPECT_NE(report.find("- Redacted files: " + std::to_string(redactedFiles) + "\n"), std::string::npos);
  std::size_t sections = 0;
  for (auto p = report.find("\n### "); p != std::string::npos; p = report.find("\n### ", p + 1)) ++sections;
  EXPECT_EQ(static_cast<std::int64_t>(sections), redactedFiles);

  auto v = Verify(dir / "snap");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->OK) << (v->Problems.empty() ? "" : v->Problems[0].Path + " " + v->Problems[0].Rule);
}

}  // namespace
}  // namespace ostrivel::distill
