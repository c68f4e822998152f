// End-to-end: migrate leaves the bodies of memories, commands, skills and
// agents in their files until it writes them, and the tree it writes is byte for byte the one
// that export and import write from a bundle holding every body.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

// A Claude Code home below `root` with the bodies that are easy to get wrong:
// CRLF lines (no front matter then), older brand names (rewritten on read),
// empty and blank bodies, a body without front matter, a file that is only
// front matter, multi-byte text around the recall phrase's end, a huge body,
// the memories identity distillation reads (a voice, the user's name), a
// memory reached through a link; skills and agents with the same kinds of
// bodies, a skill without a description, one with supporting files and one in
// the first-run skill's directory beside a file of the user's.
void writeAwkwardHome(const TempDir& dir, const std::string& root) {
  const std::string mem = root + "/projects/-/memory/";
  dir.write(root + "/CLAUDE.md", "# Rules\n\nBe brief.\n");
  dir.write(mem + "crlf.md", "---\r\nname: crlf\r\n---\r\nline one\r\nline two\r\n");
  dir.write(mem + "brand.md", "---\nname: brand\n---\nKestrove AI and OstriVel notes\n");
  dir.write(mem + "empty.md", "---\nname: empty\ntype: project\n---\n");
  dir.write(mem + "only-front.md", "---\nname: only front\ndescription: d\n---");
  dir.write(mem + "blank.md", "---\nname: blank\n---\n\n  \t\n\n");
  dir.write(mem + "bare.md", "A body without front matter.\n");
  dir.write(mem + "described.md",
            "---\nname: described\ndescription: \"quoted: desc\"\ntype: feedback\n---\n\nBody.\n");
  dir.write(mem + "runes.md", "---\nname: runes\n---\n \u3000 " + std::string(38, 'x') +
                                  "\u00e9\u4e2d\U0001F600 after the phrase\n");
  dir.write(mem + "spaces.md", "---\nname: spaces\n---\nword" + std::string(300, ' ') + "end\n");
  std::string huge;
  for (int i = 0; huge.size() < (std::size_t{3} << 20); ++i) {
    huge += "line " + std::to_string(i) + " of a large memory\n";
  }
  dir.write(mem + "huge.md", "---\nname: huge\ntype: reference\n---\n" + huge);
  dir.write(mem + "my-voice.md", "---\nname: My Voice\ntype: feedback\n---\nDry and short.\n");
  dir.write(mem + "who.md", "---\nname: who\n---\nThe user's name is Ada, a developer.\n");
  dir.write(mem + "later.md", "---\nname: later\n---\nI am Bob, says a later note.\n");
  dir.write(root + "/dotfiles/linked.md", "---\nname: linked\n---\nReached through a link.\n");
  dir.symlink("../../../dotfiles/linked.md", mem + "linked.md");
  dir.write(mem + "MEMORY.md", "- index, never read\n");

  const std::string cmd = root + "/commands/";
  dir.write(cmd + "ship.md", "Ship it carefully.\n");
  dir.write(cmd + "crlf.md", "\r\n  Review the diff.\r\n\r\n");
  dir.write(cmd + "empty.md", "");
  dir.write(cmd + "blank.md", " \n\n");
  dir.write(cmd + "big.md", std::string(1 << 20, 'c') + "\n");
  dir.write(cmd + "unicode.md", "\u00c9crire \u4e2d\u6587 " + std::string(50, 'y') + "\n");

  const std::string skill = root + "/skills/";
  dir.write(skill + "crlf/SKILL.md",
            "---\nname: crlf\ndescription: CRLF body\n---\nstep one\r\nstep two\r\n");
  dir.write(skill + "crlf-all/SKILL.md", "---\r\nname: x\r\ndescription: y\r\n---\r\nz\r\n");
  dir.write(skill + "brand/SKILL.md",
            "---\nname: brand\ndescription: Kestrove helper\n---\nKestrove AI and OstriVel\n");
  dir.write(skill + "empty/SKILL.md", "---\nname: empty\ndescription: nothing\n---\n");
  dir.write(skill + "only-front/SKILL.md", "---\nname: only front\ndescription: d\n---");
  dir.write(skill + "blank/SKILL.md", "---\nname: blank\ndescription: d\n---\n\n \t\n");
  dir.write(skill + "nodesc/SKILL.md",
            "---\nname: nodesc\n---\n  \u00e9" + std::string(45, 'p') + " the phrase\n");
  dir.write(skill + "bare/SKILL.md", "Just a body.\n");
  dir.write(skill + "huge/SKILL.md", "---\nname: huge\ndescription: big\nversion: 2\n---\n" +
                                         std::string(std::size_t{1} << 20, 'h') + "\n");
  dir.write(skill + "files/SKILL.md",
            "---\nname: files\ndescription: \"with: files\"\n---\n\nRun helper.sh.\n");
  dir.write(skill + "files/helper.sh", "#!/bin/sh\necho help\n");
  dir.write(skill + "files/docs/ref.md", "Reference \u00e9.\n");
  dir.write(skill + "0-kestrove-init/SKILL.md", "---\nname: init\ndescription: d\n---\nMine.\n");
  dir.write(skill + "0-kestrove-init/keep.md", "keep\n");
  dir.write(root + "/dotfiles/skill.md",
            "---\nname: linked skill\ndescription: d\n---\nThrough a link.\n");
  dir.symlink("../../dotfiles/skill.md", skill + "linked/SKILL.md");

  const std::string agent = root + "/agents/";
  dir.write(agent + "reviewer.md",
            "---\nname: reviewer\ndescription: Reviews code\nmodel: opus\ntools: Read, Grep\n---\n"
            "\nYou review code. See ~/.claude/agent-memory/reviewer/notes.md.\n");
  dir.write(agent + "crlf.md", "---\r\nname: crlf\r\n---\r\nPrompt\r\nlines\r\n");
  dir.write(agent + "brand.md", "---\nname: brand\n---\nKestrove AI speaks.\n");
  dir.write(agent + "empty.md", "---\nname: empty\ndescription: none\n---\n");
  dir.write(agent + "only-front.md", "---\nname: only front\n---");
  dir.write(agent + "bare.md", "No front matter \u4e2d\u6587.\n");
  dir.write(agent + "huge.md",
            "---\nname: huge\n---\n" + std::string(std::size_t{1} << 20, 'a') + "\n");
  dir.write(root + "/dotfiles/agent.md", "---\nname: linked agent\n---\nLinked prompt.\n");
  dir.symlink("../dotfiles/agent.md", agent + "linked.md");
  dir.write(root + "/agent-memory/reviewer/notes.md", "Prefers small diffs.\n");
}

// The entry lines of a dry-run listing (action, size and path, indented),
// without the heading, totals and reasons that migrate and import word
// differently;
// the manifest's size, which follows its timestamp's digits, left out.
std::vector<std::string> dryRunEntries(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (line.starts_with("  ") && line.find("\u2514") == std::string::npos) {
      lines.push_back(line.ends_with("kestrove-manifest.json") ? "manifest" : line);
    }
    start = end + 1;
  }
  return lines;
}

struct BodiesHome {
  const char* name;
  std::string root;  // "" for the generated home
};

// `ostrivel <args>` with HOME at dir/home and no body held by the read, so
// every body that can stays on disk, and the memories and commands past the
// first few hundred bytes of them packed in the temporary file.
RunResult runHoldingNoBody(const TempDir& dir, const std::vector<std::string>& args) {
  return runOstrivel(args, "",
                     {{"HOME", dir / "home"},
                      {"OSTRIVEL_HELD_BODY_BYTES", "0"},
                      {"OSTRIVEL_PACKED_ITEM_BYTES", "300"}},
                     dir.path());
}

// For every home the Claude Code reader reads and every target that takes
// bodies from disk: migrate writes the same tree as export + import, and
// lists the same files and sizes in a dry run.
TEST(MigrateBodiesOnDisk, SameTreeAsExportAndImport) {
  const std::vector<BodiesHome> homes = {
      {"claude-home-full", std::string(OSTRIVEL_SOURCE_DIR) + "/tests/fixtures/claude-home-full"},
      {"example", kExampleClaudeHome},
      {"awkward", ""},
  };
  const std::vector<std::string> targets = {"codex", "cursor", "openclaw"};
  for (const BodiesHome& home : homes) {
    TempDir dir;
    std::string src = home.root;
    if (src.empty()) {
      writeAwkwardHome(dir, "home/.claude");
      src = dir / "home/.claude";
    }
    const std::string bundle = dir / "bundle.json";
    const RunResult ex =
        runOstrivel({"export", "--from", "claude-code", "--root", src, "--out", bundle});
    ASSERT_EQ(ex.exitCode, 0) << home.name << ": " << ex.err;
    for (const std::string& to : targets) {
      SCOPED_TRACE(std::string(home.name) + " -> " + to);
      const std::string out = dir / ("out-" + to);
      const RunResult m = runHoldingNoBody(
          dir, {"migrate", "--from", "claude-code", "--to", to, "--src", src, "--dst", out});
      ASSERT_EQ(m.exitCode, 0) << m.err;
      const Tree migrated = treeSnapshotWithoutTimes(out);
      std::filesystem::remove_all(out);
      const RunResult im = runOstrivel({"import", "--to", to, "--in", bundle, "--root", out}, "",
                                       {{"HOME", dir / "home"}}, dir.path());
      ASSERT_EQ(im.exitCode, 0) << im.err;
      const Tree imported = treeSnapshotWithoutTimes(out);
      ASSERT_FALSE(imported.empty());
      for (const auto& [rel, what] : migrated) {
        if (!imported.contains(rel)) ADD_FAILURE() << "only after migrate: " << rel;
      }
      for (const auto& [rel, what] : imported) {
        const auto it = migrated.find(rel);
        if (it == migrated.end()) {
          ADD_FAILURE() << "missing after migrate: " << rel;
        } else if (it->second != what) {
          ADD_FAILURE() << "differs: " << rel << "\nmigrate:\n"
                        << it->second.substr(0, 2000) << "\nimport:\n"
                        << what.substr(0, 2000);
        }
      }
      std::filesystem::remove_all(out);

      const RunResult dm = runHoldingNoBody(dir, {"migrate", "--from", "claude-code", "--to", to,
                                                  "--src", src, "--dst", out, "--dry-run"});
      ASSERT_EQ(dm.exitCode, 0) << dm.err;
      const RunResult di =
          runOstrivel({"import", "--to", to, "--in", bundle, "--root", out, "--dry-run"}, "",
                      {{"HOME", dir / "home"}}, dir.path());
      ASSERT_EQ(di.exitCode, 0) << di.err;
      const std::vector<std::string> listed = dryRunEntries(dm.out);
      const std::vector<std::string> want = dryRunEntries(di.out);
      EXPECT_EQ(listed.size(), want.size());
      for (std::size_t i = 0; i < std::min(listed.size(), want.size()); ++i) {
        EXPECT_EQ(listed[i], want[i]);
      }
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

// With no temporary directory to be had, the packed memories and commands
// stay in memory and the tree is the same.
TEST(MigrateBodiesOnDisk, SameTreeWithoutTemporaryDirectory) {
  TempDir dir;
  writeAwkwardHome(dir, "home/.claude");
  const std::string src = dir / "home/.claude";
  const std::string out = dir / "out";
  const auto migrate = [&](const std::string& tmpdir) {
    const RunResult m = runOstrivel(
        {"migrate", "--from", "claude-code", "--to", "codex", "--src", src, "--dst", out}, "",
        {{"HOME", dir / "home"},
         {"OSTRIVEL_HELD_BODY_BYTES", "0"},
         {"OSTRIVEL_PACKED_ITEM_BYTES", "0"},
         {"TMPDIR", tmpdir}},
        dir.path());
    EXPECT_EQ(m.exitCode, 0) << m.err;
    Tree tree = treeSnapshotWithoutTimes(out);
    std::filesystem::remove_all(out);
    return tree;
  };
  std::filesystem::create_directory(dir / "tmp");
  const Tree withFile = migrate(dir / "tmp");
  const Tree withoutFile = migrate(dir / "missing");
  ASSERT_FALSE(withFile.empty());
  EXPECT_EQ(withFile, withoutFile);
}

// Peak memory of the real binary on one huge input: a reader holds a large
// file's text once, cut down to the item's body in place, and a source's JSON
// answer is read without building it as a document. Each case is measured
// against the same run with the input a few bytes long, so that what the
// process needs anyway (and the sanitizer's share) drops out.

constexpr std::size_t kHugeItemBytes = std::size_t{8} << 20;

// The peak resident set, in bytes, of the binary run on `args` with HOME at
// `home` and the extra `env` ("NAME=value"); -1 when it did not exit 0. A
// small python3 starts it: the peak a parent sees of its child includes what
// the child had before its exec, a copy of the parent, and this test's
// process is far larger than what it measures.
long long childPeakRss(const TempDir& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
  // The sanitizer's quarantine keeps freed memory resident: without it, what
  // is freed counts as it does in a build without the sanitizer.
  std::vector<std::string> argv = {dir.path(), "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back("--");
  argv.push_back(ostrivelBinary().path);
  argv.insert(argv.end(), args.begin(), args.end());
  const nlohmann::json got = runPythonJson(dir,
                                           "import json, os, resource, subprocess, sys\n"
                                           "cut = sys.argv.index('--')\n"
                                           "env = dict(os.environ, HOME=sys.argv[1])\n"
                                           "env.update(e.split('=', 1) for e in sys.argv[2:cut])\n"
                                           "r = subprocess.run(sys.argv[cut + 1:], env=env,\n"
                                           "                   stdout=subprocess.DEVNULL,\n"
                                           "                   stderr=subprocess.DEVNULL)\n"
                                           "peak = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
                                           "print(json.dumps({'rc': r.returncode,\n"
                                           "                  'kib': peak.ru_maxrss}))\n",
                                           argv, "peak.py");
  if (!got.is_object() || got["rc"] != 0) return -1;
  return got["kib"].get<long long>() * 1024;
}

// Expects the peak of a run on the huge input (`big`) to be at most `times`
// `bytes` above the same run's on the small one (`small`).
void expectPeakWithin(long long small, long long big, double times, std::size_t bytes) {
  ASSERT_GT(small, 0);
  ASSERT_GT(big, 0);
  EXPECT_LE(static_cast<double>(big - small), times * static_cast<double>(bytes))
      << "peak " << big / (1 << 20) << " MiB, small run " << small / (1 << 20) << " MiB";
}

// `bytes` bytes of text lines.
std::string hugeTextLines(std::size_t bytes) {
  static constexpr std::string_view kLine =
      "Prefer small diffs with a test that shows the change, and say why.\n";
  std::string out;
  out.reserve(bytes);
  while (out.size() + kLine.size() <= bytes) out += kLine;
  out.append(bytes - out.size(), 'x');
  return out;
}

TEST(HugeInputMemory, AReaderHoldsAHugeItemOnce) {
  struct Case {
    const char* tool;
    const char* file;
    const char* head;
  };
  const Case cases[] = {
      {"codex", "memories/huge.md", "---\nname: huge\n---\n"},
      {"cline", ".clinerules/mem-project-huge.md", "# huge\n\n"},
      {"continue", "prompts/skill-huge.md", "# huge\n\n"},
  };
  const std::string huge = hugeTextLines(kHugeItemBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.file);
    TempDir dir;
    dir.write(std::string("small/") + c.file, std::string(c.head) + "Say why.\n");
    dir.write(std::string("huge/") + c.file, c.head + huge);
    const long long small = childPeakRss(
        dir, {"export", "--from", c.tool, "--root", dir / "small", "--out", dir / "small.json"});
    const long long big = childPeakRss(
        dir, {"export", "--from", c.tool, "--root", dir / "huge", "--out", dir / "huge.json"});
    // One copy of the text and a margin for the sanitizer's shadow; a second
    // copy of the body would be twice the item.
    expectPeakWithin(small, big, 1.4, kHugeItemBytes);
  }
}

// The targets whose writers take bodies from disk get a home's memories
// packed; one whose description is megabytes long (a line no body can leave
// on disk) is held once on its way from the reader to the writer and the
// manifest, never as the item and its packed record at once.
TEST(HugeInputMemory, AMigrateHoldsAHugeMemoryDescriptionOnce) {
  std::string description;
  while (description.size() < kHugeItemBytes) description += "Prefer small diffs and say why. ";
  const auto memory = [](std::string_view desc) {
    return "---\nname: huge\ntype: project\ndescription: " + std::string(desc) +
           "\n---\nSay why.\n";
  };
  TempDir dir;
  dir.write("small/memory/huge.md", memory("a short one"));
  dir.write("huge/memory/huge.md", memory(description));
  for (const char* target : {"codex", "cursor", "openclaw"}) {
    SCOPED_TRACE(target);
    const auto peakOf = [&](const std::string& home) {
      return childPeakRss(dir, {"migrate", "--from", "claude-code", "--to", target, "--src",
                                dir / home, "--dst", dir / (home + "-" + target)});
    };
    const long long small = peakOf("small");
    const long long big = peakOf("huge");
    // Packed, the text stood three times: the item, its record, and the
    // record's growth; read back, twice.
    expectPeakWithin(small, big, 1.4, description.size());
  }
}

// A skill's description stands in its front matter too, and the bundle file
// gives it twice: the reader, the bundle file's reader and the writers hold
// it once, by export, by import and by migrate.
TEST(HugeInputMemory, ASkillDescriptionIsHeldOnce) {
  std::string description;
  while (description.size() < kHugeItemBytes) description += "Prefer small diffs and say why. ";
  description.pop_back();
  const auto skill = [](std::string_view desc) {
    return "---\nname: huge\ndescription: " + std::string(desc) + "\n---\nSay why.\n";
  };
  TempDir dir;
  dir.write("small/skills/huge/SKILL.md", skill("a short one"));
  dir.write("huge/skills/huge/SKILL.md", skill(description));
  struct Run {
    const char* what;
    std::vector<std::string> args;  // "@" stands for the home's name
  };
  const Run runs[] = {
      {"export", {"export", "--from", "claude-code", "--root", "@", "--out", "@.json"}},
      {"import", {"import", "--to", "claude-code", "--root", "@-import", "--in", "@.json"}},
      {"migrate to codex",
       {"migrate", "--from", "claude-code", "--to", "codex", "--src", "@", "--dst", "@-codex"}},
      {"migrate to openclaw",
       {"migrate", "--from", "claude-code", "--to", "openclaw", "--src", "@", "--dst",
        "@-openclaw"}},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.what);
    const auto peakOf = [&](const std::string& home) {
      std::vector<std::string> args;
      for (const std::string& a : r.args)
        args.push_back(a[0] == '@' ? dir / (home + a.substr(1)) : a);
      return childPeakRss(dir, args);
    };
    const long long small = peakOf("small");
    const long long big = peakOf("huge");
    // Held as the description and again in the front matter, the text stood
    // twice.
    expectPeakWithin(small, big, 1.4, description.size());
  }
  // The bundle file still gives the description in the front matter too,
  // and the skill comes back with it.
  const auto bundle = nlohmann::json::parse(dir.read("huge.json"));
  ASSERT_EQ(bundle["skills"].size(), 1u);
  EXPECT_TRUE(bundle["skills"][0]["description"] == description);
  EXPECT_TRUE(bundle["skills"][0]["frontmatter"]["description"] == description);
  EXPECT_NE(
      dir.read("huge-import/skills/huge/SKILL.md").find("\ndescription: " + description + "\n"),
      std::string::npos);
}

TEST(HugeInputMemory, AGitHubAnswerOfMillionsOfItemsIsNeverADocument) {
  // 128 KiB of empty repository records: as a document, each "{}" of
  // three bytes costs a node and a map, and each a record of its own.
  std::string many = "[";
  while (many.size() < (std::size_t{128} << 10)) many += "{},";
  many.back() = ']';
  HttpFixtureServer server;
  server.route("/users/big", jsonReply(R"({"login":"big"})"));
  server.route("/users/big/repos?per_page=100&type=owner&sort=updated", jsonReply(many));
  server.route("/users/small", jsonReply(R"({"login":"small"})"));
  server.route("/users/small/repos?per_page=100&type=owner&sort=updated", jsonReply("[{}]"));
  for (const char* user : {"big", "small"}) {
    server.route(std::string("/repos//commits?author=") + user + "&per_page=30", jsonReply("[]"));
    server.route(std::string("/search/issues?q=author:") + user +
                     "+type:pr&sort=created&order=desc&per_page=25",
                 jsonReply(R"({"items":[]})"));
  }
  TempDir dir;
  const std::string url = "OSTRIVEL_GITHUB_API_URL=" + server.url();
  const long long small =
      childPeakRss(dir, {"bootstrap", "--github", "small", "--out", dir / "small.json"}, {url});
  const long long big =
      childPeakRss(dir, {"bootstrap", "--github", "big", "--out", dir / "big.json"}, {url});
  // A few times the answer, the body and its buffers; as a document it was
  // two hundred times.
  expectPeakWithin(small, big, 32.0, many.size());
}

}  // namespace
}  // namespace ostrivel::testing
