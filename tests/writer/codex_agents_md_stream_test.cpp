// AGENTS.md streamed piece by piece against the text built whole: a reference
// copy of the whole-text assembly (every replacement made on the whole result
// of the one before, the identity looked up in the normalized instructions
// held whole) is run beside the streamed producer on generated bundles, with
// pieces and sink buffers small enough to cut every match, line head and
// character somewhere.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/codex.hpp"
#include "support/scoped_env.hpp"
#include "support/strings.hpp"
#include "support/tempdir.hpp"
#include "writer/codex_agents_md.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::replaceAll;
using ostrivel::testing::ScopedEnv;
using ostrivel::testing::TempDir;

// ---- The whole-text form ----------------------------------------------------

namespace whole {

// Bytes that may stand just before a path for it to count as a reference of its own. A colon, a
// letter or a slash is not among them, so `x~/.claude/CLAUDE.md` is left as it is.
bool leftEdge(char c) {
  return std::string_view(" \t\r\n`\"'([<").find(c) != std::string_view::npos;
}
// Bytes that may stand just after a path. The full stop is not in this set because it may also
// begin an extension; replacePath decides it by looking one byte further.
bool rightEdge(char c) {
  return std::string_view(" \t\r\n`\"')]>;,:!?").find(c) != std::string_view::npos;
}
bool lineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Length of the one list marker that s begins with, together with the spaces and tabs after it, or
// 0 if there is none. A bullet or one to nine digits with `.` or `)` counts, and at least one
// space or tab must follow. `1. x` gives 3 and `123456789) ` gives 11, but `1234567890. ` gives 0,
// since the tenth digit stands where the delimiter has to be.
std::size_t listMarkerLength(std::string_view s) {
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == '*')) {
    i = 1;
  } else {
    while (i < s.size() && i < 9 && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == 0 || i >= s.size() || (s[i] != '.' && s[i] != ')')) return 0;
    ++i;
  }
  std::size_t j = i;
  while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
  // With no space or tab after the marker j still equals i, so `-word` and a bare `-` before a
  // line feed are not list items.
  return j > i ? j : 0;
}

// Replaces old by repl where it stands alone, going left to right without overlap. Both edges are
// judged on the original line, not on the text already put out, so one replacement can't change
// the verdict on the next. old must not be empty: last would stop moving and the loop would never
// end.
std::string replacePath(std::string_view line, std::string_view old, std::string_view repl) {
  std::string out;
  std::size_t last = 0;
  for (std::size_t i = line.find(old); i != std::string_view::npos; i = line.find(old, last)) {
    const std::size_t e = i + old.size();
    const bool left = i == 0 || leftEdge(line[i - 1]);
    // A full stop ends the path only when it closes the sentence, that is, when the line ends or
    // white space follows. `CLAUDE.md.` before a line feed is replaced and keeps its stop, while
    // `CLAUDE.md.bak` stays, because `b` follows the stop.
    const bool right = e == line.size() || rightEdge(line[e]) ||
                       (line[e] == '.' && (e + 1 == line.size() || lineSpace(line[e + 1])));
    out.append(line.substr(last, i - last));
    // A match that fails the edge test is copied out as old, and the search goes on behind it
    // either way.
    out += left && right ? repl : old;
    last = e;
  }
  out.append(line.substr(last));
  return out;
}

// Points references to the source's CLAUDE.md at the AGENTS.md in targetRoot, line by line. It
// applies only to the global CLAUDE.md of a claude-code source with a known root; other text comes
// back unchanged, as it does when no absolute target path can be had. Code blocks and quotations
// are carried over byte for byte, so the walk has to keep the fence state from one line to the
// next.
std::string claudeMdRefs(std::string_view text, const schema::SourceInfo& source,
                         const schema::Instruction& in, std::string_view targetRoot) {
  if (source.Tool != "claude-code" || source.Root.empty() || in.Scope != "global" ||
      in.Source != "CLAUDE.md") {
    return std::string(text);
  }
  const auto agentsMd = base::absPath(base::joinPath(targetRoot, "AGENTS.md"));
  if (!agentsMd) return std::string(text);
  std::vector<std::string> olds{base::joinPath(source.Root, "CLAUDE.md")};
  const char* home = std::getenv("HOME");
  // The `~` and `$HOME` spellings name the source's file only if the source root is the home's own
  // .claude. For a root such as `/src/other` they mean a different file and must stay.
  if (home != nullptr && *home != '\0' &&
      base::cleanPath(source.Root) == base::joinPath(home, ".claude")) {
    olds.emplace_back("~/.claude/CLAUDE.md");
    olds.emplace_back("$HOME/.claude/CLAUDE.md");
  }
  // The fence now open: its character, the length of its run and the column it began at, list
  // markers included. A closing line is measured against all three.
  struct {
    bool open = false;
    char ch = 0;
    std::size_t run = 0, indent = 0;
  } fence;
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    // The line keeps its line feed, so joining the lines again gives back the text exactly. A last
    // line without one ends at text.size().
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    std::size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    const std::string_view afterSpaces = line.substr(indent);
    std::string_view rest = afterSpaces;
    std::size_t marker = 0;
    // A fence may open behind list markers, even nested ones, so these are skipped first: `1. 2) `
    // adds 6 to marker. Inside an open fence a marker is plain content and is not skipped.
    if (!fence.open && indent <= 3) {
      while (const std::size_t n = listMarkerLength(rest)) {
        rest.remove_prefix(n);
        marker += n;
      }
    }
    // A closing fence may be indented up to three columns beyond the opening one. After `- ~~~`
    // the fence's indent is 0 + 2, so a closing `~~~` is accepted with up to 5 leading spaces.
    const std::size_t maxIndent = fence.open ? fence.indent + 3 : 3;
    if (indent <= maxIndent && rest.size() >= 3 && (rest[0] == '`' || rest[0] == '~')) {
      std::size_t run = 0;
      while (run < rest.size() && rest[run] == rest[0]) ++run;
      if (run >= 3) {
        if (!fence.open) {
          fence = {true, rest[0], run, indent + marker};
        } else if (fence.ch == rest[0] && run >= fence.run &&
                   base::trimSpace(rest.substr(run)).empty()) {
          fence.open = false;
        }
        // Lines with a run of three or more are copied as they are whether they open, close or
        // merely sit inside a fence, so a path in the info string is not rewritten.
        out += line;
        continue;
      }
    }
    // The quotation test looks at afterSpaces, not at rest, so only a `>` that comes before any
    // list marker keeps a line from being rewritten.
    if (fence.open || indent >= 4 || line.starts_with('\t') || afterSpaces.starts_with('>')) {
      out += line;
      continue;
    }
    std::string rewritten(line);
    // Each form is replaced in the result of the one before, so the order of olds is part of the
    // behaviour.
    for (const std::string& old : olds) rewritten = replacePath(rewritten, old, *agentsMd);
    out += rewritten;
  }
  return out;
}

// Moves the memory, skill and hook directories to their places under `~/.codex`, then hands the
// result to claudeMdRefs. These replacements are plain: they look at no edges and reach into code
// blocks and quotations too, unlike the CLAUDE.md ones.
std::string globalRefs(const schema::SourceInfo& source, std::string_view targetRoot,
                       const schema::Instruction& in) {
  const std::string mem = "~/.codex/agent-memory/";
  const std::string skills = "~/.codex/skills/";
  const std::string hooks = "~/.codex/kestrove-marketplace/plugins/kestrove-imported-hooks/hooks/";
  const std::string& s = source.Root;
  std::string out = in.Body;
  // The order of the replacements counts, because a later one may match what an earlier one made.
  // With the root `~/.codex/agent-memory`, `~/.claude/agent-memory/skills/x` first becomes
  // `~/.codex/agent-memory/skills/x`, which then matches root + `/skills/` and ends as
  // `~/.codex/skills/x`.
  if (!s.empty()) out = replaceAll(out, base::joinPath(s, "agent-memory") + "/", mem);
  out = replaceAll(out, "~/.claude/agent-memory/", mem);
  out = replaceAll(out, "$HOME/.claude/agent-memory/", mem);
  // An empty root would turn these patterns into `/skills/` and `/hooks/`, which match inside
  // unrelated paths.
  if (!s.empty()) {
    out = replaceAll(out, s + "/skills/", skills);
    out = replaceAll(out, s + "/hooks/", hooks);
  }
  out = replaceAll(out, "~/.claude/skills/", skills);
  out = replaceAll(out, "$HOME/.claude/skills/", skills);
  out = replaceAll(out, "~/.claude/hooks/", hooks);
  out = replaceAll(out, "$HOME/.claude/hooks/", hooks);
  return claudeMdRefs(out, source, in, targetRoot);
}

// Folds each run of Unicode white space into one space and drops it at both ends, so that texts
// differing only in spacing or line breaks compare equal. Invalid bytes are kept as they are.
std::string normalize(std::string_view text) {
  std::string out;
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    const base::Rune r = base::decodeRune(text, i);
    if (r.valid && base::isUnicodeSpace(r.cp)) {
      // A space is only noted here and written when more text follows. That drops trailing white
      // space, and the test for an empty out drops leading white space: ` a  b` with a line feed
      // behind it becomes `a b`.
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(text.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

// Builds the whole file in its fixed order: identity, global instructions, user voice, the
// lifecycle section if there are agents, then memories. Identity text that the global instructions
// already contain is left out.
std::string agentsMd(const schema::Bundle& b, std::string_view targetRoot) {
  std::string globalText;
  for (const schema::Instruction& in : b.Instructions) {
    // The line feed between bodies becomes a space in normalize, so a phrase split over two
    // neighbouring global instructions is still found. Bodies of other scopes take no part.
    if (in.Scope == "global") globalText += in.Body + "\n";
  }
  const std::string global = normalize(globalText);
  const auto contained = [&](std::string_view piece) {
    const std::string n = normalize(piece);
    // This is a plain substring search with no word edges: `principle 1` would be found in
    // `principle 10`. A piece of nothing but white space normalizes to empty and counts as not
    // contained, so it is written.
    return !n.empty() && global.find(n) != std::string::npos;
  };
  std::string out;
  const schema::Identity& id = b.Identity;
  if (!id.Mission.empty() && !contained(id.Mission)) out += "# Mission\n\n" + id.Mission + "\n\n";
  if (!id.Voice.empty() && !contained(id.Voice)) out += "# How I Operate\n\n" + id.Voice + "\n\n";
  bool open = false;
  for (const std::string& p : id.Principles) {
    if (contained(p)) continue;
    // The heading waits for the first principle that survives, so no empty section appears when
    // all of them are found in the instructions.
    if (!open) out += "# Principles\n\n";
    open = true;
    out += "- " + p + "\n";
  }
  if (open) out += "\n";
  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != "global") continue;
    out +=
        "# " + codexInstructionTitle(in) + "\n\n" + globalRefs(b.Source, targetRoot, in) + "\n\n";
  }
  if (!b.User.Voice.empty()) out += "# User voice\n\n" + b.User.Voice + "\n";
  if (!b.Agents.empty()) {
    out += "\n" + std::string(layout::kCodexLifecycleHeading) + "\n\n" +
           std::string(layout::kCodexLifecycleParagraph) + "\n";
  }
  if (!b.Memories.empty()) {
    out += "\n" + std::string(layout::kCodexPersistentContextHeading) + "\n\n";
    for (const schema::Memory& m : b.Memories) {
      std::string json;
      base::JsonWriter w(json, false);
      w.beginObject();
      // An empty description is left out of the JSON altogether, and the italic line below is left
      // out with it.
      if (!m.Description.empty()) w.stringMember("description", m.Description);
      w.stringMember("id", m.ID);
      w.stringMember("name", m.Name);
      w.stringMember("type", m.Type);
      w.endObject();
      out += "<!-- kestrove-memory:start " + json + " -->\n## " + m.Name + "\n";
      if (!m.Description.empty()) out += "_" + m.Description + "_\n\n";
      // Only the ends of a memory's body are trimmed; the white space inside it stays.
      out += std::string(base::trimSpace(m.Body)) + "\n<!-- kestrove-memory:end -->\n\n";
    }
  }
  return out;
}

}  // namespace whole

// ---- Helpers ----------------------------------------------------------------

// Equality of two long texts, told by the first byte where they part (a diff
// of megabytes would take gtest forever).
::testing::AssertionResult sameLongText(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  // Shows up to 40 bytes before the difference. from is never past i, and i is at most the length
  // of the shorter text, so both substr calls stay in range even when one text is a prefix of the
  // other.
  const std::size_t from = i < 40 ? 0 : i - 40;
  return ::testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size() << ", first difference at " << i
         << ":\n got: " << ::testing::PrintToString(got.substr(from, 120))
         << "\nwant: " << ::testing::PrintToString(want.substr(from, 120));
}

// The producer's output through a sink handing on every `threshold` bytes.
std::string streamedAgentsMd(const schema::Bundle& b, std::string_view target, std::size_t piece,
                             std::size_t threshold) {
  std::string out;
  base::TextSink sink(
      [&out](std::string_view p) -> Status {
        out.append(p);
        return {};
      },
      threshold);
  // EXPECT is used rather than ASSERT because a fatal assertion can't be used in a function that
  // returns a value.
  EXPECT_TRUE(produceCodexAgentsMd(sink, b, target, piece).has_value());
  // finish has to come before out is returned, so that text still held below the threshold arrives
  // too.
  EXPECT_TRUE(sink.finish().has_value());
  return out;
}

// AGENTS.md as written into a fresh root by the real write.
std::string writtenAgentsMd(const schema::Bundle& b, const TempDir& tmp) {
  // The root's path goes into the rewritten references, so the text compared with this one must be
  // built for the same `tmp / "codex"`.
  TargetRoot t(tmp / "codex", WriteOptions{});
  EXPECT_TRUE(t.makeDirs("").has_value());
  auto w = writeCodexAgentsMd(t, b);
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().message);
  return tmp.read("codex/AGENTS.md");
}

// Text made of the pieces the rewriting and the line walk react to, drawn at
// random: every path it replaces, near misses, fences of both characters and
// several lengths, list markers, indents, quotations, Unicode and invalid
// bytes, and line breaks.
std::string randomAgentsMdText(std::mt19937& rng, const std::string& root, std::size_t tokens) {
  // clang-format off
  const std::vector<std::string> pool = {
      "~/.claude/CLAUDE.md", "$HOME/.claude/CLAUDE.md", root + "/CLAUDE.md", "~/.claude/CLAUDE.md.",
      ".bak", "/", "x", "(", ")", "`", "\"", "'", "[", "]", "<", ">", ";", ",", ":", "!", "?", ".",
      "~/.claude/skills/", "$HOME/.claude/skills/", "~/.claude/hooks/", "$HOME/.claude/hooks/",
      "~/.claude/agent-memory/", "$HOME/.claude/agent-memory/", root + "/skills/",
      root + "/hooks/", root + "/agent-memory/", root, "~/.claude/", "~/.cl", "$HOME",
      "\n", "\n", "\n", "\n", "\r\n", " ", " ", "  ", "    ", "\t", "```", "````", "~~~", "~~~~",
      "``", "- ", "* ", "+\t", "1. ", "123456789) ", "1234567890. ", "12", "> ", "word", "words",
      "\u00a0", "\u2003", "\u3000", "\xe2\x80", "\xff", "\xc3\xa9", "\n```\n", "\n~~~\n",
      "\n  ```\n", "\n- ```\n", "\n    ```\n"};
  // clang-format on
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::string out;
  // The draw is uniform over the entries, so those listed more than once, above all the line feed,
  // come up more often and keep the lines short. The length is counted in tokens, not bytes.
  for (std::size_t i = 0; i < tokens; ++i) out += pool[pick(rng)];
  return out;
}

// ---- Tests ------------------------------------------------------------------

TEST(CodexAgentsMdStream, RewritingMatchesTheWholeTextForm) {
  const std::string home = "/home/tester";
  // Both forms depend on HOME through the choice of spellings to replace, so it is fixed for the
  // whole test.
  ScopedEnv scoped("HOME", home);
  // Source roots: the home's .claude (all three CLAUDE.md forms), another
  // root, and one whose replacements make text the next ones match.
  const std::vector<std::string> roots = {home + "/.claude", "/src/other", "~/.codex/agent-memory"};
  // From a single byte, which cuts every match, up to 64 KiB, which takes in one go a body of 200
  // tokens of at most 35 bytes each.
  const std::size_t pieces[] = {1, 2, 3, 7, 64, std::size_t{64} << 10};
  std::mt19937 rng(12);
  for (const std::string& root : roots) {
    for (int round = 0; round < 40; ++round) {
      schema::Bundle b;
      b.Source = schema::SourceInfo{.Tool = "claude-code", .Root = root};
      b.Instructions.push_back(schema::Instruction{.ID = "c",
                                                   .Scope = "global",
                                                   .Title = "CLAUDE.md (global)",
                                                   .Body = randomAgentsMdText(rng, root, 200),
                                                   .Source = "CLAUDE.md"});
      // Its Source is not CLAUDE.md, so this body gets the directory replacements but keeps its
      // CLAUDE.md references.
      b.Instructions.push_back(schema::Instruction{.ID = "o",
                                                   .Scope = "global",
                                                   .Body = randomAgentsMdText(rng, root, 60),
                                                   .Source = "rules.md"});
      const std::string want = whole::agentsMd(b, "/dst/codex");
      // The string form is checked first and stops the test on a mismatch; the sizes of piece
      // below then vary only the streaming.
      ASSERT_TRUE(sameLongText(codexAgentsMd(b, "/dst/codex"), want))
          << "root " << root << " round " << round;
      for (const std::size_t piece : pieces) {
        ASSERT_TRUE(sameLongText(streamedAgentsMd(b, "/dst/codex", piece, 5), want))
            << "root " << root << " round " << round << " piece " << piece;
      }
    }
  }
}

TEST(CodexAgentsMdStream, ManyMemoriesAndInstructionsWrittenAsTheStringForm) {
  ScopedEnv scoped("HOME", "/home/tester");
  std::mt19937 rng(7);
  schema::Bundle b;
  b.Source = schema::SourceInfo{.Tool = "claude-code", .Root = "/home/tester/.claude"};
  // Not found in the instructions, so it is written, and with its original spacing: normalizing
  // serves only the search.
  b.Identity.Mission = "Ship   small\nchanges.";
  b.Identity.Voice = "Plain.";
  for (int i = 0; i < 30; ++i) b.Identity.Principles.push_back("principle " + std::to_string(i));
  b.User.Voice = "Terse.";
  b.Agents.push_back(schema::Agent{.ID = "a", .Name = "reviewer"});
  for (int i = 0; i < 200; ++i) {
    // Some instructions carry principles (so those are left out), one of
    // them cut by the line feed that joins two instructions.
    std::string body = randomAgentsMdText(rng, "/home/tester/.claude", 40);
    // Offers principles 0 to 9, but only global instructions count. Number 80 has project scope,
    // since 80 % 7 is 3, so principle 4 is still written.
    if (i % 20 == 0) body += "\nprinciple " + std::to_string(i / 20) + "\n";
    if (i == 99) body += " principle";
    // Number 99 ends in `principle` and this one begins with `29 `. Both are global and
    // neighbours, so the joined text holds `principle 29`.
    if (i == 100) body = "29 " + body;
    b.Instructions.push_back(schema::Instruction{.ID = "i" + std::to_string(i),
                                                 .Scope = i % 7 == 3 ? "project" : "global",
                                                 .Title = i % 5 == 0 ? "" : "T" + std::to_string(i),
                                                 .Body = std::move(body),
                                                 .Source = i == 0 ? "CLAUDE.md" : "x.md"});
  }
  for (int i = 0; i < 8000; ++i) {
    b.Memories.push_back(
        schema::Memory{.ID = "mem-" + std::to_string(i),
                       .Name = "Memory <" + std::to_string(i) + ">",
                       .Description = i % 3 == 0 ? "" : "about & " + std::to_string(i),
                       .Type = i % 2 == 0 ? "user" : "feedback",
                       .Body = "\n  " + randomAgentsMdText(rng, "/x", 12) + "\n\n"});
  }
  const std::string want = whole::agentsMd(b, "/dst/codex");
  ASSERT_GT(want.size(), std::size_t{1} << 20);  // several sink buffers' worth
  // These three check the reference itself: principle 0 is found within one body, 29 only across
  // the join, and 15 nowhere. Without them both forms could agree on a wrong answer.
  EXPECT_EQ(want.find("- principle 0\n"), std::string::npos);
  EXPECT_EQ(want.find("- principle 29\n"), std::string::npos);
  EXPECT_NE(want.find("- principle 15\n"), std::string::npos);

  EXPECT_TRUE(sameLongText(codexAgentsMd(b, "/dst/codex"), want));
  EXPECT_TRUE(sameLongText(streamedAgentsMd(b, "/dst/codex", 3, 1), want));
  EXPECT_TRUE(sameLongText(streamedAgentsMd(b, "/dst/codex", 4096, 1000), want));

  TempDir tmp;
  // The written file refers to the temporary root, so the expected text is built again for it
  // instead of reusing want.
  const std::string root = tmp / "codex";
  EXPECT_TRUE(sameLongText(writtenAgentsMd(b, tmp), whole::agentsMd(b, root)));
}

// A few megabytes of one CLAUDE.md, lines drawn from a table of line forms
// with what the rules make of each, one of the lines a megabyte long: the
// written file is the table's rewritten lines, wherever the pieces cut them.
TEST(CodexAgentsMdStream, LargeInstructionRewrittenAsTheRulesSay) {
  const std::string home = "/home/tester";
  ScopedEnv scoped("HOME", home);
  TempDir tmp;
  const std::string A = tmp / "codex/AGENTS.md";
  const std::string S = home + "/.claude";
  const std::string H = "~/.codex/kestrove-marketplace/plugins/kestrove-imported-hooks/hooks/";
  struct Form {
    std::string in, want;
  };
  // The wanted lines are spelled out by hand, independent of the whole-text form. The forms are
  // strung together in random order, so each must end with a line feed and close any fence it
  // opens; otherwise it would change what the next one means.
  const std::vector<Form> forms = {
      {"see ~/.claude/CLAUDE.md.\n", "see " + A + ".\n"},
      {"- list ($HOME/.claude/CLAUDE.md), " + S + "/CLAUDE.md:\n",
       "- list (" + A + "), " + A + ":\n"},
      {"1. 2) `~/.claude/CLAUDE.md`\n", "1. 2) `" + A + "`\n"},
      {"~/.claude/CLAUDE.md.bak x~/.claude/CLAUDE.md ~/.claude/CLAUDE.md/\n",
       "~/.claude/CLAUDE.md.bak x~/.claude/CLAUDE.md ~/.claude/CLAUDE.md/\n"},
      {"> ~/.claude/CLAUDE.md\n", "> ~/.claude/CLAUDE.md\n"},
      {"    ~/.claude/CLAUDE.md ~/.claude/skills/s\n",
       "    ~/.claude/CLAUDE.md ~/.codex/skills/s\n"},
      {"```sh\n~/.claude/CLAUDE.md $HOME/.claude/hooks/h.sh\n~~~\n```\n",
       "```sh\n~/.claude/CLAUDE.md " + H + "h.sh\n~~~\n```\n"},
      {"````\n```\n~/.claude/CLAUDE.md\n````\n", "````\n```\n~/.claude/CLAUDE.md\n````\n"},
      {"- ~~~\n  ~/.claude/CLAUDE.md\n  ~~~ \u3000\n",
       "- ~~~\n  ~/.claude/CLAUDE.md\n  ~~~ \u3000\n"},
      {S + "/agent-memory/r/n.md and " + S + "/skills/k\n",
       "~/.codex/agent-memory/r/n.md and ~/.codex/skills/k\n"},
      {"plain words with no path at all, a line of prose\n",
       "plain words with no path at all, a line of prose\n"},
  };
  std::string in;
  std::string want;
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::size_t> pick(0, forms.size() - 1);
  while (in.size() < (std::size_t{3} << 20)) {
    const Form& f = forms[pick(rng)];
    in += f.in;
    want += f.want;
    // Each form is far shorter than 200 bytes, so in.size() can't jump over this window, and the
    // 20000 references of 25 bytes added here carry it well beyond. The long line is thus put in
    // exactly once.
    if (in.size() > (std::size_t{1} << 20) && in.size() < (std::size_t{1} << 20) + 200) {
      // One line of a megabyte with a reference every few dozen bytes.
      for (int i = 0; i < 20000; ++i) {
        in += "ref ~/.claude/CLAUDE.md, ";
        want += "ref " + A + ", ";
      }
      in += "end\n";
      want += "end\n";
    }
  }
  schema::Bundle b;
  b.Source = schema::SourceInfo{.Tool = "claude-code", .Root = S};
  b.Instructions.push_back(schema::Instruction{.ID = "c",
                                               .Scope = "global",
                                               .Title = "CLAUDE.md (global)",
                                               .Body = in,
                                               .Source = "CLAUDE.md"});
  // With no identity, user voice, agents or memories the file is this single section. The two line
  // feeds at the end come on top of the one that already ends want.
  const std::string file = "# Imported Claude Code global instructions\n\n" + want + "\n\n";

  EXPECT_TRUE(sameLongText(writtenAgentsMd(b, tmp), file));
  EXPECT_TRUE(sameLongText(streamedAgentsMd(b, tmp / "codex", 4093, 1 << 16), file));
}

TEST(CodexAgentsMdStream, IdentityFoundAcrossTheSearchBlocks) {
  // The normalized instructions are searched in blocks of a megabyte: a
  // mission that straddles a seam or lies wholly past one is still found, and
  // so is a principle cut by the line feed that joins two instructions.
  const std::string mission = "a mission sentence of some length";
  // The mission starts one byte after at, behind the space. With 2^20 - 5 its first 4 bytes lie
  // before the megabyte mark and the other 29 after it; with the other values it lies wholly past
  // that mark.
  for (const std::size_t at : {std::size_t{1} << 20, (std::size_t{1} << 20) - 5,
                               (std::size_t{1} << 20) + 17, std::size_t{3} << 20}) {
    SCOPED_TRACE(at);
    schema::Bundle b;
    b.Identity.Mission = mission;
    // The doubled space is folded before the search, and the match runs from the end of the first
    // body, `seam`, into the second, `principle tail`.
    b.Identity.Principles = {"seam  principle", "absent principle"};
    std::string body(at, 'x');
    body += " a  mission\nsentence of some\u2003length seam";
    b.Instructions.push_back(schema::Instruction{.Scope = "global", .Body = body});
    b.Instructions.push_back(schema::Instruction{.Scope = "global", .Body = "principle tail"});
    const std::string out = codexAgentsMd(b, "/t");
    // Neither the mission nor the seam principle may appear, so the file has to open with the one
    // principle that was not found.
    EXPECT_TRUE(out.starts_with("# Principles\n\n- absent principle\n\n# Instructions\n\n"));
    EXPECT_TRUE(sameLongText(out, whole::agentsMd(b, "/t")));
  }
}

TEST(CodexAgentsMdStream, SinkFailureEndsTheProducer) {
  schema::Bundle b;
  b.Instructions.push_back(
      schema::Instruction{.Scope = "global", .Body = std::string(1 << 20, 'y')});
  // The memories come after the large body, so a producer that carried on past the error would
  // have more to hand to the sink.
  for (int i = 0; i < 100; ++i) b.Memories.push_back(schema::Memory{.ID = "m", .Body = "b"});
  int calls = 0;
  base::TextSink sink(
      [&calls](std::string_view) -> Status {
        ++calls;
        return fail("write AGENTS.md: no space left on device");
      },
      1024);
  const Status s = produceCodexAgentsMd(sink, b, "/t", 512);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "write AGENTS.md: no space left on device");
  // One call means that nothing more was handed on after the first failure, and the message above
  // reached the caller unchanged.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ostrivel::writer
