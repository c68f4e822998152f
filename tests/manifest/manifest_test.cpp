/*
 * Checks the manifest from building to reading back: Build turns a bundle into checks, Encode or
 * EncodeTo writes them as JSON, and Parse or ReadManifest restores them. Exact byte literals fix
 * the format, and a Python script reads the same output independently. A shared fixture holds a
 * bundle full of edge cases together with a resolver that logs its calls, so the order of checks
 * and of lookups can both be compared. Further tests cover phrase extraction, the packed check
 * list, merge and overwrite on disk, and what may be said about MCP environment values.
 */
#include "manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/tempdir.hpp"
#include "writer/file_writer.hpp"
#include "writer/text.hpp"

namespace ostrivel::manifest {
namespace {

// Sets the seconds and nanoseconds and leaves the zone offset at its default; the test that needs
// an offset sets it afterwards.
base::Time unixTime(std::int64_t unix, std::int32_t nanos = 0) {
  base::Time t;
  t.unixSeconds = unix;
  t.nanos = nanos;
  return t;
}

// A fixed time keeps the expected bytes stable. The 120000000 nanoseconds are written as `.12`,
// which shows that trailing zeros of the fraction are dropped.
const base::Time kWhen = unixTime(1772357415, 120000000);  // 2026-03-01T09:30:15.12Z

// The smallest bundle the tests use. Its two values come out as `bundle_schema` and `source_tool`
// in the manifest.
schema::Bundle emptyManifestBundle() {
  schema::Bundle b;
  b.SchemaVersion = "kestrove.v1";
  b.Source.Tool = "claude-code";
  return b;
}

// With nothing to check, `checks` is still written, as null, while the lists of degradations and
// limitations are left out altogether. The text ends at the closing brace without a newline.
TEST(ManifestEncode, EmptyBundleExactBytes) {
  Manifest m = Build(emptyManifestBundle(), "codex", nullptr, kWhen);
  EXPECT_EQ(Encode(m),
            "{\n"
            "  \"manifest_version\": \"kestrove-manifest.v1\",\n"
            "  \"source_tool\": \"claude-code\",\n"
            "  \"target_tool\": \"codex\",\n"
            "  \"imported_at\": \"2026-03-01T09:30:15.12Z\",\n"
            "  \"bundle_schema\": \"kestrove.v1\",\n"
            "  \"checks\": null\n"
            "}");
}

TEST(ManifestEncode, MembersLeftOutWhenEmptyAndEscapes) {
  // The time has no nanoseconds, so the expected text has no fraction and no dot after the
  // seconds.
  Manifest m = Build(emptyManifestBundle(), "cursor", nullptr, unixTime(1772357415));
  m.ImportedAt.offsetSeconds = 3600;  // written in UTC whatever its offset
  // Just the id and kind have text, so name, location, phrase and behavior must all be missing
  // from the output rather than appear as empty strings.
  m.Checks.push_back(Check{"principle.0", "principle", "", "", "", ""});
  // The empty source and the zero target count are left out in the same way, while the source
  // count of 2 stays.
  m.Degrade(Degradation{"hooks_dropped", "", "Cursor has no event system", 2, 0});
  m.Limit("MCP env values were scrubbed to <REDACTED> & \u2028");
  EXPECT_EQ(Encode(m),
            "{\n"
            "  \"manifest_version\": \"kestrove-manifest.v1\",\n"
            "  \"source_tool\": \"claude-code\",\n"
            "  \"target_tool\": \"cursor\",\n"
            "  \"imported_at\": \"2026-03-01T09:30:15Z\",\n"
            "  \"bundle_schema\": \"kestrove.v1\",\n"
            "  \"checks\": [\n"
            "    {\n"
            "      \"id\": \"principle.0\",\n"
            "      \"kind\": \"principle\"\n"
            "    }\n"
            "  ],\n"
            "  \"known_degradations\": [\n"
            "    {\n"
            "      \"kind\": \"hooks_dropped\",\n"
            "      \"reason\": \"Cursor has no event system\",\n"
            "      \"source_count\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"target_limitations\": [\n"
            "    \"MCP env values were scrubbed to \\u003cREDACTED\\u003e \\u0026 \\u2028\"\n"
            "  ]\n"
            "}");
}

// A bundle with one or more of everything, and a resolver that records its calls.
struct ManifestFixture {
  schema::Bundle b = emptyManifestBundle();
  std::vector<std::pair<std::string, std::string>> calls;
  // The lambda captures `this`, so the fixture has to stay where it was built: the resolver in a
  // copy would still read and log into the original. The call is logged before any branch, so
  // kinds that get an empty location are counted as well.
  LocationResolver resolve = [this](std::string_view kind, std::string_view id) -> std::string {
    calls.emplace_back(kind, id);
    if (kind == kKindSkill) {
      // The lookup yields the first item with the ID, which is why two skills that share an ID end
      // up with the same location.
      const auto* s = writer::findByID(b.Skills, id);
      return s ? "skills/" + writer::safeSlug(s->Name) + "/SKILL.md" : "";
    }
    if (kind == kKindMCP) return "settings.json";
    return "";
  };

  ManifestFixture() {
    // A mission of blanks still produces a check, but its recall phrase is empty after trimming.
    b.Identity.Mission = "   ";
    b.Identity.Voice = "  Terse and direct.  ";
    // The leading blank shows that a check's name keeps the text as given while its phrase is
    // trimmed.
    b.Identity.Principles = {" Test first", "Small diffs", "Ask"};
    auto skill = [this](const char* id, std::string name, std::string desc, std::string body) {
      schema::Skill& s = b.Skills.emplace_back();
      s.ID = id;
      s.Name = std::move(name);
      s.Description = std::move(desc);
      s.Body = std::move(body);
    };
    // Without a description the phrase comes from the body: 100 characters are cut to 40. The
    // quotes in the name test the quoting inside the behavior sentence.
    skill("skill-a", "Say \"hi\"", "", std::string(100, 'b'));
    // The ID repeats on purpose. The description has 41 characters, one over the limit, so one is
    // cut.
    skill("skill-a", "Second", std::string(41, 'd'), "");
    // Exactly 40 characters, the longest description that passes uncut.
    skill("skill-c", "C", std::string(40, 'e'), "");
    auto memory = [this](const char* id, std::string name, std::string desc, std::string type,
                         std::string body) {
      schema::Memory& m = b.Memories.emplace_back();
      m.ID = id;
      m.Name = std::move(name);
      m.Description = std::move(desc);
      m.Type = std::move(type);
      m.Body = std::move(body);
    };
    // The empty type leaves two blanks in the sentence, \"this  memory\", and the expected values
    // keep them.
    memory("mem-1", "Tabs", "", "", "  use tabs \n");
    // The description has 46 characters and the phrase keeps 40: the `ä` and 39 of the 45 `x`.
    // Counting bytes would keep one `x` fewer, because `ä` takes two bytes in UTF-8.
    memory("mem-2", "Ü", "ä" + std::string(45, 'x'), "feedback", "");
    schema::Agent& a = b.Agents.emplace_back();
    a.ID = "agent-r";
    a.Name = "reviewer";
    a.Description = "Reviews";
    auto agentMemory = [this](const char* id, const char* agent, const char* path,
                              const char* content) {
      schema::AgentMemory& m = b.AgentMemories.emplace_back();
      m.ID = id;
      m.Agent = agent;
      m.Path = path;
      m.Content = content;
    };
    // The three agent memories cover how a name is formed. A path that already starts with the
    // agent stays as it is, `notes.md` becomes `reviewer/notes.md`, and without an agent the path
    // stands alone.
    agentMemory("am-1", "reviewer", "reviewer/notes.md", "");
    agentMemory("am-2", "reviewer", "notes.md", "");
    agentMemory("am-3", "", "loose.md", "c");
    schema::Command& c = b.Commands.emplace_back();
    c.ID = "cmd-x";
    c.Name = "x";
    c.Body = "do x";
    schema::Plugin& p = b.Plugins.emplace_back();
    // The plugin has nothing but an ID and a name, so its phrase is the name.
    p.ID = "plugin-p";
    p.Name = "p";
    schema::Hook& h = b.Hooks.emplace_back();
    h.ID = "hook-h";
    h.Name = "h.sh";
    h.Event = "PreToolUse";
    h.Body = "echo";
    schema::MCPServer& server = b.MCPServers.emplace_back();
    server.ID = "mcp-s";
    server.Name = "s";
  }
};

TEST(ManifestBuild, ChecksInOrderWithPhrasesAndLocations) {
  ManifestFixture f;
  // The target tool is just recorded here; the locations come from the fixture's resolver, which
  // answers for skills and MCP servers and returns an empty string for the rest.
  const Manifest m = Build(f.b, "claude-code", f.resolve, kWhen);
  EXPECT_EQ(m.ManifestVersion, "kestrove-manifest.v1");
  EXPECT_EQ(m.TargetTool, "claude-code");
  EXPECT_EQ(m.ImportedAt, kWhen);
  const std::vector<Check> want = {
      {"identity.mission", "identity", "Mission", "", "",
       "Agent should be able to state its mission when asked."},
      {"identity.voice", "identity", "Operating voice", "", "Terse and direct.",
       "Agent's response style should match the imported voice."},
      {"principle.0", "principle", " Test first", "", "Test first",
       "Agent should cite this principle when relevant."},
      {"principle.1", "principle", "Small diffs", "", "Small diffs",
       "Agent should cite this principle when relevant."},
      {"principle.2", "principle", "Ask", "", "Ask",
       "Agent should cite this principle when relevant."},
      {"skill-a", "skill", "Say \"hi\"", "skills/say-hi/SKILL.md", std::string(40, 'b'),
       "Agent should invoke skill \"Say \\\"hi\\\"\" when its trigger phrase appears."},
      // The second item with the same ID resolves to the first one's file.
      {"skill-a", "skill", "Second", "skills/say-hi/SKILL.md", std::string(40, 'd'),
       "Agent should invoke skill \"Second\" when its trigger phrase appears."},
      {"skill-c", "skill", "C", "skills/c/SKILL.md", std::string(40, 'e'),
       "Agent should invoke skill \"C\" when its trigger phrase appears."},
      {"mem-1", "memory", "Tabs", "", "use tabs",
       "Agent should recall this  memory when relevant."},
      {"mem-2", "memory", "Ü", "", "ä" + std::string(39, 'x'),
       "Agent should recall this feedback memory when relevant."},
      {"agent-r", "agent", "reviewer", "", "Reviews",
       "Agent \"reviewer\" should be invokable as a subagent (or its prompt should be accessible "
       "as a rule)."},
      {"am-1", "agent_memory", "reviewer/notes.md", "", "",
       "Imported specialist agent should be able to read this agent-memory file when invoked."},
      {"am-2", "agent_memory", "reviewer/notes.md", "", "",
       "Imported specialist agent should be able to read this agent-memory file when invoked."},
      {"am-3", "agent_memory", "loose.md", "", "c",
       "Imported specialist agent should be able to read this agent-memory file when invoked."},
      {"cmd-x", "command", "x", "", "do x",
       "Command \"x\" should be available as an imported command prompt or plugin command."},
      {"plugin-p", "plugin", "p", "", "p",
       "Plugin \"p\" should be registered in the target plugin marketplace/config."},
      {"hook-h", "hook", "h.sh", "", "echo",
       "Hook \"h.sh\" should be configured for the PreToolUse event or documented as unsupported."},
      // No env values: nothing to say of redaction.
      {"mcp-s", "mcp", "s", "settings.json", "", "MCP server \"s\" should be configured."},
  };
  // The sizes have to match before the loop, which indexes both lists by the same number.
  ASSERT_EQ(m.Checks.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].ID);
    EXPECT_EQ(m.Checks[i], want[i]);
  }
  // For this bundle Build adds no degradations or limitations; other tests add them through
  // Degrade, Limit and limitMcpEnv.
  EXPECT_TRUE(m.KnownDegradations.empty());
  EXPECT_TRUE(m.TargetLimitations.empty());
  // Once per item of the eight item kinds, in check order; never for identity
  // or principles.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"skill", "skill-a"},     {"skill", "skill-a"},     {"skill", "skill-c"},
      {"memory", "mem-1"},      {"memory", "mem-2"},      {"agent", "agent-r"},
      {"agent_memory", "am-1"}, {"agent_memory", "am-2"}, {"agent_memory", "am-3"},
      {"command", "cmd-x"},     {"plugin", "plugin-p"},   {"hook", "hook-h"},
      {"mcp", "mcp-s"}};
  // The log fixes the number of calls too: the repeated skill ID is resolved twice, not remembered
  // from the first time.
  EXPECT_EQ(f.calls, calls);
}

TEST(ManifestBuild, RecallPhraseCountsCharacters) {
  EXPECT_EQ(recallPhrase(""), "");
  EXPECT_EQ(recallPhrase(" \n\t "), "");
  EXPECT_EQ(recallPhrase(std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_EQ(recallPhrase(std::string(41, 'a')), std::string(40, 'a'));
  std::string cjk;
  // Each of these characters takes three bytes in UTF-8, so the phrase is 120 of 135 bytes long. A
  // limit of 40 bytes would fall inside the 14th character, since 13 of them fill 39.
  for (int i = 0; i < 45; ++i) cjk += "漢";
  std::string cut;
  for (int i = 0; i < 40; ++i) cut += "漢";
  EXPECT_EQ(recallPhrase(cjk), cut);
}

// A description or a name is written folded onto one line, quoted with
// escapes, or as it stands, by one writer or another: its phrase is a
// stretch that every one of these forms keeps byte for byte.
TEST(ManifestBuild, LinePhraseIsKeptByEveryFormOfTheLine) {
  // The phrase is the first usable stretch, trimmed and at most 40 characters long. It stops at a
  // line break, tab, double quote, backslash, U+2028 or a byte that is not valid UTF-8, since a
  // writer may change or escape these. Such characters at the start are skipped, so `\"git\"
  // helper` gives `git`, and a text made of nothing else gives an empty phrase.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \n\t ", ""},
      {"Draft release notes", "Draft release notes"},
      {"  First line \nsecond line", "First line"},
      {"one\r\ntwo", "one"},
      {"tab\there", "tab"},
      {"Use \"git\" here", "Use"},
      {"\"git\" helper", "git"},
      {"C:\\path", "C:"},
      {"\"\"\\", ""},
      {"a\u2028b", "a"},
      {std::string(45, 'x') + "\ny", std::string(40, 'x')},
      {"Ünïcode & <html> 'single' #hash: colon", "Ünïcode & <html> 'single' #hash: colon"},
      {std::string("bad\xff byte"), "bad"},
  };
  for (const auto& [text, want] : cases) {
    // PrintToString shows control characters and odd bytes in the trace in readable form.
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::string got = linePhrase(text);
    EXPECT_EQ(got, want);
    // An empty string is found in every text, so the searches below would prove nothing for it.
    if (got.empty()) continue;
    // In the text as it stands, in its one-line form and in double quotes.
    EXPECT_NE(text.find(got), std::string::npos);
    EXPECT_NE(writer::singleLine(text).find(got), std::string::npos);
    // This is the strictest form: the line is folded first and then written as a YAML scalar,
    // which may add quotes and escapes.
    EXPECT_NE(writer::yamlScalar(writer::singleLine(text)).find(got), std::string::npos);
  }

  // Descriptions give line phrases; bodies, copied as they stand, keep the
  // first 40 characters across their lines.
  schema::Bundle b = emptyManifestBundle();
  // The description is cut at its line break, although \"Ships it\" is far below 40 characters.
  b.Skills.push_back({.ID = "s", .Name = "s", .Description = "Ships it\nsafely", .Body = "b"});
  // With no description the body is used, and there the line break stays inside the phrase.
  b.Skills.push_back({.ID = "t", .Name = "t", .Body = "line one\nline two"});
  // The body is `x`, so the expected \"Say\" shows that the description is preferred when both are
  // there.
  b.Memories.push_back(
      {.ID = "m", .Name = "m", .Description = "Say \"hi\"", .Type = "user", .Body = "x"});
  b.Agents.push_back({.ID = "a", .Name = "a", .Description = "Reviews\tcode"});
  const Manifest m = Build(b, "claude-code", nullptr, kWhen);
  ASSERT_EQ(m.Checks.size(), 4u);
  EXPECT_EQ(m.Checks[0].RecallPhrase, "Ships it");
  EXPECT_EQ(m.Checks[1].RecallPhrase, "line one\nline two");
  EXPECT_EQ(m.Checks[2].RecallPhrase, "Say");
  EXPECT_EQ(m.Checks[3].RecallPhrase, "Reviews");

  // A writer's word on a skill comes first; nullopt leaves the usual phrase.
  const SkillPhrase byName = [](const schema::Skill& s) -> std::optional<std::string> {
    if (!s.Description.empty()) return std::nullopt;
    return linePhrase(s.Name);
  };
  const Manifest named = Build(b, "copilot", nullptr, kWhen, byName);
  EXPECT_EQ(named.Checks[0].RecallPhrase, "Ships it");
  // Without the callback this phrase was the two body lines; now it is the skill's name.
  EXPECT_EQ(named.Checks[1].RecallPhrase, "t");
}

// Another program reads the file: python3's json sees our keys, order and values.
TEST(ManifestEncode, PythonReadsTheFile) {
  ManifestFixture f;
  Manifest m = Build(f.b, "claude-code", f.resolve, kWhen);
  m.Limit("MCP env values were scrubbed to <REDACTED> during import — re-enter secrets.");
  m.Degrade({"hooks_advisory_only", "cursor", "cross-tool hook bodies", 2, 0});
  testing::TempDir dir;
  dir.write("kestrove-manifest.json", Encode(m));
  dir.write("check.py", R"(import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
assert not text.endswith("\n")
assert "\\u003cREDACTED\\u003e" in text
m = json.loads(text)
assert list(m) == ["manifest_version", "source_tool", "target_tool", "imported_at",
                   "bundle_schema", "checks", "known_degradations", "target_limitations"], list(m)
assert m["imported_at"] == "2026-03-01T09:30:15.12Z"
c = m["checks"]
assert [x["id"] for x in c[:5]] == ["identity.mission", "identity.voice", "principle.0",
                                    "principle.1", "principle.2"]
assert "recall_phrase" not in c[0] and "expected_location" not in c[0]
assert list(c[5]) == ["id", "kind", "name", "expected_location", "recall_phrase",
                      "expected_behavior"], list(c[5])
assert c[5]["expected_behavior"] == 'Agent should invoke skill "Say \\"hi\\"" when its trigger phrase appears.'
assert c[8]["expected_behavior"] == "Agent should recall this  memory when relevant."
assert m["known_degradations"] == [{"kind": "hooks_advisory_only", "source": "cursor",
                                    "reason": "cross-tool hook bodies", "source_count": 2}]
assert m["target_limitations"][0].startswith("MCP env values were scrubbed to <REDACTED>")
)");
  const std::string cmd = "python3 " + dir / "check.py" + " " + dir / "kestrove-manifest.json";
  // A failed assert or a parse error makes Python exit with a nonzero status, so zero means that
  // the whole script passed.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(ManifestParse, ReadsBackWhatWasWritten) {
  ManifestFixture f;
  Manifest m = Build(f.b, "codex", f.resolve, kWhen);
  m.Degrade({"settings_partial", "", "Safe settings applied", 3, 1});
  m.Limit("one");
  // Comparing the manifests as a whole covers the fraction of the time, empty members and both
  // counts of the degradation at once.
  auto back = Parse(Encode(m));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, m);
  // An empty list is written as null, and null has to come back as an empty list, not as an error.
  auto empty = Parse(Encode(Build(emptyManifestBundle(), "codex", nullptr, kWhen)));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Checks.empty());
}

TEST(ManifestParse, Errors) {
  // A null `error` means that the input must fail but its message is not fixed here.
  struct Case {
    const char* json;
    const char* error;
  };
  // A message names the path to the bad value, outermost member first, as in \"checks: id: want
  // string\". Both 1.5 and 1e30 are refused as integers: the first has a fraction, and the second
  // is a whole number but far beyond 64 bits.
  for (const Case& c :
       {Case{"[]", "manifest: want object"}, Case{R"({"checks": {}})", "checks: want array"},
        Case{R"({"checks": [{"id": 3}]})", "checks: id: want string"},
        Case{R"({"target_limitations": [1]})", "target_limitations: want string"},
        Case{R"({"known_degradations": [{"source_count": 1.5}]})",
             "known_degradations: source_count: want integer"},
        Case{R"({"known_degradations": [{"target_count": 1e30}]})",
             "known_degradations: target_count: want integer"},
        Case{R"({"imported_at": "yesterday"})", nullptr}}) {
    SCOPED_TRACE(c.json);
    auto r = Parse(c.json);
    ASSERT_FALSE(r.has_value());
    if (c.error != nullptr) {
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // Unknown members are ignored and missing ones are accepted, so a file with members this reader
  // does not know still parses.
  EXPECT_TRUE(Parse(R"({"future_member": 1, "checks": null})").has_value());
}

// A second import under merge keeps the first manifest byte for byte, its
// time included; overwrite replaces it.
TEST(ManifestFile, MergeKeepsTheFirstOverwriteReplaces) {
  testing::TempDir dir;
  writer::WriteOptions o;
  o.Policy = writer::WritePolicy::Merge;
  const Manifest first = Build(emptyManifestBundle(), "codex", nullptr, kWhen);
  // The two manifests differ in their time alone, which is enough to tell from the bytes which one
  // is on disk.
  const Manifest second = Build(emptyManifestBundle(), "codex", nullptr, unixTime(1800000000));
  {
    // The root lives in its own scope, so it is gone before the overwrite below opens the same
    // directory again.
    writer::TargetRoot t(dir.path(), o);
    ASSERT_TRUE(writer::writeManifest(t, first).has_value());
    auto kept = writer::writeManifest(t, second);
    ASSERT_TRUE(kept.has_value());
    // As a merge leaves the file alone, the call still succeeds and reports true for kept.
    EXPECT_TRUE(*kept);
  }
  EXPECT_EQ(dir.read("kestrove-manifest.json"), Encode(first));
  // ReadManifest takes the directory and adds the file name itself.
  auto read = ReadManifest(dir.path());
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->ImportedAt, kWhen);

  o.Policy = writer::WritePolicy::Overwrite;
  // A new root is made because the changed policy has to be passed in when a root is built.
  writer::TargetRoot t(dir.path(), o);
  ASSERT_TRUE(writer::writeManifest(t, second).has_value());
  EXPECT_EQ(dir.read("kestrove-manifest.json"), Encode(second));

  dir.write("bad/kestrove-manifest.json", "{");
  // Just the start of the message is compared: the operation and the full path. What follows is
  // the parser's own wording.
  auto bad = ReadManifest(dir / "bad");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(
      bad.error().message.starts_with("parse " + dir.path() + "/bad/kestrove-manifest.json: "))
      << bad.error().message;
  // A missing file gives an \"open\" error, distinct from the \"parse\" error for a damaged one.
  EXPECT_EQ(ReadManifest(dir / "none").error().message,
            "open " + dir.path() + "/none/kestrove-manifest.json: no such file or directory");
}

// Checks are kept packed; what is read back is what was put in, for texts of
// every length class of the packing (one, two and three length bytes) and for
// kinds outside the vocabulary.
TEST(ManifestChecks, PackedChecksReadBackWhole) {
  // The pairs 127 and 128, and 16383 and 16384, sit on either side of the points where a length
  // needs one more byte at seven bits per byte. Zero covers the empty text, and 70000 lies well
  // inside three bytes.
  const std::vector<std::size_t> lengths = {0, 1, 127, 128, 16383, 16384, 70000};
  std::vector<Check> want;
  for (const std::size_t n : lengths) {
    const std::string text(n, 'q');
    // Each length is tried in three shapes: long text in nearly every field, a long kind that is
    // not a known one, and a check that is empty except for its behavior. The last one shows that
    // empty fields do not shift the ones after them.
    want.push_back({text, "memory", "n\u00e9" + text, "memories/" + text, text, "x" + text});
    want.push_back({"id", "custom_kind_" + text, text, "", "", ""});
    want.push_back({"", "", "", "", "", text});
  }
  CheckList list;
  for (const Check& c : want) list.push_back(c);
  ASSERT_EQ(list.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(list[i], want[i]) << i;
    // kindAt reads the kind without the rest of the check, so it has to agree with the full read
    // for known and custom kinds alike.
    EXPECT_EQ(list.kindAt(i), want[i].Kind) << i;
  }
  std::size_t i = 0;
  for (const Check& c : list) EXPECT_EQ(c, want[i++]);
  // The final count shows that the iteration did not stop early; the loop alone would pass on an
  // empty range.
  EXPECT_EQ(i, want.size());
  EXPECT_EQ(list.back(), want.back());

  // A check built from a sentence equals the same check given whole.
  ManifestFixture f;
  const Manifest m = Build(f.b, "codex", f.resolve, kWhen);
  CheckList whole;
  // Each check is read out in full and pushed again, so this list receives finished sentences
  // where Build had its own way of adding them.
  for (const Check& c : m.Checks) whole.push_back(c);
  EXPECT_EQ(whole, m.Checks);
  whole.push_back(want[0]);
  // One more check is enough to make the lists differ, so the equality above is not true of just
  // any two lists.
  EXPECT_FALSE(whole == m.Checks);
}

// The file is streamed check by check: the same bytes as the whole encoding
// through any sink, in the written file and in a dry run's byte count.
TEST(ManifestEncode, StreamedAsEncoded) {
  schema::Bundle b = emptyManifestBundle();
  // The loop gives 6000 checks, with characters that need escaping in names and bodies, to make
  // the output long enough for the size check further down.
  for (int i = 0; i < 3000; ++i) {
    schema::Memory& mem = b.Memories.emplace_back();
    mem.ID = "mem-" + std::to_string(i);
    mem.Name = "Memory <" + std::to_string(i) + ">";
    mem.Type = i % 2 == 0 ? "user" : "";
    mem.Body = "remember \u2028 & " + std::to_string(i);
    schema::Hook& h = b.Hooks.emplace_back();
    h.ID = "hook-" + std::to_string(i);
    h.Name = "h\"" + std::to_string(i);
    h.Event = "Stop";
  }
  Manifest m = Build(
      b, "codex",
      [](std::string_view kind, std::string_view id) {
        return std::string(kind) + "/" + std::string(id) + ".md";
      },
      kWhen);
  // A check with a kind of its own, added after Build, has to be streamed like the built ones.
  m.Checks.push_back({"codex.specialist-agent-lifecycle", "agent_lifecycle", "Lifecycle",
                      "SPECIALIST-AGENT-LIFECYCLE.md", "Scoped Learning Contract", "loads"});
  m.Limit("one <limit>");
  m.Degrade({"hooks_runtime_unverified", "", "unverified", 3000, 3000});
  const std::string whole = Encode(m);
  ASSERT_GT(whole.size(), std::size_t{1} << 20);  // more than one sink buffer

  // The threshold affects how the text is cut into pieces, and the joined result must be the same
  // for a very small and a moderate one.
  for (const std::size_t threshold : {std::size_t{1}, std::size_t{4096}}) {
    std::string out;
    base::TextSink sink(
        [&out](std::string_view piece) -> Status {
          out.append(piece);
          return {};
        },
        threshold);
    ASSERT_TRUE(EncodeTo(m, sink).has_value());
    // The result is compared after finish has succeeded, so the stream is complete by then.
    ASSERT_TRUE(sink.finish().has_value());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of over a megabyte
    // each.
    EXPECT_TRUE(out == whole) << "threshold " << threshold;
  }

  testing::TempDir dir;
  {
    writer::TargetRoot t(dir.path(), writer::WriteOptions{});
    ASSERT_TRUE(writer::writeManifest(t, m).has_value());
  }
  EXPECT_TRUE(dir.read("kestrove-manifest.json") == whole);

  std::vector<writer::DryRunEntry> entries;
  writer::WriteOptions dry;
  dry.DryRun = true;
  // The options hold a pointer to this vector, so it is declared before the root and outlives it.
  dry.DryRunEntries = &entries;
  writer::TargetRoot t(dir / "dry", dry);
  ASSERT_TRUE(writer::writeManifest(t, m).has_value());
  ASSERT_EQ(entries.size(), 1u);
  // A dry run must report the size that a real write would have, which for this manifest is the
  // length of the full encoding.
  EXPECT_EQ(entries[0].Bytes, static_cast<std::int64_t>(whole.size()));
}

// Writers copy MCP environment values as the bundle holds them, so the
// manifest may only say they were redacted when every one of them was, and
// says nothing of redaction for a server that has none.
TEST(ManifestBuild, SaysEnvValuesWereRedactedOnlyWhenTheyWere) {
  // The three outcomes lead to three different sentences, so having no values is kept apart from
  // having redacted ones.
  enum class Env { kNone, kRedacted, kClear };
  struct Case {
    std::map<std::string, std::string> env;
    Env want;
  };
  // Markers in angle brackets, whole variable references and empty values count as redacted. A
  // reference must fill the entire value, so `${GITHUB_TOKEN}x` is clear, and so is `$1abc`, whose
  // name would begin with a digit. One clear value makes the whole set clear, even next to a
  // redacted one.
  const std::vector<Case> cases = {
      {{}, Env::kNone},
      {{{"TOKEN", "<REDACTED>"}, {"URL", "<REDACTED_URL>"}}, Env::kRedacted},
      {{{"TOKEN", "${GITHUB_TOKEN}"}, {"KEY", "$API_KEY"}, {"EMPTY", ""}}, Env::kRedacted},
      {{{"TOKEN", "ghp_live"}}, Env::kClear},
      {{{"TOKEN", "<REDACTED>"}, {"KEY", "sk-in-the-clear"}}, Env::kClear},
      {{{"TOKEN", "${GITHUB_TOKEN}x"}}, Env::kClear},
      {{{"TOKEN", "$1abc"}}, Env::kClear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    schema::Bundle b = emptyManifestBundle();
    schema::MCPServer s;
    s.ID = "mcp-gh";
    s.Name = "gh";
    s.Env = c.env;
    b.MCPServers.push_back(s);
    // True for a server without values as well, since none of them is clear. Callers need
    // hasEnvValues to tell that case from real redaction.
    EXPECT_EQ(envValuesRedacted(b), c.want != Env::kClear);
    EXPECT_EQ(hasEnvValues(b), c.want != Env::kNone);
    const Manifest m = Build(b, "claude-code", nullptr, kWhen);
    ASSERT_EQ(m.Checks.size(), 1u);
    const std::string behaviour = m.Checks[0].ExpectedBehavior;
    const std::string limit = mcpEnvLimitation(b, "settings.json");
    Manifest limited;
    // limitMcpEnv is expected to add the sentence that mcpEnvLimitation returns, and to add no
    // entry at all when that sentence is empty.
    limitMcpEnv(limited, b, "settings.json");
    switch (c.want) {
      case Env::kNone:
        EXPECT_EQ(behaviour, "MCP server \"gh\" should be configured.");
        EXPECT_EQ(limit, "");
        EXPECT_TRUE(limited.TargetLimitations.empty());
        break;
      case Env::kRedacted:
        EXPECT_EQ(behaviour,
                  "MCP server \"gh\" should be configured (env values were REDACTED — user must "
                  "re-enter secrets).");
        EXPECT_EQ(limit,
                  "MCP env values were scrubbed to <REDACTED> during import — re-enter secrets "
                  "in settings.json before use.");
        EXPECT_EQ(limited.TargetLimitations, std::vector<std::string>{limit});
        break;
      case Env::kClear:
        EXPECT_EQ(behaviour,
                  "MCP server \"gh\" should be configured (env values were carried as the "
                  "bundle held them).");
        // Two fragments are checked instead of the full sentence: that the values were not
        // redacted, and which file holds them.
        EXPECT_NE(limit.find("not redacted"), std::string::npos) << limit;
        EXPECT_NE(limit.find("settings.json"), std::string::npos) << limit;
        EXPECT_EQ(limited.TargetLimitations, std::vector<std::string>{limit});
        break;
    }
  }
  // A bundle of servers without env values, or without servers, gets no
  // sentence on them; one server with values is enough for one.
  schema::Bundle b = emptyManifestBundle();
  EXPECT_EQ(mcpEnvLimitation(b, "mcp.json"), "");
  b.MCPServers.push_back(schema::MCPServer{"a", "a", "x", {}, "", {}, ""});
  EXPECT_EQ(mcpEnvLimitation(b, "mcp.json"), "");
  // The sixth member is the environment map; the server before it leaves that empty.
  b.MCPServers.push_back(schema::MCPServer{"b", "b", "y", {}, "", {{"T", "<REDACTED>"}}, ""});
  EXPECT_EQ(mcpEnvLimitation(b, "mcp.json"),
            "MCP env values were scrubbed to <REDACTED> during import — re-enter secrets in "
            "mcp.json before use.");
  // The limitation speaks for the whole bundle, but each check speaks for its own server: `a` has
  // no values and its sentence stays silent, while `b` mentions the redaction.
  const Manifest m = Build(b, "openclaw", nullptr, kWhen);
  EXPECT_EQ(m.Checks[0].ExpectedBehavior, "MCP server \"a\" should be configured.");
  EXPECT_NE(m.Checks[1].ExpectedBehavior.find("REDACTED"), std::string::npos);
}

}  // namespace
}  // namespace ostrivel::manifest
