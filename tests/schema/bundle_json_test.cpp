#include "schema/bundle_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "support/tempdir.hpp"

namespace ostrivel::schema {
namespace {

using nlohmann::json;

base::Time timeOf(const char* text) {
  auto t = base::parseRFC3339(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(base::Time{});
}

std::string readFixture(const std::string& rel) {
  std::ifstream f(std::string(OSTRIVEL_FIXTURES) + "/" + rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

Bundle emptyZed() {
  Bundle b = newBundle("zed", "/home/user/.config/zed");
  b.ExportedAt = timeOf("2026-03-01T09:30:15.123456789Z");
  return b;
}

// A bundle with every field set, including the ones no reader fills.
Bundle fullBundle() {
  Bundle b = newBundle("claude-code", "/home/u/.claude");
  b.ExportedAt = timeOf("2026-03-01T09:30:15.5Z");
  b.Source.Version = "1.2.3";
  b.Identity = {"Ada", "reviewer", "terse", "ship it", {"one", "two"}};
  b.User = {"Grace", "g@example.com", "lead", {"tabs"}, "dry"};
  b.Instructions.push_back({"claude-md", "global", "CLAUDE.md", "Use <b> & \"quotes\"\n", ""});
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
  p.Manifest["weight"] = 2.5;
  b.Plugins.push_back(p);
  b.Hooks.push_back({"hook-1", "pre.sh", "PreToolUse", "bash", "echo hi", "Bash", false});
  b.Hooks.push_back({"hook-2", "post.py", "Stop", "python", "print()", "", true});
  b.MCPServers.push_back(
      {"mcp-1", "fs", "npx", {"-y", "server"}, "", {{"B", "2"}, {"A", "1"}}, ""});
  b.MCPServers.push_back({"mcp-2", "remote", "", {}, "https://x.example/mcp", {}, "http"});
  b.Settings.DefaultModel = "opus";
  b.Settings.Theme = "dark";
  b.Settings.Permissions = json::object({{"allow", json::array({"Bash"})}});
  b.Settings.Raw = json::object({{"model", "opus"}, {"n", 3.0}, {"nested", {{"z", nullptr}}}});
  SessionArtifact a{"s-1", "history", "/home/u/.claude/history.jsonl",    "history.jsonl", "{}\n",
                    3,     1,         timeOf("2026-02-01T10:00:00+01:00")};
  b.Analytics.Sessions.push_back(a);
  b.Analytics.SessionStats = {1, 3, 1, {{"history", 1}}, {{".jsonl", 1}}, a.ModTime, a.ModTime};
  b.Warnings = {"settings.json: bad"};
  return b;
}

std::string encodeOk(const Bundle& b, bool indent = true) {
  auto text = encodeBundle(b, indent);
  EXPECT_TRUE(text) << text.error().message;
  return text.value_or("");
}

Bundle decodeOk(std::string_view text) {
  auto b = decodeBundle(text);
  EXPECT_TRUE(b) << b.error().message;
  return b.value_or(Bundle{});
}

TEST(BundleNew, StartsReadOnlyWithSchemaAndNow) {
  const std::int64_t before = ::time(nullptr);
  const Bundle b = newBundle("codex", "/r");
  EXPECT_EQ(b.SchemaVersion, "kestrove.v1");
  EXPECT_EQ(b.Source, (SourceInfo{"codex", "", "/r", true}));
  EXPECT_EQ(b.ExportedAt.offsetSeconds, 0);
  EXPECT_GE(b.ExportedAt.unixSeconds, before);
  EXPECT_TRUE(b.Instructions.isNull());
}

TEST(BundleEncode, EmptyZedBundleMatchesGoldenFile) {
  const std::string want = readFixture("golden/empty-zed-bundle.json");
  ASSERT_FALSE(want.empty());
  const std::string got = encodeOk(emptyZed());
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.back(), '}');

  EXPECT_EQ(encodeOk(emptyZed(), false),
            R"({"schema_version":"kestrove.v1","exported_at":"2026-03-01T09:30:15.123456789Z",)"
            R"("source":{"tool":"zed","root":"/home/user/.config/zed","read_only":true},)"
            R"("identity":{},"user":{},"instructions":null,"memories":null,"skills":null,)"
            R"("commands":null,"agents":null,"hooks":null,"mcp_servers":null,"settings":{},)"
            R"("analytics":{"session_stats":{"files":0,"bytes":0,)"
            R"("earliest":"0001-01-01T00:00:00Z","latest":"0001-01-01T00:00:00Z"}}})");
}

TEST(BundleEncode, MemberRulesForItems) {
  const std::string text = encodeOk(fullBundle(), false);
  const auto has = [&](const std::string& piece) { return text.find(piece) != std::string::npos; };
  // Confidence 0 is left out, 0.6 written.
  EXPECT_TRUE(has(R"({"id":"mem-1","name":"tabs","type":"user","body":"Prefers tabs"})"));
  EXPECT_TRUE(has(R"("tags":["a","b"],"confidence":0.6,"source":"github"})"));
  // Hooks always carry "kestrove"; plugins always carry "enabled".
  EXPECT_TRUE(has(R"("matcher":"Bash","kestrove":false})"));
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
  b.Instructions.markFilled();
  b.Hooks.markFilled();
  b.Plugins = {};  // left out when empty, filled or not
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
    b.ExportedAt = timeOf("9999-12-31T23:59:59Z");
    b.ExportedAt.unixSeconds += 1;
    auto text = encodeBundle(b);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "json: encoding exported_at: year outside of range [0,9999]");
  }
  {
    Bundle b = emptyZed();
    b.Memories.push_back({"m", "n", "", "user", "b", {}, std::nan(""), ""});
    auto text = encodeBundle(b);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "json: encoding confidence: unsupported value: NaN");
  }
  {
    Bundle b = emptyZed();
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
    a.Bytes = 3;
    a.ContentPath = "/h/history.jsonl";
    b.Analytics.Sessions.push_back(a);
    auto text = encodeBundle(b);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "json: encoding content: bytes of /h/history.jsonl not loaded");
  }
}

TEST(BundleRoundTrip, FullBundleSurvivesBothForms) {
  const Bundle b = fullBundle();
  for (bool indent : {true, false}) {
    SCOPED_TRACE(indent);
    const std::string text = encodeOk(b, indent);
    const Bundle back = decodeOk(text);
    EXPECT_EQ(back, b);
    EXPECT_EQ(encodeOk(back, indent), text);
  }
}

TEST(BundleRoundTrip, NullAndEmptyListsAndSpecialCharacters) {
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
  EXPECT_NE(out.find(R"("body": "if a \u003c b \u0026\u0026 c \u003e d")"), std::string::npos);
  EXPECT_EQ(decodeOk(out), b);
}

TEST(BundleDecode, GenericObjectsHoldDoubles) {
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
  EXPECT_EQ(b.Skills[0].Frontmatter, (std::map<std::string, std::string>{{"k", ""}}));

  // A whole document of null is an empty bundle.
  EXPECT_EQ(decodeOk("null"), Bundle{});
}

TEST(BundleDecode, InvalidUtf8InStringsBecomesReplacementChar) {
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
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, c.want);
  }
}

TEST(BundleDecode, ErrorsNeverQuoteTheInput) {
  for (const char* in : {R"({"exported_at": "sk-secret-1"})", R"({"memories": "sk-secret-1"})",
                         R"({"settings": {"raw": {"token": sk-secret-1}}})"}) {
    SCOPED_TRACE(in);
    auto b = decodeBundle(in);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message.find("secret"), std::string::npos) << b.error().message;
  }
}

TEST(BundleDecode, NegativeZeroIsAnInteger) {
  EXPECT_EQ(
      decodeOk(R"({"analytics": {"session_stats": {"files": -0}}})").Analytics.SessionStats.Files,
      0);
}

// The bytes of carried files survive the file form: text as text, anything
// that is not valid UTF-8 as base64, in every record that carries a file.
TEST(BundleFileBytes, RoundTripKeepsEveryByte) {
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
  struct Case {
    std::string name, content;
    bool base64;
  };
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
  Bundle b = fullBundle();
  b.Memories[0].Body = "a < b & c > d \u2028 \xff end\t";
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
  const std::string cmd = "python3 " + dir / "check.py" + " " + dir / "bundle.json";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace ostrivel::schema
