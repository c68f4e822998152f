// A source file that is there but cannot be read (mode 0000) is left out
// with a warning naming it, for every reader, where before it vanished from
// the bundle without a word. Run as an ordinary user, since root reads any
// file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::testing {
namespace {

// Each case lays its files out below home/, takes all permissions from one of them and exports the
// tree as an ordinary user. The export must still succeed, name the locked file in a warning and
// keep what the other file holds.
TEST(UnreadableSourceFiles, AreLeftOutWithAWarning) {
  struct Case {
    std::string tool;
    std::map<std::string, std::string> files;  // below the root
    std::string unreadable;                    // one of `files`
    // Empty where the locked file is the only one, as with GOOSE.md, so nothing else can be looked
    // for.
    std::string kept;                          // what of the others the bundle still holds
  };
  const std::string rule = "---\ndescription: Style\n---\nUse tabs.\n";
  // The kept text must occur only in the readable file. Both agents have the body "Prompt.", for
  // instance, so that case looks for the name "open-agent" instead.
  const std::vector<Case> cases = {
      {"claude-code",
       {{"projects/-/memory/secret.md", "---\nname: secret\n---\nMine.\n"},
        {"projects/-/memory/open.md", "---\nname: open\n---\nShared.\n"}},
       "projects/-/memory/secret.md",
       "Shared."},
      {"claude-code",
       {{"agents/locked.md", "---\nname: locked\n---\nPrompt.\n"},
        {"agents/open.md", "---\nname: open-agent\n---\nPrompt.\n"}},
       "agents/locked.md",
       "open-agent"},
      {"claude-code",
       {{"commands/locked.md", "Do it.\n"}, {"commands/open.md", "Do the other.\n"}},
       "commands/locked.md",
       "Do the other."},
      {"claude-code",
       {{"hooks/locked.sh", "echo locked\n"}, {"hooks/open.sh", "echo open\n"}},
       "hooks/locked.sh",
       "echo open"},
      {"codex",
       {{"memories/locked.md", "---\nname: locked\n---\nMine.\n"},
        {"memories/open.md", "---\nname: open\n---\nShared.\n"}},
       "memories/locked.md",
       "Shared."},
      {"cursor",
       {{".cursor/rules/locked.mdc", rule}, {".cursor/rules/open.mdc", "Open rule.\n"}},
       ".cursor/rules/locked.mdc",
       "Open rule."},
      {"goose", {{"GOOSE.md", "Goose rules.\n"}}, "GOOSE.md", ""},
      {"openclaw", {{"OPENCLAW.md", "Claw rules.\n"}}, "OPENCLAW.md", ""},
      {"aider", {{"CONVENTIONS.md", "Conventions.\n"}}, "CONVENTIONS.md", ""},
      {"chatgpt",
       {{"CHATGPT-CUSTOM-INSTRUCTIONS.md", "About me.\n"}, {"CHATGPT-MEMORY.md", "- Likes tea\n"}},
       "CHATGPT-CUSTOM-INSTRUCTIONS.md",
       "Likes tea"},
      {"chatgpt", {{"CHATGPT-MEMORY.md", "- Likes tea\n"}}, "CHATGPT-MEMORY.md", ""},
      {"claude-ai", {{"CLAUDE-AI-PROJECT.md", "Project text.\n"}}, "CLAUDE-AI-PROJECT.md", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.unreadable);
    TempDir dir;
    for (const auto& [rel, text] : c.files) dir.write("home/" + rel, text);
    const std::string locked = dir / ("home/" + c.unreadable);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // Exit code and error text come back joined in one string: a good run gives "0", a line feed
    // and then the warnings.
    const std::string got = runUnprivileged(dir.path(), [&] {
      const RunResult r = runOstrivel(
          {"export", "--from", c.tool, "--root", dir / "home", "--out", dir / "b.json"});
      return std::to_string(r.exitCode) + "\n" + r.err;
    });
    // An unreadable file costs a warning and not the export, so the exit code stays 0.
    EXPECT_TRUE(got.starts_with("0\n")) << got;
    EXPECT_NE(got.find("warnings:\n"), std::string::npos) << got;
    // The warning carries the full path below the temporary directory, not the path relative to
    // the root.
    EXPECT_NE(got.find("  - skipped " + locked + ": permission denied\n"), std::string::npos)
        << got;
    // An empty string is found at position 0 of any text, so without this condition the check
    // would pass while proving nothing.
    if (!c.kept.empty()) {
      EXPECT_NE(dir.read("b.json").find(c.kept), std::string::npos) << c.kept;
    }
  }
}

}  // namespace
}  // namespace ostrivel::testing
