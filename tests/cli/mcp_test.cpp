// End-to-end tests of `ostrivel mcp`: JSON-RPC lines on the real binary's
// standard input and output, with every reply line read back by python3.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcpserver/server.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

using mcpserver::kMaxLineBytes;
using nlohmann::json;

// Parses each output line with python's json module, so the lines are JSON
// to an independent reader too, and gives them back as a list.
constexpr const char* kLinesScript = R"(import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
assert text == "" or text.endswith("\n"), "unterminated reply"
print(json.dumps([json.loads(l) for l in text.split("\n")[:-1]]))
)";

json replies(const TempDir& dir, const std::string& out) {
  dir.write("out.txt", out);
  return runPythonJson(dir, kLinesScript, {dir / "out.txt"});
}

std::string callLine(const std::string& id, const std::string& name, const std::string& args) {
  std::string line = R"({"jsonrpc":"2.0",)";
  if (!id.empty()) line += R"("id":)" + id + ",";
  return line + R"("method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + args +
         "}}";
}

TEST(McpCommand, EmptyInputEndsAtOnceWhateverTheArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"mcp"}, std::vector<std::string>{"mcp", "extra", "--json"}}) {
    const RunResult r = runOstrivel(args, "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST(McpCommand, AReadErrorOnStandardInputIsAnError) {
  // A directory as standard input: read(2) fails with EISDIR, which is not
  // the end of the input.
  TempDir dir;
  const ShellResult r =
      shell(shellQuote(OSTRIVEL_BIN) + " mcp < " + shellQuote(dir.path()) + " 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "mcp: read request: is a directory\n");
  // Input that is read whole and ends still ends the server cleanly.
  dir.write("in.txt", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                      "\n");
  const ShellResult ok = shell(
      shellQuote(OSTRIVEL_BIN) + " mcp < " + shellQuote(dir / "in.txt") + " 2>/dev/null", false);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, R"({"jsonrpc":"2.0","id":1,"result":{}})"
                    "\n");
}

TEST(McpCommand, ASessionOfRequestsAndNotifications) {
  TempDir dir;
  const std::string target = dir / "never";
  const std::string input =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n" +
      // A tools/call without an id is a notification: it must write nothing.
      callLine(
          "", "kestrove_import",
          R"({"bundle":{"memories":[{"id":"a","name":"a","type":"user","body":"b"}]},"target":"codex","root":")" +
              target + "\"}") +
      "\n"
      R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})"
      "\n"
      "   \n"
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"
      "\n"
      R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})";  // last line without line feed
  const RunResult r = runOstrivel({"mcp"}, input);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(dir.exists("never"));
  const json got = replies(dir, r.out);
  ASSERT_EQ(got.size(), 6u) << r.out;
  EXPECT_EQ(got[0]["id"], 0);
  EXPECT_EQ(got[0]["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(got[1]["id"], "list");
  EXPECT_EQ(got[1]["result"]["tools"].size(), 16u);
  EXPECT_FALSE(got[2].contains("id"));
  EXPECT_EQ(got[2]["error"]["code"], -32700);
  EXPECT_FALSE(got[3].contains("id"));
  EXPECT_EQ(got[3]["error"]["code"], -32700);
  EXPECT_TRUE(got[4].contains("id"));
  EXPECT_TRUE(got[4]["id"].is_null());
  EXPECT_EQ(got[5]["id"], 1);
  // The raw id text comes back as written.
  EXPECT_TRUE(r.out.ends_with("{\"jsonrpc\":\"2.0\",\"id\":1.0,\"result\":{}}\n")) << r.out;
}

TEST(McpCommand, RelativeRootsAreTakenFromTheWorkingDirectory) {
  TempDir dir;
  dir.write("work/rules/style.md", "Be brief.\n");
  dir.write("home/.continue/rules/other.md", "Not this one.\n");
  const std::string input =
      callLine(
          "1", "kestrove_import",
          R"({"bundle":{"memories":[{"id":"a","name":"likes-go","type":"user","body":"Prefers Go."}]},"target":"codex","root":"out/codex"})") +
      "\n" + callLine("2", "kestrove_export", R"({"tool":"continue"})") + "\n" +
      callLine("3", "kestrove_verify", R"({"root":"out/codex"})") + "\n";
  const RunResult r = runOstrivel({"mcp"}, input, {{"HOME", dir / "home"}}, dir / "work");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const json got = replies(dir, r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  EXPECT_EQ(got[0]["result"]["structuredContent"]["imported_to"], dir / "work/out/codex");
  EXPECT_TRUE(dir.exists("work/out/codex/kestrove-manifest.json"));
  // The MCP export of continue reads the current directory, not ~/.continue.
  ASSERT_TRUE(got[1].contains("result")) << got[1].dump();
  EXPECT_EQ(got[1]["result"]["structuredContent"]["source"]["tool"], "continue");
  EXPECT_EQ(got[1]["result"]["structuredContent"]["source"]["root"], dir / "work");
  EXPECT_NE(got[1].dump().find("Be brief."), std::string::npos);
  EXPECT_EQ(got[1].dump().find("Not this one."), std::string::npos);
  EXPECT_EQ(got[2]["result"]["structuredContent"]["Failed"], 0);
}

TEST(McpCommand, TooLongLineIsAnErrorReplyAndTheServerGoesOn) {
  TempDir dir;
  std::string input = "{\"id\":1,\"method\":\"ping\",\"pad\":\"";
  input.append(16u << 20, 'x');
  input += "\"}\n{\"id\":2,\"method\":\"ping\"}\n";
  const RunResult r = runOstrivel({"mcp"}, input);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const json got = replies(dir, r.out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["error"]["code"], -32700);
  EXPECT_FALSE(got[0].contains("id"));
  EXPECT_EQ(got[1]["id"], 2);
}

TEST(McpCommand, TextMemberEscapesTheEscapesOnceMore) {
  TempDir dir;
  const RunResult r = runOstrivel(
      {"mcp"},
      callLine("1", "kestrove_review", R"({"bundle":{"identity":{"mission":"a<b"}}})") + "\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(R"(\"mission\": \"a\\u003cb\")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("mission":"a\u003cb")"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('<'), std::string::npos);
  const json got = replies(dir, r.out);
  EXPECT_EQ(got[0]["result"]["structuredContent"]["bundle"]["identity"]["mission"], "a<b");
}

// Ids holding bytes that are not valid UTF-8, in a string, an object and a
// list: each comes back with U+FFFD for them, so standard output stays UTF-8
// JSON (python reads it strictly); a valid id comes back as it was.
TEST(McpCommand, AnIdThatIsNotValidUtf8ComesBackAsValidUtf8) {
  TempDir dir;
  const std::string input =
      "{\"id\":\"a\xff"
      "b\",\"method\":\"ping\"}\n"
      "{\"id\":{\"k\":\"\xed\xa0\x80\"},\"method\":\"ping\"}\n"
      "{\"id\":[1,\"\xc3\"],\"method\":\"tools/get\"}\n"
      "{\"id\":\"caf\xc3\xa9\",\"method\":\"ping\"}\n";
  const RunResult r = runOstrivel({"mcp"}, input);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const json got = replies(dir, r.out);
  ASSERT_EQ(got.size(), 4u) << r.out;
  EXPECT_EQ(got[0]["id"],
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(got[0]["result"], json::object());
  EXPECT_EQ(got[1]["id"], json({{"k", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}));
  EXPECT_EQ(got[2]["id"], json::array({1, "\xef\xbf\xbd"}));
  EXPECT_EQ(got[2]["error"]["code"], -32601);
  EXPECT_EQ(got[3]["id"], "caf\xc3\xa9");
}

// Runs `ostrivel mcp` on the file `input` and gives back its peak resident
// memory in bytes and its replies, read by python.
constexpr const char* kPeakScript = R"(import json, os, resource, subprocess, sys
env = dict(os.environ, HOME=sys.argv[4])
with open(sys.argv[2], "rb") as i, open(sys.argv[3], "wb") as o:
    rc = subprocess.run([sys.argv[1], "mcp"], stdin=i, stdout=o, env=env, timeout=60).returncode
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
text = open(sys.argv[3], encoding="utf-8").read()
print(json.dumps({"rc": rc, "peak": peak, "replies": [json.loads(l) for l in text.split("\n")[:-1]]}))
)";

json servedWithPeak(const TempDir& dir, const std::string& input) {
  dir.write("in.txt", input);
  return runPythonJson(dir, kPeakScript,
                       {OSTRIVEL_BIN, dir / "in.txt", dir / "out.txt", dir / "home"}, "peak.py");
}

// One line just under the line limit that is nothing but structure (millions
// of empty objects in an argument the tool never reads) would take the parsed
// document to thirty times the line: it is refused before it is parsed, with
// a parse error that names the limit, and the server goes on. A line as long
// that is mostly text is served.
TEST(McpCommand, ARequestLineIsDecodedWithinAMultipleOfItsLength) {
  TempDir dir;
  const std::string ping = "{\"id\":2,\"method\":\"ping\"}\n";
  const json quiet = servedWithPeak(dir, ping);
  ASSERT_EQ(quiet["replies"].size(), 1u);

  const std::string head = callLine("1", "kestrove_detect", R"({"pad":[)");
  std::string structure = head.substr(0, head.size() - 2);
  const std::size_t objects = (kMaxLineBytes - structure.size() - 8) / 3;
  structure.reserve(kMaxLineBytes);
  for (std::size_t i = 0; i < objects; ++i) structure += i == 0 ? "{}" : ",{}";
  structure += "]}}}";
  ASSERT_LT(structure.size() + 1, kMaxLineBytes);
  const json refused = servedWithPeak(dir, structure + "\n" + ping);
  // What the run took beyond a run that only answered a ping.
  const auto grew = [&](const json& run) {
    return run["peak"].get<std::int64_t>() - quiet["peak"].get<std::int64_t>();
  };
  EXPECT_EQ(refused["rc"], 0);
  ASSERT_EQ(refused["replies"].size(), 2u) << refused.dump().substr(0, 400);
  const json& error = refused["replies"][0];
  EXPECT_LT(grew(refused), 4 * static_cast<std::int64_t>(structure.size()));
  ASSERT_TRUE(error.contains("error")) << error.dump().substr(0, 400);
  EXPECT_FALSE(error.contains("id"));
  EXPECT_EQ(error["error"]["code"], -32700);
  const std::string message = error["error"]["message"];
  EXPECT_TRUE(message.starts_with("parse error: request line of " +
                                  std::to_string(structure.size()) + " bytes would take about "))
      << message;
  EXPECT_TRUE(message.ends_with(" bytes of memory to decode, more than the " +
                                std::to_string((std::size_t{64} << 20) + 8 * structure.size()) +
                                " allowed (64 MiB and 8 bytes for each byte of the line)"))
      << message;
  EXPECT_EQ(refused["replies"][1]["id"], 2);

  // A bundle of small items is served, its document held once: this build's
  // allocator takes about seventeen times the line for it, twice that when
  // the document is copied.
  std::string dense = callLine("4", "kestrove_detect", R"({"pad":{"memories":[)");
  dense = dense.substr(0, dense.size() - 2);
  for (int i = 0; dense.size() < (std::size_t{4} << 20); ++i) {
    const std::string n = std::to_string(i);
    dense += (i == 0 ? "" : ",") + std::string(R"({"id":"m)") + n + R"(","name":"memory-)" + n +
             R"(","description":"","type":"user","body":"Prefers tabs.","tags":["style"]})";
  }
  dense += "]}}}}";
  const json denseRun = servedWithPeak(dir, dense + "\n");
  ASSERT_EQ(denseRun["replies"].size(), 1u);
  EXPECT_TRUE(denseRun["replies"][0].contains("result")) << denseRun["replies"][0].dump();
  EXPECT_LT(grew(denseRun), 22 * static_cast<std::int64_t>(dense.size()));

  std::string text = callLine("3", "kestrove_detect", R"({"pad":")");
  text = text.substr(0, text.size() - 2);
  text.append(kMaxLineBytes - text.size() - 8, 'x');
  text += "\"}}}";
  const json served = servedWithPeak(dir, text + "\n");
  ASSERT_EQ(served["replies"].size(), 1u);
  EXPECT_EQ(served["replies"][0]["id"], 3);
  EXPECT_TRUE(served["replies"][0].contains("result")) << served["replies"][0].dump();
}

}  // namespace
}  // namespace ostrivel::testing
