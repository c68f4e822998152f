// What the user wrote comes back through a tool as that tool reads it, on
// the real binary: text under a line equal to a frame heading of ours in
// every writer with a frame; HTTP headers into Codex in the keys Codex reads
// (checked by tomllib, and by the real Codex CLI in the test command); URL
// servers into Goose as remote extensions (checked by PyYAML); a server's
// "type" through every tool that has a place for it or assumes one; and the
// ChatGPT note naming the instructions its blocks have no place for.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "cli/tools.hpp"
#include "support/codex_homes.hpp"
#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/pyyaml.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

// tmp/<from> carried to tmp/there and back to tmp/back, both under overwrite.
void carryThereAndBack(const TempDir& tmp, const std::string& a, const std::string& b,
                       const std::string& from) {
  for (const auto& [source, target, src, dst] : {std::tuple{a, b, tmp / from, tmp / "there"},
                                                 std::tuple{b, a, tmp / "there", tmp / "back"}}) {
    const RunResult r =
        runMigrate(tmp, source, target, src, {"--dst", dst, "--policy", "overwrite"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
}

nlohmann::json jsonFile(const TempDir& tmp, const std::string& rel) {
  auto parsed = base::parseJson(tmp.read(rel));
  EXPECT_TRUE(parsed) << rel;
  return parsed ? *parsed : nlohmann::json();
}

// ---- Text under a frame heading of ours -----------------------------------------

struct FrameHeadingCase {
  const char* tool;
  const char* opening;  // the frame the user's text opens with
};

class UserTextUnderFrameHeading : public ::testing::TestWithParam<FrameHeadingCase> {};

// The user's CLAUDE.md opens with the opening of one of our frames and a
// section headed as that frame's memories are: a reader took it for a frame
// nested by an earlier version and dropped everything in it.
TEST_P(UserTextUnderFrameHeading, ComesBackAsWritten) {
  const FrameHeadingCase& c = GetParam();
  TempDir tmp;
  const std::string text = std::string(c.opening) +
                           "\n\n## Remembered context\n\nThe user's own text, under a heading "
                           "equal to one of ours.\n";
  tmp.write("claude/CLAUDE.md", text);
  carryThereAndBack(tmp, "claude-code", c.tool, "claude");

  auto back = cli::readTargetWithOptions("claude-code", tmp / "back", false);
  ASSERT_TRUE(back.has_value());
  std::vector<std::string> bodies;
  for (const auto& in : back->Instructions) bodies.emplace_back(base::trimSpace(in.Body));
  EXPECT_NE(std::ranges::find(bodies, std::string(base::trimSpace(text))), bodies.end())
      << "the instructions back:\n"
      << (bodies.empty() ? std::string() : bodies.front());
  // Nothing of it came back as a memory of the frame it looks like.
  EXPECT_TRUE(back->Memories.empty());
}

constexpr const char* kAiderOpening = "# Conventions (imported by kestrove)";
constexpr const char* kZedOpening =
    "# Ostrivel context for Zed\n\n_Include this file in a Zed chat via `/file "
    "KESTROVE-CONTEXT.md` to load your kestrove identity + memories. Zed has no persistent "
    "context primitive like Cursor's rules or Claude Code's skills, so this file IS the context "
    "surface._";

std::vector<FrameHeadingCase> frameHeadingCases() {
  std::vector<FrameHeadingCase> out;
  for (const char* tool : {"codex", "continue", "goose", "aider", "zed", "cline", "roo", "cursor",
                           "openclaw", "claude-ai"}) {
    for (const char* opening : {kAiderOpening, kZedOpening}) out.push_back({tool, opening});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Writers, UserTextUnderFrameHeading,
                         ::testing::ValuesIn(frameHeadingCases()),
                         [](const ::testing::TestParamInfo<FrameHeadingCase>& p) {
                           std::string out = p.param.tool;
                           std::ranges::replace(out, '-', '_');
                           return out + (p.param.opening == kAiderOpening ? "_aider" : "_zed");
                         });

// ---- Servers and their headers ------------------------------------------------------

// Servers of every shape: a bearer header from a variable, a header from a
// variable beside a literal one, an SSE server, a URL server without a type,
// and a local one.
constexpr const char* kServersSettings = R"({
  "mcpServers": {
    "sentry": {
      "type": "http",
      "url": "https://mcp.sentry.dev/mcp",
      "headers": {"Authorization": "Bearer ${SENTRY_AUTH_TOKEN}"}
    },
    "keyed": {
      "type": "http",
      "url": "https://api.example.com/mcp",
      "headers": {"X-API-Key": "${EXAMPLE_API_KEY}", "X-Team": "platform"}
    },
    "events": {"type": "sse", "url": "https://events.example.com/sse"},
    "plain-url": {"url": "https://plain.example.com/mcp"},
    "local": {"command": "npx", "args": ["-y", "@example/local-mcp"]}
  }
})";

TEST(CarriedServers, HeadersReachCodexAsCodexReadsThemAndComeBack) {
  TempDir tmp;
  tmp.write("claude/settings.json", kServersSettings);
  carryThereAndBack(tmp, "claude-code", "codex", "claude");
  keepCodexHomeForCli(tmp / "there", treeSnapshot(tmp / "there"),
                      "CarriedServers.HeadersReachCodexAsCodexReadsThemAndComeBack");

  nlohmann::json config = runPythonJson(
      tmp, "import json, sys, tomllib\nprint(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))\n",
      {tmp / "there/config.toml"});
  nlohmann::json& servers = config["mcp_servers"];
  EXPECT_EQ(servers["sentry"]["url"], "https://mcp.sentry.dev/mcp");
  EXPECT_EQ(servers["sentry"]["bearer_token_env_var"], "SENTRY_AUTH_TOKEN");
  EXPECT_FALSE(servers["sentry"].contains("http_headers"));
  EXPECT_EQ(servers["keyed"]["env_http_headers"],
            (nlohmann::json{{"X-API-Key", "EXAMPLE_API_KEY"}}));
  EXPECT_EQ(servers["keyed"]["http_headers"], (nlohmann::json{{"X-Team", "platform"}}));
  EXPECT_FALSE(servers["local"].contains("http_headers"));
  // No value of a variable is ever written, only its name.
  EXPECT_EQ(tmp.read("there/config.toml").find("${"), std::string::npos);

  // Back in Claude Code, every server is as the user wrote it; the one
  // without a type comes back as what Codex makes of a URL.
  nlohmann::json want = *base::parseJson(kServersSettings);
  want["mcpServers"]["plain-url"]["type"] = "http";
  want["mcpServers"]["events"]["type"] = "http";  // Codex speaks no SSE
  EXPECT_EQ(jsonFile(tmp, "back/settings.json")["mcpServers"], want["mcpServers"]);
}

TEST(CarriedServers, UrlServersReachGooseAsRemoteExtensions) {
  TempDir tmp;
  tmp.write("claude/settings.json", kServersSettings);
  carryThereAndBack(tmp, "claude-code", "goose", "claude");

  nlohmann::json config = loadYamlFile(tmp, tmp / "there/config.yaml");
  nlohmann::json& ext = config["extensions"];
  const std::vector<std::tuple<const char*, const char*, const char*>> remote = {
      {"sentry", "streamable_http", "https://mcp.sentry.dev/mcp"},
      {"keyed", "streamable_http", "https://api.example.com/mcp"},
      {"events", "sse", "https://events.example.com/sse"},
      {"plain-url", "streamable_http", "https://plain.example.com/mcp"}};
  for (const auto& [name, type, uri] : remote) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ext[name]["type"], type);
    EXPECT_EQ(ext[name]["uri"], uri);
    EXPECT_FALSE(ext[name].contains("cmd"));
  }
  EXPECT_EQ(ext["local"]["type"], "stdio");
  EXPECT_EQ(ext["local"]["cmd"], "npx");
  EXPECT_FALSE(ext["local"].contains("uri"));

  nlohmann::json back = jsonFile(tmp, "back/settings.json")["mcpServers"];
  for (const auto& [name, type, uri] : remote) {
    SCOPED_TRACE(name);
    EXPECT_EQ(back[name]["url"], uri);
    EXPECT_EQ(back[name]["type"], std::string(type) == "sse" ? "sse" : "http");
  }
  EXPECT_EQ(back["local"],
            (nlohmann::json{{"command", "npx"}, {"args", {"-y", "@example/local-mcp"}}}));
}

// A server's type through each tool that has a place for it (in its own
// words) or assumes one, there and back: the user's "http" and "sse" stand.
class ServerTypeBack : public ::testing::TestWithParam<const char*> {};

TEST_P(ServerTypeBack, ThroughTheTool) {
  const std::string tool = GetParam();
  TempDir tmp;
  tmp.write("claude/settings.json", kServersSettings);
  carryThereAndBack(tmp, "claude-code", tool, "claude");
  nlohmann::json back = jsonFile(tmp, "back/settings.json")["mcpServers"];
  EXPECT_EQ(back["sentry"]["type"], "http");
  EXPECT_EQ(back["keyed"]["type"], "http");
  if (tool != "codex") {
    EXPECT_EQ(back["events"]["type"], "sse");
  }
  EXPECT_EQ(back["local"]["command"], "npx");
  EXPECT_FALSE(back["local"].contains("type"));

  // A second round trip changes nothing more.
  tmp.write("claude2/settings.json", tmp.read("back/settings.json"));
  const std::string first = tmp.read("back/settings.json");
  carryThereAndBack(tmp, "claude-code", tool, "claude2");
  EXPECT_EQ(tmp.read("back/settings.json"), first);
}

INSTANTIATE_TEST_SUITE_P(Tools, ServerTypeBack,
                         ::testing::Values("codex", "cline", "roo", "continue", "goose", "cursor",
                                           "openclaw"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

// The Cline and Roo copy-paste files and Continue's config spell the type as
// each tool reads it.
TEST(CarriedServers, TypeInEachToolsOwnWords) {
  TempDir tmp;
  tmp.write("claude/settings.json", kServersSettings);
  for (const auto& [tool, file, http] :
       {std::tuple{"cline", "cline-mcp.json", "streamableHttp"},
        std::tuple{"roo", "roo-mcp.json", "streamable-http"},
        std::tuple{"continue", "config.json", "streamable-http"}}) {
    SCOPED_TRACE(tool);
    const std::string dst = std::string(tool) + "-home";
    const RunResult r = runMigrate(tmp, "claude-code", tool, tmp / "claude", {"--dst", tmp / dst});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json servers = jsonFile(tmp, dst + "/" + file)["mcpServers"];
    EXPECT_EQ(servers["sentry"]["type"], http);
    EXPECT_EQ(servers["events"]["type"], "sse");
    EXPECT_FALSE(servers["plain-url"].contains("type"));
  }
}

// ---- ChatGPT -----------------------------------------------------------------------

TEST(CarriedServers, ChatGPTNoteNamesTheInstructionsItHasNoPlaceFor) {
  TempDir tmp;
  std::string claudeMd = "# Team rules\n\n";
  while (claudeMd.size() < 9000) claudeMd += "Write tests before the fix, and keep them small.\n";
  tmp.write("claude/CLAUDE.md", claudeMd);
  const RunResult r =
      runMigrate(tmp, "claude-code", "chatgpt", tmp / "claude", {"--dst", tmp / "chatgpt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tmp.read("chatgpt/CHATGPT-NOT-PORTED.md"),
            "# What didn't port to ChatGPT\n\n"
            "ChatGPT's context surface is two short textareas + a free-form memory list. "
            "Everything below is on record for when you're ready to move to a tool with richer "
            "primitives (Cursor, Claude Code, etc.):\n\n"
            "- 1 global instructions — the custom instructions have no place for standing "
            "instructions (and no room for them); carry what matters into the blocks by hand.\n");
}

}  // namespace
}  // namespace ostrivel::testing
