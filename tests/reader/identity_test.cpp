#include "reader/identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrivel::reader {
namespace {

using Rules = std::vector<std::string>;

TEST(IdentityTest, ExtractSection) {
  struct Case {
    std::string name, text, heading, want;
  };
  const std::vector<Case> cases = {
      {"prose only", "Our Mission is to help.\nMission: ship.", "Mission", ""},
      {"paragraphs up to a rule",
       "intro\n# Mission\n\nFirst para\nstill first\n\nSecond para\n\n---\nafter", "Mission",
       "First para\nstill first\n\nSecond para"},
      {"prefix test", "## Mission statement\nX", "Mission", "X"},
      {"level three does not open", "### Mission\nX", "Mission", ""},
      {"no blank after hashes", "##Mission\nX", "Mission", ""},
      {"case-sensitive", "## mission\nX", "Mission", ""},
      {"ends at #tag", "## Mission\nA\n#tag\nB", "Mission", "A"},
      {"ends at ***", "## Mission\nA\n  ***  \nB", "Mission", "A"},
      {"ends at any heading", "## Mission\nA\n### Sub\nB", "Mission", "A"},
      {"only the first section", "## Mission\nA\n## Other\n## Mission\nB", "Mission", "A"},
      {"indented heading, lines kept as they stand", "  ## How I Operate  \n  a\n    b\n",
       "How I Operate", "a\n    b"},
      {"empty section", "## Mission\n\n---\n## Mission\nlate", "Mission", ""},
      {"carriage returns", "## User voice\r\nTerse.\r\n", "User voice", "Terse."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractSection(c.text, c.heading), c.want);
  }
}

TEST(IdentityTest, ExtractRules) {
  struct Case {
    std::string name, text;
    Rules want;
  };
  const std::vector<Case> cases = {
      {"duplicates by key",
       "## Principles\n- Be kind\n- Be kind \ntext\n### Rule 3: be kind\n",
       {"Be kind"}},
      {"rule outside a list", "intro\n### Rule 2: Ship small\n", {"Rule 2: Ship small"}},
      {"deeper heading keeps the list, level two ends it",
       "## Principles\n- a\n### Details\n- b\n## Next\n- c\n",
       {"a", "b"}},
      {"level one heading also ends it", "# Principles\n- a\n# Other\n- c\n", {"a"}},
      {"heading with more text does not open", "## Principles of design\n- a\n", {}},
      {"level four does not open", "#### Principles\n- a\n", {}},
      {"other list forms ignored",
       "## Principles\n* star\n1. one\nprose\n-dash\n- \n- ok\n",
       {"ok"}},
      {"first occurrence wins",
       "## Principles\n- Rule 1: Be kind\n- be kind\n- Ship\n",
       {"Rule 1: Be kind", "Ship"}},
      {"rule line inside a list",
       "## Principles\n- a\n  ### Rule 9. b  \n- c\n",
       {"a", "Rule 9. b", "c"}},
      {"rule prefix is case-sensitive", "### rule 1: x\n###  Rule 1: y\n### Rule\n", {}},
      {"a second list", "## Principles\n- a\n## X\n- skipped\n## Principles\n- b\n", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractRules(c.text), c.want);
  }
}

TEST(IdentityTest, NormalizePrinciple) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"Rule 12: Be kind", "be kind"},
      {"be kind", "be kind"},
      {"  RULE 3. Test  ", "test"},
      {"Rule 7 x", "x"},
      {"Rule 4:", ""},
      {"Rule x: y", "rule x: y"},
      {"Rule 12", "rule 12"},
      {"Rule 5-a", "rule 5-a"},
      {"Rule : a", "rule : a"},
      {"ÜBER", "über"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizePrinciple(c.in), c.want);
  }
}

TEST(IdentityTest, ExtractName) {
  const std::string word39(39, 'w');
  const std::string word40(40, 'w');
  struct Case {
    std::string name, text, want;
  };
  const std::vector<Case> cases = {
      {"name is", "My name is Ada.", "Ada"},
      {"nothing after the name", "I am called Bob", ""},
      {"phrase at the first byte", "I am Bob and more", ""},
      {"i am later", "Hi, I am Bob.", "Bob"},
      {"39-byte window", "x named " + word39 + " y", word39},
      {"40 bytes is too far", "x named " + word40 + " y", ""},
      {"end of a longer word", "was renamed Foo; ok", "Foo"},
      {"terminator right away, next phrase", "They called  me; My name is Eve,", "Eve"},
      {"quotes stripped", "People named 'Zed' often", "Zed"},
      {"empty after quotes ends the search", "x named '' but I am Bob.", ""},
      {"ASCII case ignored", "MY NAME IS Ada.", "Ada"},
      {"given case kept", "we are named aDa\n", "aDa"},
      {"phrase order beats position", "I am Bob, named Carl.", "Carl"},
      {"only the first occurrence", "Xnamed  then named Bob.", ""},
      {"non-ASCII before the phrase", "İİ Ça va? My name is Zoë.", "Zoë"},
      {"line feed ends it", "Hello, I am Kai\nmore", "Kai"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractName(c.text), c.want);
  }
}

schema::Instruction instruction(std::string body) {
  schema::Instruction i;
  i.ID = "i";
  i.Scope = "global";
  i.Body = std::move(body);
  return i;
}

schema::Memory memory(std::string name, std::string type, std::string body) {
  schema::Memory m;
  m.ID = "mem-" + name;
  m.Name = std::move(name);
  m.Type = std::move(type);
  m.Body = std::move(body);
  return m;
}

TEST(DistillIdentityTest, EachFieldComesFromTheFirstInstructionThatYieldsIt) {
  schema::Bundle b;
  b.Instructions.push_back(instruction("Our Mission is prose only.\n## Principles\n- Be kind\n"));
  b.Instructions.push_back(
      instruction("## Mission\nHelp.\n## How I Operate\nCarefully.\n## Principles\n- Other\n"
                  "## User voice\nDry.\n"));
  b.Instructions.push_back(instruction("## Mission\nLater.\n"));
  distillIdentity(b);
  EXPECT_EQ(b.Identity.Mission, "Help.");
  EXPECT_EQ(b.Identity.Voice, "Carefully.");
  EXPECT_EQ(b.Identity.Principles, (Rules{"Be kind"}));
  EXPECT_EQ(b.User.Voice, "Dry.");
  EXPECT_TRUE(b.Identity.Name.empty());
  EXPECT_TRUE(b.Identity.Role.empty());
}

TEST(DistillIdentityTest, NeverOverwritesAndLeavesOtherFieldsAlone) {
  schema::Bundle b;
  b.Identity.Mission = "kept";
  b.Identity.Principles = {"p"};
  b.User.Name = "Grace";
  b.User.Email = "g@example.com";
  b.User.Preferences = {"tabs"};
  b.Instructions.push_back(instruction("## Mission\nnew\n### Rule 1: r\n"));
  b.Memories.push_back(memory("about me", "user", "My name is Ada."));
  const schema::Bundle before = b;
  distillIdentity(b);
  EXPECT_EQ(b.Identity.Mission, "kept");
  EXPECT_EQ(b.Identity.Principles, (Rules{"p"}));
  EXPECT_EQ(b.User.Name, "Grace");
  EXPECT_EQ(b.User.Email, before.User.Email);
  EXPECT_EQ(b.User.Preferences, before.User.Preferences);
  EXPECT_EQ(b.Instructions, before.Instructions);
  EXPECT_EQ(b.Memories, before.Memories);
}

TEST(DistillIdentityTest, MemoriesGiveTheUsersVoiceAndName) {
  struct Case {
    std::string name;
    std::vector<schema::Memory> memories;
    std::string instructionBody;
    std::string wantVoice, wantName;
  };
  const std::vector<Case> cases = {
      {"voice memory of any type",
       {memory("Writing Voice", "feedback", "Short.\n")},
       "",
       "Short.\n",
       ""},
      {"instruction section wins",
       {memory("Writing Voice", "feedback", "Short.")},
       "## User voice\nLong.",
       "Long.",
       ""},
      {"user memory gives the name",
       {memory("team", "project", "My name is Nope."), memory("me", "user", "My name is Ada.")},
       "",
       "",
       "Ada"},
      {"type is compared exactly", {memory("me", "User", "My name is Ada.")}, "", "", ""},
      {"first name found wins",
       {memory("a", "user", "nothing here"), memory("b", "user", "I'm told my name is Bo."),
        memory("c", "user", "my name is Cy.")},
       "",
       "",
       "Bo"},
      {"voice memory also gives a name",
       {memory("VOICE notes", "reference", "Hi, I am Kai.")},
       "",
       "Hi, I am Kai.",
       "Kai"},
      {"first voice memory wins",
       {memory("voice 1", "user", "one"), memory("voice 2", "user", "two")},
       "",
       "one",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    schema::Bundle b;
    if (!c.instructionBody.empty()) b.Instructions.push_back(instruction(c.instructionBody));
    for (const auto& m : c.memories) b.Memories.push_back(m);
    distillIdentity(b);
    EXPECT_EQ(b.User.Voice, c.wantVoice);
    EXPECT_EQ(b.User.Name, c.wantName);
  }
}

}  // namespace
}  // namespace ostrivel::reader
