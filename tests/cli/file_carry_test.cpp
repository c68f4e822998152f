// End-to-end: files reached through links and files that are not text arrive
// in the target as they are, on the real binary.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// A dotfiles directory beside the home, linked in as stow (relative links) and
// chezmoi (absolute ones) do: the linked skill file, agent and command all
// arrive in the Codex home; a link that leads nowhere is named on standard
// error instead of going missing without a word.
TEST(FileCarry, MigrateReadsFilesLinkedFromADotfilesDirectory) {
  TempDir dir;
  dir.write("home/.claude/skills/deploy/SKILL.md", "---\nname: deploy\ndescription: d\n---\nGo.\n");
  dir.write("home/dotfiles/claude/run.sh", "#!/bin/sh\necho deploy\n", 0755);
  dir.write("home/dotfiles/claude/reviewer.md",
            "---\nname: reviewer\ndescription: reviews\n---\nYou review.\n");
  dir.write("home/dotfiles/claude/ship.md", "Ship it carefully.\n");
  dir.symlink("../../../dotfiles/claude/run.sh", "home/.claude/skills/deploy/run.sh");
  dir.symlink(dir / "home/dotfiles/claude/reviewer.md", "home/.claude/agents/reviewer.md");
  dir.symlink("../../dotfiles/claude/ship.md", "home/.claude/commands/ship.md");
  dir.symlink("../../../dotfiles/claude/gone.md", "home/.claude/skills/deploy/gone.md");

  const RunResult r = runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                                   dir / "home/.claude", "--dst", dir / "home/.codex"},
                                  "", {{"HOME", dir / "home"}}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.rfind("read claude-code: 1 skills, 0 memories, 1 agents, 0 agent memories, 1 "
                        "commands, 0 plugins, 0 hooks, 0 mcp servers\n",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("\n  - skipped " + dir / "home/.claude/skills/deploy/gone.md" +
                       ": not a regular file\n"),
            std::string::npos)
      << r.err;

  // The copies are regular files holding the dotfiles' bytes, not links.
  EXPECT_EQ(dir.read("home/.codex/skills/deploy/run.sh"), "#!/bin/sh\necho deploy\n");
  EXPECT_FALSE(dir.exists("home/.codex/skills/deploy/gone.md"));
  EXPECT_NE(dir.read("home/.codex/skills/agent-reviewer/SKILL.md").find("You review.\n"),
            std::string::npos);
  EXPECT_NE(dir.read("home/.codex/prompts/command-ship.md").find("Ship it carefully.\n"),
            std::string::npos);
  const Tree tree = treeSnapshot(dir / "home/.codex");
  for (const auto& [rel, what] : tree) EXPECT_NE(what.rfind("link", 0), 0u) << rel;
}

// A skill that ships a font and an agent-memory file of raw bytes go through a
// bundle file and come back byte for byte; text files keep the plain form.
TEST(FileCarry, BinaryFilesSurviveExportAndImport) {
  TempDir dir;
  const std::string font = randomBytes(200 * 1024, 1);
  const std::string blob = randomBytes(4099, 2);
  dir.write("cc/skills/canvas/SKILL.md", "---\nname: canvas\ndescription: d\n---\nDraw.\n");
  dir.write("cc/skills/canvas/fonts/Sans.ttf", font);
  dir.write("cc/skills/canvas/notes.md", "plain text\n");
  dir.write("cc/agent-memory/rev/blob.bin", blob);

  const std::string bundle = dir / "b.json";
  const RunResult ex =
      runOstrivel({"export", "--from", "claude-code", "--root", dir / "cc", "--out", bundle});
  ASSERT_EQ(ex.exitCode, 0) << ex.err;

  // python3 reads the file and finds the same bytes in "content_base64".
  const nlohmann::json got = runPythonJson(
      dir, R"(import base64, json, sys
b = json.load(open(sys.argv[1], encoding="utf-8"))
files = {f["path"]: f for f in b["skills"][0]["files"]}
font = files["fonts/Sans.ttf"]
notes = files["notes.md"]
mem = b["agent_memories"][0]
print(json.dumps({
  "font": base64.b64decode(font["content_base64"], validate=True) == open(sys.argv[2], "rb").read(),
  "font_content": font["content"],
  "blob": base64.b64decode(mem["content_base64"], validate=True) == open(sys.argv[3], "rb").read(),
  "notes": [notes["content"], "content_base64" in notes],
}))
)",
      {bundle, dir / "cc/skills/canvas/fonts/Sans.ttf", dir / "cc/agent-memory/rev/blob.bin"});
  EXPECT_EQ(got, nlohmann::json::parse(R"({"font": true, "font_content": "", "blob": true,
                                           "notes": ["plain text\n", false]})"));

  const RunResult im =
      runOstrivel({"import", "--to", "claude-code", "--in", bundle, "--root", dir / "out"});
  ASSERT_EQ(im.exitCode, 0) << im.err;
  EXPECT_TRUE(dir.read("out/skills/canvas/fonts/Sans.ttf") == font);
  EXPECT_EQ(dir.read("out/skills/canvas/fonts/Sans.ttf").size(), font.size());
  EXPECT_TRUE(dir.read("out/agent-memory/rev/blob.bin") == blob);
  EXPECT_EQ(dir.read("out/skills/canvas/notes.md"), "plain text\n");
}

// Migrate leaves the bytes of skills' supporting files on disk until the
// writer copies them: every writer that takes skill files gets them byte for
// byte, a linked one as a regular file; with --scrub-org the scrub reads them
// first, so what it redacts never reaches the target.
TEST(FileCarry, MigrateCopiesSkillFilesIntoEveryTargetAsTheyAre) {
  TempDir dir;
  const std::string font = randomBytes(300 * 1024, 3);
  dir.write("cc/skills/canvas/SKILL.md", "---\nname: canvas\ndescription: d\n---\nDraw.\n");
  dir.write("cc/skills/canvas/fonts/Sans.ttf", font);
  dir.write("cc/skills/canvas/notes.md", "Ask Acme Widgets before drawing.\n");
  dir.write("dotfiles/run.sh", "#!/bin/sh\necho draw\n", 0755);
  dir.symlink(dir / "dotfiles/run.sh", "cc/skills/canvas/run.sh");

  // What stands at each file of that name in `tree`.
  const auto found = [](const Tree& tree, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& [rel, what] : tree) {
      if (std::filesystem::path(rel).filename() == name) out.push_back(what);
    }
    return out;
  };
  const auto asFile = [](const std::string& bytes) { return ":" + bytes; };
  const auto contentOf = [](const std::string& what) { return what.substr(what.find(':')); };
  for (const std::string to : {"codex", "cursor", "openclaw"}) {
    SCOPED_TRACE(to);
    const std::string out = dir / ("out-" + to);
    const RunResult r = runOstrivel(
        {"migrate", "--from", "claude-code", "--to", to, "--src", dir / "cc", "--dst", out}, "",
        {{"HOME", dir.path()}}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Tree tree = treeSnapshot(out);
    for (const auto& [name, bytes] :
         std::vector<std::pair<std::string, std::string>>{
             {"Sans.ttf", font},
             {"notes.md", "Ask Acme Widgets before drawing.\n"},
             {"run.sh", "#!/bin/sh\necho draw\n"}}) {
      const auto copies = found(tree, name);
      ASSERT_EQ(copies.size(), 1u) << name;
      EXPECT_TRUE(contentOf(copies[0]) == asFile(bytes)) << name;
    }
  }

  const RunResult scrubbed =
      runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--scrub-org",
                   "Acme Widgets", "--src", dir / "cc", "--dst", dir / "scrubbed"},
                  "", {{"HOME", dir.path()}}, dir.path());
  ASSERT_EQ(scrubbed.exitCode, 0) << scrubbed.err;
  const std::string notes = dir.read("scrubbed/skills/canvas/notes.md");
  EXPECT_NE(notes.find(" before drawing.\n"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("Acme Widgets"), std::string::npos) << notes;
  EXPECT_TRUE(dir.read("scrubbed/skills/canvas/fonts/Sans.ttf") == font);
}

}  // namespace
}  // namespace ostrivel::testing
