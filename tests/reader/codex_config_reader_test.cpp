#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "reader/codex_config.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"
#include "writer/codex.hpp"
#include "writer/codex_config.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::reader {
namespace {

using testing::TempDir;
using ServerEnv = std::map<std::string, std::string>;

schema::MCPServer codexServer(std::string id, std::string name, std::string command,
                              std::vector<std::string> args = {}, std::string url = "",
                              ServerEnv env = {}) {
  schema::MCPServer s;
  s.ID = std::move(id);
  s.Name = std::move(name);
  s.Command = std::move(command);
  s.Args = std::move(args);
  s.URL = std::move(url);
  s.Env = std::move(env);
  return s;
}

// The servers as one JSON text, so a failing comparison shows every field.
std::string showServers(const std::vector<schema::MCPServer>& servers) {
  nlohmann::json out = nlohmann::json::array();
  for (const schema::MCPServer& s : servers) {
    out.push_back({{"ID", s.ID},
                   {"Name", s.Name},
                   {"Command", s.Command},
                   {"Args", s.Args},
                   {"URL", s.URL},
                   {"Env", s.Env},
                   {"Type", s.Type}});
  }
  return out.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<schema::MCPServer> readConfig(const std::string& toml, schema::Bundle b = {}) {
  TempDir dir;
  dir.write("config.toml", toml);
  EXPECT_TRUE(readCodexMCPConfig(dir.path(), b));
  return b.MCPServers.items();
}

TEST(CodexReaderToml, StringValues) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"npx", "npx"},
      {"  42 ", "42"},
      {"x", "x"},
      {"\"\"", ""},
      {"\"a\\tb\"", "a\tb"},
      {R"("say \"hi\" \\ now")", "say \"hi\" \\ now"},
      {R"("bell\u0007 del\u007F")", "bell\x07 del\x7f"},
      {R"("\uFFFE")", "\xEF\xBF\xBE"},
      {R"("\U0001F600 \ud83d\ude00")", "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80"},
      {R"("a\/b\n\r\b\f")", "a/b\n\r\b\f"},
      {R"('C:\Users\me\n')", R"(C:\Users\me\n)"},
      {R"('"quoted"')", R"("quoted")"},
      // Not decodable: the outer quote characters go, the rest stays as written.
      {R"("bad \q escape")", R"(bad \q escape)"},
      {R"("in"side")", "in\"side"},
      {R"('it''s')", "it''s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseTomlString(c.in), c.want);
  }
}

TEST(CodexReaderToml, StringArrays) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {R"(["-y", "pkg"])", {"-y", "pkg"}},
      {R"(["--paths=a,b", "x"])", {"--paths=a,b", "x"}},
      {"[]", {}},
      {"[  ]", {}},
      {R"([ 'a,b', "c\",d", ])", {"a,b", "c\",d"}},
      {R"(["\\", "x"])", {"\\", "x"}},
      {R"(['C:\dir\', "y"])", {"C:\\dir\\", "y"}},
      {"[bare, 3]", {"bare", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseTomlStringArray(c.in), c.want);
  }
}

TEST(CodexReaderToml, InlineStringMaps) {
  EXPECT_EQ(parseTomlInlineStringMap(R"({ "A" = "1", B = "2" })"),
            (ServerEnv{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(parseTomlInlineStringMap("{}"), std::nullopt);
  EXPECT_EQ(parseTomlInlineStringMap("{   }"), std::nullopt);
  // "=" and "," inside strings, a pair without "=", a repeated key.
  EXPECT_EQ(parseTomlInlineStringMap(R"({ "K=V" = "x,y", junk, K = "1", K = "2" })"),
            (ServerEnv{{"K", "2"}, {"K=V", "x,y"}}));
}

TEST(CodexReaderConfig, ReadsServerTables) {
  struct Case {
    const char* what;
    std::string toml;
    std::vector<schema::MCPServer> want;
  } cases[] = {
      {"the writer's form",
       "model = \"o3\"\n\n[mcp_servers.\"docs\"]\nargs = [\"-y\", \"@x/docs\"]\ncommand = \"npx\"\n"
       "enabled = true\nenv = { \"TOKEN\" = \"t\" }\n\n[mcp_servers.\"web\"]\nenabled = true\n"
       "url = \"https://example.test/mcp\"\n",
       {codexServer("mcp-docs", "docs", "npx", {"-y", "@x/docs"}, "", {{"TOKEN", "t"}}),
        codexServer("mcp-web", "web", "", {}, "https://example.test/mcp")}},
      {"tools sub-tables and other tables hold no server keys",
       "[mcp_servers.docs]\ncommand = \"npx\"\n[mcp_servers.docs.tools.search]\n"
       "command = \"not-this\"\n[profile]\nurl = \"https://not.this\"\n",
       {codexServer("mcp-docs", "docs", "npx")}},
      {"empty names are never appended",
       "[mcp_servers.]\ncommand = \"a\"\n[mcp_servers.\"\"]\ncommand = \"b\"\n",
       {}},
      {"an env sub-table is the server's environment",
       "[mcp_servers.gh]\ncommand = \"gh-mcp\"\n\n[mcp_servers.gh.env]\nGH_TOKEN = \"abc\"\n"
       "\"X-Y\" = 'z'\n",
       {codexServer("mcp-gh", "gh", "gh-mcp", {}, "", {{"GH_TOKEN", "abc"}, {"X-Y", "z"}})}},
      {"an env sub-table without its server table",
       "[mcp_servers.gh.env]\nA = \"1\"\n",
       {codexServer("mcp-gh", "gh", "", {}, "", {{"A", "1"}})}},
      {"a multi-line args array with comments",
       "[mcp_servers.fs]\ncommand = \"npx\" # launcher\nargs = [\n  \"-y\", # yes\n"
       "  \"@m/fs\",\n  \"/a,b\",\n]\nenabled = true\n",
       {codexServer("mcp-fs", "fs", "npx", {"-y", "@m/fs", "/a,b"})}},
      {"an array never closed is dropped at the next header",
       "[mcp_servers.a]\nargs = [\n \"x\",\n[mcp_servers.b]\ncommand = \"b\"\n",
       {codexServer("mcp-a", "a", ""), codexServer("mcp-b", "b", "b")}},
      {"names slugging alike: the first table wins",
       "[mcp_servers.\"My Server\"]\ncommand = \"one\"\n[mcp_servers.my-server]\ncommand = "
       "\"two\"\n",
       {codexServer("mcp-my-server", "My Server", "one")}},
      {"a repeated key replaces the earlier value; a header comment is passed over",
       "[mcp_servers.r] # note\ncommand = \"a\"\ncommand = \"b\"\n# command = \"c\"\n",
       {codexServer("mcp-r", "r", "b")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(showServers(readConfig(c.toml)), showServers(c.want));
  }
}

TEST(CodexReaderConfig, SidecarThenTablesWithoutDuplicates) {
  TempDir dir;
  dir.write("codex-mcp.json", R"({
  "mcp_servers": {"My Server": {"command": "npx", "args": ["a", 1, "b"], "type": "stdio",
                                "env": {"K": "v", "N": 2}},
                  "broken": "not an object"},
  "mcpServers": {"My Server": {"url": "https://u.test"}}
})");
  dir.write("config.toml",
            "[mcp_servers.\"my-server\"]\ncommand = \"npx\"\n[mcp_servers.\"extra\"]\n"
            "command = \"e\"\n");
  schema::Bundle b;
  ASSERT_TRUE(readCodexMcpSidecar(dir.path(), b));
  ASSERT_TRUE(readCodexMCPConfig(dir.path(), b));
  EXPECT_EQ(
      showServers(b.MCPServers.items()),
      showServers({codexServer("mcp-My Server", "My Server", "npx", {"a", "b"}, "", {{"K", "v"}}),
                   codexServer("mcp-My Server", "My Server", "", {}, "https://u.test"),
                   codexServer("mcp-extra", "extra", "e")}));
  EXPECT_TRUE(b.Warnings.empty());
}

TEST(CodexReaderConfig, MissingOrBrokenFilesAddNothing) {
  TempDir dir;
  schema::Bundle b;
  EXPECT_TRUE(readCodexMcpSidecar(dir.path(), b));
  EXPECT_TRUE(readCodexMCPConfig(dir.path(), b));
  dir.write("codex-mcp.json", "{\"mcp_servers\": {\"a\": {\"command\": \"x\"}");
  EXPECT_TRUE(readCodexMcpSidecar(dir.path(), b));
  dir.write("codex-mcp.json", "[1]");
  EXPECT_TRUE(readCodexMcpSidecar(dir.path(), b));
  EXPECT_TRUE(b.MCPServers.isNull());
}

TEST(CodexReaderConfig, UnreadableConfigIsTheError) {
  TempDir dir;
  schema::Bundle b;
  dir.mkdir("config.toml");
  auto st = readCodexMCPConfig(dir.path(), b);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "read " + dir / "config.toml" + ": not a regular file");

  // A FIFO in its place is refused, not opened (which would block).
  TempDir fifo;
  ASSERT_EQ(::mkfifo((fifo / "config.toml").c_str(), 0644), 0);
  st = readCodexMCPConfig(fifo.path(), b);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "read " + fifo / "config.toml" + ": not a regular file");
}

TEST(CodexReaderConfig, FollowsALinkedConfig) {
  TempDir dir;
  dir.write("dotfiles/codex.toml", "[mcp_servers.l]\ncommand = \"x\"\n");
  dir.symlink(dir / "dotfiles/codex.toml", "home/config.toml");
  schema::Bundle b;
  ASSERT_TRUE(readCodexMCPConfig(dir / "home", b));
  EXPECT_EQ(showServers(b.MCPServers.items()), showServers({codexServer("mcp-l", "l", "x")}));
}

// Values with every character class the writer escapes.
schema::List<schema::MCPServer> trickyServers() {
  schema::List<schema::MCPServer> servers;
  servers.push_back(codexServer("mcp-one", "One Server", "C:\\tools\\run \"fast\"",
                                {"--flag=a,b", "tab\there", "ctl\x01\x7f", "ünï ☃ 😀", "", "# not"},
                                "", {{"PATH_X", "a\\b"}, {"Q", "\"q\""}, {"#", "x = y"}}));
  servers.push_back(codexServer("mcp-two", "two", "", {}, "https://x.test/?a=1&b=[2]"));
  return servers;
}

TEST(CodexReaderConfig, ReadsBackTheWritersTables) {
  TempDir dir;
  const schema::List<schema::MCPServer> servers = trickyServers();
  {
    writer::TargetRoot t(dir.path(), writer::WriteOptions{});
    ASSERT_TRUE(writer::applyCodexMCPConfig(t, servers));
  }
  std::vector<schema::MCPServer> want = servers.items();
  // Tables are named by the slug of the server's name.
  want[0].ID = "mcp-one-server";
  want[0].Name = "one-server";
  schema::Bundle b;
  ASSERT_TRUE(readCodexMCPConfig(dir.path(), b));
  EXPECT_EQ(showServers(b.MCPServers.items()), showServers(want));

  // A whole write: the sidecar's servers come first and the tables add nothing.
  TempDir home;
  schema::Bundle src;
  src.MCPServers = servers;
  ASSERT_TRUE(writer::WriteCodex(src, home.path(), writer::WriteOptions{}));
  schema::Bundle back;
  ASSERT_TRUE(readCodexMcpSidecar(home.path(), back));
  ASSERT_TRUE(readCodexMCPConfig(home.path(), back));
  want = servers.items();
  want[0].ID = "mcp-One Server";  // the sidecar keeps the name as its key
  EXPECT_EQ(showServers(back.MCPServers.items()), showServers(want));
}

// A configuration as people write it, read by this reader and by python's
// tomllib: both must find the same servers.
TEST(CodexReaderConfig, AgreesWithTomllib) {
  TempDir dir;
  dir.write("config.toml", R"(model = "o3"  # top level

[mcp_servers.github]
command = "docker"
args = [
  "run", "-i", "--rm",   # interactive
  'ghcr.io/x/y:latest',
  "C:\\temp\\a \"b\"",
]
startup_timeout_sec = 20

[mcp_servers.github.env]
GITHUB_TOKEN = "t\u0041k"
"ODD KEY" = 'lit\n'

[mcp_servers."docs"]
url = "https://docs.test/mcp"
enabled = true
env = { "A" = "1", B = "2,3" }

[mcp_servers.docs.tools.search]
enabled = false

[profiles.fast]
model = "o4-mini"
)");
  ASSERT_EQ(std::system(("python3 -c " + testing::shellQuote(R"(import sys, json, tomllib
t = tomllib.load(open(sys.argv[1] + "/config.toml", "rb"))
out = [{"Name": k, "Command": v.get("command", ""), "Args": v.get("args", []),
        "URL": v.get("url", ""), "Env": v.get("env", {})} for k, v in t["mcp_servers"].items()]
json.dump(out, open(sys.argv[1] + "/want.json", "w"))
)") + " " + dir.path())
                            .c_str()),
            0);
  const nlohmann::json want = nlohmann::json::parse(dir.read("want.json"));
  nlohmann::json have = nlohmann::json::array();
  for (const schema::MCPServer& s : readConfig(dir.read("config.toml"))) {
    have.push_back({{"Name", s.Name},
                    {"Command", s.Command},
                    {"Args", s.Args},
                    {"URL", s.URL},
                    {"Env", s.Env}});
  }
  EXPECT_EQ(have, want);
  ASSERT_EQ(have.size(), 2u);
}

}  // namespace
}  // namespace ostrivel::reader
