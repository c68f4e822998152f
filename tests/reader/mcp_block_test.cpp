/*
 * Checks appendMCPServers, which turns the members of one JSON object, picked by key, into
 * schema::MCPServer entries at the end of the caller's list. The tests parse a literal, pass it on
 * with the key, the takeType flag and a list, then inspect that list. Input of the wrong type is
 * dropped without an error at the level where it occurs: one field, one member or the whole block.
 */
#include "reader/mcp_block.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrivel::reader {
namespace {

nlohmann::json parse(const std::string& text) {
  return nlohmann::json::parse(text);
}

// Key order is byte order: "My Server" sorts before "alpha" because capitals come first, and
// "zeta" is last though written first. "plain" is a string, so four members give three servers.
TEST(MCPBlockTest, ReadsEachObjectMemberInKeyOrder) {
  const auto obj = parse(R"({"mcpServers": {
    "zeta": {"url": "https://z.example/mcp", "type": "http"},
    "My Server": {"command": "npx", "args": ["-y", 3, "srv", null, {"a": 1}],
                  "env": {"TOKEN": "t", "N": 1, "B": true}, "type": 7},
    "plain": "not an object",
    "alpha": {"command": 5, "args": "not a list", "env": ["x"]}
  }})");

  schema::List<schema::MCPServer> typed;
  appendMCPServers(obj, "mcpServers", /*takeType=*/true, typed);
  ASSERT_EQ(typed.size(), 3u);

  EXPECT_EQ(typed[0].ID, "mcp-My Server");
  EXPECT_EQ(typed[0].Name, "My Server");
  EXPECT_EQ(typed[0].Command, "npx");
  // 3, null and the object are dropped rather than turned into text, and the strings around them
  // close up.
  EXPECT_EQ(typed[0].Args, (std::vector<std::string>{"-y", "srv"}));
  EXPECT_EQ(typed[0].Env, (std::map<std::string, std::string>{{"TOKEN", "t"}}));
  EXPECT_EQ(typed[0].Type, "");  // not a string

  EXPECT_EQ(typed[1].ID, "mcp-alpha");
  EXPECT_EQ(typed[1].Command, "");
  EXPECT_TRUE(typed[1].Args.empty());
  EXPECT_TRUE(typed[1].Env.empty());

  EXPECT_EQ(typed[2].ID, "mcp-zeta");
  EXPECT_EQ(typed[2].URL, "https://z.example/mcp");
  EXPECT_EQ(typed[2].Type, "http");

  schema::List<schema::MCPServer> untyped;
  appendMCPServers(obj, "mcpServers", /*takeType=*/false, untyped);
  ASSERT_EQ(untyped.size(), 3u);
  // The same zeta entry gave "http" above; without takeType its type is left empty while its URL
  // is still read.
  EXPECT_EQ(untyped[2].Type, "");
  EXPECT_EQ(untyped[2].URL, "https://z.example/mcp");
}

TEST(MCPBlockTest, IgnoresWhatIsNotAnObject) {
  const std::vector<std::string> inputs = {
      R"({"mcpServers": ["a", "b"]})",
      R"({"mcpServers": "x"})",
      R"({"mcpServers": {"s": "cmd", "n": 1, "l": []}})",
      R"({"other": {"s": {"command": "x"}}})",
      R"([{"mcpServers": {"s": {}}}])",
      R"(null)",
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in);
    schema::List<schema::MCPServer> out;
    appendMCPServers(parse(in), "mcpServers", true, out);
    EXPECT_TRUE(out.isNull());
  }
}

TEST(MCPBlockTest, AppendsAfterExistingServersUnderTheGivenKey) {
  schema::List<schema::MCPServer> out;
  schema::MCPServer first;
  first.ID = "mcp-first";
  first.Name = "first";
  out.push_back(first);
  appendMCPServers(parse(R"({"context_servers": {"ctx": {}}, "mcpServers": {"no": {}}})"),
                   "context_servers", false, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].ID, "mcp-first");
  // An empty object is enough for a server, with ID and name taken from the key.
  EXPECT_EQ(out[1].ID, "mcp-ctx");
  EXPECT_EQ(out[1].Name, "ctx");
}

}  // namespace
}  // namespace ostrivel::reader
