/*
 * Feeds request lines to the MCP server over string streams and compares what it writes back, in
 * many cases byte for byte. Input passes through serve(), which also demands success and an empty
 * log; outputLines() then splits the output and reply() parses a single line where exact text is
 * not the point. The tests cover which lines get an answer, the order of replies, the line and
 * memory limits, a failing output stream and the initialize and tools/list replies. The last tests
 * leave the stream loop out and call the reply encoder and the JSON layout helpers directly.
 */
#include "mcpserver/server.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "mcpserver/catalogue.hpp"

namespace ostrivel::mcpserver {
namespace {

using nlohmann::json;

// Runs one server over the whole input until it ends. The checks are non-fatal, so the output is
// returned even when Serve fails, and a caller's own comparison still reports what was written.
// The error is read only if the expectation fails, since a streamed message is not evaluated
// otherwise.
std::string serve(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream log;
  auto st = Serve(in, out, log);
  EXPECT_TRUE(st) << st.error().message;
  EXPECT_EQ(log.str(), "");
  return out.str();
}

// getline drops the line feed and gives no extra empty line after the last one, so "a\n" and "a"
// both yield one line. Tests that care about the final line feed must look at the raw text
// instead.
std::vector<std::string> outputLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A line that does not parse is recorded as a failure and gives a null value, so the empty parse
// result is never dereferenced.
json reply(const std::string& line) {
  auto parsed = base::parseJson(line);
  EXPECT_TRUE(parsed) << line;
  return parsed ? *parsed : json();
}

// Stops where the detail of the message starts, so cases can share it whatever the reason for the
// error. It also shows that a parse error reply goes straight from "jsonrpc" to "error" with no id
// between them.
constexpr std::string_view kParseErrorPrefix =
    R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"parse error: )";

struct RawCase {
  const char* name;
  std::string line;
  std::string want;  // exact reply line; "" for none; "PARSE" for a parse error without id
};

TEST(McpServe, RawLinesAreAnsweredExactlyOrNotAtAll) {
  // The presence of an id decides whether a valid request is answered, not its value: "id":null
  // gets a reply, while "null" and "{}" have no id and get none. The id comes back as it was
  // written, so 1e3 must not turn into 1000.0; only blanks between its tokens go, and "a b" keeps
  // its blank.
  const std::vector<RawCase> cases = {
      {"empty line", "", ""},
      {"carriage return only", "\r", ""},
      {"blanks", "   \t ", "PARSE"},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "PARSE"},
      {"text after the object", R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)", "PARSE"},
      {"two objects", R"({"id":1,"method":"ping"}{"id":2,"method":"ping"})", "PARSE"},
      {"not json", "ping", "PARSE"},
      {"a bare string", R"("ping")", "PARSE"},
      {"method is a number", R"({"id":1,"method":5})", "PARSE"},
      {"jsonrpc is an object", R"({"jsonrpc":{},"id":1,"method":"ping"})", "PARSE"},
      {"null", "null", ""},
      {"empty object", "{}", ""},
      {"notification", R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {"initialized notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {"id 7", R"({"jsonrpc":"2.0","id":7,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {"id null", R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {"id a", R"({"id":"a","method":"ping"})", R"({"jsonrpc":"2.0","id":"a","result":{}})"},
      {"id 0", R"({"id":0,"method":"ping"})", R"({"jsonrpc":"2.0","id":0,"result":{}})"},
      {"id 1.0 kept as written", R"({"id":1.0,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1.0,"result":{}})"},
      {"id 1e3 kept as written", R"({"id":1e3,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1e3,"result":{}})"},
      {"id string \"1\" stays a string", R"({"id":"1","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"1","result":{}})"},
      {"id with blanks around and inside", R"({ "id" : [ 1 , "a b" ] , "method" : "ping" })",
       R"({"jsonrpc":"2.0","id":[1,"a b"],"result":{}})"},
      {"id key in another case", R"({"ID":3,"Method":"ping"})",
       R"({"jsonrpc":"2.0","id":3,"result":{}})"},
      {"exact id preferred over another case", R"({"Id":1,"id":2,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":2,"result":{}})"},
      {"no jsonrpc member", R"({"id":4,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":4,"result":{}})"},
      {"other jsonrpc value", R"({"jsonrpc":"1.0","id":5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":5,"result":{}})"},
      {"extra members ignored", R"({"id":6,"method":"ping","params":{"x":1},"extra":[1]})",
       R"({"jsonrpc":"2.0","id":6,"result":{}})"},
      {"unknown method", R"({"jsonrpc":"2.0","id":1,"method":"tools/get"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: tools/get"}})"},
      {"method is case-sensitive", R"({"id":1,"method":"Ping"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: Ping"}})"},
      {"tools/call notification runs nothing",
       R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"kestrove_detect"}})", ""},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a server of its own, so none depends on the one before. With the line feed
    // added, the "\r" case becomes an empty line ending in CR LF and is skipped, whereas a line of
    // blanks is a parse error.
    const std::string out = serve(c.line + "\n");
    if (c.want.empty()) {
      EXPECT_EQ(out, "");
    } else if (c.want == "PARSE") {
      // Being fatal, this ends the whole test and not just the case, so later cases are not
      // reached.
      ASSERT_TRUE(out.starts_with(kParseErrorPrefix)) << out;
      EXPECT_TRUE(out.ends_with("\"}}\n")) << out;
      // One bad line gives one error, even when it holds two objects that would each be a request
      // on their own.
      EXPECT_EQ(outputLines(out).size(), 1u);
    } else {
      EXPECT_EQ(out, c.want + "\n");
    }
  }
}

TEST(McpServe, BatchParseErrorSaysBatchesAreNotSupported) {
  const std::string out = serve(R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])");
  EXPECT_NE(out.find("batches are not supported"), std::string::npos) << out;
}

TEST(McpServe, RepliesKeepInputOrderAndTheLastLineNeedsNoLineFeed) {
  // Five lines go in and three replies come out: the empty line and the request without an id
  // leave no trace. The first line ends in CR LF and the last has no line end at all, and both
  // must still be read as requests.
  const std::string out = serve(
      "{\"id\":1,\"method\":\"ping\"}\r\n"
      "\n"
      "{\"method\":\"ping\"}\n"
      "{\"id\":2,\"method\":\"nope\"}\n"
      "{\"id\":3,\"method\":\"ping\"}");
  const auto got = outputLines(out);
  ASSERT_EQ(got.size(), 3u) << out;
  EXPECT_EQ(got[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // An unknown method is answered in its place and does not stop the requests after it.
  EXPECT_EQ(reply(got[1])["error"]["code"], -32601);
  EXPECT_EQ(got[2], R"({"jsonrpc":"2.0","id":3,"result":{}})");
  // The reply ends in a line feed although the request it answers did not.
  EXPECT_TRUE(out.ends_with("\n"));
}

TEST(McpServe, EmptyInputEndsAtOnceWithoutOutput) {
  // End of input before any line is a normal end: serve() would record a failure if Serve returned
  // an error here.
  EXPECT_EQ(serve(""), "");
}

TEST(McpServe, TooLongLineIsAnsweredAndTheServerGoesOn) {
  std::string input(kMaxLineBytes, 'x');  // with its line feed one byte over the limit
  input += "\n{\"id\":9,\"method\":\"ping\"}\n";
  // Exactly two replies show that the rest of the long line is thrown away. If reading resumed in
  // the middle of it, the remainder would join the next request or be answered as a line of its
  // own.
  const auto got = outputLines(serve(input));
  ASSERT_EQ(got.size(), 2u);
  // Prints at most 200 bytes on failure, in case the reply repeats the huge line.
  EXPECT_TRUE(got[0].starts_with(kParseErrorPrefix)) << got[0].substr(0, 200);
  EXPECT_NE(got[0].find("longer than 16777216 bytes"), std::string::npos);
  EXPECT_EQ(got[1], R"({"jsonrpc":"2.0","id":9,"result":{}})");
}

TEST(McpServe, LineJustUnderTheLimitIsRead) {
  // A request padded with blanks to exactly the limit, its line feed included.
  std::string line = R"({"id":1,"method":"ping"})";
  // The blanks go before the closing brace, where JSON allows them. The request is 24 bytes, so
  // 16777216 - 1 - 24 = 16777191 blanks make it one byte short of the limit, and the line feed
  // that serve() is given fills that byte.
  line.insert(line.size() - 1, kMaxLineBytes - 1 - line.size(), ' ');
  const std::string out = serve(line + "\n");
  EXPECT_EQ(out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
}

// A bundle of many small items, as dense in structure as bundles get, fits
// the memory a request may take right up to the line limit: only a line of
// little else than structure is refused.
TEST(McpServe, ADenseBundleUpToTheLineLimitFitsTheRequestMemory) {
  const std::string head =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrove_scrub",)"
      R"("arguments":{"bundle":{"schema_version":"kestrove.v1","memories":[)";
  const std::string tail = "]}}}}";
  std::string line = head;
  // The 200 bytes kept free must hold one more item and the tail. An item with a six-digit number
  // takes 110 bytes, its comma one and the tail five, so the finished line stays below the limit.
  for (int i = 0; line.size() + 200 < kMaxLineBytes; ++i) {
    if (i > 0) line += ',';
    const std::string n = std::to_string(i);
    line += R"({"id":"m)" + n + R"(","name":"memory-)" + n +
            R"(","description":"","type":"user","body":"Prefers tabs.","tags":["style"]})";
  }
  line += tail;
  ASSERT_LT(line.size(), kMaxLineBytes);
  // The budget is a fixed base plus an amount for each byte of the line, so it grows with the
  // request. A change to either constant or to the estimate has to keep this densest realistic
  // bundle within it.
  EXPECT_LE(estimateDocumentBytes(line), kRequestMemoryBase + kRequestMemoryPerByte * line.size());
  // The same bytes as nothing but empty objects are refused.
  std::string structure = head;
  while (structure.size() + tail.size() + 3 < line.size()) structure += "{},";
  // The last object has no comma, which keeps the array valid JSON. The text ends up within a byte
  // of the length of the accepted line, so the refusal comes from its density and not from its
  // size.
  structure += "{}" + tail;
  auto refused = decodeRequest(structure);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find(" bytes of memory to decode, more than the "),
            std::string::npos)
      << refused.error().message;
}

TEST(McpServe, FailedReplyWriteEndsTheServerWithAnError) {
  std::istringstream in("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
  std::ostringstream out;
  // With badbit set beforehand, the very first reply cannot be written. Serve is called directly
  // because serve() treats an error as a test failure.
  out.setstate(std::ios::badbit);
  std::ostringstream log;
  auto st = Serve(in, out, log);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("write reply"), std::string::npos);
}

TEST(McpServe, InitializeEchoesASupportedProtocolVersionElseTheDefault) {
  struct Case {
    std::string params;
    std::string want;
  };
  // The versions before 2025-06-18 prove the echo, since the default would give a different
  // answer. An unknown version, one that is not a string, a missing member and null params all
  // fall back to the default instead of raising an error.
  const std::vector<Case> cases = {
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"1999-01-01"})", "2025-06-18"},
      {R"({"protocolVersion":7})", "2025-06-18"},
      {"{}", "2025-06-18"},
      {"null", "2025-06-18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const json r = reply(serve(R"({"id":1,"method":"initialize","params":)" + c.params + "}"));
    EXPECT_EQ(r["result"]["protocolVersion"], c.want);
  }
  const std::string out = serve(R"({"id":1,"method":"initialize"})");
  // Compares the whole line, this time for a request without params. Any edit to the instructions,
  // the server title or the version must therefore be repeated here, and the keys must stay in
  // sorted order.
  EXPECT_EQ(
      out,
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"capabilities\":{\"tools\":{\"listChanged\":"
      "false}},\"instructions\":\"Move an AI agent's harness between tools. Use "
      "kestrove_detect to find installed harnesses, kestrove_export to snapshot one, "
      "kestrove_scrub to strip company data, kestrove_import to write it into another "
      "tool's format, kestrove_verify to check the result. kestrove_seal/unseal wrap a "
      "bundle for device-to-device transfer.\",\"protocolVersion\":\"2025-06-18\","
      "\"serverInfo\":{\"name\":\"kestrove\",\"title\":\"Ostrivel — agent harness "
      "migration\",\"version\":\"0.3\"}}}\n");
}

TEST(McpServe, ToolsListIsTheWholeCatalogueWhateverTheCursor) {
  const std::string plain = serve(R"({"id":1,"method":"tools/list"})");
  const std::string paged = serve(R"({"id":1,"method":"tools/list","params":{"cursor":"page-2"}})");
  EXPECT_EQ(plain, paged);
  const json r = reply(plain);
  ASSERT_TRUE(r["result"].is_object());
  EXPECT_EQ(r["result"].size(), 1u);  // no next-page member
  const json& tools = r["result"]["tools"];
  // Fatal because the loop below uses the same index for tools and names; a longer list would read
  // past the end of names.
  ASSERT_EQ(tools.size(), 16u);
  const std::vector<std::string> names = {"kestrove_detect",
                                          "kestrove_export",
                                          "kestrove_scrub",
                                          "kestrove_import",
                                          "kestrove_verify",
                                          "kestrove_seal",
                                          "kestrove_bootstrap_github",
                                          "kestrove_synthesize",
                                          "kestrove_enrich",
                                          "kestrove_diff",
                                          "kestrove_review",
                                          "kestrove_sign",
                                          "kestrove_verify_sig",
                                          "kestrove_bootstrap_rss",
                                          "kestrove_bootstrap_hn",
                                          "kestrove_unseal"};
  // Counts the properties with bounds. The checks inside the loop run only where bounds are found,
  // so without the count they would also pass if the bounds disappeared.
  int withBounds = 0;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const json& t = tools[i];
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(t["name"], names[i]);
    EXPECT_TRUE(t["title"].is_string() && !t["title"].get<std::string>().empty());
    EXPECT_TRUE(t["description"].is_string() && !t["description"].get<std::string>().empty());
    EXPECT_EQ(t["inputSchema"]["type"], "object");
    EXPECT_TRUE(t["inputSchema"]["properties"].is_object());
    // These two tools can be called with no particular argument, and their schema leaves
    // "required" out altogether instead of giving an empty list.
    const bool optional = names[i] == "kestrove_detect" || names[i] == "kestrove_enrich";
    EXPECT_EQ(t["inputSchema"].contains("required"), !optional);
    if (t["inputSchema"].contains("required")) {
      for (const json& req : t["inputSchema"]["required"]) {
        EXPECT_TRUE(t["inputSchema"]["properties"].contains(req.get<std::string>())) << req;
      }
    }
    for (const auto& [key, p] : t["inputSchema"]["properties"].items()) {
      if (p.contains("minimum") || p.contains("maximum")) {
        ++withBounds;
        EXPECT_EQ(names[i] + "." + key, "kestrove_seal.words");
        EXPECT_EQ(p["minimum"], 6);
        EXPECT_EQ(p["maximum"], 15);
      }
    }
  }
  EXPECT_EQ(withBounds, 1);
  EXPECT_TRUE(tools[0]["inputSchema"]["properties"].empty());
  // Arrays compare element by element, so the order of the targets counts as well. Index 3 is
  // kestrove_import by the list of names above.
  EXPECT_EQ(tools[3]["inputSchema"]["properties"]["target"]["enum"],
            json({"claude-code", "cursor", "codex", "openclaw", "copilot"}));
  // Keys sorted inside every object of the line.
  EXPECT_LT(plain.find("\"description\""), plain.find("\"inputSchema\""));
  EXPECT_LT(plain.find("\"inputSchema\""), plain.find("\"name\""));
}

TEST(McpServe, StructuredReplyCarriesTheValueTwice) {
  // The id is handed over as JSON text, so "1" here comes out as the number 1. The callback writes
  // the value through a writer, and the reply must hold it both indented and compact.
  const RpcResponse r = structured("1", [](base::JsonWriter& w) -> Status {
    w.beginObject();
    w.stringMember("tag", "<a & b>");
    w.key("list");
    w.beginArray();
    w.integer(1);
    w.endArray();
    w.endObject();
    return {};
  });
  EXPECT_EQ(
      encodeResponse(r),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\n  \"tag\": \"\\u003ca \\u0026 b\\u003e\",\n  \"list\": [\n    1\n  ]\n}","type":"text"}],"structuredContent":{"tag":"\u003ca \u0026 b\u003e","list":[1]}}})");
}

TEST(McpServe, NestIndentedKeepsBothFormsValid) {
  const std::string inner = "{\n  \"a\": [\n    1,\n    \"x y\"\n  ]\n}";
  std::string indented;
  {
    // The block ends the writer's life before the string it fills is read.
    base::JsonWriter w(indented, true);
    w.beginObject();
    w.key("v");
    nestIndented(w, inner, 1);
    w.endObject();
  }
  // Depth 1 adds two blanks to each line of the inner text after the first, which follows the key
  // directly. The line with "a" therefore moves from two blanks to four.
  EXPECT_EQ(indented, "{\n  \"v\": {\n    \"a\": [\n      1,\n      \"x y\"\n    ]\n  }\n}");
  EXPECT_EQ(compactJson(indented), R"({"v":{"a":[1,"x y"]}})");
  // Tells a quote inside a string from one that ends it: \" stays part of the string, while in \\"
  // the backslash is itself escaped and the quote closes it. Misreading either would drop blanks
  // inside strings or keep those outside.
  EXPECT_EQ(compactJson(R"({ "s" : "a \" b \\" , "t" : "\n" })"), R"({"s":"a \" b \\","t":"\n"})");
}

}  // namespace
}  // namespace ostrivel::mcpserver
