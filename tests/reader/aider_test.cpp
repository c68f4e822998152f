// The Aider reader: the fixture project against a golden bundle, which
// entries are conventions files, the remembered-context memories, and the
// model of .aider.conf.yml read as YAML.

#include "reader/aider.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::TempDir;

// OSTRIVEL_FIXTURES must be something a std::string can be built from; it names the directory that
// holds both the fixture homes and the golden subdirectory.
const std::string kAiderFixture = std::string(OSTRIVEL_FIXTURES) + "/aider-home";
const std::string kAiderGolden = std::string(OSTRIVEL_FIXTURES) + "/golden/aider-home.json";

// A failed read is recorded with its message and an empty bundle comes back, so the calling test
// carries on. EXPECT is needed here because gtest's ASSERT macros return without a value, which a
// function returning a Bundle cannot do. Callers that index into the result have to check sizes
// themselves.
schema::Bundle readAiderHome(const std::string& root) {
  auto got = ReadAider(root);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

TEST(AiderReader, FixtureMatchesGolden) {
  TempDir tmp;
  const std::string home = tmp / "project";
  // Without the recursive option, std::filesystem::copy would take just the files directly inside
  // the fixture and leave out what its subdirectories hold. The target's last component,
  // "project", is repeated in the tmp.read path below.
  std::filesystem::copy(kAiderFixture, home, std::filesystem::copy_options::recursive);
  const schema::Bundle b = readAiderHome(home);
  auto encoded = schema::encodeBundle(b);
  ASSERT_TRUE(encoded) << encoded.error().message;
  ostrivel::testing::expectMatchesGolden(*encoded, home, kAiderGolden);

  // What the golden holds, spelled out for the cases that matter.
  EXPECT_EQ(b.Source.Tool, "aider");
  // ASSERT rather than EXPECT, since the lines below index elements 0 and 1.
  ASSERT_EQ(b.Instructions.size(), 2u);  // not CONVENTIONS, notes.md or the directory
  EXPECT_EQ(b.Instructions[0].ID, "aider-conventions");
  EXPECT_EQ(b.Instructions[0].Title, "CONVENTIONS.md");
  // The instruction keeps the whole file as it reads back from disk; pulling memories out of a
  // conventions file does not remove them from its Body.
  EXPECT_EQ(b.Instructions[0].Body, tmp.read("project/CONVENTIONS.md"));
  // The ID is "aider-" plus the lower-cased name without its last extension, so
  // team.conventions.txt keeps its inner dot.
  EXPECT_EQ(b.Instructions[1].ID, "aider-team.conventions");
  EXPECT_EQ(b.Instructions[1].Source, "team.conventions.txt");
  std::vector<std::string> memories;
  for (const auto& m : b.Memories) memories.push_back(m.ID);
  EXPECT_EQ(memories, (std::vector<std::string>{"mem-aider-prefer-tabs", "mem-aider-deploy-window",
                                                "mem-aider-on-call"}));
  EXPECT_EQ(b.Memories[0].Description, "Indentation in Go files");
  EXPECT_EQ(b.Memories[0].Body, "Use tabs, never spaces, in Go code.");
  EXPECT_EQ(b.Memories[1].Body,
            "Deploys happen Tuesday and Thursday mornings only.\n"
            "# Not a heading that ends the memory");
  EXPECT_EQ(b.Memories[0].Type, "user");
  // Memories carry no source file name, unlike the instructions checked above.
  EXPECT_EQ(b.Memories[0].Source, "");
  // The top-level key, without its comment; not the editor's.
  EXPECT_EQ(b.Settings.DefaultModel, "claude-sonnet-4-5");
  // An empty object, not a null: the config file exists, but its contents are not copied into Raw.
  // A home without the file leaves Raw a non-object, as InstructionIDsOrderAndBodies checks.
  EXPECT_TRUE(b.Settings.Raw.is_object());
  EXPECT_TRUE(b.Settings.Raw.empty());
  EXPECT_EQ(b.Identity.Mission, "Keep the payments service boring and correct.");
  EXPECT_EQ(b.Identity.Principles,
            (std::vector<std::string>{"Small pull requests", "Tests before merge"}));
  EXPECT_TRUE(b.Warnings.empty());
}

// The match ignores case and needs the last extension to be .md or .txt, so conventions.md.bak and
// CONVENTIONS.markdown fail. CONVENTION.md passes, which means the keyword is matched without its
// plural s.
TEST(AiderReader, ConventionsFileNames) {
  struct Case {
    const char* name;
    bool conventions;
  };
  const Case cases[] = {
      {"CONVENTIONS.md", true},      {"conventions.txt", true},
      {"MY-CONVENTIONS.Md", true},   {"team.conventions.TXT", true},
      {"CONVENTIONS", false},        {"CONVENTIONS.markdown", false},
      {"notes.md", false},           {"CONVENTION.md", true},
      {"conventions.md.bak", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAiderConventionsName(c.name), c.conventions) << c.name;
  }
}

TEST(AiderReader, InstructionIDsOrderAndBodies) {
  TempDir tmp;
  // Files are created in a different order from the one expected below, so the result depends on
  // the reader sorting names: 'C' is 0x43, 'M' is 0x4D and 'a' is 0x61.
  tmp.write("p/MY-CONVENTIONS.Md", "## Memories\n### Second file\nb\n");
  // An empty conventions file still gives an instruction, with an empty Body.
  tmp.write("p/CONVENTIONS.md", "");
  tmp.write("p/a.conventions.md", "## Memories\n### First file\na\n");
  // The name matches, but a directory yields no instruction; the ID list below would show an extra
  // entry if it did.
  tmp.mkdir("p/DIR-CONVENTIONS.md");
  tmp.symlink("missing", "p/LINK-CONVENTIONS.md");  // dangling: passed over
  const schema::Bundle b = readAiderHome(tmp / "p");
  std::vector<std::string> ids;
  for (const auto& in : b.Instructions) ids.push_back(in.ID);
  // Bytewise name order: upper case before lower case.
  EXPECT_EQ(ids, (std::vector<std::string>{"aider-conventions", "aider-my-conventions",
                                           "aider-a.conventions"}));
  EXPECT_EQ(b.Instructions[0].Body, "");
  ASSERT_EQ(b.Memories.size(), 2u);
  // Memories follow the order of their files: MY-CONVENTIONS.Md sorts before a.conventions.md, so
  // its entry comes first whatever the headings say.
  EXPECT_EQ(b.Memories[0].Name, "Second file");
  EXPECT_EQ(b.Memories[1].Name, "First file");
  EXPECT_FALSE(b.Settings.Raw.is_object());  // no .aider.conf.yml
}

struct AiderMemoryCase {
  const char* name;
  const char* body;
  // Rows need exactly four strings, since the loop reads indexes 0 to 3 unchecked. An empty list
  // means that no memory is expected.
  std::vector<std::vector<std::string>> want;  // {id, name, description, body} each
};

TEST(AiderReader, RememberedContextMemories) {
  const AiderMemoryCase cases[] = {
      {"an entry outside a memory section is ignored", "## Notes\n### Build\nmake\n", {}},
      {"the section's keyword in any case",
       "## Team MEMORIES\n### Prefer tabs\nTabs.\n",
       {{"mem-aider-prefer-tabs", "Prefer tabs", "", "Tabs."}}},
      {"the next other second-level heading ends the section",
       "## Remembered context\n### Build\nmake\n## Notes\n### Later\nx\n",
       {{"mem-aider-build", "Build", "", "make"}}},
      {"a top-level heading does not end it",
       "## Remembered context\n### Build\nmake\n# Still the memory\n",
       {{"mem-aider-build", "Build", "", "make\n# Still the memory"}}},
      {"a second section heading keeps the pending memory",
       "## Remembered context\n### Build\nmake\n## Memories\nmore\n",
       {{"mem-aider-build", "Build", "", "make\nmore"}}},
      {"a description after blank lines, not after text",
       "## Memories\n### A\n\n\n_first_\nbody\n### B\ntext\n_not a description_\n",
       {{"mem-aider-a", "A", "first", "body"},
        {"mem-aider-b", "B", "", "text\n_not a description_"}}},
      {"text before the first entry is ignored",
       "## Remembered context\n\n_the writer's note_\n\n### X\n  indented\n",
       {{"mem-aider-x", "X", "", "indented"}}},
      {"CRLF lines",
       "## Memories\r\n### Tabs\r\n_d_\r\nbody\r\n",
       {{"mem-aider-tabs", "Tabs", "d", "body"}}},
  };
  for (const AiderMemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The function writes into the bundle it is given, so a fresh one keeps a case from seeing the
    // memories of the case before.
    schema::Bundle b;
    extractAiderMemories(c.body, b);
    // Guards the indexing below. A mismatch leaves the whole test, so later cases do not run; the
    // trace above names the case that stopped it.
    ASSERT_EQ(b.Memories.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(b.Memories[i].ID, c.want[i][0]);
      EXPECT_EQ(b.Memories[i].Name, c.want[i][1]);
      EXPECT_EQ(b.Memories[i].Description, c.want[i][2]);
      EXPECT_EQ(b.Memories[i].Body, c.want[i][3]);
      EXPECT_EQ(b.Memories[i].Type, "user");
    }
  }
}

// An empty string stands for "no model", whether the key is absent, null, nested, a list, or the
// text does not parse. Scalars come back as text: 1.0 stays "1.0" instead of becoming a number,
// and YAML's doubled apostrophe turns 'it''s' into it's.
TEST(AiderReader, ConfigModelIsReadAsYaml) {
  struct Case {
    const char* name;
    const char* text;
    const char* model;
  };
  const Case cases[] = {
      {"bare", "model: gpt-4o\n", "gpt-4o"},
      {"double quotes", "model: \"ollama:llama3\"\n", "ollama:llama3"},
      {"apostrophes", "model: 'it''s'\n", "it's"},
      {"an inner quotation mark stays", "model: a\"b\n", "a\"b"},
      {"a trailing comment is a comment", "model: x # note\n", "x"},
      {"a commented-out line", "#model: x\n# model: y\n", ""},
      {"indented under another key", "editor:\n  model: inner\n", ""},
      {"the last of repeated keys", "model: a\nmodel: b\n", "b"},
      {"a null", "model: ~\n", ""},
      {"empty", "model:\n", ""},
      {"a number stays its text", "model: 1.0\n", "1.0"},
      {"a list is no model", "model: [a, b]\n", ""},
      {"not YAML", "model: [broken\n", ""},
      {"not a mapping", "- model\n", ""},
      {"CRLF and a byte-order mark", "\xEF\xBB\xBFmodel: sonnet\r\nread: x\r\n", "sonnet"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aiderConfigModel(c.text), c.model) << c.name;
  }
}

TEST(AiderReader, ConfigWithoutModelStillLeavesRawSettings) {
  TempDir tmp;
  // The file's one line is a comment, so the file is present but holds no mapping at all. Raw must
  // still become an empty object.
  tmp.write("p/.aider.conf.yml", "# model: claude-sonnet-4-6   # uncomment and pick a model\n");
  const schema::Bundle b = readAiderHome(tmp / "p");
  EXPECT_EQ(b.Settings.DefaultModel, "");
  EXPECT_TRUE(b.Settings.Raw.is_object());
  EXPECT_TRUE(b.Settings.Raw.empty());
  auto encoded = schema::encodeBundle(b);
  ASSERT_TRUE(encoded);
  // The encoder leaves an empty Raw out, so the bundle's JSON does not show whether a config file
  // was there.
  EXPECT_EQ(encoded->find("\"raw\""), std::string::npos);
}

// A root that does not exist is not an error: readAiderHome would record a failure if ReadAider
// returned one. Source.Root still reports the path that was asked for.
TEST(AiderReader, MissingRootGivesAnEmptyBundle) {
  TempDir tmp;
  const schema::Bundle b = readAiderHome(tmp / "nowhere");
  EXPECT_TRUE(b.Instructions.empty());
  EXPECT_TRUE(b.Memories.empty());
  EXPECT_EQ(b.Source.Root, tmp / "nowhere");
}

}  // namespace
}  // namespace ostrivel::reader
