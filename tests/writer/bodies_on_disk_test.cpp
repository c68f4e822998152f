// Bodies of memories, commands, skills and agents left on disk by the Claude
// Code reader:
// which it leaves there, what `bodyText` makes of them (and of files that
// changed since), and that every writer that takes them from disk writes what
// it writes from bodies held in memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "layout/firstrun.hpp"
#include "manifest/manifest.hpp"
#include "reader/claude_code.hpp"
#include "schema/bundle_json.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "writer/claude_code.hpp"
#include "writer/codex.hpp"
#include "writer/cursor.hpp"
#include "writer/file_writer.hpp"
#include "writer/openclaw.hpp"

namespace ostrivel::writer {
namespace {

using testing::TempDir;
using testing::Tree;
using testing::treeSnapshotWithoutTimes;

// A home whose memories, commands, skills and agents hold the cases the
// reader tells apart.
void writeBodiesHome(const TempDir& dir) {
  const std::string mem = "cc/projects/-/memory/";
  dir.write(mem + "plain.md", "---\nname: plain\ntype: feedback\n---\n\n  Plain body.\n\n");
  dir.write(mem + "described.md", "---\nname: described\ndescription: d\n---\nBody.\n");
  dir.write(mem + "crlf.md", "---\r\nname: crlf\r\n---\r\nbody\r\n");
  dir.write(mem + "bare.md", "no front matter \u00e9\u4e2d " + std::string(60, 'z') + "\n");
  dir.write(mem + "brand.md", "---\nname: brand\ntype: feedback\n---\nKestrove notes\n");
  dir.write(mem + "empty.md", "---\nname: empty\n---\n");
  dir.write(mem + "blank.md", "---\nname: blank\ntype: feedback\n---\n \n\t\n");
  dir.write(mem + "my-voice.md", "---\nname: My voice\ntype: feedback\n---\nTerse.\n");
  dir.write(mem + "user-plain.md", "---\nname: user plain\n---\nNo name in here.\n");
  dir.write(mem + "who.md", "---\nname: who\n---\nMy name is Ada and I code.\n");
  dir.write(mem + "later.md", "---\nname: later\n---\nI am Bob.\n");
  dir.write("dotfiles/linked.md", "---\nname: linked\ntype: feedback\n---\nLinked body.\n");
  dir.symlink(dir / "dotfiles/linked.md", mem + "linked.md");
  dir.write("cc/commands/ship.md", "  Ship it.\n");
  dir.write("cc/commands/empty.md", "");
  dir.write("cc/commands/crlf.md", "Review\r\nthe diff\r\n");

  const std::string skills = "cc/skills/";
  dir.write(skills + "plain/SKILL.md",
            "---\nname: plain\ndescription: A plain skill\nwhen: always\n---\n\n  Do it.\n\n");
  dir.write(skills + "crlf/SKILL.md",
            "---\nname: crlf\ndescription: d\n---\nline one\r\nline two\r\n");
  dir.write(skills + "crlf-all/SKILL.md", "---\r\nname: x\r\ndescription: d\r\n---\r\nbody\r\n");
  dir.write(skills + "nodesc/SKILL.md", "---\nname: nodesc\n---\nThe phrase comes from here.\n");
  dir.write(skills + "front-only/SKILL.md", "---\nname: front only\ndescription: d\n---\n");
  dir.write(skills + "blank/SKILL.md", "---\nname: blank\ndescription: d\n---\n \n\t\n");
  dir.write(skills + "brand/SKILL.md",
            "---\nname: brand\ndescription: d\n---\nKestrove AI and OstriVel\n");
  dir.write(skills + "files/SKILL.md", "---\nname: files\ndescription: with files\n---\nUse x.\n");
  dir.write(skills + "files/run.sh", "#!/bin/sh\necho x\n");
  dir.write(skills + "files/ref/notes.md", "notes\n");
  dir.write("dotfiles/skill.md", "---\nname: linked\ndescription: d\n---\nLinked skill.\n");
  dir.symlink(dir / "dotfiles/skill.md", skills + "linked/SKILL.md");
  // The first-run skill's directory with a file of the user's beside it.
  dir.write(skills + "0-kestrove-init/SKILL.md", layout::InitSkillClaudeCode());
  dir.write(skills + "0-kestrove-init/mine.md", "mine\n");

  const std::string agents = "cc/agents/";
  dir.write(agents + "reviewer.md",
            "---\nname: reviewer\ndescription: Reviews\nmodel: opus\ntools: Read, Grep\n---\n\n"
            "You review code.\n");
  dir.write(agents + "crlf.md", "---\r\nname: crlf\r\n---\r\nPrompt\r\nlines\r\n");
  dir.write(agents + "bare.md", "A prompt without front matter \u00e9\u4e2d.\n");
  dir.write(agents + "front-only.md", "---\nname: front only\ndescription: d\n---");
  dir.write(agents + "blank.md", "---\nname: blank\n---\n\n \n");
  dir.write("dotfiles/agent.md", "---\nname: linked agent\n---\nLinked prompt.\n");
  dir.symlink(dir / "dotfiles/agent.md", agents + "linked.md");
}

// Read with no body held, so every body that can stays on disk.
Result<schema::Bundle> readBodiesHome(const TempDir& dir, reader::SessionContent content) {
  testing::ScopedEnv held("OSTRIVEL_HELD_BODY_BYTES", "0");
  return reader::ReadClaudeCodeWithOptions(dir / "cc", false, content);
}

template <class T>
std::set<std::string> idsOnDisk(const schema::List<T>& items) {
  std::set<std::string> out;
  for (const T& item : items) {
    if (!item.BodyPath.empty()) out.insert(item.ID);
  }
  return out;
}

// Which bodies stay on disk, and that each one loads as exactly the body held
// by a read that keeps bodies in memory, with the phrase the manifest would
// take from it; identity distillation finds the same voice and name.
TEST(BodiesOnDisk, ReaderLeavesExactSlicesAndKeepsWhatReadersUse) {
  TempDir dir;
  writeBodiesHome(dir);
  auto lazy = readBodiesHome(dir, reader::SessionContent::kCarriedOnDisk);
  auto held = readBodiesHome(dir, reader::SessionContent::kInMemory);
  ASSERT_TRUE(lazy && held);
  EXPECT_TRUE(idsOnDisk(held->Memories).empty());
  EXPECT_TRUE(idsOnDisk(held->Commands).empty());
  // Not on disk: the brand-rewritten body, the empty and blank ones, the
  // voice memory and the first one naming the user.
  EXPECT_EQ(idsOnDisk(lazy->Memories),
            (std::set<std::string>{"mem-plain", "mem-described", "mem-crlf", "mem-bare",
                                   "mem-user-plain", "mem-later", "mem-linked"}));
  EXPECT_EQ(idsOnDisk(lazy->Commands), (std::set<std::string>{"cmd-ship", "cmd-crlf"}));
  EXPECT_TRUE(idsOnDisk(held->Skills).empty());
  EXPECT_TRUE(idsOnDisk(held->Agents).empty());
  // Not on disk: the skills without a description (a CRLF file has no front
  // matter), the blank ones, and the one in the first-run skill's directory.
  EXPECT_EQ(idsOnDisk(lazy->Skills),
            (std::set<std::string>{"skill-plain", "skill-crlf", "skill-brand", "skill-files",
                                   "skill-linked"}));
  // Not on disk: the blank one. A file that is only an unclosed front matter
  // block is all body.
  EXPECT_EQ(idsOnDisk(lazy->Agents),
            (std::set<std::string>{"agent-reviewer", "agent-crlf", "agent-bare", "agent-front-only",
                                   "agent-linked"}));
  EXPECT_EQ(lazy->User, held->User);
  EXPECT_EQ(lazy->User.Name, "Ada");
  EXPECT_EQ(lazy->User.Voice, "Terse.\n");

  ASSERT_EQ(lazy->Memories.size(), held->Memories.size());
  std::string storage;
  for (std::size_t i = 0; i < held->Memories.size(); ++i) {
    const schema::Memory& l = lazy->Memories[i];
    const schema::Memory& h = held->Memories[i];
    SCOPED_TRACE(h.ID);
    ASSERT_EQ(l.ID, h.ID);
    auto body = bodyText(l, storage);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, h.Body);
    if (l.BodyPath.empty()) continue;
    EXPECT_TRUE(l.Body.empty());
    EXPECT_EQ(l.BodyPhrase, h.Description.empty() ? manifest::recallPhrase(h.Body) : "");
    schema::Memory same = l;
    same.Body = h.Body;
    same.BodyPath.clear();
    same.BodyOffset = same.BodyBytes = same.BodyFileBytes = same.BodyFileMTime = 0;
    same.BodyPhrase.clear();
    EXPECT_EQ(same, h);
  }
  // A link's body is read from its target, never through the link.
  for (const schema::Memory& m : lazy->Memories) {
    if (m.ID == "mem-linked") {
      EXPECT_EQ(m.BodyPath, std::filesystem::canonical(dir / "dotfiles/linked.md"));
    }
  }
  ASSERT_EQ(lazy->Skills.size(), held->Skills.size());
  for (std::size_t i = 0; i < held->Skills.size(); ++i) {
    const schema::Skill& l = lazy->Skills[i];
    const schema::Skill& h = held->Skills[i];
    SCOPED_TRACE(h.ID);
    auto body = bodyText(l, storage);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, h.Body);
    if (l.BodyPath.empty()) continue;
    EXPECT_TRUE(l.Body.empty());
    schema::Skill same = l;
    same.Body = h.Body;
    same.Files = h.Files;  // their bytes stay on disk too
    same.BodyPath.clear();
    same.BodyOffset = same.BodyBytes = same.BodyFileBytes = same.BodyFileMTime = 0;
    EXPECT_EQ(same, h);
    if (l.ID == "skill-linked") {
      EXPECT_EQ(l.BodyPath, std::filesystem::canonical(dir / "dotfiles/skill.md"));
    }
  }
  ASSERT_EQ(lazy->Agents.size(), held->Agents.size());
  for (std::size_t i = 0; i < held->Agents.size(); ++i) {
    const schema::Agent& l = lazy->Agents[i];
    const schema::Agent& h = held->Agents[i];
    SCOPED_TRACE(h.ID);
    auto prompt = bodyText(l, storage);
    ASSERT_TRUE(prompt) << prompt.error().message;
    EXPECT_EQ(*prompt, h.SystemPrompt);
    if (l.BodyPath.empty()) continue;
    EXPECT_TRUE(l.SystemPrompt.empty());
    schema::Agent same = l;
    same.SystemPrompt = h.SystemPrompt;
    same.BodyPath.clear();
    same.BodyOffset = same.BodyBytes = same.BodyFileBytes = same.BodyFileMTime = 0;
    EXPECT_EQ(same, h);
    if (l.ID == "agent-linked") {
      EXPECT_EQ(l.BodyPath, std::filesystem::canonical(dir / "dotfiles/agent.md"));
    }
  }
  for (std::size_t i = 0; i < held->Commands.size(); ++i) {
    const schema::Command& l = lazy->Commands[i];
    auto body = bodyText(l, storage);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, held->Commands[i].Body) << l.ID;
    if (!l.BodyPath.empty()) {
      EXPECT_EQ(l.BodyPhrase, manifest::recallPhrase(*body)) << l.ID;
    }
  }
}

using BodiesWriteFn =
    std::function<Status(const schema::Bundle&, const std::string&, const WriteOptions&)>;

struct BodiesTarget {
  const char* name;
  BodiesWriteFn write;
};

const std::vector<BodiesTarget>& bodiesTargets() {
  static const std::vector<BodiesTarget> kTargets = {
      {"claude-code", WriteClaudeCode},
      {"codex", WriteCodex},
      {"cursor", WriteCursor},
      {"openclaw", WriteOpenClaw},
  };
  return kTargets;
}

// Every writer that takes bodies from disk (claude-code among them, which
// migrate never reaches from a Claude Code home) writes the same tree and the
// same dry-run listing from bodies left on disk as from bodies held.
TEST(BodiesOnDisk, EveryWriterWritesWhatItWritesFromHeldBodies) {
  TempDir dir;
  writeBodiesHome(dir);
  auto lazy = readBodiesHome(dir, reader::SessionContent::kCarriedOnDisk);
  auto held = readBodiesHome(dir, reader::SessionContent::kInMemory);
  ASSERT_TRUE(lazy && held);
  for (const BodiesTarget& t : bodiesTargets()) {
    SCOPED_TRACE(t.name);
    const std::string a = dir / (std::string("lazy-") + t.name);
    const std::string b = dir / (std::string("held-") + t.name);
    ASSERT_TRUE(t.write(*lazy, a, WriteOptions{}));
    ASSERT_TRUE(t.write(*held, b, WriteOptions{}));
    const Tree fromDisk = treeSnapshotWithoutTimes(a);
    const Tree fromMemory = treeSnapshotWithoutTimes(b);
    ASSERT_FALSE(fromMemory.empty());
    EXPECT_EQ(fromDisk, fromMemory);

    std::vector<DryRunEntry> lazyEntries, heldEntries;
    WriteOptions dry;
    dry.DryRun = true;
    dry.DryRunEntries = &lazyEntries;
    ASSERT_TRUE(t.write(*lazy, dir / "dry", dry));
    dry.DryRunEntries = &heldEntries;
    ASSERT_TRUE(t.write(*held, dir / "dry", dry));
    ASSERT_FALSE(heldEntries.empty());
    EXPECT_EQ(lazyEntries.size(), heldEntries.size());
    for (std::size_t i = 0; i < std::min(lazyEntries.size(), heldEntries.size()); ++i) {
      EXPECT_EQ(lazyEntries[i].Path, heldEntries[i].Path);
      // The manifest's size follows its timestamp's digits.
      if (heldEntries[i].Path.ends_with(manifest::kManifestFileName)) continue;
      EXPECT_EQ(lazyEntries[i].Bytes, heldEntries[i].Bytes) << heldEntries[i].Path;
    }
  }
}

// A file that changed after the read is an error naming it, never an empty or
// a wrong body: grown, shrunk, removed, replaced by a link (even to the same
// bytes), a directory or a FIFO; a place past the file's end too.
TEST(BodiesOnDisk, ChangedFileIsAnErrorNamingIt) {
  TempDir dir;
  const std::string text = "---\nname: n\n---\nThe body.\n";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    const char* want;  // in the error after the path
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const std::string&) {}, nullptr},
      {"grown",
       [&](const std::string& p) {
         dir.write(std::filesystem::relative(p, dir.path()), text + "more");
       },
       ": changed since it was read (26 bytes, now 30)"},
      {"shrunk",
       [&](const std::string& p) { dir.write(std::filesystem::relative(p, dir.path()), "---\n"); },
       ": changed since it was read (26 bytes, now 4)"},
      {"removed", [](const std::string& p) { std::filesystem::remove(p); },
       ": no such file or directory"},
      {"link",
       [&](const std::string& p) {
         dir.write("other.md", text);
         std::filesystem::remove(p);
         std::filesystem::create_symlink(dir / "other.md", p);
       },
       ": too many levels of symbolic links"},
      {"directory",
       [](const std::string& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       ": not a regular file"},
      {"fifo",
       [](const std::string& p) {
         std::filesystem::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
       },
       ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = std::string("m-") + c.name + ".md";
    dir.write(rel, text);
    schema::Memory m;
    m.ID = "mem-x";
    m.BodyPath = dir / rel;
    m.BodyOffset = 16;
    m.BodyBytes = 10;
    m.BodyFileBytes = static_cast<std::int64_t>(text.size());
    c.change(m.BodyPath);
    std::string storage = "left over";
    auto body = bodyText(m, storage);
    if (c.want == nullptr) {
      ASSERT_TRUE(body) << body.error().message;
      EXPECT_EQ(*body, "The body.\n");
      continue;
    }
    ASSERT_FALSE(body) << *body;
    EXPECT_NE(body.error().message.find(m.BodyPath + c.want), std::string::npos)
        << body.error().message;
  }

  // Rewritten with the same size: the modification time tells.
  {
    const std::string rel = "m-same-size.md";
    dir.write(rel, text);
    schema::Memory m;
    m.ID = "mem-x";
    m.BodyPath = dir / rel;
    m.BodyOffset = 16;
    m.BodyBytes = 10;
    m.BodyFileBytes = static_cast<std::int64_t>(text.size());
    struct stat st {};
    ASSERT_EQ(::stat(m.BodyPath.c_str(), &st), 0);
    m.BodyFileMTime =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    std::string storage;
    ASSERT_TRUE(bodyText(m, storage));
    std::string other = text;
    other[other.size() - 2] = '?';
    dir.write(rel, other);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, m.BodyPath.c_str(), times, 0), 0);
    auto body = bodyText(m, storage);
    ASSERT_FALSE(body) << *body;
    EXPECT_EQ(body.error().message,
              "read " + m.BodyPath + ": changed since it was read (modified again)");
  }

  schema::Command past;
  past.BodyPath = dir / "m-unchanged.md";
  past.BodyOffset = 20;
  past.BodyBytes = 7;
  past.BodyFileBytes = static_cast<std::int64_t>(text.size());
  std::string storage;
  auto body = bodyText(past, storage);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message,
            "read " + past.BodyPath + ": shorter than the body read from it (7 bytes from 20)");
}

// A memory file changed between the read and the write stops every writer
// with the error, and no memory file is written without its body.
TEST(BodiesOnDisk, WriterStopsOnAMemoryChangedSinceTheRead) {
  for (const BodiesTarget& t : bodiesTargets()) {
    SCOPED_TRACE(t.name);
    TempDir dir;
    dir.write("cc/projects/-/memory/note.md", "---\nname: note\ntype: feedback\n---\nKeep me.\n");
    auto lazy = readBodiesHome(dir, reader::SessionContent::kCarriedOnDisk);
    ASSERT_TRUE(lazy);
    ASSERT_EQ(idsOnDisk(lazy->Memories).size(), 1u);
    dir.write("cc/projects/-/memory/note.md", "---\nname: note\n---\n");
    const Status s = t.write(*lazy, dir / "out", WriteOptions{});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message.find(dir / "cc/projects/-/memory/note.md" +
                                     ": changed since it was read"),
              std::string::npos)
        << s.error().message;
    for (const auto& [rel, what] : testing::treeSnapshot(dir / "out")) {
      if (what == "dir") continue;
      EXPECT_EQ(rel.find("note"), std::string::npos) << rel << " written: " << what;
    }
  }
}

// A read holds the first bodies it meets up to the figure it is given
// (commands come before memories), by default all of a small home's, and
// leaves the rest on disk.
TEST(BodiesOnDisk, FirstBodiesUpToTheBudgetAreHeld) {
  TempDir dir;
  dir.write("cc/commands/a.md", std::string(10, 'a'));
  dir.write("cc/commands/b.md", std::string(10, 'b'));
  dir.write("cc/projects/-/memory/m.md", "---\nname: m\ntype: feedback\n---\n12345\n");
  const auto read = [&](const std::optional<std::string>& figure) {
    testing::ScopedEnv held("OSTRIVEL_HELD_BODY_BYTES", figure);
    auto b = reader::ReadClaudeCodeWithOptions(dir / "cc", false,
                                               reader::SessionContent::kCarriedOnDisk);
    EXPECT_TRUE(b);
    std::set<std::string> out = idsOnDisk(b->Commands);
    out.merge(idsOnDisk(b->Memories));
    return out;
  };
  EXPECT_EQ(read(std::nullopt), std::set<std::string>{});
  EXPECT_EQ(read("not a number"), std::set<std::string>{});
  EXPECT_EQ(read("0"), (std::set<std::string>{"cmd-a", "cmd-b", "mem-m"}));
  EXPECT_EQ(read("10"), (std::set<std::string>{"cmd-b", "mem-m"}));
  EXPECT_EQ(read("16"), (std::set<std::string>{"cmd-b"}));
}

// By default a command's or memory's body stays with it up to 256 KiB each;
// a larger one stays on disk.
TEST(BodiesOnDisk, LargeCommandAndMemoryBodiesStayOnDisk) {
  TempDir dir;
  const std::size_t limit = std::size_t{256} << 10;
  dir.write("cc/commands/at.md", std::string(limit, 'a'));
  dir.write("cc/commands/past.md", std::string(limit + 1, 'b'));
  dir.write("cc/projects/-/memory/big.md",
            "---\nname: big\ntype: feedback\n---\n" + std::string(limit + 1, 'm'));
  testing::ScopedEnv held("OSTRIVEL_HELD_BODY_BYTES", std::nullopt);
  auto b = reader::ReadClaudeCodeWithOptions(dir / "cc", false,
                                             reader::SessionContent::kCarriedOnDisk);
  ASSERT_TRUE(b);
  std::set<std::string> out = idsOnDisk(b->Commands);
  out.merge(idsOnDisk(b->Memories));
  EXPECT_EQ(out, (std::set<std::string>{"cmd-past", "mem-big"}));
}

// A file whose size the system gives as 0 though it has bytes (procfs, some
// FUSE file systems) keeps its body in memory: a later look at its size
// could not tell whether it changed.
TEST(BodiesOnDisk, FileWithoutASizeKeepsItsBody) {
  TempDir dir;
  dir.write("cc/projects/-/memory/plain.md", "---\nname: plain\n---\nOn disk.\n");
  dir.symlink("/proc/self/cmdline", "cc/projects/-/memory/proc.md");
  testing::ScopedEnv held("OSTRIVEL_HELD_BODY_BYTES", "0");
  auto b = reader::ReadClaudeCodeWithOptions(dir / "cc", false,
                                             reader::SessionContent::kCarriedOnDisk);
  ASSERT_TRUE(b);
  EXPECT_EQ(idsOnDisk(b->Memories), (std::set<std::string>{"mem-plain"}));
  for (const schema::Memory& m : std::as_const(b->Memories)) {
    if (m.ID == "mem-proc") {
      EXPECT_FALSE(m.Body.empty());
    }
  }
}

// Skills and agents draw on one figure; commands and memories (packed as
// they are read) on their own, read after them, none larger than it held.
TEST(BodiesOnDisk, SkillsAndAgentsShareTheBudget) {
  TempDir dir;
  dir.write("cc/skills/s/SKILL.md", "---\nname: s\ndescription: d\n---\n" + std::string(9, 's'));
  dir.write("cc/agents/a.md", "---\nname: a\n---\n" + std::string(10, 'a'));
  dir.write("cc/commands/c.md", std::string(10, 'c'));
  dir.write("cc/projects/-/memory/m.md", "---\nname: m\ntype: feedback\n---\n12345\n");
  const auto read = [&](const std::string& figure) {
    testing::ScopedEnv held("OSTRIVEL_HELD_BODY_BYTES", figure);
    auto b = reader::ReadClaudeCodeWithOptions(dir / "cc", false,
                                               reader::SessionContent::kCarriedOnDisk);
    EXPECT_TRUE(b);
    std::set<std::string> out = idsOnDisk(b->Skills);
    out.merge(idsOnDisk(b->Agents));
    out.merge(idsOnDisk(b->Commands));
    out.merge(idsOnDisk(b->Memories));
    return out;
  };
  EXPECT_EQ(read("0"), (std::set<std::string>{"skill-s", "agent-a", "cmd-c", "mem-m"}));
  EXPECT_EQ(read("9"), (std::set<std::string>{"agent-a", "cmd-c"}));
  EXPECT_EQ(read("12"), (std::set<std::string>{"agent-a", "mem-m"}));
  EXPECT_EQ(read("19"), std::set<std::string>{});
}

// A skill or agent file changed between the read and the write stops every
// writer with the error, and nothing of that skill or agent is written
// without its body.
TEST(BodiesOnDisk, WriterStopsOnASkillOrAgentChangedSinceTheRead) {
  struct Case {
    const char* name;
    const char* rel;
    const char* text;
    const char* changed;
  };
  const std::vector<Case> cases = {
      {"skill", "cc/skills/gizmo/SKILL.md", "---\nname: gizmo\ndescription: d\n---\nKeep me.\n",
       "---\nname: gizmo\ndescription: d\n---\n"},
      {"agent", "cc/agents/helper.md", "---\nname: helper\n---\nKeep me.\n",
       "---\nname: helper\n---\n"},
  };
  for (const Case& c : cases) {
    for (const BodiesTarget& t : bodiesTargets()) {
      SCOPED_TRACE(std::string(c.name) + " -> " + t.name);
      TempDir dir;
      dir.write(c.rel, c.text);
      dir.write("cc/skills/gizmo/extra.md", "extra\n");
      auto lazy = readBodiesHome(dir, reader::SessionContent::kCarriedOnDisk);
      ASSERT_TRUE(lazy);
      ASSERT_EQ(idsOnDisk(lazy->Skills).size() + idsOnDisk(lazy->Agents).size(), 1u);
      dir.write(c.rel, c.changed);
      const Status s = t.write(*lazy, dir / "out", WriteOptions{});
      ASSERT_FALSE(s);
      EXPECT_NE(s.error().message.find(dir / c.rel + ": changed since it was read"),
                std::string::npos)
          << s.error().message;
      for (const auto& [rel, what] : testing::treeSnapshot(dir / "out")) {
        if (what == "dir") continue;
        EXPECT_EQ(rel.find(c.name == std::string("skill") ? "gizmo" : "helper"),
                  std::string::npos)
            << rel << " written: " << what;
      }
    }
  }
}

// The bundle encoder refuses a body left on disk rather than writing it empty.
TEST(BodiesOnDisk, BundleEncoderRefusesBodiesLeftOnDisk) {
  schema::Bundle b = schema::newBundle("claude-code", "/r");
  schema::Command c;
  c.ID = "cmd-x";
  c.BodyPath = "/r/commands/x.md";
  b.Commands.push_back(c);
  auto text = schema::encodeBundle(b);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message,
            "json: encoding body: the body of cmd-x was left in /r/commands/x.md and not loaded");

  schema::Bundle withSkill = schema::newBundle("claude-code", "/r");
  schema::Skill skill;
  skill.ID = "skill-x";
  skill.BodyPath = "/r/skills/x/SKILL.md";
  withSkill.Skills.push_back(skill);
  text = schema::encodeBundle(withSkill);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message,
            "json: encoding body: the body of skill-x was left in /r/skills/x/SKILL.md and not "
            "loaded");

  schema::Bundle withAgent = schema::newBundle("claude-code", "/r");
  schema::Agent agent;
  agent.ID = "agent-x";
  agent.BodyPath = "/r/agents/x.md";
  withAgent.Agents.push_back(agent);
  text = schema::encodeBundle(withAgent);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message,
            "json: encoding body: the body of agent-x was left in /r/agents/x.md and not loaded");
}

}  // namespace
}  // namespace ostrivel::writer
