#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "reader/codex_config.hpp"
#include "support/python.hpp"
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
  // What Codex speaks to a server it has only a URL for.
  if (s.Command.empty() && !s.URL.empty()) s.Type = "http";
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
  const Status st = readCodexMCPConfig(dir.path(), b);
  EXPECT_TRUE(st) << st.error().message;
  return b.MCPServers.items();
}

// The three keys Codex reads headers from come back as the headers the
// writer spelled them from, kept for the server under "mcpServers" of the
// raw settings: for a table the sidecar lists too, under the sidecar's name.
TEST(CodexReaderConfig, HeadersBackAsTheUserWroteThem) {
  TempDir dir;
  dir.write("codex-mcp.json", R"({"mcp_servers": {"My Web": {"url": "https://w.test/mcp"}}})");
  dir.write("config.toml",
            "[mcp_servers.\"my-web\"]\nurl = \"https://w.test/mcp\"\n"
            "bearer_token_env_var = \"TOKEN\"\n"
            "[mcp_servers.api]\nurl = \"https://a.test/mcp\"\n"
            "http_headers = { \"X-Team\" = \"platform\" }\n"
            "[mcp_servers.api.env_http_headers]\n\"X-Key\" = \"KEY\"\n"
            "[mcp_servers.plain]\ncommand = \"x\"\n");
  schema::Bundle b;
  ASSERT_TRUE(readCodexMcpSidecar(dir.path(), b));
  ASSERT_TRUE(readCodexMCPConfig(dir.path(), b));
  ASSERT_EQ(b.MCPServers.size(), 3u);
  EXPECT_EQ(b.Settings.Raw, nlohmann::json::parse(R"({"mcpServers": {
    "My Web": {"headers": {"Authorization": "Bearer ${TOKEN}"}},
    "api": {"headers": {"X-Key": "${KEY}", "X-Team": "platform"}}}})"));
  EXPECT_EQ(b.MCPServers[0].Type, "http");
  EXPECT_EQ(b.MCPServers[2].Type, "");  // a command server: no type of Codex's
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
      {"names slugging alike: the first table wins",
       "[mcp_servers.\"My Server\"]\ncommand = \"one\"\n[mcp_servers.my-server]\ncommand = "
       "\"two\"\n",
       {codexServer("mcp-my-server", "My Server", "one")}},
      {"an empty name is never appended",
       "[mcp_servers.\"\"]\ncommand = \"b\"\n[mcp_servers.a]\ncommand = \"a\"\n",
       {codexServer("mcp-a", "a", "a")}},
      {"numbers, booleans and dates as their TOML text; other values passed over",
       "[mcp_servers.n]\ncommand = 7\nargs = [\"--port\", 8080, true, 1.5, [\"nested\"], "
       "{ k = \"v\" }]\nurl = [\"not\", \"a string\"]\n"
       "env = { PORT = 8080, DAY = 2024-05-01, DEEP = { a = \"b\" } }\n",
       {codexServer("mcp-n", "n", "7", {"--port", "8080", "true", "1.5"}, "",
                    {{"DAY", "2024-05-01"}, {"PORT", "8080"}})}},
      {"a server that is no table, and an array of tables, hold no server",
       "[mcp_servers]\nplain = \"x\"\n[[mcp_servers.list]]\ncommand = \"y\"\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(showServers(readConfig(c.toml)), showServers(c.want));
  }
}

// A file that is no TOML: the servers the line rule finds are kept, and the
// warning names the line where the file stops being TOML.
TEST(CodexReaderConfig, AFileThatIsNoTomlIsReadLineByLineWithAWarning) {
  struct Case {
    const char* what;
    std::string toml;
    std::vector<schema::MCPServer> want;
    std::string where;  // "line <n> column <c>"
  } cases[] = {
      {"a header without a name; empty names are never appended",
       "[mcp_servers.]\ncommand = \"a\"\n[mcp_servers.\"\"]\ncommand = \"b\"\n",
       {},
       "line 1 column 14"},
      {"an array never closed is dropped at the next header",
       "[mcp_servers.a]\nargs = [\n \"x\",\n[mcp_servers.b]\ncommand = \"b\"\n",
       {codexServer("mcp-a", "a", ""), codexServer("mcp-b", "b", "b")},
       "line 4 column 2"},
      {"a repeated key: the later value; a header comment is passed over",
       "[mcp_servers.r] # note\ncommand = \"a\"\ncommand = \"b\"\n# command = \"c\"\n",
       {codexServer("mcp-r", "r", "b")},
       "line 3 column 11"},
      {"a NUL byte",
       "[mcp_servers.z]\ncommand = \"z\"\nx = \"" + std::string(1, '\0') + "\"\n",
       {codexServer("mcp-z", "z", "z")},
       "line 3 column 6"},
      {"invalid UTF-8",
       "[mcp_servers.u]\ncommand = \"u\xff\"\n",
       {codexServer("mcp-u", "u", "u\xff")},
       "line 2 column 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("config.toml", c.toml);
    schema::Bundle b;
    const Status st = readCodexMCPConfig(dir.path(), b);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message.starts_with(dir / "config.toml" + " does not parse as TOML (" +
                                               c.where + ": "))
        << st.error().message;
    EXPECT_TRUE(st.error().message.ends_with("); its servers were read line by line"))
        << st.error().message;
    EXPECT_EQ(showServers(b.MCPServers.items()), showServers(c.want));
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

// The spellings of config.toml that Codex reads, each read by this reader
// and by python's tomllib: both must find the same servers, in the same
// order, with the same values.
TEST(CodexReaderConfig, EverySpellingReadsAsTomllibReadsIt) {
  struct Spelling {
    const char* what;
    std::string toml;
    std::size_t servers;  // how many both must find
  } spellings[] = {
      {"the writer's own form",
       "[mcp_servers.\"docs\"]\nargs = [\"-y\", \"@x/docs\"]\ncommand = \"npx\"\nenabled = true\n"
       "env = { \"TOKEN\" = \"t\" }\n",
       1},
      {"bare, single-quoted and spaced headers",
       "[mcp_servers.bare]\ncommand = \"a\"\n[mcp_servers.'my docs']\ncommand = 'b'\n"
       "[ mcp_servers . \"spaced out\" ]\nurl = \"https://s.test\"\n",
       3},
      {"the environment as dotted keys",
       "[mcp_servers.gh]\ncommand = \"gh-mcp\"\nenv.GH_TOKEN = \"abc\"\nenv.\"ODD KEY\" = 'z'\n",
       1},
      {"servers as dotted keys at the top level",
       "model = \"o3\"\nmcp_servers.bar.command = \"bar\"\nmcp_servers.bar.args = [\"-v\"]\n"
       "mcp_servers.bar.env.K = \"v\"\nmcp_servers.\"web\".url = \"https://w.test\"\n",
       2},
      {"servers as dotted keys under [mcp_servers]",
       "[mcp_servers]\nfoo.command = \"foo\"\nfoo.env.A = \"1\"\nbaz.url = \"https://b.test\"\n",
       2},
      {"servers as inline tables under [mcp_servers]",
       "[mcp_servers]\nfoo = { command = \"npx\", args = [\"-y\", \"p\"], env = { K = \"v\", "
       "\"L M\" = 'n' } }\nweb = { url = \"https://w.test\", enabled = false }\n",
       2},
      {"every server in one inline table",
       "mcp_servers = { a = { command = \"a\" }, b = { url = \"https://b.test\" } }\n", 2},
      {"the environment as a sub-table, before and after its server's header",
       "[mcp_servers.late.env]\nA = \"1\"\n[mcp_servers.early]\ncommand = \"e\"\n"
       "[mcp_servers.early.env]\nB = \"2\"\n[mcp_servers.late]\ncommand = \"l\"\n",
       2},
      {"multi-line basic and literal strings",
       "[mcp_servers.m]\ncommand = \"\"\"\n/opt/my \\\n   tool\"\"\"\n"
       "args = ['''\nfirst\nsecond''', \"\"\"a \"quoted\" word\"\"\"]\n"
       "url = '''https://m.test'''\nenv = { NOTE = \"\"\"two\nlines\"\"\" }\n",
       1},
      {"literal strings with backslashes and quotes",
       "[mcp_servers.win]\ncommand = 'C:\\tools\\run.exe'\nargs = ['\\d+', '\"q\"', 'a\\nb']\n", 1},
      {"arrays over several lines with comments and a trailing comma",
       "[mcp_servers.github]\ncommand = \"docker\"\nargs = [\n  \"run\", \"-i\", \"--rm\",   # "
       "interactive\n  'ghcr.io/x/y:latest',\n  \"C:\\\\temp\\\\a \\\"b\\\"\",\n]\n"
       "startup_timeout_sec = 20\n",
       1},
      {"comments everywhere, a hash inside strings",
       "# mine\n[mcp_servers.c] # after the header\ncommand = \"c#1\" # after a value\n# between\n"
       "args = [\"# not a comment\"] # end\nenv = { X = \"#x\" } # and here\n",
       1},
      {"windows line ends",
       "model = \"o3\"\r\n[mcp_servers.crlf]\r\ncommand = \"c\"\r\nargs = [\r\n  \"a\",\r\n]\r\n"
       "env.K = \"v\"\r\n",
       1},
      {"profiles, tool sub-tables and other tables hold no server",
       "[profiles.fast]\nmodel = \"o4-mini\"\n[profiles.fast.mcp_servers.not-this]\ncommand = "
       "\"x\"\n"
       "[mcp_servers.docs]\nurl = \"https://docs.test/mcp\"\n[mcp_servers.docs.tools.search]\n"
       "enabled = false\n[tui]\nnotifications = true\n",
       1},
      {"escapes in names, keys and values",
       "[mcp_servers.\"caf\\u00e9\"]\ncommand = \"t\\u0041b\\tc\"\nenv = { \"\\u00fc\" = "
       "\"\\U0001F600\" }\n",
       1},
      {"arrays of tables and an empty [mcp_servers] header",
       "[[skills.config]]\npath = \"a\"\n[mcp_servers]\n[[skills.config]]\npath = \"b\"\n"
       "[mcp_servers.after]\ncommand = \"x\"\nargs = []\nenv = {}\n",
       1},
      {"the sub-table, dotted and inline spellings together, in file order",
       "[mcp_servers.z]\ncommand = \"z\"\n[mcp_servers]\ny = { command = \"y\" }\nx.command = "
       "\"x\"\n[mcp_servers.w.env]\nW = \"w\"\n",
       4},
      {"http servers with keys this reader passes over",
       "[mcp_servers.remote]\nurl = \"https://r.test/mcp\"\nbearer_token_env_var = \"TOKEN\"\n"
       "http_headers = { \"X-A\" = \"1\" }\nenabled_tools = [\"search\"]\n",
       1},
  };
  TempDir dir;
  for (std::size_t i = 0; i < std::size(spellings); ++i) {
    dir.write("cases/" + std::to_string(i) + "/config.toml", spellings[i].toml);
  }
  const nlohmann::json want = runPythonJson(dir, R"(import json, os, sys, tomllib
out = {}
for case in os.listdir(sys.argv[1]):
    t = tomllib.load(open(os.path.join(sys.argv[1], case, "config.toml"), "rb"))
    out[case] = [{"Name": k, "Command": v.get("command", ""), "Args": v.get("args", []),
                  "URL": v.get("url", ""), "Env": v.get("env", {})}
                 for k, v in t.get("mcp_servers", {}).items() if isinstance(v, dict)]
print(json.dumps(out))
)",
                                            {dir / "cases"});
  for (std::size_t i = 0; i < std::size(spellings); ++i) {
    SCOPED_TRACE(spellings[i].what);
    nlohmann::json have = nlohmann::json::array();
    for (const schema::MCPServer& s : readConfig(spellings[i].toml)) {
      have.push_back({{"Name", s.Name},
                      {"Command", s.Command},
                      {"Args", s.Args},
                      {"URL", s.URL},
                      {"Env", s.Env}});
    }
    EXPECT_EQ(have, want[std::to_string(i)]);
    EXPECT_EQ(have.size(), spellings[i].servers);
  }
}

}  // namespace
}  // namespace ostrivel::reader
