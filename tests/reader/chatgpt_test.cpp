// The ChatGPT reader: hand-kept homes in each form a person keeps the files
// in (tests/fixtures/chatgpt-home/<form>) and one the writer made (with an
// entry added in the writer's shape whose body holds numbered lines),
// against golden bundles; then the splits of custom instructions and memory lists
// as tables, and which file is read.

#include "reader/chatgpt.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

// A read error fails the test here but still yields an empty bundle. Tests that expect an empty
// bundle rely on this check to tell a home with nothing in it from a read that failed.
schema::Bundle readChatGPTHome(const std::string& root) {
  auto got = ReadChatGPT(root);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

// Keeps bundle order, so one comparison against a Texts covers the count, the order and the
// wording of the memories. The strings are copied, which lets callers pass a temporary bundle.
Texts memoryNamesOf(const schema::Bundle& b) {
  Texts out;
  for (const auto& m : b.Memories) out.push_back(m.Name);
  return out;
}

// Runs parallel to memoryNamesOf: index i in both lists is the same memory. An item of a single
// line shows up here as an empty string, not as a gap.
Texts bodiesOf(const schema::Bundle& b) {
  Texts out;
  for (const auto& m : b.Memories) out.push_back(m.Body);
  return out;
}

// ---- Fixture homes -----------------------------------------------------------

class ChatGPTFixture : public ::testing::TestWithParam<std::string> {};

// The parameter picks both the fixture directory and the golden file, so a new form needs
// chatgpt-home/<form>, golden/chatgpt-home-<form>.json and an entry in the Values list below.
TEST_P(ChatGPTFixture, MatchesGolden) {
  const std::string form = GetParam();
  TempDir tmp;
  const std::string home = tmp / "home";
  std::filesystem::copy(std::string(OSTRIVEL_FIXTURES) + "/chatgpt-home/" + form, home,
                        std::filesystem::copy_options::recursive);
  const schema::Bundle b = readChatGPTHome(home);
  auto encoded = schema::encodeBundle(b);
  ASSERT_TRUE(encoded) << encoded.error().message;
  ostrivel::testing::expectMatchesGolden(
      *encoded, home, std::string(OSTRIVEL_FIXTURES) + "/golden/chatgpt-home-" + form + ".json");
  EXPECT_EQ(b.Source.Tool, "chatgpt");
  EXPECT_TRUE(b.Warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, ChatGPTFixture,
                         ::testing::Values("numbered", "bulleted", "blank-lines", "crlf",
                                           "written"),
                         [](const auto& param) {
                           // gtest accepts only letters, digits and underscores in parameter
                           // names, so "blank-lines" becomes "blanklines". Two forms that differ
                           // only by hyphens would clash, because the names must be unique within
                           // the suite.
                           std::string name = param.param;
                           std::erase(name, '-');
                           return name;
                         });

// What the goldens hold, spelled out for the cases that matter.
TEST(ChatGPTReader, FixtureFormsSpelledOut) {
  const std::string root = std::string(OSTRIVEL_FIXTURES) + "/chatgpt-home/";
  {
    const schema::Bundle b = readChatGPTHome(root + "numbered");
    ASSERT_EQ(b.Instructions.size(), 2u);
    EXPECT_EQ(b.Instructions[0].ID, "chatgpt-about");
    EXPECT_EQ(b.Instructions[0].Source, "chatgpt-custom-instructions.txt");
    EXPECT_TRUE(b.Instructions[0].Body.starts_with("What would you like ChatGPT to know"));
    // The second answer is used twice: as the chatgpt-howto instruction and as the identity's
    // voice.
    EXPECT_EQ(b.Identity.Voice, b.Instructions[1].Body);
    // "3.5 litres" stays in its item, and "2)" and "10." are markers.
    EXPECT_EQ(memoryNamesOf(b),
              (Texts{"Memories I copied out of ChatGPT in March.", "Runs a bakery in Leeds",
                     "Prefers metric units", "2024 was the bakery's first full year",
                     "Newsletter goes out on Fridays"}));
    // The first line of an item becomes the name and the rest the body. Indentation inside the
    // body survives, as the three spaces before "3.5 litres" show.
    EXPECT_EQ(b.Memories[1].Body,
              "Opens at 7 on weekdays.\n   3.5 litres of milk a day go into the morning bake.");
    // IDs count positions from 0 and ignore the numbers written in the file. The introduction
    // takes 0, so the last of the five entries is 4.
    EXPECT_EQ(b.Memories[4].ID, "mem-chatgpt-4");
  }
  {
    const schema::Bundle b = readChatGPTHome(root + "bulleted");
    EXPECT_EQ(b.Instructions[0].Body, "My name is Priya and I teach maths at a secondary school.");
    EXPECT_EQ(b.Instructions[1].Body, "Explain steps one at a time.\nUse worked examples.");
    // The third name is cut after 60 characters, which falls inside a word, and an ellipsis is
    // added.
    EXPECT_EQ(memoryNamesOf(b),
              (Texts{"Teaches maths to years 9 to 11", "Marks homework on Sunday evenings",
                     "Wants every worksheet to fit on a single printed A4 page, wi…",
                     "3.5 hours of marking a week is the budget"}));
    // In this list a line starting with "*" does not begin a new item; it joins the body of the
    // item above it.
    EXPECT_EQ(b.Memories[1].Body,
              "and hands it back on Monday.\n* a star line stays with the item above");
    EXPECT_EQ(b.Memories[2].Body, "");
  }
  {
    const schema::Bundle b = readChatGPTHome(root + "blank-lines");
    ASSERT_EQ(b.Instructions.size(), 1u);  // no markers: one answer, no voice
    EXPECT_EQ(b.Identity.Voice, "");
    EXPECT_EQ(memoryNamesOf(b),
              (Texts{"Uses Go 1.22 at work.", "Deploys run through GitHub Actions",
                     "2.5 seconds is the latency budget for the API."}));
    EXPECT_EQ(b.Memories[1].Body, "on every merge to main.");
  }
  {
    // Saved with "\r\n": the same splits as "\n", and no carriage return
    // left in any text.
    const schema::Bundle b = readChatGPTHome(root + "crlf");
    ASSERT_EQ(b.Instructions.size(), 2u);
    // The question line stays part of the answer when the split is made on the questions, so both
    // bodies begin with it.
    EXPECT_EQ(b.Instructions[0].Body,
              "What would you like ChatGPT to know?\nI translate Spanish legal texts.");
    EXPECT_EQ(b.Identity.Voice, "How would you like ChatGPT to respond?\nFormally.");
    EXPECT_EQ(memoryNamesOf(b), (Texts{"Works from Spanish into English", "Bills by the word",
                                       "1.5 pages is a typical request"}));
    EXPECT_EQ(bodiesOf(b), (Texts{"", "not by the hour", ""}));
  }
  {
    // The writer's own files: its title and introduction are no memory,
    // and what the answers were built from comes back as the identity.
    const schema::Bundle b = readChatGPTHome(root + "written");
    // With the writer's own layout the answers are taken apart into Identity and User, so keeping
    // them as instructions too would hold the same text twice.
    EXPECT_TRUE(b.Instructions.empty());
    EXPECT_FALSE(b.Identity.Mission.empty());
    EXPECT_FALSE(b.Identity.Principles.empty());
    EXPECT_FALSE(b.User.Voice.empty());
    for (const auto& m : b.Memories) EXPECT_FALSE(m.Name.starts_with("# ChatGPT")) << m.Name;
  }
}

// ---- Memory lists ------------------------------------------------------------

struct ListCase {
  const char* what;
  std::string text;
  // names and bodies are parallel, with one element per expected memory; an item without further
  // lines needs an explicit "" in bodies.
  Texts names;
  Texts bodies;
};

// Pins the order in which list forms are tried: numbered items, then bullets, then paragraphs
// parted by blank lines. One numbered line alone is not a list, so "1. Likes tea" keeps its
// number. Once the numbered form is chosen, bullets are plain text: "1. a\n- x\n2. b" gives a with
// the body "- x", then b.
TEST(ChatGPTReader, MemoryListForms) {
  // Ten characters over the 60 that a name may hold, so the expected name is 60 x's and an
  // ellipsis. The case with exactly 60 y's shows that the limit itself is not cut.
  const std::string seventy(70, 'x');
  // Up to two heading marks may stand before a number, so "## 1. a" and "# 2. b" start items while
  // "### 3. c" stays in the body of b. Text before the first marker becomes a memory of its own,
  // as "Intro" does.
  const std::vector<ListCase> cases = {
      {"intro and numbered", "Intro\n1. a\n2. b\n", {"Intro", "a", "b"}, {"", "", ""}},
      {"empty first item", "1.\n2. b", {"ChatGPT memory 1", "b"}, {"", ""}},
      {"single numbered line keeps its number", "1. Likes tea", {"1. Likes tea"}, {""}},
      {"bullets",
       "- Prefers tabs\n- Drinks tea\nwith milk",
       {"Prefers tabs", "Drinks tea"},
       {"", "with milk"}},
      {"long bullet", "- " + seventy + "\n- b", {std::string(60, 'x') + "…", "b"}, {"", ""}},
      {"exactly sixty characters",
       "- " + std::string(60, 'y') + "\n- b",
       {std::string(60, 'y'), "b"},
       {"", ""}},
      {"blank lines", "a\n\nb", {"a", "b"}, {"", ""}},
      {"crlf blank lines", "a\r\n\r\nb", {"a", "b"}, {"", ""}},
      {"one paragraph", "Likes tea\nand cake", {"Likes tea"}, {"and cake"}},
      {"numbered beats bullets", "1. a\n- x\n2. b", {"a", "b"}, {"- x", ""}},
      {"heading marks", "## 1. a\n# 2. b\n### 3. c", {"a", "b"}, {"", "### 3. c"}},
      {"multibyte name cut by characters",
       "- " + std::string(30, 'a') + std::string(40, 'e') + "\xC3\xA9" + "\n- b",
       {std::string(30, 'a') + std::string(30, 'e') + "…", "b"},
       {"", ""}},
  };
  for (const ListCase& c : cases) {
    // A new directory for each case, so the file written for one case cannot be read by the next.
    TempDir tmp;
    tmp.write("chatgpt-memory.txt", c.text);
    const schema::Bundle b = readChatGPTHome(tmp.path());
    EXPECT_EQ(memoryNamesOf(b), c.names) << c.what;
    EXPECT_EQ(bodiesOf(b), c.bodies) << c.what;
    for (std::size_t i = 0; i < b.Memories.size(); ++i) {
      // IDs count from 0, but the name given to an item without text counts from 1: in the "empty
      // first item" case, "ChatGPT memory 1" has the ID mem-chatgpt-0.
      EXPECT_EQ(b.Memories[i].ID, "mem-chatgpt-" + std::to_string(i)) << c.what;
      EXPECT_EQ(b.Memories[i].Type, "user");
      // The fixed source for hand-kept lists. In the writer's own file an entry can name its
      // source instead, as OwnMemoryFile shows.
      EXPECT_EQ(b.Memories[i].Source, "chatgpt:memory-export");
    }
  }
}

// A line that begins with a number is a list item only when the number is a
// real list marker; otherwise the line keeps its number and stays in the
// item it belongs to.
TEST(ChatGPTReader, LinesBeginningWithANumber) {
  struct Case {
    const char* line;
    bool marker;
    const char* stripped;
  };
  // A marker is one to nine digits followed by "." or ")", then a space, a tab or the end of the
  // line, with at most two "#" in front. So "3.Likes tea" fails for want of a space and "10:30"
  // for its colon. "1234567890." has ten digits and fails, while "123456789." has nine and passes.
  const std::vector<Case> cases = {
      {"3.5 litres of water a day", false, "3.5 litres of water a day"},
      {"1.5", false, "1.5"},
      {"2024-01-02 was the launch", false, "2024-01-02 was the launch"},
      {"3.Likes tea", false, "3.Likes tea"},
      {"10:30 stand-up", false, "10:30 stand-up"},
      {"1234567890. too many digits", false, "1234567890. too many digits"},
      {"### 3. deeper heading", false, "### 3. deeper heading"},
      {"1. Likes tea", true, "Likes tea"},
      {"  12) Likes tea  ", true, "Likes tea"},
      {"3.\tTabbed", true, "Tabbed"},
      {"7.", true, ""},
      {"## 2. Heading", true, "Heading"},
      {"# 4) Heading", true, "Heading"},
      {"123456789. nine digits", true, "nine digits"},
  };
  for (const Case& c : cases) {
    // Both helpers are checked on the same line because they have to agree: if one saw a marker
    // that the other did not, an item would be split off with its number left in, or text would
    // lose a number without starting an item.
    EXPECT_EQ(chatgpt::looksLikeNumberedStart(c.line), c.marker) << c.line;
    // Stripping also trims both ends, so "  12) Likes tea  " gives "Likes tea". A bare "7." leaves
    // an empty string, the case in which an item needs a made-up name.
    EXPECT_EQ(chatgpt::stripNumberPrefix(c.line), c.stripped) << c.line;
  }

  // In a list, such a line neither splits an item nor loses its number.
  TempDir tmp;
  // Numbers in a hand-kept list need not follow on from each other. "2024." has four digits, a dot
  // and a space, so it is a marker and the third memory loses its year. "3.5" has a digit after
  // the dot, so that line stays in the body of "Drinks water".
  tmp.write("chatgpt-memory.txt",
            "1. Drinks water\n3.5 litres of water a day\n2. Walks\n2024. was a good year\n");
  const schema::Bundle b = readChatGPTHome(tmp.path());
  EXPECT_EQ(memoryNamesOf(b), (Texts{"Drinks water", "Walks", "was a good year"}));
  EXPECT_EQ(b.Memories[0].Body, "3.5 litres of water a day");
  // Alone, it is one memory, named by the whole line.
  tmp.write("chatgpt-memory.txt", "3.5 litres of water a day\n");
  EXPECT_EQ(memoryNamesOf(readChatGPTHome(tmp.path())), (Texts{"3.5 litres of water a day"}));
}

// ---- Custom instructions -----------------------------------------------------------

TEST(ChatGPTReader, SplitInstructions) {
  struct Case {
    const char* what;
    std::string text;
    std::string first;
    // An empty second means that no split was found and the whole text, trimmed, is the first
    // answer.
    std::string second;
  };
  // Numbered headings count only when "## 2." comes after "## 1."; with the order reversed the
  // questions decide, and text before the first question is dropped. Headings must start a line,
  // so "- First ## 2. Second" does not split. A heading splits even after an unclosed fence: in
  // "## 1.\n```\na\n## 2.\n```\nb" the first fence runs to the end of its own part, giving a and
  // b.
  const std::vector<Case> cases = {
      {"numbered headings with fences",
       "# T\n\n## 1. About\n\n```text\nI write poems.\n```\n\n## 2. How\n\n```\nBriefly.\n```\n",
       "I write poems.", "Briefly."},
      {"numbered headings without fences", "## 1. About\nA\n## 2. How\nB", "## 1. About\nA",
       "## 2. How\nB"},
      {"a longer fence holds a shorter one",
       "## 1.\n````\na\n```\nb\n```\n````\n## 2.\n```\nc\n```", "a\n```\nb\n```", "c"},
      {"a heading mark inside the first block",
       "## 1.\n```\n- First ## 2. Second\n```\n## 2.\n```\nB\n```", "- First ## 2. Second", "B"},
      {"an unclosed fence runs to the end", "## 1.\n```\na\n## 2.\n```\nb", "a", "b"},
      {"2 only before 1: the questions",
       "## 2. x\n## 1. y\nwhat would you like chatgpt to know\nA\nhow would you like chatgpt to "
       "respond\nB",
       "what would you like chatgpt to know\nA", "how would you like chatgpt to respond\nB"},
      {"questions in any case",
       "WHAT would you like ChatGPT to KNOW about you?\nI write poems.\nHow Would You Like "
       "ChatGPT To Respond?\nBriefly.",
       "WHAT would you like ChatGPT to KNOW about you?\nI write poems.",
       "How Would You Like ChatGPT To Respond?\nBriefly."},
      {"the Kelvin sign lower-cases to k",
       "What would you li\u212Ae ChatGPT to know\nA\nHow would you like ChatGPT to respond\nB",
       "What would you li\u212Ae ChatGPT to know\nA", "How would you like ChatGPT to respond\nB"},
      {"second question before the first",
       "How would you like ChatGPT to respond\nB\nWhat "
       "would you like ChatGPT to know\nA",
       "How would you like ChatGPT to respond\nB\nWhat would you like ChatGPT to know\nA", ""},
      {"separator", " A \n---\n B ", "A", "B"},
      {"no marker", "\n just text \n", "just text", ""},
  };
  for (const Case& c : cases) {
    // The Kelvin sign case guards the offsets. U+212A takes three bytes in UTF-8 and its
    // lower-case k takes one, so a position found after it in a lower-cased copy lies two bytes
    // short of the same place in the original. The expected answers are cut from the original
    // text, with its own letter case kept.
    const auto [first, second] = chatgpt::splitInstructions(c.text);
    EXPECT_EQ(first, c.first) << c.what;
    EXPECT_EQ(second, c.second) << c.what;
  }
}

// Takes the question form through the whole reader, from file to bundle, where SplitInstructions
// tests the split by itself.
TEST(ChatGPTReader, FourLinesWithTheQuestions) {
  TempDir tmp;
  tmp.write("chatgpt-custom-instructions.txt",
            "What would you like ChatGPT to know about you?\nI write poems.\n"
            "How would you like ChatGPT to respond?\nBriefly.\n");
  const schema::Bundle b = readChatGPTHome(tmp.path());
  ASSERT_EQ(b.Instructions.size(), 2u);
  EXPECT_EQ(b.Instructions[0].ID, "chatgpt-about");
  // Titles are fixed texts and not copied from the file: the question written above goes on with
  // "about you?", while the title stops at "know".
  EXPECT_EQ(b.Instructions[0].Title, "What would you like ChatGPT to know");
  EXPECT_EQ(b.Instructions[0].Scope, "global");
  EXPECT_EQ(b.Instructions[0].Body,
            "What would you like ChatGPT to know about you?\nI write poems.");
  EXPECT_EQ(b.Instructions[1].ID, "chatgpt-howto");
  EXPECT_EQ(b.Instructions[1].Title, "How would you like ChatGPT to respond");
  EXPECT_EQ(b.Instructions[1].Body, "How would you like ChatGPT to respond?\nBriefly.");
  EXPECT_EQ(b.Identity.Voice, b.Instructions[1].Body);
}

// Two names are possible for each kind of file, and the .txt is tried before the .md. The choice
// depends on whether the file has any bytes, not on whether its text gives anything useful.
TEST(ChatGPTReader, WhichFilesAreRead) {
  {
    // An empty .txt does not hide the .md beside it.
    TempDir tmp;
    tmp.write("chatgpt-custom-instructions.txt", "");
    tmp.write("CHATGPT-CUSTOM-INSTRUCTIONS.md", "from md");
    tmp.write("chatgpt-memory.txt", "");
    tmp.write("chatgpt-memory.md", "- a\n- b");
    const schema::Bundle b = readChatGPTHome(tmp.path());
    ASSERT_EQ(b.Instructions.size(), 1u);
    EXPECT_EQ(b.Instructions[0].Body, "from md");
    // Source holds the name of the file that was actually used, here the .md, with its upper-case
    // spelling.
    EXPECT_EQ(b.Instructions[0].Source, "CHATGPT-CUSTOM-INSTRUCTIONS.md");
    EXPECT_EQ(memoryNamesOf(b), (Texts{"a", "b"}));
  }
  {
    // A file that is not empty is the one used, even when it yields nothing.
    TempDir tmp;
    // Three bytes of white space make the file non-empty, so it is chosen and the .md beside it is
    // not consulted. Trimming then leaves no text, hence no instruction.
    tmp.write("chatgpt-custom-instructions.txt", " \n\n");
    tmp.write("CHATGPT-CUSTOM-INSTRUCTIONS.md", "from md");
    tmp.write("chatgpt-memory.txt", "\n");
    tmp.write("CHATGPT-MEMORY.md", "- a\n- b");
    // This is a bulleted list too, so it would give memories such as "3 skills" if the reader took
    // it for a memory file.
    tmp.write("CHATGPT-NOT-PORTED.md", "- 3 skills\n- 1 hooks\n");
    const schema::Bundle b = readChatGPTHome(tmp.path());
    EXPECT_TRUE(b.Instructions.empty());
    EXPECT_TRUE(b.Memories.empty());
  }
  {
    // Neither file: an empty bundle, no error; a directory in a file's place
    // is passed over.
    TempDir tmp;
    tmp.mkdir("chatgpt-custom-instructions.txt");
    // The home itself does not exist here. The directory made above is used by the last check of
    // this block, which reads tmp.path().
    const schema::Bundle b = readChatGPTHome(tmp / "missing");
    EXPECT_TRUE(b.Instructions.empty());
    EXPECT_TRUE(b.Memories.empty());
    EXPECT_TRUE(b.Warnings.empty());
    EXPECT_TRUE(readChatGPTHome(tmp.path()).Instructions.empty());
  }
  {
    // A link to a file elsewhere is read through (a dotfiles manager's).
    TempDir tmp;
    tmp.write("dotfiles/memory.txt", "- a\n- b");
    // The target lies outside the home being read, so the reader has to follow the link out of its
    // root to find the list.
    tmp.symlink(tmp / "dotfiles/memory.txt", "home/chatgpt-memory.txt");
    EXPECT_EQ(memoryNamesOf(readChatGPTHome(tmp / "home")), (Texts{"a", "b"}));
  }
}

// ---- The writer's own files ------------------------------------------------------

const std::string kOwnMemoryPreamble =
    "# ChatGPT Memory (paste-ready)\n\n"
    "ChatGPT Memory accepts one free-form fact at a time. Go to Settings → Personalization → "
    "Memory → Manage. Click 'Add new memory' and paste each numbered item below as a separate "
    "entry.\n\n"
    "Items are sorted by confidence descending — paste the high-confidence ones first; review the "
    "low-confidence ones (marked ⚠️) before adding.\n\n";

// Covers the writer's entry layout: a "## n. title" heading, an optional confidence and source
// line, an optional description line, then the body. Unlike hand-kept lists, headings here must
// count up by one. "## 3. not the next number" comes while 2 is due, so it stays in the first
// body, as do the numbered lines "1. Coffee" and "2. Email".
TEST(ChatGPTReader, OwnMemoryFile) {
  TempDir tmp;
  tmp.write("CHATGPT-MEMORY.md", kOwnMemoryPreamble +
                                     "## 1. Morning routine ⚠️ REVIEW\n"
                                     "_confidence 0.50 · source memory/routine.md_\n\n"
                                     "_Description: How the day starts_\n\n"
                                     "1. Coffee\n2. Email\n## 3. not the next number\n\n"
                                     "## 2. \n"
                                     "_Description: _\n\n"
                                     "_Description: a body line that looks like one_\n\n"
                                     "## 3. Hydration\n"
                                     "_confidence 0.00 · source x_\n\n"
                                     "3.5 litres of water a day\n\n");
  const schema::Bundle b = readChatGPTHome(tmp.path());
  ASSERT_EQ(b.Memories.size(), 3u);
  EXPECT_EQ(b.Memories[0].ID, "mem-chatgpt-0");
  // The review mark after the title is taken off, so it does not become part of the name.
  EXPECT_EQ(b.Memories[0].Name, "Morning routine");
  EXPECT_EQ(b.Memories[0].Description, "How the day starts");
  // An exact comparison works because 0.5 has an exact binary representation; a value such as 0.1
  // could differ between float and double.
  EXPECT_EQ(b.Memories[0].Confidence, 0.5);
  EXPECT_EQ(b.Memories[0].Source, "memory/routine.md");
  EXPECT_EQ(b.Memories[0].Body, "1. Coffee\n2. Email\n## 3. not the next number");
  // The heading "## 2. " has no title, so the name is made from the entry's number.
  EXPECT_EQ(b.Memories[1].Name, "ChatGPT memory 2");
  EXPECT_EQ(b.Memories[1].Description, "");
  // The blank "_Description: _" line is used up as the entry's description. A second line of the
  // same shape is therefore body text and keeps its underscores.
  EXPECT_EQ(b.Memories[1].Body, "_Description: a body line that looks like one_");
  EXPECT_EQ(b.Memories[1].Source, "chatgpt:memory-export");
  // A confidence that shows as 0.00 is no confidence: its line stays text.
  EXPECT_EQ(b.Memories[2].Name, "Hydration");
  // A zero here means that no confidence was read. Because the line was not taken as data, its
  // source is not split off either and the full line opens the body.
  EXPECT_EQ(b.Memories[2].Confidence, 0);
  EXPECT_EQ(b.Memories[2].Body, "_confidence 0.00 · source x_\n\n3.5 litres of water a day");

  // The same list with a changed introduction is the user's own text: it
  // is read as a hand-kept list, its title the first memory.
  std::string changed = kOwnMemoryPreamble;
  // Changes three letters to upper case and nothing else, which is enough for the introduction no
  // longer to be recognised. The searched words must stay in the preamble: if find returned npos,
  // replace would throw std::out_of_range.
  changed.replace(changed.find("one free-form"), 3, "ONE");
  tmp.write("CHATGPT-MEMORY.md", changed + "## 1. a\n\n## 2. b\n");
  // Read as a hand-kept list, the text before "## 1." becomes the first memory, named by its first
  // line with the heading mark left on.
  EXPECT_EQ(memoryNamesOf(readChatGPTHome(tmp.path())),
            (Texts{"# ChatGPT Memory (paste-ready)", "a", "b"}));
}

const std::string kOwnInstructionsPreamble =
    "# ChatGPT Custom Instructions (paste-ready)\n\n"
    "Open ChatGPT → Settings → Personalization → Custom Instructions. Paste each block into its "
    "matching textarea. If either block exceeds the UI character limit, the section below shows "
    "[TRUNCATED] — review what got cut and either shorten manually or accept the truncation.\n\n"
    "---\n\n";

// Builds a file in the writer's layout with the two answers in three-backtick fences. An argument
// that holds a line of three backticks would close its block early. An empty argument leaves a
// fence around one blank line.
std::string ownInstructions(const std::string& first, const std::string& second) {
  return kOwnInstructionsPreamble +
         "## 1. \"What would you like ChatGPT to know about you to provide better "
         "responses?\"\n\n```\n" +
         first + "\n```\n\n## 2. \"How would you like ChatGPT to respond?\"\n\n```\n" + second +
         "\n```\n";
}

TEST(ChatGPTReader, OwnInstructionsFile) {
  TempDir tmp;
  // The first block is split by its labels: the text after "My mission:" and the bullets under "My
  // principles:" fill Identity. The second block is split at the "When you draft or reply"
  // sentence: what stands before it is the identity's voice, what follows is the user's voice, and
  // the sentence itself is dropped.
  tmp.write("CHATGPT-CUSTOM-INSTRUCTIONS.md",
            ownInstructions("My mission: Ship it.\n\nMy principles:\n- Be kind\n- Rule 2: Small\n\n"
                            "Context about me and my work:\n- Tabs: Prefers tabs\n",
                            "Terse.\n\nWhen you draft or reply on my behalf, match this "
                            "voice:\n\nPlain words.\n"));
  schema::Bundle b = readChatGPTHome(tmp.path());
  EXPECT_TRUE(b.Instructions.empty());
  EXPECT_EQ(b.Identity.Mission, "Ship it.");
  // The bullet "Rule 2: Small" has a colon and a number inside it and must still come back as one
  // whole principle.
  EXPECT_EQ(b.Identity.Principles, (Texts{"Be kind", "Rule 2: Small"}));
  EXPECT_EQ(b.Identity.Voice, "Terse.");
  EXPECT_EQ(b.User.Voice, "Plain words.");

  // Only the user's voice; empty blocks add nothing.
  tmp.write(
      "CHATGPT-CUSTOM-INSTRUCTIONS.md",
      ownInstructions("", "When you draft or reply on my behalf, match this voice:\n\nPlain."));
  // The whole bundle is replaced, so the mission and voice from the first read cannot carry over
  // into these checks.
  b = readChatGPTHome(tmp.path());
  EXPECT_TRUE(b.Instructions.empty());
  // Nothing stands before the "When you draft or reply" sentence in this second block, so the
  // identity gets no voice while the user does.
  EXPECT_EQ(b.Identity.Voice, "");
  EXPECT_EQ(b.User.Voice, "Plain.");

  // A first answer with text of the user's own, or cut short, is kept whole
  // as the instruction, the marker included.
  const std::string cut =
      "My mission: Ship it.\n\n[TRUNCATED — source had more content; see CHATGPT-NOT-PORTED.md "
      "or import into Cursor/Claude Code for full fidelity]";
  tmp.write("CHATGPT-CUSTOM-INSTRUCTIONS.md", ownInstructions(cut, ""));
  b = readChatGPTHome(tmp.path());
  // The size check comes first because the next lines read element 0. The empty second block adds
  // no chatgpt-howto instruction.
  ASSERT_EQ(b.Instructions.size(), 1u);
  EXPECT_EQ(b.Instructions[0].ID, "chatgpt-about");
  // Body is the text inside the fence; the writer's preamble, heading and backticks are gone.
  EXPECT_EQ(b.Instructions[0].Body, cut);
  // The text does begin with "My mission:", but it is kept whole or taken apart, not both. Since
  // the truncation marker fits none of the labelled sections, no field is filled from it.
  EXPECT_EQ(b.Identity.Mission, "");
}

TEST(ChatGPTReader, HelperEdges) {
  // Without a fence the whole text is the answer, trimmed at both ends.
  EXPECT_EQ(chatgpt::extractFencedBlock("  no fence  "), "no fence");
  EXPECT_EQ(chatgpt::extractFencedBlock("```inline```"), "inline");
  // Whatever follows the backticks on the opening line is dropped, not just the first word, and a
  // fence that is not closed runs to the end of the text.
  EXPECT_EQ(chatgpt::extractFencedBlock("``` lang rest\nbody"), "body");
  // Of several blocks the first one wins; the second is not appended.
  EXPECT_EQ(chatgpt::extractFencedBlock("```python\nx = 1\n```\n```\ny\n```"), "x = 1");
  // Runs of blank lines make no empty items, and a piece of white space alone, like the single
  // space between b and c, is dropped.
  EXPECT_EQ(chatgpt::splitBlankLines("a\n\n\n\nb\n\n \n\nc"), (Texts{"a", "b", "c"}));
  // This helper looks for "\n\n" and does not see a blank line in "\r\n\r\n". Line endings
  // therefore have to be converted before it is called; the "crlf blank lines" case above shows
  // that the full reader does split such text.
  EXPECT_EQ(chatgpt::splitBlankLines("a\r\n\r\nb"), (Texts{"a\r\n\r\nb"}));
  // The limit counts characters, not bytes: three é take six bytes and still fit into 3. A fourth
  // one brings the cut and the ellipsis, which comes on top of the limit.
  EXPECT_EQ(chatgpt::firstN("ééé", 3), "ééé");
  EXPECT_EQ(chatgpt::firstN("éééé", 3), "ééé…");
  // White space alone gives an empty list, not one memory without a name.
  EXPECT_TRUE(chatgpt::parseMemoryList(" \n\t").empty());
  // The blank line between the items belongs to the first one until it is trimmed, so "a" comes
  // back without trailing newlines.
  EXPECT_EQ(chatgpt::splitNumbered("1. a\n\n2. b"), (Texts{"a", "b"}));
}

}  // namespace
}  // namespace ostrivel::reader
