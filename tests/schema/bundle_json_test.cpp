/*
 * Checks the JSON form of a Bundle in both directions. Encoding is compared with golden text, with
 * fragments and with what a Python reader sees; decoding is checked by round trips and exact error
 * messages. Three decoding routes must agree: decodeBundle over parse events, decodeBundleFile
 * over a file, and base::parseJson followed by decodeBundleValue, compared as plain strings
 * through outcomeOf and viaDocument. The last part encodes into a TextSink and expects the bytes
 * encodeBundle gives, including for content still on disk when encoding starts.
 */
#include "schema/bundle_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text_sink.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::schema {
namespace {

using nlohmann::json;

// A text that does not parse fails the running test but does not stop it: the caller goes on with
// a zero time, so a later mismatch may be only the consequence of this failure.
base::Time timeOf(const char* text) {
  auto t = base::parseRFC3339(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(base::Time{});
}

// Opened in binary so that the bytes compare exactly on platforms that translate line ends. A file
// that cannot be opened yields an empty string rather than an error, so callers have to check for
// that before comparing.
std::string readFixtureFile(const std::string& rel) {
  std::ifstream f(std::string(OSTRIVEL_FIXTURES) + "/" + rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// newBundle stamps the current time, so the export time is replaced with a constant; otherwise no
// stored text could match. Its nine fractional digits also show that nanoseconds reach the output.
Bundle emptyZed() {
  Bundle b = newBundle("zed", "/home/user/.config/zed");
  b.ExportedAt = timeOf("2026-03-01T09:30:15.123456789Z");
  return b;
}

// A bundle with every field set, including the ones no reader fills.
Bundle everyFieldBundle() {
  // The records here and below are filled by position, so a field added in the middle of a struct
  // shifts the later values, and between neighbouring strings the compiler will not object. Other
  // tests quote these literals in encoded form, so a value changed here has to be changed there
  // too.
  Bundle b = newBundle("claude-code", "/home/u/.claude");
  b.ExportedAt = timeOf("2026-03-01T09:30:15.5Z");
  b.Source.Version = "1.2.3";
  b.Identity = {"Ada", "reviewer", "terse", "ship it", {"one", "two"}};
  b.User = {"Grace", "g@example.com", "lead", {"tabs"}, "dry"};
  b.Instructions.push_back({"claude-md", "global", "CLAUDE.md", "Use <b> & \"quotes\"\n", ""});
  // The two memories form a pair: this one leaves the optional members empty and has confidence 0,
  // the next one sets them. The encoder tests use the difference to show which members disappear
  // when empty.
  b.Memories.push_back({"mem-1", "tabs", "", "user", "Prefers tabs", {}, 0, ""});
  b.Memories.push_back({"mem-2", "role", "what", "feedback", "x", {"a", "b"}, 0.6, "github"});
  b.Skills.push_back({"skill-x",
                      "x",
                      "does x",
                      "body",
                      {{"name", "x"}, {"allowed", "all"}},
                      {{"run.sh", "#!/bin/sh\n", "exec"}, {"notes.md", "n", ""}},
                      0.25,
                      "src"});
  b.Commands.push_back({"cmd-a", "a", "do a", {"Bash"}});
  b.Agents.push_back({"agent-r", "r", "reviews", "opus", {"Read", "Grep"}, "You review."});
  b.AgentMemories.push_back({"am-1", "r", "notes/a.md", "content", "exec", "agent-memory/r/a.md"});
  Plugin p{"plug-1", "p", "market", "desc", "0.1", false, json::object(), {{"f.js", "x", ""}}};
  p.Manifest["name"] = "p";
  // A double, like the 3.0 in the raw settings below, because decoding turns the numbers of
  // generic objects into doubles.
  p.Manifest["weight"] = 2.5;
  b.Plugins.push_back(p);
  b.Hooks.push_back({"hook-1", "pre.sh", "PreToolUse", "bash", "echo hi", "Bash", false});
  b.Hooks.push_back({"hook-2", "post.py", "Stop", "python", "print()", "", true});
  // The environment is given with B before A on purpose: the output has to come out sorted by key,
  // not in the order of insertion.
  b.MCPServers.push_back(
      {"mcp-1", "fs", "npx", {"-y", "server"}, "", {{"B", "2"}, {"A", "1"}}, ""});
  b.MCPServers.push_back({"mcp-2", "remote", "", {}, "https://x.example/mcp", {}, "http"});
  b.Settings.DefaultModel = "opus";
  b.Settings.Theme = "dark";
  b.Settings.Permissions = json::object({{"allow", json::array({"Bash"})}});
  b.Settings.Raw = json::object({{"model", "opus"}, {"n", 3.0}, {"nested", {{"z", nullptr}}}});
  // The counts agree with the content: "{}\n" is 3 bytes and 1 line, and the statistics below
  // repeat them for one file. The time carries a +01:00 offset so that a conversion to UTC on the
  // way would show.
  SessionArtifact a{"s-1", "history", "/home/u/.claude/history.jsonl",    "history.jsonl", "{}\n",
                    3,     1,         timeOf("2026-02-01T10:00:00+01:00")};
  b.Analytics.Sessions.push_back(a);
  b.Analytics.SessionStats = {1, 3, 1, {{"history", 1}}, {{".jsonl", 1}}, a.ModTime, a.ModTime};
  b.Warnings = {"settings.json: bad"};
  return b;
}

// On failure this records the error and returns an empty text, so the test continues. gtest
// evaluates the streamed message only when the check fails, so error() is not called on a
// successful result.
std::string encodeOk(const Bundle& b, bool indent = true) {
  auto text = encodeBundle(b, indent);
  EXPECT_TRUE(text) << text.error().message;
  return text.value_or("");
}

// As with encodeOk, a failure is recorded and an empty Bundle returned. Tests that index into a
// list of the result should assert its size first, or a failed decode turns into an out-of-range
// access.
Bundle decodeOk(std::string_view text) {
  auto b = decodeBundle(text);
  EXPECT_TRUE(b) << b.error().message;
  return b.value_or(Bundle{});
}

TEST(BundleNew, StartsReadOnlyWithSchemaAndNow) {
  // Read before the bundle is made, so the stamped second can be equal or later but not earlier.
  // Comparing for equality would fail whenever the clock ticks between the two calls.
  const std::int64_t before = ::time(nullptr);
  const Bundle b = newBundle("codex", "/r");
  EXPECT_EQ(b.SchemaVersion, "kestrove.v1");
  EXPECT_EQ(b.Source, (SourceInfo{"codex", "", "/r", true}));
  EXPECT_EQ(b.ExportedAt.offsetSeconds, 0);
  EXPECT_GE(b.ExportedAt.unixSeconds, before);
  // A new bundle has null lists, not empty ones. The encoder writes the two differently, as null
  // and as [], so the state is part of what newBundle promises.
  EXPECT_TRUE(b.Instructions.isNull());
}

TEST(BundleEncode, EmptyZedBundleMatchesGoldenFile) {
  const std::string want = readFixtureFile("golden/empty-zed-bundle.json");
  // A missing fixture reads as an empty string. Stopping here reports that directly instead of as
  // a long text difference.
  ASSERT_FALSE(want.empty());
  const std::string got = encodeOk(emptyZed());
  EXPECT_EQ(got, want);
  // The text ends at the closing brace with no newline after it, and the golden file has to end
  // the same way to compare equal.
  EXPECT_EQ(got.back(), '}');

  // The compact form shows the rules for empty values. Seven lists are written as null, while
  // plugins, agent_memories and warnings are left out. Files and bytes appear even when 0 but
  // lines does not, and an unset time is written as year 1.
  EXPECT_EQ(encodeOk(emptyZed(), false),
            R"({"schema_version":"kestrove.v1","exported_at":"2026-03-01T09:30:15.123456789Z",)"
            R"("source":{"tool":"zed","root":"/home/user/.config/zed","read_only":true},)"
            R"("identity":{},"user":{},"instructions":null,"memories":null,"skills":null,)"
            R"("commands":null,"agents":null,"hooks":null,"mcp_servers":null,"settings":{},)"
            R"("analytics":{"session_stats":{"files":0,"bytes":0,)"
            R"("earliest":"0001-01-01T00:00:00Z","latest":"0001-01-01T00:00:00Z"}}})");
}

TEST(BundleEncode, MemberRulesForItems) {
  const std::string text = encodeOk(everyFieldBundle(), false);
  // Searches for a fragment of the compact text. Fragments that run up to a closing brace also
  // prove absence: the one for mem-1 goes from "body" straight to the brace, so its empty
  // description, tags and source cannot have been written.
  const auto has = [&](const std::string& piece) { return text.find(piece) != std::string::npos; };
  // Confidence 0 is left out, 0.6 written.
  EXPECT_TRUE(has(R"({"id":"mem-1","name":"tabs","type":"user","body":"Prefers tabs"})"));
  EXPECT_TRUE(has(R"("tags":["a","b"],"confidence":0.6,"source":"github"})"));
  // Hooks always carry "kestrove"; plugins always carry "enabled".
  EXPECT_TRUE(has(R"("matcher":"Bash","kestrove":false})"));
  // The j delimiter is needed because the fragment contains a closing parenthesis followed by a
  // quote, in "print()", which would end a plain raw string early.
  EXPECT_TRUE(has(R"j("body":"print()","kestrove":true})j"));
  EXPECT_TRUE(has(R"("version":"0.1","enabled":false,"manifest":{"name":"p","weight":2.5})"));
  // Instruction "source" is always written; maps are sorted.
  EXPECT_TRUE(has(R"("body":"Use \u003cb\u003e \u0026 \"quotes\"\n","source":""})"));
  EXPECT_TRUE(has(R"("env":{"A":"1","B":"2"})"));
  EXPECT_TRUE(has(R"("frontmatter":{"allowed":"all","name":"x"})"));
  // Session times keep their offset.
  EXPECT_TRUE(has(R"("bytes":3,"lines":1,"mod_time":"2026-02-01T10:00:00+01:00"})"));
  EXPECT_TRUE(has(R"("warnings":["settings.json: bad"]})"));
}

TEST(BundleEncode, FilledEmptyListsAreWrittenAsEmptyLists) {
  Bundle b = emptyZed();
  // markFilled turns a null list into one that is present but empty, with no item added. Memories
  // is left untouched as the contrast, and has to stay null in the same text.
  b.Instructions.markFilled();
  b.Hooks.markFilled();
  b.Plugins = {};  // left out when empty, filled or not
  // An empty raw object and null permissions both count as nothing to write, so settings shrinks
  // to {} even though both members were assigned.
  b.Settings.Raw = json::object();
  b.Settings.Permissions = json(nullptr);
  const std::string text = encodeOk(b);
  EXPECT_NE(text.find("\"instructions\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\"hooks\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\"memories\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\"settings\": {},\n"), std::string::npos);
  EXPECT_EQ(text.find("plugins"), std::string::npos);
}

TEST(BundleEncode, UnencodableValuesFailWithoutText) {
  {
    Bundle b = emptyZed();
    // The last second that a four-digit year can express. RFC 3339 text cannot go further, so the
    // extra second is added to the parsed number, which moves the time to year 10000 and out of
    // the encodable range.
    b.ExportedAt = timeOf("9999-12-31T23:59:59Z");
    b.ExportedAt.unixSeconds += 1;
    auto text = encodeBundle(b);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "json: encoding exported_at: year outside of range [0,9999]");
  }
  {
    Bundle b = emptyZed();
    // JSON has no spelling for NaN or infinity, so the encoder has to refuse them rather than
    // write text that no parser accepts. Confidence is left out when it is 0, but NaN does not
    // equal 0 and still reaches the check.
    b.Memories.push_back({"m", "n", "", "user", "b", {}, std::nan(""), ""});
    auto text = encodeBundle(b);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "json: encoding confidence: unsupported value: NaN");
  }
  {
    Bundle b = emptyZed();
    // The error names the settings member, raw, and not the key x inside the generic object where
    // the value sits.
    b.Settings.Raw = json::object({{"x", INFINITY}});
    auto text = encodeBundle(b);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "json: encoding raw: unsupported value: +Inf");
  }
  {
    // Bytes left on disk would otherwise go out as an empty content.
    Bundle b = emptyZed();
    SessionArtifact a;
    a.ID = "s";
    // Three bytes are announced, the content is empty and a path is set, which marks a session
    // still on disk. encodeBundle refuses it; encodeBundleTo, tested further down, reads the file
    // instead.
    a.Bytes = 3;
    a.ContentPath = "/h/history.jsonl";
    b.Analytics.Sessions.push_back(a);
    auto text = encodeBundle(b);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "json: encoding content: bytes of /h/history.jsonl not loaded");
  }
}

TEST(BundleRoundTrip, FullBundleSurvivesBothForms) {
  const Bundle b = everyFieldBundle();
  for (bool indent : {true, false}) {
    SCOPED_TRACE(indent);
    const std::string text = encodeOk(b, indent);
    const Bundle back = decodeOk(text);
    // Equality alone would miss a field that operator== ignores, and matching text alone would
    // miss one that the encoder leaves out. Both are checked, in both layouts.
    EXPECT_EQ(back, b);
    EXPECT_EQ(encodeOk(back, indent), text);
  }
}

TEST(BundleRoundTrip, NullAndEmptyListsAndSpecialCharacters) {
  // The schema version is one no other test uses, and it is kept as read: decoding does not reject
  // a version it does not know. "skills" is absent, which has to give the same null list as the
  // explicit null of "memories".
  const std::string in = R"({
    "schema_version": "kestrove.v99",
    "instructions": [],
    "memories": null,
    "hooks": [],
    "commands": [{"id": "c", "name": "n", "body": "if a < b && c > d"}]
  })";
  const Bundle b = decodeOk(in);
  EXPECT_EQ(b.SchemaVersion, "kestrove.v99");
  EXPECT_FALSE(b.Instructions.isNull());
  EXPECT_TRUE(b.Instructions.empty());
  EXPECT_TRUE(b.Memories.isNull());
  EXPECT_TRUE(b.Skills.isNull());
  ASSERT_EQ(b.Commands.size(), 1u);
  EXPECT_EQ(b.Commands[0].Body, "if a < b && c > d");

  const std::string out = encodeOk(b);
  EXPECT_NE(out.find("\"instructions\": [],"), std::string::npos);
  EXPECT_NE(out.find("\"memories\": null,"), std::string::npos);
  EXPECT_NE(out.find("\"skills\": null,"), std::string::npos);
  EXPECT_NE(out.find("\"hooks\": [],"), std::string::npos);
  // The input had plain characters and the output has escapes, yet decoding it again gives the
  // same bundle, so the escaping changes the spelling and not the value.
  EXPECT_NE(out.find(R"("body": "if a \u003c b \u0026\u0026 c \u003e d")"), std::string::npos);
  EXPECT_EQ(decodeOk(out), b);
}

TEST(BundleDecode, GenericObjectsHoldDoubles) {
  // 12345678901234567890 is too large for a signed 64-bit integer. As a double it becomes
  // 12345678901234567168, and the shortest digits that read back to that double give
  // 12345678901234567000 in the output. Whole doubles such as 2 and -3 are written without a
  // fraction, and the empty permissions object is dropped.
  const Bundle b = decodeOk(R"({"settings": {"raw": {"big": 12345678901234567890, "n": 1,
      "list": [2, {"deep": -3}]}, "permissions": {}}})");
  const json& raw = b.Settings.Raw;
  EXPECT_TRUE(raw["n"].is_number_float());
  EXPECT_TRUE(raw["list"][0].is_number_float());
  EXPECT_TRUE(raw["list"][1]["deep"].is_number_float());
  const std::string out = encodeOk(b, false);
  EXPECT_NE(
      out.find(R"("settings":{"raw":{"big":12345678901234567000,"list":[2,{"deep":-3}],"n":1}})"),
      std::string::npos)
      << out;
}

TEST(BundleDecode, MemberNamesMatchExactlyThenWithoutCase) {
  // Known members match without regard to case, with an exact match preferred; unknown ones, such
  // as "extra" with its number, are passed over without a type check. Keys of a map are data, so
  // "Path" and "PATH" stay two entries in Env.
  const Bundle b = decodeOk(R"({
    "Schema_Version": "kestrove.v1",
    "SOURCE": {"Tool": "codex", "tool": "zed", "READ_ONLY": true},
    "Instructions": [{"ID": "i", "Body": "b", "Scope": "global"}],
    "mcp_servers": [{"id": "m", "ENV": {"Path": "a", "PATH": "b"}}],
    "Analytics": {"Session_Stats": {"FILES": 2}},
    "unknown": {"anything": [1, "x", null]},
    "identity": {"name": "n", "extra": 5}
  })");
  EXPECT_EQ(b.SchemaVersion, "kestrove.v1");
  EXPECT_EQ(b.Source.Tool, "zed");  // the exact name wins
  EXPECT_TRUE(b.Source.ReadOnly);
  ASSERT_EQ(b.Instructions.size(), 1u);
  EXPECT_EQ(b.Instructions[0], (Instruction{"i", "global", "", "b", ""}));
  // Map keys are kept as written.
  ASSERT_EQ(b.MCPServers.size(), 1u);
  EXPECT_EQ(b.MCPServers[0].Env,
            (std::map<std::string, std::string>{{"PATH", "b"}, {"Path", "a"}}));
  EXPECT_EQ(b.Analytics.SessionStats.Files, 2);
  EXPECT_EQ(b.Identity.Name, "n");
}

TEST(BundleDecode, NullLeavesFieldsEmpty) {
  // Null means "leave the default" for a field, whatever its type. A null list element still
  // counts as an element, so memories has two entries, both default. A null front matter value
  // likewise keeps its key, with an empty string.
  const Bundle b = decodeOk(R"({"schema_version": null, "exported_at": null, "source": null,
      "identity": null, "instructions": null, "memories": [null, {"id": null, "tags": null}],
      "settings": {"raw": null}, "analytics": {"session_stats": null},
      "skills": [{"frontmatter": {"k": null}}], "warnings": null})");
  EXPECT_EQ(b.SchemaVersion, "");
  EXPECT_TRUE(b.ExportedAt.isZero());
  EXPECT_EQ(b.Source, SourceInfo{});
  EXPECT_TRUE(b.Instructions.isNull());
  ASSERT_EQ(b.Memories.size(), 2u);
  EXPECT_EQ(b.Memories[0], Memory{});
  EXPECT_EQ(b.Memories[1], Memory{});
  EXPECT_TRUE(b.Settings.Raw.is_null());
  ASSERT_EQ(b.Skills.size(), 1u);
  EXPECT_EQ(b.Skills[0].Frontmatter, (FrontmatterMap{{"k", ""}}));

  // A whole document of null is an empty bundle.
  EXPECT_EQ(decodeOk("null"), Bundle{});
}

TEST(BundleDecode, InvalidUtf8InStringsBecomesReplacementChar) {
  // Two kinds of broken text: a raw byte that cannot occur in UTF-8, and an escaped low surrogate
  // without its partner. Each is replaced by U+FFFD, the bytes EF BF BD, instead of failing the
  // decode. The space after \xff ends the hex escape, which would otherwise take in the b of
  // "byte".
  const Bundle b = decodeOk("{\"warnings\": [\"bad \xff byte\", \"lone \\udc00\"]}");
  ASSERT_EQ(b.Warnings.size(), 2u);
  EXPECT_EQ(b.Warnings[0], "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(b.Warnings[1], "lone \xEF\xBF\xBD");
  // Written back as the character itself, which is valid UTF-8.
  EXPECT_NE(encodeOk(b).find("\"bad \xEF\xBF\xBD byte\""), std::string::npos);
}

TEST(BundleDecode, WrongTypesFailNamingTheField) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The path in a message is made of field names only, without list indexes or map keys, and uses
  // the canonical spelling: "Warnings" is reported as warnings. Integers are judged by how they
  // are written, so 1.0 and 1e2 fail though their values are whole, and 9223372036854775808 is one
  // above the largest 64-bit integer. Syntax offsets count from 1: the stray brace after the comma
  // is character 34.
  const Case cases[] = {
      {R"({"instructions": "x"})",
       "json: cannot unmarshal string into bundle field instructions of type list"},
      {R"({"analytics": {"session_stats": {"files": 1.5}}})",
       "json: cannot unmarshal number into bundle field analytics.session_stats.files of type "
       "integer"},
      {R"({"analytics": {"session_stats": {"files": 1.0}}})",
       "json: cannot unmarshal number into bundle field analytics.session_stats.files of type "
       "integer"},
      {R"({"analytics": {"session_stats": {"bytes": 1e2}}})",
       "json: cannot unmarshal number into bundle field analytics.session_stats.bytes of type "
       "integer"},
      {R"({"analytics": {"sessions": [{"bytes": 9223372036854775808}]}})",
       "json: cannot unmarshal number into bundle field analytics.sessions.bytes of type integer"},
      {R"({"analytics": {"session_stats": {"by_kind": {"history": "1"}}}})",
       "json: cannot unmarshal string into bundle field analytics.session_stats.by_kind of type "
       "integer"},
      {R"({"memories": [{"confidence": "high"}]})",
       "json: cannot unmarshal string into bundle field memories.confidence of type number"},
      {R"({"source": {"read_only": "yes"}})",
       "json: cannot unmarshal string into bundle field source.read_only of type boolean"},
      {R"({"source": "zed"})",
       "json: cannot unmarshal string into bundle field source of type object"},
      {R"({"skills": [{"frontmatter": {"a": 1}}]})",
       "json: cannot unmarshal number into bundle field skills.frontmatter of type text"},
      {R"({"skills": [{"files": [["a"]]}]})",
       "json: cannot unmarshal array into bundle field skills.files of type object"},
      {R"({"mcp_servers": [{"env": []}]})",
       "json: cannot unmarshal array into bundle field mcp_servers.env of type map"},
      {R"({"settings": {"raw": [1]}})",
       "json: cannot unmarshal array into bundle field settings.raw of type JSON object"},
      {R"({"plugins": [{"manifest": "m"}]})",
       "json: cannot unmarshal string into bundle field plugins.manifest of type JSON object"},
      {R"({"hooks": [{"kestrove": 1}]})",
       "json: cannot unmarshal number into bundle field hooks.kestrove of type boolean"},
      {R"({"exported_at": 1772357415})",
       "json: cannot unmarshal number into bundle field exported_at of type time"},
      {R"({"exported_at": "2026-03-01"})",
       "json: bundle field exported_at: parsing time: not an RFC 3339 time"},
      {R"({"analytics": {"sessions": [{"mod_time": "2026-02-30T00:00:00Z"}]}})",
       "json: bundle field analytics.sessions.mod_time: parsing time: day out of range"},
      {R"({"Warnings": [1]})",
       "json: cannot unmarshal number into bundle field warnings of type text"},
      {R"([])", "json: cannot unmarshal array into bundle of type object"},
      {R"({"schema_version": "kestrove.v1",})", "invalid character at offset 34"},
      {R"({} {})", "invalid character after top-level value at offset 4"},
      {"\xEF\xBB\xBF{}", "invalid character at offset 1"},
      {R"({"instructions": [)", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto b = decodeBundle(c.in);
    // An assertion and not an expectation, since the next line reads the error, which a successful
    // result does not have.
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, c.want);
  }
}

TEST(BundleDecode, ErrorsNeverQuoteTheInput) {
  // One input for each way a message could pick up text: a time that does not parse, a string
  // where a list belongs, and a bare word that is a syntax error. The messages may give a field, a
  // type or an offset, but not the value.
  for (const char* in : {R"({"exported_at": "sk-secret-1"})", R"({"memories": "sk-secret-1"})",
                         R"({"settings": {"raw": {"token": sk-secret-1}}})"}) {
    SCOPED_TRACE(in);
    auto b = decodeBundle(in);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message.find("secret"), std::string::npos) << b.error().message;
  }
}

// -0 has neither fraction nor exponent, so it counts as an integer. A reader that turned it into
// the double -0.0 would then refuse it, just as 1.0 is refused for this field.
TEST(BundleDecode, NegativeZeroIsAnInteger) {
  EXPECT_EQ(
      decodeOk(R"({"analytics": {"session_stats": {"files": -0}}})").Analytics.SessionStats.Files,
      0);
}

// The bytes of carried files survive the file form: text as text, anything
// that is not valid UTF-8 as base64, in every record that carries a file.
TEST(BundleFileBytes, RoundTripKeepsEveryByte) {
  // Holds the values 0 to 255 once each. From 0x80 on the bytes do not form valid UTF-8 in this
  // order, so the content as a whole has to go out as base64.
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
  struct Case {
    std::string name, content;
    // Whether the content is expected to be written as base64; this sets how many content_base64
    // members the text must hold.
    bool base64;
  };
  // The length 4 keeps the NUL bytes, since a plain literal would stop at the first. The invalid
  // samples each break a different rule: E2 82 is the start of a three-byte character, ED A0 80
  // encodes the surrogate D800, and C0 AF is a two-byte spelling of "/", which needs only one. A
  // check that looked only at lead bytes would pass some of them.
  const std::vector<Case> cases = {
      {"empty file", "", false},
      {"text with NUL bytes", std::string("a\0b\0", 4), false},
      {"text that needs escapes", "<&> \u2028 \"q\" \\ \t\x01 h\u00e9", false},
      {"invalid byte", "\xff\xfe font", true},
      {"truncated sequence at the end", "ok \xe2\x82", true},
      {"encoded surrogate", "\xed\xa0\x80", true},
      {"overlong slash", "\xc0\xaf", true},
      {"every byte value", allBytes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bundle b = newBundle("claude-code", "/r");
    b.Skills.push_back({"skill-s", "s", "", "", {}, {{"f.bin", c.content, "exec"}}, 0, ""});
    Plugin p{"plugin-p", "p", "", "", "", true, json(), {{"g.bin", c.content, ""}}};
    b.Plugins.push_back(p);
    b.AgentMemories.push_back({"agentmem-a", "", "a.bin", c.content, "", "agent-memory/a.bin"});
    for (bool indent : {true, false}) {
      const std::string text = encodeOk(b, indent);
      const Bundle back = decodeOk(text);
      ASSERT_EQ(back.Skills.size(), 1u);
      EXPECT_EQ(back.Skills[0].Files[0].Content, c.content);
      EXPECT_EQ(back.Skills[0].Files[0].Mode, "exec");
      EXPECT_EQ(back.Plugins[0].Files[0].Content, c.content);
      EXPECT_EQ(back.AgentMemories[0].Content, c.content);
      EXPECT_EQ(back, b);
      EXPECT_EQ(encodeOk(back, indent), text);
      // The same content sits in a skill file, a plugin file and an agent memory, so base64
      // appears three times or not at all. The count also catches valid text that was encoded
      // needlessly, which the round trip alone would not notice.
      const std::size_t members = c.base64 ? 3 : 0;
      std::size_t found = 0;
      for (auto at = text.find("\"content_base64\""); at != std::string::npos;
           at = text.find("\"content_base64\"", at + 1)) {
        ++found;
      }
      EXPECT_EQ(found, members);
    }
  }
}

TEST(BundleFileBytes, Base64MemberFormAndOrder) {
  // When base64 is used, "content" is still written, as an empty string, with content_base64
  // directly after it. The seven bytes FF FE 20 66 6F 6E 74 become "//4g", "Zm9u" and "dA==". The
  // raw string below spans lines, so its indentation is part of what is compared.
  Bundle b = newBundle("claude-code", "/r");
  b.AgentMemories.push_back(
      {"agentmem-a", "rev", "a.ttf", "\xff\xfe font", "exec", "agent-memory/a.ttf"});
  b.Skills.push_back({"skill-s", "s", "", "", {}, {{"plain.md", "plain", ""}}, 0, ""});
  const std::string text = encodeOk(b);
  EXPECT_NE(text.find(R"(      "path": "a.ttf",
      "content": "",
      "content_base64": "//4gZm9udA==",
      "mode": "exec",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("content": "plain")"), std::string::npos);
  EXPECT_EQ(encodeOk(b, false).find(
                R"("path":"a.ttf","content":"","content_base64":"//4gZm9udA==","mode":"exec")"),
            encodeOk(b, false).find(R"("path":"a.ttf")"));
}

TEST(BundleFileBytes, MalformedBase64FailsTheRead) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Base64 offsets count from 0, unlike the syntax offsets of JSON. A bad character is reported
  // where it stands, as for the "!" at 8, while an incomplete last group is reported at its start:
  // "Zm9" gives 0 and the unpadded "Zm9vYg" gives 4. Line breaks and spaces are not skipped.
  // Giving both text and base64 is refused because the two could disagree.
  const Case cases[] = {
      {R"({"skills": [{"files": [{"content_base64": "Zm9"}]}]})",
       "json: bundle field skills.files.content_base64: illegal base64 data at input byte 0"},
      {R"({"skills": [{"files": [{"content_base64": "Zm9vYmFy!A=="}]}]})",
       "json: bundle field skills.files.content_base64: illegal base64 data at input byte 8"},
      {R"({"plugins": [{"files": [{"content_base64": "Zg=a"}]}]})",
       "json: bundle field plugins.files.content_base64: illegal base64 data at input byte 2"},
      {R"({"plugins": [{"files": [{"content_base64": "Z==="}]}]})",
       "json: bundle field plugins.files.content_base64: illegal base64 data at input byte 1"},
      {R"({"agent_memories": [{"content_base64": "Zm9v\nYmFy"}]})",
       "json: bundle field agent_memories.content_base64: illegal base64 data at input byte 4"},
      {R"({"agent_memories": [{"content_base64": "Zm9v YmFy"}]})",
       "json: bundle field agent_memories.content_base64: illegal base64 data at input byte 4"},
      {R"({"agent_memories": [{"content_base64": "Zm9vYg"}]})",
       "json: bundle field agent_memories.content_base64: illegal base64 data at input byte 4"},
      {R"({"agent_memories": [{"content_base64": 12}]})",
       "json: cannot unmarshal number into bundle field agent_memories.content_base64 of type "
       "text"},
      {R"({"skills": [{"files": [{"content": "x", "content_base64": "Zm9v"}]}]})",
       "json: bundle field skills.files.content_base64: given beside a non-empty content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto b = decodeBundle(c.in);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, c.want);
  }
  // Null and an empty text are no bytes; the member matches without case, as
  // every member does.
  const Bundle ok = decodeOk(
      R"({"skills": [{"files": [{"content_base64": null}, {"content_base64": ""},
                                {"Content_Base64": "Zm9v"}]}]})");
  ASSERT_EQ(ok.Skills[0].Files.size(), 3u);
  EXPECT_EQ(ok.Skills[0].Files[0].Content, "");
  EXPECT_EQ(ok.Skills[0].Files[1].Content, "");
  EXPECT_EQ(ok.Skills[0].Files[2].Content, "foo");
}

// Another program reads the files we write: check one with python3's parser.
TEST(BundleEncode, PythonReadsTheFile) {
  testing::TempDir dir;
  Bundle b = everyFieldBundle();
  // Mixes characters the encoder escapes, a line separator, a tab and an invalid byte. The script
  // expects that byte back as U+FFFD.
  b.Memories[0].Body = "a < b & c > d \u2028 \xff end\t";
  // Written as plain digits without an exponent, so Python reads an integer and can compare it
  // with 12345678901234567000 exactly. Had it been read as a float, its value would be
  // 12345678901234567168 and the comparison would fail.
  b.Settings.Raw["big"] = 12345678901234567890.0;
  b.Settings.Raw["small"] = 1e-7;
  dir.write("bundle.json", encodeOk(b));
  dir.write("check.py", R"(import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
b = json.loads(text)
assert not text.endswith("\n")
assert list(b)[:3] == ["schema_version", "exported_at", "source"], list(b)
assert b["memories"][0]["body"] == "a < b & c > d \u2028 \ufffd end\t", repr(b["memories"][0]["body"])
assert "confidence" not in b["memories"][0]
assert b["memories"][1]["confidence"] == 0.6
assert b["hooks"][0]["kestrove"] is False
assert b["plugins"][0]["enabled"] is False
assert b["settings"]["raw"]["big"] == 12345678901234567000
assert b["settings"]["raw"]["small"] == 1e-7
assert b["analytics"]["session_stats"]["earliest"] == "2026-02-01T10:00:00+01:00"
assert b["mcp_servers"][0]["env"] == {"A": "1", "B": "2"}
)");
  // The / operator binds tighter than +, so each path is joined before the command is put
  // together. A failed assert makes Python exit with a nonzero status, and so does a machine
  // without python3.
  const std::string cmd = "python3 " + dir / "check.py" + " " + dir / "bundle.json";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}


// ---------------------------------------------------------------------------
// The bundle read from parse events against the same text read as a document.

// What decoding `text` gives: the error, or the bundle in its compact form.
std::string outcomeOf(const Result<Bundle>& r) {
  // The prefixes keep the three outcomes apart, so an error cannot equal a bundle. A bundle that
  // decodes but cannot be encoded gets a prefix of its own. Callers may also pass a plain Bundle,
  // which converts to a successful Result.
  if (!r) return "error: " + r.error().message;
  auto text = encodeBundle(*r, false);
  return text ? "bundle: " + *text : "unencodable: " + text.error().message;
}

// The reference route: the whole text becomes a JSON document first, which decodeBundleValue then
// takes over by move. Syntax errors from parseJson get the same prefix as outcomeOf uses, so both
// routes can be compared as strings.
std::string viaDocument(const std::string& text) {
  auto doc = base::parseJson(text);
  if (!doc) return "error: " + doc.error().message;
  return outcomeOf(decodeBundleValue(std::move(*doc)));
}

TEST(BundleDecode, EventsGiveWhatTheDocumentGivesOnEveryGoldenBundle) {
  testing::TempDir dir;
  // Counts the files really compared. Without the minimum at the end, a directory without JSON
  // files would let the test pass having checked nothing.
  std::size_t seen = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(OSTRIVEL_FIXTURES) + "/golden")) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::string text = readFixtureFile("golden/" + entry.path().filename().string());
    // The golden files hold placeholders for what varies.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<EXPORTED_AT>",
                                                                       "2026-03-01T09:30:15.5Z"},
                                   {"<ROOT>", "/home/u/root"}}) {
      // The search resumes where the replacement was put in. It ends because neither replacement
      // contains its own placeholder.
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
      }
    }
    const Result<Bundle> events = decodeBundle(text);
    ASSERT_TRUE(events) << events.error().message;
    EXPECT_EQ(outcomeOf(events), viaDocument(text));
    // This requires the golden files to be exactly what the encoder writes in its indented form,
    // including member order, escapes and the missing final newline. A file edited by hand into
    // another layout fails here although it decodes well.
    EXPECT_EQ(encodeOk(*events), text);  // and back to the same bytes
    // The same text goes through a file as the third route, and has to give the same outcome.
    dir.write("b.json", text);
    EXPECT_EQ(outcomeOf(decodeBundleFile(dir / "b.json")), outcomeOf(events));
    ++seen;
  }
  EXPECT_GE(seen, 3u);
}

// A front-matter value is a string, as bundles have always held it, or a
// YAML map or list as its JSON object or array: both decoders read each
// form, the encoder writes it back as it came, and any other value is a
// type error.
TEST(BundleDecode, FrontmatterHoldsStringsMapsAndLists) {
  const std::string text = R"({"skills": [{"frontmatter": {"a": "x", "allowed-tools": ["Read", 2],
      "metadata": {"owner": "data-team", "tags": [], "on": true, "none": null}}}]})";
  const Bundle b = decodeOk(text);
  EXPECT_EQ(outcomeOf(b), viaDocument(text));
  ASSERT_EQ(b.Skills.size(), 1u);
  const FrontmatterMap& fm = b.Skills[0].Frontmatter;
  // Plain strings compare directly, while a map or list is held as JSON. The 2 in the list is
  // expected as 2.0, since numbers in generic values become doubles, and it is written back as 2.
  EXPECT_EQ(fm.at("a"), "x");
  EXPECT_EQ(fm.at("allowed-tools"), FrontmatterValue::collection(JsonValue::array({"Read", 2.0})));
  // Inside a collection a null stays null, while a null directly under a front matter key becomes
  // an empty string. The keys are sorted on output, so "none" moves to the front.
  EXPECT_EQ(fm.at("metadata").Yaml,
            JsonValue::parse(R"({"owner": "data-team", "tags": [], "on": true, "none": null})"));
  EXPECT_NE(encodeOk(b, false).find(
                R"("frontmatter":{"a":"x","allowed-tools":["Read",2],"metadata":{"none":null,)"
                R"("on":true,"owner":"data-team","tags":[]}})"),
            std::string::npos)
      << encodeOk(b, false);

  // Numbers and booleans are accepted inside a collection but not as a front matter value itself.
  for (const std::string bad : {R"({"skills": [{"frontmatter": {"k": 1}}]})",
                                R"({"skills": [{"frontmatter": {"k": true}}]})"}) {
    SCOPED_TRACE(bad);
    const std::string got = outcomeOf(decodeBundle(bad));
    EXPECT_TRUE(got.starts_with("error: json: cannot unmarshal")) << got;
    EXPECT_EQ(got, viaDocument(bad));
  }
}

// Texts built to catch a reader that reports errors as it meets them, takes
// the first of two members, or forgets the whole-text rules: each must give
// what reading the whole document gives, and the expected outcome.
TEST(BundleDecode, EventsGiveWhatTheDocumentGivesOnHostileInput) {
  struct Case {
    std::string in;
    std::string want;  // the error, or "" for a bundle
  };
  // Arrays nested `depth` deep.
  const auto nest = [](std::size_t depth) {
    // Gives balanced arrays: nest(2) is "[[]]". The unbalanced case below builds its opening
    // brackets by itself, as the parse has to fail before any closing bracket is read.
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The expected offsets are written out for a limit of 10000 and have to change with it. In the
  // first deep case 27 characters precede the arrays and the object uses one level, so the 10000th
  // bracket is one too many: 27 + 10000 = 10027. In the other, three objects are open after 27
  // characters, so bracket 9998 fails at 10025.
  const std::size_t kMax = base::kMaxJsonDepth;
  // A reader working on events cannot report a problem when it meets one, since a later duplicate
  // may replace the value and an earlier field may hold an error that ranks first. Names compare
  // by bytes, so "SCHEMA_VERSION" beats "Schema_Version", and "Kind" beats the spelling with the
  // Kelvin sign, U+212A, which also folds to k. The NUL case has 21 characters of JSON, so the NUL
  // is character 22 and the explicit length keeps it.
  const std::vector<Case> cases = {
      // Errors come in field order, not file order.
      {R"({"source": "x", "schema_version": 1})",
       "json: cannot unmarshal number into bundle field schema_version of type text"},
      {R"({"memories": [{"tags": 1, "id": 2}]})",
       "json: cannot unmarshal number into bundle field memories.id of type text"},
      {R"({"memories": [{"confidence": "x"}, {"id": 1}]})",
       "json: cannot unmarshal string into bundle field memories.confidence of type number"},
      {R"({"analytics": {"session_stats": {"by_kind": {"b": "x", "a": true}}}})",
       "json: cannot unmarshal bool into bundle field analytics.session_stats.by_kind of type "
       "integer"},
      // A member given twice counts once, with its last value.
      {R"({"schema_version": 1, "schema_version": "v"})", ""},
      {R"({"schema_version": "v", "schema_version": 1})",
       "json: cannot unmarshal number into bundle field schema_version of type text"},
      {R"({"source": {"tool": "a", "root": "r"}, "source": {"tool": "b"}})", ""},
      {R"({"instructions": [{"id": 1}], "instructions": null})", ""},
      {R"({"analytics": {"session_stats": {"by_kind": {"a": "x", "a": 1}}}})", ""},
      {R"({"settings": {"raw": {"a": 1, "a": {"b": [1, 2.5, "x", null, true]}}}})", ""},
      {R"({"settings": {"raw": {"x": 1}, "raw": null}})", ""},
      // The exact name wins; else the smallest name matching without case.
      {R"({"SCHEMA_VERSION": 1, "schema_version": "ok"})", ""},
      {R"({"schema_version": "ok", "SCHEMA_VERSION": 1})", ""},
      {R"({"Schema_Version": 1, "SCHEMA_VERSION": "ok"})", ""},
      {R"({"SCHEMA_VERSION": "ok", "Schema_Version": 1})", ""},
      {R"({"instructions": [], "Instructions": "x"})", ""},
      {R"({"analytics": {"sessions": [{"\u212aind": "x", "Kind": 1}]}})",
       "json: cannot unmarshal number into bundle field analytics.sessions.kind of type text"},
      // Bytes and base64.
      {R"({"skills": [{"files": [{"content_base64": "Zm9v", "content": "x"}]}]})",
       "json: bundle field skills.files.content_base64: given beside a non-empty content"},
      {R"({"skills": [{"files": [{"content": "x", "content": "", "content_base64": "Zm9v"}]}]})",
       ""},
      {R"({"agent_memories": [{"content_base64": "!!", "content_base64": "Zm9v"}]})", ""},
      {R"({"agent_memories": [{"content_base64": "!!", "content": 5}]})",
       "json: cannot unmarshal number into bundle field agent_memories.content of type text"},
      {R"({"agent_memories": [{"CONTENT_BASE64": "Zm9v", "content_base64": null}]})", ""},
      // Values of the wrong kind, nested or not, and null where a value goes.
      {R"({"source": [1, {"tool": 2}]})",
       "json: cannot unmarshal array into bundle field source of type object"},
      {R"({"settings": {"permissions": [{"a": 1}]}})",
       "json: cannot unmarshal array into bundle field settings.permissions of type JSON object"},
      {R"({"warnings": ["a", null, {"b": 1}]})",
       "json: cannot unmarshal object into bundle field warnings of type text"},
      {R"({"memories": [null, {"tags": [null, "t"]}], "skills": [{"files": [null]}]})", ""},
      {R"({"analytics": {"sessions": [{"bytes": 9223372036854775807, "lines": -9223372036854775808}]}})",
       ""},
      {R"({"analytics": {"sessions": [{"bytes": 9223372036854775808}]}})",
       "json: cannot unmarshal number into bundle field analytics.sessions.bytes of type integer"},
      {R"({"analytics": {"session_stats": {"files": 1e0, "earliest": "x"}}})",
       "json: cannot unmarshal number into bundle field analytics.session_stats.files of type "
       "integer"},
      {R"({"analytics": {"session_stats": {"earliest": "x", "files": "1"}}})",
       "json: cannot unmarshal string into bundle field analytics.session_stats.files of type "
       "integer"},
      {"[]", "json: cannot unmarshal array into bundle of type object"},
      {"\"x\"", "json: cannot unmarshal string into bundle of type object"},
      {"true", "json: cannot unmarshal bool into bundle of type object"},
      {"null", ""},
      // The whole-text rules come first: a syntax error, nesting too deep, a
      // byte-order mark, a NUL, broken text in strings.
      {R"({"schema_version": 1, "x": ])", "invalid character at offset 28"},
      // (The bundle's own object is the first level.)
      {R"({"schema_version": 1, "x": )" + std::string(kMax, '['),
       "exceeded max depth at offset 10027"},
      {R"({"x": )" + nest(kMax - 1) + R"(, "settings": {"raw": {"d": )" + nest(kMax - 3) + "}}}",
       ""},
      {R"({"settings": {"raw": {"d": )" + nest(kMax - 2) + "}}}",
       "exceeded max depth at offset 10025"},
      {"\xEF\xBB\xBF{}", "invalid character at offset 1"},
      {std::string("{\"schema_version\": 1}\0", 22),
       "invalid character after top-level value at offset 22"},
      {"{\"schema_version\": \"a\xff\", \"warnings\": [\"\\ud800\", \"\\udc00\\ud83d\\ude00\"]}", ""},
      {"{\"schema_version\xff\": 1, \"schema_versio\\ud800\": 2}", ""},
      {R"({"exported_at": "2026-13-01T00:00:00Z", "schema_version": [])",
       "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    // Cut to 120 characters because the deeply nested inputs run to thousands of brackets, which
    // would bury the failure message.
    SCOPED_TRACE(c.in.substr(0, 120));
    const std::string got = outcomeOf(decodeBundle(c.in));
    EXPECT_EQ(got, viaDocument(c.in));
    // An empty want means that decoding succeeds. Testing for the "bundle: " prefix also rules out
    // a bundle that decoded but cannot be encoded.
    if (c.want.empty()) {
      EXPECT_TRUE(got.starts_with("bundle: ")) << got;
    } else {
      EXPECT_EQ(got, "error: " + c.want);
    }
  }
}

TEST(BundleDecode, MemberGivenTwiceOrInOtherCaseTakesTheRightValue) {
  const Bundle b = decodeOk(R"({
    "schema_version": 1, "schema_version": "last",
    "SOURCE": {"tool": "folded"}, "Source": {"tool": "not the smallest name"},
    "identity": {"name": "first", "role": "r"}, "identity": {"name": "second"},
    "instructions": [{"id": "a"}], "instructions": [],
    "memories": [{"id": "m"}], "memories": null,
    "mcp_servers": [{"env": {"A": "1", "A": "2", "B": null}}],
    "skills": [{"files": [{"content": "x", "content": "", "content_base64": "Zm9v"}]}],
    "settings": {"raw": {"n": 1, "n": {"m": [2]}}}
  })");
  EXPECT_EQ(b.SchemaVersion, "last");
  // Neither spelling is exact, so the smaller name in byte order wins: "SOURCE" comes before
  // "Source" because O sorts before o, even though "Source" stands later in the text.
  EXPECT_EQ(b.Source.Tool, "folded");
  // The second identity replaces the first as a whole. The two are not merged, so the role "r"
  // from the first is gone.
  EXPECT_EQ(b.Identity, (Identity{"second", "", "", "", {}}));
  EXPECT_FALSE(b.Instructions.isNull());
  EXPECT_TRUE(b.Instructions.empty());
  EXPECT_TRUE(b.Memories.isNull());
  ASSERT_EQ(b.MCPServers.size(), 1u);
  EXPECT_EQ(b.MCPServers[0].Env, (std::map<std::string, std::string>{{"A", "2"}, {"B", ""}}));
  // The last "content" is empty, so the base64 beside it is no conflict, although the first
  // "content" was not empty.
  EXPECT_EQ(b.Skills[0].Files[0].Content, "foo");
  EXPECT_EQ(b.Settings.Raw, json::parse(R"({"n": {"m": [2.0]}})"));
  EXPECT_TRUE(b.Settings.Raw["n"]["m"][0].is_number_float());
}

// A skill's front matter "description" of the skill's own description's
// text is held as the reference to it, whatever the order of the members and
// however often each is given; written, it is the text again.
TEST(BundleDecode, AFrontmatterDescriptionLikeTheSkillsRefersToIt) {
  struct Case {
    const char* skill;
    const char* description;  // the skill's
    const char* held;         // its front matter's "description"
  };
  // The decision has to wait for the final values of both members. With "description" first "d"
  // and later "e", a front matter "d" seen in between is no match after all and stays text. Front
  // matter keys are compared as written, so "Description" there is another key, while on the skill
  // itself it names the field. A list holding the same text stays a list.
  const Case cases[] = {
      {R"("description": "d", "frontmatter": {"description": "d", "name": "x"})", "d", "ref"},
      {R"("frontmatter": {"description": "d"}, "description": "d")", "d", "ref"},
      {R"("Description": "d", "frontmatter": {"description": "d"})", "d", "ref"},
      {R"("description": "", "frontmatter": {"description": ""})", "", "ref"},
      {R"("description": "d", "frontmatter": {"description": "dd"})", "d", "text dd"},
      {R"("description": "dd", "frontmatter": {"description": "d"})", "dd", "text d"},
      {R"("description": "d", "frontmatter": {"description": null})", "d", "text "},
      {R"("description": "d", "frontmatter": {"description": ["d"]})", "d", "list"},
      {R"("description": "d", "frontmatter": {"Description": "d"})", "d", "none"},
      {R"("description": "d", "frontmatter": {"description": "d"}, "description": "e")", "e",
       "text d"},
      {R"("description": "d", "frontmatter": {"description": "d", "description": "e"})", "d",
       "text e"},
      {R"("description": "d", "frontmatter": {"description": "e", "description": "d"})", "d",
       "ref"},
      {R"("description": "d", "frontmatter": {"description": "d"}, "frontmatter": {"a": "b"})", "d",
       "none"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skill);
    const std::string text = std::string(R"({"skills": [{)") + c.skill + "}]}";
    const Bundle b = decodeOk(text);
    ASSERT_EQ(b.Skills.size(), 1u);
    const Skill& s = b.Skills[0];
    EXPECT_EQ(s.Description, c.description);
    const auto it = s.Frontmatter.find("description");
    // Reduces the entry to a word for the table. The reference is tested first, so a value marked
    // as one is reported as "ref" whatever its other fields hold.
    const std::string held = it == s.Frontmatter.end()   ? "none"
                             : it->second.IsDescription  ? "ref"
                             : it->second.isCollection() ? "list"
                                                         : "text " + it->second.Text;
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(outcomeOf(b), viaDocument(text));
    dir.write("b.json", text);
    EXPECT_EQ(outcomeOf(decodeBundleFile(dir / "b.json")), outcomeOf(b));
    auto document = base::parseJson(text);
    ASSERT_TRUE(document);
    auto fromDocument = decodeBundleValue(std::move(*document));
    ASSERT_TRUE(fromDocument);
    // Comparing the skills directly shows that both decoders choose the reference in the same
    // cases. The encoded text could not show it, because a reference and an equal text are written
    // alike.
    EXPECT_EQ(fromDocument->Skills[0], s);
  }
  // The reference has to be written as its text, in its sorted place between "a" and "z", so a
  // reader of the file sees an ordinary string.
  const Bundle b = decodeOk(R"({"skills": [{"description": "d", "frontmatter": {"a": "1",
      "description": "d", "z": "2"}}]})");
  EXPECT_NE(encodeOk(b, false).find(R"("frontmatter":{"a":"1","description":"d","z":"2"})"),
            std::string::npos)
      << encodeOk(b, false);
}

// A bundle large enough that its file is read in several pieces, with
// strings astride every cut.
Bundle largeBundle() {
  Bundle b = everyFieldBundle();
  std::string content;
  // Each line mixes characters of two, three and four bytes with ones that need escapes. The line
  // number grows in length along the way, which shifts the later characters against any fixed
  // piece size.
  for (int i = 0; content.size() < 1'200'000; ++i) {
    content += "{\"type\":\"user\",\"text\":\"\u00e9t\u00e9 \U0001F600 <&> \u2028 line " +
               std::to_string(i) + "\"}\n";
  }
  b.Analytics.Sessions[0].Content = content;
  // Kept equal to the length of the new content, since the value inherited from the small bundle
  // was 3.
  b.Analytics.Sessions[0].Bytes = static_cast<std::int64_t>(content.size());
  b.Memories[0].Body = std::string(300'000, 'm') + "\xF0\x9F\x98\x80";
  return b;
}

TEST(BundleDecode, FileReadInPiecesGivesTheSameBundle) {
  testing::TempDir dir;
  const Bundle b = largeBundle();
  for (bool indent : {true, false}) {
    const std::string text = encodeOk(b, indent);
    dir.write("b.json", text);
    auto back = decodeBundleFile(dir / "b.json");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, b);
  }
  // An error far into the file is the error of the text.
  std::string broken = encodeOk(b);
  // A raw 0x01 is invalid in JSON both inside a string and between tokens, so the exact place does
  // not matter. Being 200 bytes from the end, it is met only after more than a megabyte has been
  // read, and the reported error still has to be that of the whole text.
  broken.insert(broken.size() - 200, "\x01");
  dir.write("broken.json", broken);
  EXPECT_EQ(outcomeOf(decodeBundleFile(dir / "broken.json")), outcomeOf(decodeBundle(broken)));
  EXPECT_EQ(outcomeOf(decodeBundle(broken)), viaDocument(broken));

  // A file that cannot be opened is reported with its path and the system's reason, not as a JSON
  // error.
  auto missing = decodeBundleFile(dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + dir / "missing.json" + ": no such file or directory");
}

// ---------------------------------------------------------------------------
// The bundle encoded into a sink.

struct Collected {
  // The pieces are kept apart so that tests can check their number and size. Each is copied,
  // because the sink hands out a string_view whose text is only borrowed.
  std::vector<std::string> pieces;
  [[nodiscard]] std::string joined() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};

// Runs one streaming encode and gathers what the sink hands on. finish() has to follow a
// successful encode, as it passes on what the sink still holds; after an error it is not reached.
// The 4096 given to the sink is not a ceiling, which is why the size test below allows larger
// pieces.
Status encodeInPieces(const Bundle& b, Collected& into, bool indent = true) {
  base::TextSink sink(
      [&](std::string_view piece) -> Status {
        into.pieces.emplace_back(piece);
        return {};
      },
      4096);
  TRY(encodeBundleTo(sink, b, indent));
  return sink.finish();
}

TEST(BundleEncodeStream, GivesTheBytesOfTheWholeText) {
  const Bundle b = largeBundle();
  for (bool indent : {true, false}) {
    Collected got;
    ASSERT_TRUE(encodeInPieces(b, got, indent));
    EXPECT_EQ(got.joined(), encodeOk(b, indent));
    // Handed on as it grew: long strings in pieces, items as they end.
    EXPECT_GT(got.pieces.size(), 4u);
    for (const auto& p : got.pieces) EXPECT_LT(p.size(), 600'000u);
  }
}

// Session bytes left on disk come out as if they had been read into memory,
// even with characters, invalid bytes and escapes where the file is read in
// pieces (128 KiB).
TEST(BundleEncodeStream, SessionBytesLeftOnDiskAreStreamedIn) {
  testing::TempDir dir;
  constexpr std::size_t kPiece = 128 * 1024;
  std::string big;
  while (big.size() < 3 * kPiece + 1000) big += "{\"k\":\"v <&>\\t\"}\n";
  // Both replacements keep the length, so the offsets stay put. The four-byte character starts 2
  // bytes before the first cut at 131072, leaving two bytes on each side; the three-byte one has a
  // single byte before the second cut. An invalid byte follows 5 bytes after that cut, and a
  // control character is the first byte of the fourth piece.
  big.replace(kPiece - 2, 4, "\xF0\x9F\x98\x80");
  big.replace(2 * kPiece - 1, 3, "\xE2\x80\xA8");
  big[2 * kPiece + 5] = '\xff';
  big[3 * kPiece] = '\x01';
  const std::vector<std::pair<std::string, std::string>> files = {
      {"big.jsonl", big}, {"empty.jsonl", ""}, {"last line.json", "{}\n{\"no\": \"feed\"}"}};

  Bundle inMemory = newBundle("claude-code", dir.path());
  inMemory.ExportedAt = timeOf("2026-03-01T09:30:15Z");
  Bundle onDisk = inMemory;
  for (const auto& [name, content] : files) {
    dir.write(name, content);
    SessionArtifact a{"session-" + name, "transcript", dir / name, name, content,
                      static_cast<std::int64_t>(content.size()), 0,
                      timeOf("2026-02-01T10:00:00+01:00")};
    // Counts newlines, plus one for a last line without one. The empty file gives 0, and the file
    // with "{}" and an unterminated second line gives 1 + 1 = 2.
    a.Lines = static_cast<std::int64_t>(std::count(content.begin(), content.end(), '\n')) +
              (content.empty() || content.back() == '\n' ? 0 : 1);
    inMemory.Analytics.Sessions.push_back(a);
    // From here on the copy describes the same session left on disk: no content, a path to read it
    // from, and the counts unchanged.
    a.Content.clear();
    a.ContentPath = dir / name;
    onDisk.Analytics.Sessions.push_back(a);
  }
  inMemory.Analytics.SessionStats = {3, 0, 0, {}, {}, {}, {}};
  for (const auto& a : inMemory.Analytics.Sessions) {
    inMemory.Analytics.SessionStats.Bytes += a.Bytes;
    inMemory.Analytics.SessionStats.Lines += a.Lines;
  }
  // The statistics are identical on both sides, so any difference in the output comes from how the
  // content was read.
  onDisk.Analytics.SessionStats = inMemory.Analytics.SessionStats;

  for (bool indent : {true, false}) {
    Collected got;
    ASSERT_TRUE(encodeInPieces(onDisk, got, indent));
    EXPECT_EQ(got.joined(), encodeOk(inMemory, indent));
  }
}

// A file that grew since it was counted is cut at the count; one that shrank
// gives what it still holds. Either way "bytes" and "lines", and the sums in
// the statistics, describe what went into the bundle.
TEST(BundleEncodeStream, FilesChangedSinceCountedGiveWhatWasWritten) {
  testing::TempDir dir;
  dir.write("grew.jsonl", "a\nb\nc\n");
  dir.write("shrank.jsonl", "x\ny");
  Bundle onDisk = newBundle("claude-code", dir.path());
  onDisk.ExportedAt = timeOf("2026-03-01T09:30:15Z");
  const base::Time t = timeOf("2026-02-01T10:00:00Z");
  // Claims 4 bytes and 99 lines, but the file now holds 6 bytes. Only "a\nb\n" is taken, which has
  // 2 lines, so the 99 must not survive.
  SessionArtifact grew{"s-g", "transcript", dir / "grew.jsonl", "grew.jsonl", "", 4, 99, t};
  grew.ContentPath = dir / "grew.jsonl";
  // Claims 10 bytes and 5 lines, while the file holds "x\ny": 3 bytes and 2 lines.
  SessionArtifact shrank{"s-s", "transcript", dir / "shrank.jsonl", "shrank.jsonl", "", 10, 5, t};
  shrank.ContentPath = dir / "shrank.jsonl";
  onDisk.Analytics.Sessions = {grew, shrank};
  // The sums repeat the stale counts: 4 + 10 = 14 bytes and 99 + 5 = 104 lines. After reading they
  // have to be 4 + 3 = 7 and 2 + 2 = 4, as set in the expected bundle below.
  onDisk.Analytics.SessionStats = {2, 14, 104, {{"transcript", 2}}, {{"jsonl", 2}}, t, t};

  Bundle written = onDisk;
  written.Analytics.Sessions[0] = {"s-g", "transcript", dir / "grew.jsonl", "grew.jsonl",
                                   "a\nb\n", 4, 2, t};
  written.Analytics.Sessions[1] = {"s-s", "transcript", dir / "shrank.jsonl", "shrank.jsonl",
                                   "x\ny", 3, 2, t};
  written.Analytics.SessionStats.Bytes = 7;
  written.Analytics.SessionStats.Lines = 4;

  Collected got;
  ASSERT_TRUE(encodeInPieces(onDisk, got));
  EXPECT_EQ(got.joined(), encodeOk(written));

  // Lines not counted when the files were read (-1) are counted here.
  for (auto* b : {&onDisk, &written}) {
    // Dropping the first session leaves only the shrunken file. Its stale byte count is kept while
    // the line counts become unknown, so the encoder has to correct the one and supply the other.
    b->Analytics.Sessions.erase(b->Analytics.Sessions.begin());
    b->Analytics.SessionStats.Files = 1;
  }
  onDisk.Analytics.Sessions[0].Lines = -1;
  onDisk.Analytics.SessionStats.Bytes = 10;
  onDisk.Analytics.SessionStats.Lines = -1;
  written.Analytics.SessionStats.Bytes = 3;
  written.Analytics.SessionStats.Lines = 2;
  Collected uncounted;
  ASSERT_TRUE(encodeInPieces(onDisk, uncounted));
  EXPECT_EQ(uncounted.joined(), encodeOk(written));
}

TEST(BundleEncodeStream, FailsBeforeTheFirstPieceOrNamesTheFile) {
  struct Case {
    // The bundle is held by value, since each case starts from a fresh large bundle and spoils it
    // in its own way.
    std::string name;
    Bundle bundle;
    std::string want;
  };
  std::vector<Case> cases;
  {
    Bundle b = largeBundle();  // enough text to fill pieces before the session
    // Placed in a bundle of more than a megabyte so that text would already have gone out if
    // values were checked only when written. The list of pieces must be empty, so the check comes
    // before the first output.
    b.Analytics.Sessions[0].ModTime = timeOf("9999-12-31T23:59:59Z");
    b.Analytics.Sessions[0].ModTime.unixSeconds += 1;
    cases.push_back({"time out of range", b,
                     "json: encoding mod_time: year outside of range [0,9999]"});
  }
  {
    Bundle b = largeBundle();
    b.Settings.Raw["x"] = INFINITY;
    cases.push_back({"non-finite number", b, "json: encoding raw: unsupported value: +Inf"});
  }
  {
    Bundle b = largeBundle();
    b.Skills[0].Confidence = std::nan("");
    // A second fault: this is about 3,169 years before 1970 and so before year 0. Skills are
    // encoded ahead of the analytics, so the confidence is the error to report.
    b.Analytics.SessionStats.Latest.unixSeconds = -100'000'000'000;
    cases.push_back({"first in encoding order", b, "json: encoding confidence: unsupported value: NaN"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collected got;
    auto r = encodeInPieces(c.bundle, got);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
    EXPECT_TRUE(got.pieces.empty());
    // The same error as the whole text gives.
    EXPECT_EQ(encodeBundle(c.bundle).error().message, c.want);
  }

  // Here the values are valid and only the file is absent. The test asks for the open error with
  // the path, but says nothing about pieces already handed on, so a caller should not count on an
  // empty output in this case.
  Bundle gone = newBundle("claude-code", "/r");
  SessionArtifact a{"s", "history", "/nowhere/history.jsonl", "history.jsonl", "", 3, 1, {}};
  a.ContentPath = "/nowhere/history.jsonl";
  gone.Analytics.Sessions.push_back(a);
  Collected got;
  auto r = encodeInPieces(gone, got);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open /nowhere/history.jsonl: no such file or directory");
}

// A skill or plugin file whose bytes were left on disk is read as it is
// encoded, text and raw bytes alike, in both forms of the encoder; one that
// has gone fails the encoding instead of giving an empty content.
TEST(BundleEncodeStream, CarriedFilesLeftOnDiskAreReadWhenEncoded) {
  testing::TempDir dir;
  // One file that is valid text, one that has to go out as base64, and an empty one. The explicit
  // length 3 keeps the leading NUL, at which a plain literal would end.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"notes.md", "plain\n"}, {"font.ttf", std::string("\0\xff\xfe", 3)}, {"empty", ""}};
  Bundle inMemory = newBundle("claude-code", dir.path());
  inMemory.ExportedAt = timeOf("2026-03-01T09:30:15Z");
  Bundle onDisk = inMemory;
  Skill skill;
  skill.ID = "skill-s";
  skill.Name = "s";
  Plugin plugin;
  plugin.ID = "plugin-p";
  plugin.Name = "p";
  Skill lazySkill = skill;
  Plugin lazyPlugin = plugin;
  for (const auto& [name, content] : files) {
    dir.write(name, content);
    skill.Files.push_back({name, content, ""});
    plugin.Files.push_back({name, content, "exec"});
    // The lazy twin has an empty content and carries the path and size instead. A size of 0 for
    // the empty file has to give the same output as an empty content in memory.
    SkillFile lazy{name, "", ""};
    lazy.ContentPath = dir / name;
    lazy.ContentBytes = static_cast<std::int64_t>(content.size());
    lazySkill.Files.push_back(lazy);
    lazy.Mode = "exec";
    lazyPlugin.Files.push_back(lazy);
  }
  inMemory.Skills.push_back(skill);
  inMemory.Plugins.push_back(plugin);
  onDisk.Skills.push_back(lazySkill);
  onDisk.Plugins.push_back(lazyPlugin);
  for (bool indent : {true, false}) {
    Collected got;
    ASSERT_TRUE(encodeInPieces(onDisk, got, indent));
    EXPECT_EQ(got.joined(), encodeOk(inMemory, indent));
    // encodeBundle also reads these files by itself, in contrast to session content left on disk,
    // which it refuses.
    EXPECT_EQ(encodeOk(onDisk, indent), encodeOk(inMemory, indent));
  }

  // Removed after the records were made, as may happen between collecting and encoding. Both
  // encoder forms must fail with the same message that names the file.
  std::filesystem::remove(dir / "notes.md");
  Collected got;
  auto r = encodeInPieces(onDisk, got);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + dir / "notes.md" + ": no such file or directory");
  EXPECT_EQ(encodeBundle(onDisk).error().message, r.error().message);
}

}  // namespace
}  // namespace ostrivel::schema
