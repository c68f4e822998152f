// Text from a bundle, an imported root or a model reaches the terminal with
// its control characters escaped, whatever command prints it: no escape
// sequence (a clipboard write, a window title, a cleared screen, cursor moves
// that hide the line above) gets through, and the text is still there to read.

#include "cli/terminal_output.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

using nlohmann::json;

// OSC 52 (clipboard), OSC 0 (title), clear screen, cursor up and erase line,
// a carriage return, a DEL and the one-byte C1 control CSI (U+009B).
const std::string kHostile =
    "name\x1b]52;c;ZXZpbA==\x07\x1b]0;owned\x07\x1b[2J\x1b[1A\x1b[2K\r\x7f\xc2\x9b"
    "31mred";

// Where a raw control character other than tab and line feed stands in
// `text`, or npos.
std::size_t rawControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return i;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return i;
    }
  }
  return std::string::npos;
}

TEST(TerminalOutput, ControlSequencesFromUntrustedTextAreEscaped) {
  TempDir dir;
  json bundle = {{"schema_version", "kestrove.v1"},
                 {"source", {{"tool", "claude-code"}, {"root", "/src"}}},
                 {"user", {{"name", "Ann"}}}};
  bundle["memories"] = json::array({{{"id", "mem-x"},
                                     {"name", kHostile},
                                     {"type", "user"},
                                     {"confidence", 0.3},
                                     {"body", "A memory body.\n"}}});
  bundle["skills"] =
      json::array({{{"id", "skill-x"}, {"name", kHostile}, {"body", "Do the thing.\n"}}});
  bundle["warnings"] = json::array({kHostile});
  dir.write("hostile.json", bundle.dump());
  dir.write("empty.json", R"({"schema_version": "kestrove.v1"})");
  const RunResult imported = runOstrivel(
      {"import", "--to", "claude-code", "--root", dir / "root", "--in", dir / "hostile.json"});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;

  // A model whose reply is no JSON: synthesize shows the head of the reply.
  HttpFixtureServer server;
  server.route(
      "/v1/messages",
      jsonReply(json{{"content", json::array({{{"type", "text"}, {"text", kHostile}}})}}.dump()));

  struct Case {
    std::vector<std::string> args;
    int exit;
  };
  const std::vector<Case> cases = {
      {{"diff", "--a", dir / "empty.json", "--b", dir / "hostile.json"}, 0},
      {{"review", "--in", dir / "hostile.json", "--out", dir / "reviewed.json", "--auto"}, 0},
      {{"verify", "--root", dir / "root"}, 0},
      {{"info", dir / "hostile.json"}, 0},
      {{"synthesize", "--in", dir / "hostile.json", "--out", dir / "rich.json", "--api-key", "k"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const RunResult r = runOstrivel(c.args, "", {{"OSTRIVEL_ANTHROPIC_API_URL", server.url()}});
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    const std::string printed = r.out + r.err;
    EXPECT_EQ(rawControl(printed), std::string::npos) << printed;
    // The name is shown, its control characters written as escapes.
    EXPECT_NE(printed.find("name\\u001b]52;c;ZXZpbA==\\u0007\\u001b]0;owned\\u0007\\u001b[2J"
                           "\\u001b[1A\\u001b[2K\\u000d\\u007f\\u009b31mred"),
              std::string::npos)
        << printed;
  }
}

// The filter on the stream: what comes out is the same however the text is
// cut into writes and flushes, so a character split between two writes is
// never taken for a stray byte, and text without controls passes unchanged.
TEST(TerminalOutput, TheFilterDoesNotDependOnHowTextIsWritten) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain \u2014 \u00e9t\u00e9 \U0001F600\ttab\n",
       "plain \u2014 \u00e9t\u00e9 \U0001F600\ttab\n"},
      {"a\x1b[31mb\x07\r\x7f", "a\\u001b[31mb\\u0007\\u000d\\u007f"},
      {"c1 \xc2\x9b \xc2\x85 nbsp \xc2\xa0", "c1 \\u009b \\u0085 nbsp \xc2\xa0"},
      // Bytes that are no character: a lone 0x80 to 0x9f is escaped, others stay.
      {"lone \x9b \x80 \xff \xc3(", "lone \\x9b \\x80 \xff \xc3("},
      {R"({"k": "\u001b"})", R"({"k": "\u001b"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    for (const bool bytewise : {false, true}) {
      std::stringbuf target;
      {
        cli::TerminalSafeBuffer buffer(&target);
        std::ostream out(&buffer);
        if (bytewise) {
          for (const char ch : c.text) out << ch << std::flush;
        } else {
          out << c.text;
        }
      }
      EXPECT_EQ(target.str(), c.shown);
    }
  }
}

}  // namespace
}  // namespace ostrivel::testing
