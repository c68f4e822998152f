// How the Claude Code and Codex readers take the links in a harness: the same
// rule in every place a file is read from, listings and walks alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "reader/claude_code.hpp"
#include "reader/claude_home.hpp"
#include "reader/codex.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::collect;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

// One link of each kind, made in every place; `carried` says whether the
// reader takes it.
struct LinkCase {
  std::string name;    // the link's name, before the place's extension
  std::string target;  // "@/x" is tmp/x written absolute, "../x" is relative
  bool carried;
};

// "stow" is how GNU stow links (relative, climbing out of the home); "chezmoi"
// how chezmoi's symlink mode does (absolute). Both lead to a dotfiles
// directory beside the home and are read through the link. A link that does
// not end in a regular file is never opened and is noted once; nor is a
// link to one of the kernel's files, which shows as a regular file (a target
// that begins with "/" is taken as it is).
const std::vector<LinkCase> kCases = {
    {"inside", "real", true},              // a sibling inside the root
    {"stow", "../dotfiles/file", true},    // out of the root, relative
    {"chezmoi", "@/dotfiles/file", true},  // out of the root, absolute
    {"dangling", "@/dotfiles/missing", false},
    {"fifo", "@/dotfiles/pipe", false},       // never opened: it would block
    {"dir", "@/dotfiles/dir", false},         // a walk never descends a link
    {"environ", "/proc/self/environ", false},  // this process's environment
    {"zero", "/dev/zero", false},              // never ends
};

// Lays out, in `place` below `tmp`, a regular file "real<ext>" and one link
// per case, and returns the notes the reader should leave for that place.
// `depth` is how many directories `place` lies below `tmp`.
Texts layOut(const TempDir& tmp, const std::string& place, const std::string& ext, int depth) {
  tmp.write(place + "/real" + ext, "real\n", 0644);
  Texts notes;
  for (const LinkCase& c : kCases) {
    std::string target = c.target;
    if (target.starts_with("@/")) {
      target = tmp / target.substr(2);
    } else if (target.starts_with("../")) {
      for (int i = 1; i < depth; ++i) target = "../" + target;
    } else if (!target.starts_with("/")) {
      target += ext;
    }
    tmp.symlink(target, place + "/" + c.name + ext);
    if (!c.carried)
      notes.push_back("skipped " + (tmp / place) + "/" + c.name + ext + ": not a regular file");
  }
  return notes;
}

void layOutDotfiles(const TempDir& tmp) {
  tmp.write("dotfiles/file", "from dotfiles\n", 0755);
  tmp.write("dotfiles/dir/inner.md", "below a linked directory\n");
  ostrivel::testing::makeFifo(tmp, "dotfiles/pipe");
  // A whole skill directory, linked as one (stow folds a tree it owns).
  tmp.write("dotfiles/folded/SKILL.md", "---\nname: folded\n---\n");
  tmp.write("dotfiles/folded/notes.md", "n\n");
}

// The carried names in a place, each the case's name with the place's extension.
Texts carriedIn(const std::string& prefix, const std::string& ext) {
  Texts out;
  for (const LinkCase& c : kCases) {
    if (c.carried) out.push_back(prefix + c.name + ext);
  }
  out.push_back(prefix + "real" + ext);
  std::sort(out.begin(), out.end());
  return out;
}

Texts skipNotes(const schema::Bundle& b) {
  Texts out;
  for (const std::string& w : b.Warnings) {
    if (w.starts_with("skipped ")) out.push_back(w);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Texts sortedTexts(Texts t) {
  std::sort(t.begin(), t.end());
  return t;
}

TEST(ReaderLinks, ClaudeCodeReadsLinkedFilesEverywhereAndNotesTheRest) {
  TempDir tmp;
  layOutDotfiles(tmp);
  const std::string plugin = "home/plugins/marketplaces/m/plugins/p";
  tmp.write("home/settings.json", R"({"enabledPlugins": {"p@m": true}})");
  tmp.write("home/skills/s/SKILL.md", "---\nname: s\n---\n");
  Texts notes;
  for (const auto& [place, ext, depth] : std::vector<std::tuple<std::string, std::string, int>>{
           {"home/skills/s", ".md", 3},
           {"home/agent-memory/rev", ".md", 3},
           {"home/commands", ".md", 2},
           {"home/agents", ".md", 2},
           {"home/hooks", ".sh", 2},
           {"home/memory", ".md", 2},
           // Read twice, as the plugin's commands and by the plugin-file walk,
           // and noted once.
           {plugin + "/commands", ".md", 7},
       }) {
    for (std::string& n : layOut(tmp, place, ext, depth)) notes.push_back(std::move(n));
  }
  tmp.symlink(tmp / "dotfiles/folded", "home/skills/folded");
  notes.push_back("skipped " + (tmp / "home/skills/folded") + ": not a regular file");
  tmp.symlink(tmp / "dotfiles/dir", "home/skills/no-skill-there");  // passed over quietly

  const schema::Bundle b = ostrivel::testing::readGuarded({tmp / "dotfiles/pipe"}, [&] {
    auto got = ReadClaudeCode(tmp / "home");
    EXPECT_TRUE(got.has_value());
    return got ? std::move(*got) : schema::Bundle{};
  });

  // A linked skill directory is not a skill: the Parts take a skill directory
  // as a real directory of the home, and the skill-file walk is never rooted
  // through a link, as it never descends one. What the link would have
  // carried is named in the warnings instead of going missing silently.
  ASSERT_EQ(collect(b.Skills, [](const schema::Skill& s) { return s.ID; }), (Texts{"skill-s"}));
  EXPECT_EQ(collect(b.Skills[0].Files, [](const auto& f) { return f.Path; }), carriedIn("", ".md"));
  // The dotfiles' file the links lead to is executable.
  for (const auto& f : b.Skills[0].Files) {
    EXPECT_EQ(f.Mode, f.Path == "real.md" || f.Path == "inside.md" ? "" : "exec") << f.Path;
  }
  EXPECT_EQ(collect(b.AgentMemories, [](const auto& m) { return m.Path + " " + m.Mode; }),
            (Texts{"rev/chezmoi.md exec", "rev/inside.md ", "rev/real.md ", "rev/stow.md exec"}));
  EXPECT_EQ(sortedTexts(collect(b.Commands, [](const auto& c) { return c.Name; })),
            sortedTexts({"chezmoi", "inside", "real", "stow", "p:chezmoi", "p:inside", "p:real",
                         "p:stow"}));
  EXPECT_EQ(sortedTexts(collect(b.Agents, [](const auto& a) { return a.Name; })),
            (Texts{"chezmoi", "inside", "real", "stow"}));
  EXPECT_EQ(collect(b.Hooks, [](const auto& h) { return h.Name; }), carriedIn("", ".sh"));
  EXPECT_EQ(sortedTexts(collect(b.Memories, [](const auto& m) { return m.ID; })),
            (Texts{"mem-chezmoi", "mem-inside", "mem-real", "mem-stow"}));
  ASSERT_EQ(b.Plugins.size(), 1u);
  EXPECT_EQ(collect(b.Plugins[0].Files, [](const auto& f) { return f.Path; }),
            carriedIn("commands/", ".md"));
  EXPECT_EQ(collect(b.Commands, [](const auto& c) { return c.Body; })[0], "from dotfiles\n");

  EXPECT_EQ(skipNotes(b), sortedTexts(notes));
}

TEST(ReaderLinks, CodexReadsLinkedFilesEverywhereAndNotesTheRest) {
  TempDir tmp;
  layOutDotfiles(tmp);
  const std::string plugin = "home/kestrove-marketplace/plugins/p";
  tmp.write(plugin + "/.codex-plugin/plugin.json", R"({"name": "p"})");
  tmp.write("home/skills/s/SKILL.md", "---\nname: s\n---\n");
  Texts notes;
  for (const auto& [place, ext, depth] : std::vector<std::tuple<std::string, std::string, int>>{
           {"home/skills/s", ".md", 3},
           {"home/agent-memory/rev", ".md", 3},
           {"home/prompts", ".md", 2},
           {"home/memories", ".md", 2},
           {plugin + "/docs", ".md", 5},
       }) {
    for (std::string& n : layOut(tmp, place, ext, depth)) notes.push_back(std::move(n));
  }
  tmp.symlink(tmp / "dotfiles/folded", "home/skills/folded");
  notes.push_back("skipped " + (tmp / "home/skills/folded") + ": not a regular file");

  const schema::Bundle b = ostrivel::testing::readGuarded({tmp / "dotfiles/pipe"}, [&] {
    auto got = ReadCodex(tmp / "home");
    EXPECT_TRUE(got.has_value());
    return got ? std::move(*got) : schema::Bundle{};
  });

  ASSERT_EQ(collect(b.Skills, [](const schema::Skill& s) { return s.ID; }), (Texts{"skill-s"}));
  EXPECT_EQ(collect(b.Skills[0].Files, [](const auto& f) { return f.Path; }), carriedIn("", ".md"));
  EXPECT_EQ(collect(b.AgentMemories, [](const auto& m) { return m.Path + " " + m.Mode; }),
            (Texts{"rev/chezmoi.md exec", "rev/inside.md ", "rev/real.md ", "rev/stow.md exec"}));
  EXPECT_EQ(collect(b.Instructions, [](const auto& i) { return i.ID; }),
            (Texts{"codex-prompt-chezmoi", "codex-prompt-inside", "codex-prompt-real",
                   "codex-prompt-stow"}));
  EXPECT_EQ(sortedTexts(collect(b.Memories, [](const auto& m) { return m.Source; })),
            carriedIn("memories/", ".md"));
  ASSERT_EQ(b.Plugins.size(), 1u);
  EXPECT_EQ(collect(b.Plugins[0].Files, [](const auto& f) { return f.Path + " " + f.Mode; }),
            (Texts{".codex-plugin/plugin.json ", "docs/chezmoi.md exec", "docs/inside.md ",
                   "docs/real.md ", "docs/stow.md exec"}));

  EXPECT_EQ(skipNotes(b), sortedTexts(notes));
}

}  // namespace
}  // namespace ostrivel::reader
