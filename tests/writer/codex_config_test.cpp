#include "writer/codex_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "support/tempdir.hpp"
#include "support/toml.hpp"
#include "support/tree.hpp"
#include "writer/codex.hpp"
#include "writer/codex_plugins.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::modeOf;
using ostrivel::testing::tomlppError;
using ostrivel::testing::Tree;
using ostrivel::testing::treeSnapshot;

using testing::TempDir;

// Runs `script` with python3, the directory as its argument; true on exit 0.
bool pythonChecksDir(const TempDir& dir, const std::string& script) {
  dir.write("check.py", script);
  const std::string cmd = "python3 " + dir / "check.py" + " " + dir.path();
  return std::system(cmd.c_str()) == 0;
}

std::vector<std::string> configLines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view l : base::splitNewline(text)) out.emplace_back(l);
  return out;
}

// Whether `want` occurs in `have` in order (other lines may stand between).
bool linesInOrder(const std::vector<std::string>& want, const std::vector<std::string>& have) {
  std::size_t j = 0;
  for (const std::string& w : want) {
    while (j < have.size() && have[j] != w) ++j;
    if (j == have.size()) return false;
    ++j;
  }
  return true;
}

schema::MCPServer configServer(std::string name, std::string command,
                               std::vector<std::string> args = {},
                               std::map<std::string, std::string> env = {}, std::string url = {}) {
  schema::MCPServer s;
  s.ID = "mcp-" + name;
  s.Name = std::move(name);
  s.Command = std::move(command);
  s.Args = std::move(args);
  s.Env = std::move(env);
  s.URL = std::move(url);
  return s;
}

TomlTables githubTables() {
  schema::List<schema::MCPServer> servers;
  servers.push_back(configServer("github", "npx", {"-y", "pkg"}, {{"LOG_LEVEL", "debug"}}));
  return codexMCPTables(servers);
}

// Lines of the github table of `githubTables` as the editor writes them.
const std::string kGithubArgs = "args = [\"-y\", \"pkg\"]\n";
const std::string kGithubCommand = "command = \"npx\"\n";
const std::string kGithubRest =
    kGithubArgs + "enabled = true\nenv = { \"LOG_LEVEL\" = \"debug\" }\n";

// ---- Value encoding ----

TEST(CodexConfigValues, EncodesScalarsArraysAndMaps) {
  EXPECT_EQ(tomlScalar(TomlValue::raw("true")), "true");
  EXPECT_EQ(tomlScalar(TomlValue::raw("[\"a\"]")), "[\"a\"]");
  // A plain text that looks like an encoded value is still a string.
  EXPECT_EQ(tomlScalar(TomlValue::plain("true")), "\"true\"");
  EXPECT_EQ(tomlScalar(TomlValue::plain("[x")), "\"[x\"");
  EXPECT_EQ(tomlScalar(TomlValue::plain("{y")), "\"{y\"");
  EXPECT_EQ(tomlArray({}), "[]");
  EXPECT_EQ(tomlArray({"-y", "a\"b\\c", "x\ny"}), R"(["-y", "a\"b\\c", "x y"])");
  EXPECT_EQ(tomlInlineStringMap({{"B", "2"}, {"A", "q\"\\"}}), R"({ "A" = "q\"\\", "B" = "2" })");
  EXPECT_EQ(tomlInlineStringMap({}), "{  }");
}

// Each header the raw settings keep for a server, in the key Codex reads it
// from: only a whole "${VAR}" (after "Bearer " for Authorization, in any
// letter case) is a variable; anything else is written as it stands.
TEST(CodexConfigValues, McpTablesSpellHeadersAsCodexReadsThem) {
  struct Case {
    const char* header;
    const char* value;
    const char* key;  // the table's key that holds it
    const char* written;
  } cases[] = {
      {"Authorization", "Bearer ${TOKEN}", "bearer_token_env_var", "\"TOKEN\""},
      {"authorization", "Bearer ${TOKEN}", "bearer_token_env_var", "\"TOKEN\""},
      {"X-Key", "${KEY_1}", "env_http_headers", "{ \"X-Key\" = \"KEY_1\" }"},
      {"Authorization", "${WHOLE}", "env_http_headers", "{ \"Authorization\" = \"WHOLE\" }"},
      {"Authorization", "Bearer $TOKEN", "http_headers",
       "{ \"Authorization\" = \"Bearer $TOKEN\" }"},
      {"Authorization", "Token ${TOKEN}", "http_headers",
       "{ \"Authorization\" = \"Token ${TOKEN}\" }"},
      {"X-Key", "${KEY:-fallback}", "http_headers", "{ \"X-Key\" = \"${KEY:-fallback}\" }"},
      {"X-Key", "${1KEY}", "http_headers", "{ \"X-Key\" = \"${1KEY}\" }"},
      {"X-Team", "platform", "http_headers", "{ \"X-Team\" = \"platform\" }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + ": " + c.value);
    schema::List<schema::MCPServer> servers;
    servers.push_back(configServer("web", "", {}, {}, "https://w.test/mcp"));
    const schema::JsonValue raw = {{"mcpServers", {{"web", {{"headers", {{c.header, c.value}}}}}}}};
    const TomlTables t = codexMCPTables(servers, &raw);
    const auto& web = t.at("mcp_servers.\"web\"");
    ASSERT_TRUE(web.contains(c.key));
    EXPECT_EQ(tomlScalar(web.at(c.key)), c.written);
    EXPECT_EQ(web.size(), 3u);  // enabled, url and the one header key
    // A literal value may be a credential: the file is then private.
    EXPECT_EQ(serversHoldLiteralValues(servers, &raw), std::string(c.key) == "http_headers");
  }
  // Headers of another server, or none kept, add nothing.
  schema::List<schema::MCPServer> servers;
  servers.push_back(configServer("web", "", {}, {}, "https://w.test/mcp"));
  const schema::JsonValue other = {{"mcpServers", {{"api", {{"headers", {{"X", "y"}}}}}}}};
  EXPECT_EQ(codexMCPTables(servers, &other), codexMCPTables(servers));
}

TEST(CodexConfigValues, McpTablesSlugNamesAndSkipEmptyFields) {
  schema::List<schema::MCPServer> servers;
  servers.push_back(configServer("My Server", "", {}, {}, "https://x.test/mcp"));
  servers.push_back(configServer("first", "one"));
  servers.push_back(configServer("FIRST", "two"));  // same slug: the later one wins
  schema::MCPServer noName = configServer("", "cmd");
  noName.ID = "mcp-Unnamed Thing";
  servers.push_back(noName);
  const TomlTables t = codexMCPTables(servers);
  ASSERT_EQ(t.size(), 3u);
  const auto& my = t.at("mcp_servers.\"my-server\"");
  EXPECT_EQ(my.size(), 2u);
  EXPECT_EQ(my.at("url"), TomlValue::plain("https://x.test/mcp"));
  EXPECT_EQ(my.at("enabled"), TomlValue::raw("true"));
  EXPECT_EQ(t.at("mcp_servers.\"first\"").at("command"), TomlValue::plain("two"));
  EXPECT_TRUE(t.contains("mcp_servers.\"mcp-unnamed-thing\""));
}

// ---- The line editor, exact texts ----

TEST(CodexConfigLineEditor, MergesTablesExactly) {
  struct Case {
    const char* name;
    std::string current;
    TomlTables tables;
    std::string want;
  };
  TomlTables two = {{"b.x", {{"k", TomlValue::plain("v")}}}, {"a", {{"k", TomlValue::raw("1")}}}};
  const Case cases[] = {
      {"empty file, one server", "", githubTables(),
       "[mcp_servers.\"github\"]\nargs = [\"-y\", \"pkg\"]\ncommand = \"npx\"\nenabled = true\n"
       "env = { \"LOG_LEVEL\" = \"debug\" }\n"},
      {"existing table keeps its place; comment and indentation of a replaced line go",
       "top = 1\n[mcp_servers.\"github\"]\n  command = \"old\" # pinned\ntimeout = 30\n\n# next\n"
       "[other]\nx = 1\n",
       githubTables(),
       "top = 1\n[mcp_servers.\"github\"]\ncommand = \"npx\"\ntimeout = 30\nargs = [\"-y\", "
       "\"pkg\"]\nenabled = true\nenv = { \"LOG_LEVEL\" = \"debug\" }\n\n# next\n[other]\nx = "
       "1\n"},
      {"a bare spelling of the same header is the same table",
       "[mcp_servers.github]\ncommand = \"old\"", githubTables(),
       "[mcp_servers.github]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\nenabled = true\nenv = "
       "{ \"LOG_LEVEL\" = \"debug\" }\n"},
      {"missing tables: one blank line after the text, two between them", "x = 1\n\n\n", two,
       "x = 1\n\n[a]\nk = 1\n\n\n[b.x]\nk = \"v\"\n"},
      {"keys the program does not set stay", "[a]\nother = 2\nk = 0\n", two,
       "[a]\nother = 2\nk = 1\n\n[b.x]\nk = \"v\"\n"},
      {"a comment after the header", "[mcp_servers.\"github\"] # pinned\ncommand = \"old\"\n",
       githubTables(), "[mcp_servers.\"github\"] # pinned\ncommand = \"npx\"\n" + kGithubRest},
      {"blanks around brackets and dots", "[ mcp_servers . \"github\" ]\n", githubTables(),
       "[ mcp_servers . \"github\" ]\n" + kGithubArgs + kGithubCommand +
           kGithubRest.substr(kGithubArgs.size())},
      {"the table defined by dotted keys at the top level",
       "mcp_servers.github.command = \"old\"\nmodel = \"o3\"\n\n[tui]\n", githubTables(),
       "mcp_servers.github.command = \"npx\"\nmodel = \"o3\"\nmcp_servers.github.args = [\"-y\", "
       "\"pkg\"]\nmcp_servers.github.enabled = true\nmcp_servers.github.env = { \"LOG_LEVEL\" = "
       "\"debug\" }\n\n[tui]\n"},
      {"the table defined by dotted keys of its parent table",
       "[mcp_servers]\n\"github\".command = \"old\" # c\n\n# tail\n", githubTables(),
       "[mcp_servers]\ngithub.command = \"npx\"\ngithub.args = [\"-y\", \"pkg\"]\ngithub.enabled = "
       "true\ngithub.env = { \"LOG_LEVEL\" = \"debug\" }\n\n# tail\n"},
      {"windows line ends are kept for every line",
       "a = 1\r\n[mcp_servers.github]\r\ncommand = \"old\"\r\n", githubTables(),
       "a = 1\r\n[mcp_servers.github]\r\ncommand = \"npx\"\r\nargs = [\"-y\", \"pkg\"]\r\nenabled "
       "= true\r\nenv = { \"LOG_LEVEL\" = \"debug\" }\r\n"},
      {"a byte-order mark stays in front", "\xEF\xBB\xBF# mine\n", githubTables(),
       "\xEF\xBB\xBF# mine\n\n[mcp_servers.\"github\"]\n" + kGithubArgs + kGithubCommand +
           kGithubRest.substr(kGithubArgs.size())},
      {"a value over several lines is replaced whole",
       "[mcp_servers.github]\nargs = [\n  \"a\", # old\n]\nx = 1\n", githubTables(),
       "[mcp_servers.github]\n" + kGithubArgs + "x = 1\n" + kGithubCommand +
           kGithubRest.substr(kGithubArgs.size())},
      {"header text inside a multi-line string is text",
       "notes = \"\"\"\n[mcp_servers.\"github\"]\ncommand = \"no\"\n\"\"\"\n", githubTables(),
       "notes = \"\"\"\n[mcp_servers.\"github\"]\ncommand = \"no\"\n\"\"\"\n\n[mcp_servers."
       "\"github\"]\n" +
           kGithubArgs + kGithubCommand + kGithubRest.substr(kGithubArgs.size())},
      {"env keys that need quoting, in a sub-table",
       "[mcp_servers.gh.env]\n\"MY VAR\" = \"old\"\n",
       {{"mcp_servers.\"gh\"",
         {{"enabled", TomlValue::raw("true")},
          {"env", TomlValue::stringMap({{"MY VAR", "v"}, {"a.b", "w"}})}}}},
       "[mcp_servers.gh.env]\n\"MY VAR\" = \"v\"\n\"a.b\" = \"w\"\n\n"
       "[mcp_servers.\"gh\"]\nenabled = true\n"},
      {"an array of tables is no table to merge into",
       "[[mcp_servers.github.hooks]]\ncommand = \"keep\"\n", githubTables(),
       "[[mcp_servers.github.hooks]]\ncommand = \"keep\"\n\n[mcp_servers.\"github\"]\n" +
           kGithubArgs + kGithubCommand + kGithubRest.substr(kGithubArgs.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(appendTomlTablesIfMissing(c.current, c.tables), c.want);
    EXPECT_EQ(appendTomlTablesIfMissing(c.want, c.tables), c.want) << "second merge";
    EXPECT_EQ(tomlppError(c.want), "") << c.want;
  }
}

// Newer TOML lets an inline table run over several lines, with comments and
// a trailing comma (neither toml++ nor tomllib here reads it, so only the
// bytes can tell): the pairs the program sets change, every other byte of
// the braces stays.
TEST(CodexConfigLineEditor, InlineEnvOfNewerTomlKeepsItsLayoutAndComments) {
  const TomlTables tables = {{"mcp_servers.\"gh\"",
                              {{"enabled", TomlValue::raw("true")},
                               {"env", TomlValue::stringMap({{"A", "new"}, {"B", "b"}})}}}};
  struct Case {
    const char* name;
    std::string current;
    std::string want;
  };
  const Case cases[] = {
      {"over several lines, with comments",
       "[mcp_servers.gh]\nenv = {\n  A = \"1\", # first\n  KEEP = \"k\" # keep\n}\n",
       "[mcp_servers.gh]\nenv = {\n  \"A\" = \"new\", # first\n  KEEP = \"k\", \"B\" = \"b\" # "
       "keep\n}\nenabled = true\n"},
      {"a trailing comma", "[mcp_servers.gh]\nenv = { KEEP = \"k\", }\n",
       "[mcp_servers.gh]\nenv = { KEEP = \"k\", \"A\" = \"new\", \"B\" = \"b\", }\nenabled = "
       "true\n"},
      {"only a comment between the braces", "[mcp_servers.gh]\nenv = { # none yet\n}\n",
       "[mcp_servers.gh]\nenv = { \"A\" = \"new\", \"B\" = \"b\" # none yet\n}\nenabled = true\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(appendTomlTablesIfMissing(c.current, tables), c.want);
    EXPECT_EQ(appendTomlTablesIfMissing(c.want, tables), c.want) << "second merge";
  }
}

TEST(CodexConfigLineEditor, MergesTopLevelScalarsExactly) {
  const TomlScalars effort = {{"model_reasoning_effort", "high"}};
  struct Case {
    const char* name;
    std::string current;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", "model_reasoning_effort = \"high\"\n"},
      {"new key before the first line", "model = \"o3\"\n",
       "model_reasoning_effort = \"high\"\nmodel = \"o3\"\n"},
      {"top-level key replaced in place", "model = \"o3\"\n  model_reasoning_effort = \"low\"  \n",
       "model = \"o3\"\nmodel_reasoning_effort = \"high\"\n"},
      {"a key inside a table is not the top-level key",
       "\n[profiles.x]\nmodel_reasoning_effort = \"low\"\n",
       "model_reasoning_effort = \"high\"\n\n[profiles.x]\nmodel_reasoning_effort = \"low\"\n"},
      {"leading empty lines dropped when nothing is added",
       "\n\nmodel_reasoning_effort = \"x\"\n\n\n", "model_reasoning_effort = \"high\"\n"},
      {"new key after the byte-order mark", "\xEF\xBB\xBFmodel = \"o3\"\n",
       "\xEF\xBB\xBFmodel_reasoning_effort = \"high\"\nmodel = \"o3\"\n"},
      {"windows line ends", "model = \"o3\"\r\n",
       "model_reasoning_effort = \"high\"\r\nmodel = \"o3\"\r\n"},
      {"a multi-line value is replaced whole; a header inside a string ends nothing",
       "doc = '''\n[x]\n'''\nmodel_reasoning_effort = \"\"\"\nlow\n\"\"\"\n[x]\n",
       "doc = '''\n[x]\n'''\nmodel_reasoning_effort = \"high\"\n[x]\n"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mergeTomlTopLevelScalars(c.current, effort), c.want);
  }
}

// ---- config.toml on disk: files x bundles ----

// The bundles whose config.toml passes are run, as the Codex writer runs them.
struct ConfigBundleCase {
  const char* name;
  schema::Bundle bundle;
};

std::vector<ConfigBundleCase> bundleCases() {
  std::vector<ConfigBundleCase> out;
  {
    schema::Bundle b;
    b.MCPServers.push_back(configServer("github", "npx", {"-y", "pkg"}, {{"LOG_LEVEL", "debug"}}));
    b.MCPServers.push_back(configServer(
        "My Server", "C:\\bin\\run \"x\"", {"--flag=a,b", "multi\nline"},
        {{"TOKEN", "q\"uote\\"}, {"Z", "tab\there"}}, "https://example.test/mcp?a=1&b=2"));
    out.push_back({"mcp servers", std::move(b)});
  }
  {
    schema::Bundle b;
    schema::Plugin p;
    p.ID = "plugin-data-tools";
    p.Name = "Data Tools";
    p.Files = {{"README.md", "# tools\n", ""}};
    b.Plugins.push_back(p);
    schema::Hook h;
    h.ID = "hook-pre";
    h.Name = "pre_tool.sh";
    h.Event = "PreToolUse";
    h.Language = "bash";
    h.Body = "#!/bin/bash\necho hi\n";
    b.Hooks.push_back(h);
    out.push_back({"plugins and hooks", std::move(b)});
  }
  {
    schema::Bundle b;
    b.MCPServers.push_back(configServer("docs", "", {}, {}, "https://docs.test/"));
    b.Settings.Raw = {{"effortLevel", "high"}, {"theme", "dark"}};
    schema::Hook h;
    h.ID = "hook-n";
    h.Name = "notify";
    h.Event = "Stop";
    h.Language = "python";
    b.Hooks.push_back(h);
    out.push_back({"settings, mcp and hooks", std::move(b)});
  }
  return out;
}

// Runs the three config.toml passes of a Codex write in their order.
Status mergeAllConfig(TargetRoot& t, const schema::Bundle& b) {
  TRY(applyCodexMCPConfig(t, b.MCPServers));
  const auto plugins = codexPluginsForBundle(b);
  if (!plugins.empty()) TRY(applyCodexPluginConfig(t, plugins));
  return applyCodexConfigSettings(t, b);
}

struct ConfigFileCase {
  const char* name;
  std::string content;
  std::vector<std::string> owned;  // lines the merge may replace
};

std::vector<ConfigFileCase> fileCases() {
  return {
      {"missing", "", {}},
      {"empty", "", {}},
      {"user tables and comments",
       "# my settings\nmodel = \"o3\"   # favourite\n\n[profiles.fast]\nmodel = \"o4-mini\"\n"
       "model_reasoning_effort = \"low\"\n\n[tui]\nnotifications = [\"a\", \"b\"]\n# the end\n",
       {}},
      {"existing mcp tables in both spellings",
       "[mcp_servers.github]\ncommand = \"old\" # pinned\nstartup_timeout_sec = 20\n\n"
       "[mcp_servers.\"my-server\"]\nurl = 'https://old.test'\n\n[mcp_servers.keep]\ncommand = "
       "\"k\"\nargs = [\"x\"]\n",
       {"command = \"old\" # pinned", "url = 'https://old.test'"}},
      {"top-level keys and earlier import tables",
       "model_reasoning_effort = \"low\"\napproval_policy = \"on-request\"\n\n"
       "[marketplaces.kestrove-import]\nsource_type = \"local\"\nsource = \"/elsewhere\"\n\n"
       "[plugins.\"kestrove-imported-hooks@kestrove-import\"]\nenabled = false\n",
       {"model_reasoning_effort = \"low\"", "source = \"/elsewhere\"", "enabled = false"}},
      {"no final line feed, windows line ends",
       "model = \"o3\"\r\n[features]\r\nweb = true\r\n[mcp_servers.\"docs\"]\r\nurl = \"old\"",
       {"url = \"old\""}},
  };
}

TEST(CodexConfigMerge, EveryFileAndBundleGivesValidTomlKeepsUserLinesAndIsStable) {
  TempDir dir;
  std::string pyCases;
  int n = 0;
  for (const ConfigFileCase& f : fileCases()) {
    for (const ConfigBundleCase& b : bundleCases()) {
      SCOPED_TRACE(std::string(f.name) + " / " + b.name);
      const std::string root = "case" + std::to_string(n++);
      dir.mkdir(root);
      if (std::string_view(f.name) != "missing") dir.write(root + "/config.toml", f.content, 0600);

      TargetRoot t(dir / root, WriteOptions{WritePolicy::Merge});
      const Status first = mergeAllConfig(t, b.bundle);
      ASSERT_TRUE(first.has_value()) << first.error().message;
      const std::string merged = dir.read(root + "/config.toml");
      EXPECT_EQ(tomlppError(merged), "") << merged;
      EXPECT_TRUE(merged.ends_with("\n") && !merged.ends_with("\n\n")) << merged;
      // A file that was there keeps its mode; a new one is private when it
      // holds literal values of servers' environments.
      EXPECT_EQ(
          modeOf(dir / root + "/config.toml"),
          std::string_view(f.name) != "missing" ||
                  (!b.bundle.MCPServers.empty() && serversHoldLiteralValues(b.bundle.MCPServers))
              ? 0600u
              : 0644u);

      std::vector<std::string> kept;
      for (const std::string& l : configLines(f.content)) {
        bool owned = false;
        for (const std::string& o : f.owned)
          owned = owned || base::trimSpace(l) == base::trimSpace(o);
        if (!owned && !l.empty()) kept.push_back(l);
      }
      EXPECT_TRUE(linesInOrder(kept, configLines(merged))) << merged;

      TargetRoot again(dir / root, WriteOptions{WritePolicy::Merge});
      const Status second = mergeAllConfig(again, b.bundle);
      ASSERT_TRUE(second.has_value()) << second.error().message;
      EXPECT_EQ(dir.read(root + "/config.toml"), merged) << "a second merge changed the file";
      pyCases += "  \"" + root + "\",\n";
    }
  }

  // tomllib reads every result, and finds the servers, plugins and setting
  // where Codex looks for them.
  EXPECT_TRUE(pythonChecksDir(dir, R"(import sys, tomllib, os
d = sys.argv[1]
names = [
)" + pyCases + R"(]
for i, name in enumerate(names):
    with open(os.path.join(d, name, "config.toml"), "rb") as f:
        t = tomllib.load(f)
    kind = i % 3
    if kind == 0:
        gh = t["mcp_servers"]["github"]
        assert gh["command"] == "npx" and gh["args"] == ["-y", "pkg"], gh
        assert gh["env"] == {"LOG_LEVEL": "debug"} and gh["enabled"] is True, gh
        my = t["mcp_servers"]["my-server"]
        assert my["command"] == 'C:\\bin\\run "x"', my
        assert my["args"] == ["--flag=a,b", "multi line"], my
        assert my["env"] == {"TOKEN": 'q"uote\\', "Z": "tab\there"}, my
        assert my["url"] == "https://example.test/mcp?a=1&b=2", my
    if kind in (1, 2):
        m = t["marketplaces"]["kestrove-import"]
        assert m["source_type"] == "local", m
        assert os.path.isabs(m["source"]) and m["source"].endswith(name + "/kestrove-marketplace"), m
        assert t["plugins"]["kestrove-imported-hooks@kestrove-import"]["enabled"] is True, t
    if kind == 1:
        assert t["plugins"]["data-tools@kestrove-import"]["enabled"] is True, t
    if kind == 2:
        assert t["model_reasoning_effort"] == "high", t
        assert t["mcp_servers"]["docs"]["url"] == "https://docs.test/", t
)"));
}

// The whole Codex write, twice, into a home whose config.toml the user keeps
// by hand: every user line stays, Python reads the result, and a second
// import under merge leaves the file as the first left it.
TEST(CodexConfigMerge, RepeatedCodexImportsKeepTheUsersConfig) {
  TempDir dir;
  const std::string user =
      "# managed by hand\nmodel = \"o3\"\n\n[mcp_servers.github]\ncommand = \"gh-mcp\"\n"
      "startup_timeout_sec = 30\n\n[profiles.deep]\nmodel_reasoning_effort = \"high\"\n";
  dir.write("codex/config.toml", user, 0600);
  dir.write("codex/kestrove-manifest.json", "{}");
  schema::Bundle b = bundleCases()[0].bundle;
  for (const auto& c : bundleCases()) {
    for (const auto& s : c.bundle.MCPServers) b.MCPServers.push_back(s);
    for (const auto& p : c.bundle.Plugins) b.Plugins.push_back(p);
    for (const auto& h : c.bundle.Hooks) b.Hooks.push_back(h);
  }
  b.Settings.Raw = {{"effortLevel", "medium"}};
  b.Settings.Permissions = {{"allow", {"Bash"}}};

  ASSERT_TRUE(WriteCodex(b, dir / "codex").has_value());
  const std::string first = dir.read("codex/config.toml");
  EXPECT_EQ(tomlppError(first), "");
  std::vector<std::string> kept = configLines(user);
  kept.erase(kept.begin() + 4);  // the github command line belongs to the merge
  kept.pop_back();
  EXPECT_TRUE(linesInOrder(kept, configLines(first))) << first;
  EXPECT_EQ(modeOf(dir / "codex/config.toml"), 0600u);

  ASSERT_TRUE(WriteCodex(b, dir / "codex", WriteOptions{WritePolicy::Merge}).has_value());
  EXPECT_EQ(dir.read("codex/config.toml"), first);
  EXPECT_TRUE(pythonChecksDir(dir, R"(import sys, tomllib
t = tomllib.load(open(sys.argv[1] + "/codex/config.toml", "rb"))
assert t["model"] == "o3" and t["model_reasoning_effort"] == "medium", t
assert t["profiles"]["deep"]["model_reasoning_effort"] == "high", t
gh = t["mcp_servers"]["github"]
assert gh["command"] == "npx" and gh["startup_timeout_sec"] == 30, gh
assert set(t["mcp_servers"]) == {"github", "my-server", "docs"}, t["mcp_servers"]
assert set(t["plugins"]) == {"data-tools@kestrove-import", "kestrove-imported-hooks@kestrove-import"}, t
)"));
}

// ---- A server's table in the spellings hand-written files use ----

// A server the home already has ("gh", with env values) and a new one.
schema::List<schema::MCPServer> ghAndDocs() {
  schema::List<schema::MCPServer> l;
  l.push_back(configServer("gh", "npx", {"-y", "github-mcp"},
                           {{"GITHUB_TOKEN", "tok-new"}, {"LOG_LEVEL", "debug"}}));
  l.push_back(configServer("docs", "", {}, {}, "https://docs.test/mcp"));
  return l;
}

// The lines the merge writes for them.
const std::string kGhArgs = "args = [\"-y\", \"github-mcp\"]\n";
const std::string kGhInlineEnv =
    "env = { \"GITHUB_TOKEN\" = \"tok-new\", \"LOG_LEVEL\" = \"debug\" }\n";
const std::string kGhEnvLines = "GITHUB_TOKEN = \"tok-new\"\nLOG_LEVEL = \"debug\"\n";
const std::string kDocsTable =
    "\n[mcp_servers.\"docs\"]\nenabled = true\nurl = \"https://docs.test/mcp\"\n";

// The environment of a server is often written as a sub-table of its own.
// The program's keys go into whichever spelling the file uses, so no table
// or key is defined twice, and every other line stays: the env entries the
// bundle gives are set, and the user's other entries keep their place, text
// and comments, in a sub-table, dotted keys and an inline env alike. The
// merge is the same under every policy.
TEST(CodexConfigMerge, ServerKeysGoIntoTheSpellingTheFileUses) {
  struct Case {
    const char* name;
    std::string current;
    std::string want;
    std::string keptEnv;  // a Python dict: the user's env entries that stay
    std::string extra;    // a Python expression over the parsed table `t`
  };
  const std::string issueHome =
      "# my codex config\nmodel = \"o3\"\n\n[mcp_servers.gh]\ncommand = \"docker\" # pinned\n"
      "args = [\"run\", \"-i\", \"ghcr.io/github/github-mcp-server\"]\nstartup_timeout_sec = 20\n\n"
      "[mcp_servers.gh.env]\nGITHUB_TOKEN = \"ghp_mine\"\n# read by the wrapper\nGH_HOST = "
      "\"github.example.test\" # enterprise\n\n[profiles.fast]\nmodel = \"o4-mini\"\n";
  const std::string issueWant =
      "# my codex config\nmodel = \"o3\"\n\n[mcp_servers.gh]\ncommand = \"npx\"\n" + kGhArgs +
      "startup_timeout_sec = 20\nenabled = true\n\n[mcp_servers.gh.env]\nGITHUB_TOKEN = "
      "\"tok-new\"\n# read by the wrapper\nGH_HOST = \"github.example.test\" # enterprise\n"
      "LOG_LEVEL = \"debug\"\n\n[profiles.fast]\nmodel = \"o4-mini\"\n" +
      kDocsTable;
  const std::string issueKept = "{'GH_HOST': 'github.example.test'}";
  const std::string issueExtra =
      "t['model'] == 'o3' and gh['startup_timeout_sec'] == 20 and t['profiles'] == {'fast': "
      "{'model': 'o4-mini'}}";
  const auto crlf = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  const Case cases[] = {
      {"sub-table after the server table", issueHome, issueWant, issueKept, issueExtra},
      {"sub-table before the server table",
       "[mcp_servers.gh.env]\nOLD_FLAG = \"1\"\nGITHUB_TOKEN = \"ghp_mine\"\n\n[mcp_servers.gh]\n"
       "command = \"docker\"\n",
       "[mcp_servers.gh.env]\nOLD_FLAG = \"1\"\n" + kGhEnvLines +
           "\n[mcp_servers.gh]\ncommand = \"npx\"\n" + kGhArgs + "enabled = true\n" + kDocsTable,
       "{'OLD_FLAG': '1'}", "True"},
      {"sub-table with comments, blank lines and entries the bundle lacks",
       "[mcp_servers.gh]\ncommand = \"docker\"\n\n[mcp_servers.gh.env] # secrets\n# the token\n"
       "GITHUB_TOKEN = \"ghp_mine\" # rotate\n\n# legacy\nOLD_FLAG = \"1\" # still read\nNOTE = "
       "\"\"\"\ntwo lines\n\"\"\"\n\n# end of env\n\n[tui]\nnotifications = true\n",
       "[mcp_servers.gh]\ncommand = \"npx\"\n" + kGhArgs +
           "enabled = true\n\n[mcp_servers.gh.env] # secrets\n# the token\nGITHUB_TOKEN = "
           "\"tok-new\"\n\n# legacy\nOLD_FLAG = \"1\" # still read\nNOTE = \"\"\"\ntwo lines\n"
           "\"\"\"\nLOG_LEVEL = \"debug\"\n\n# end of env\n\n[tui]\nnotifications = true\n" +
           kDocsTable,
       "{'OLD_FLAG': '1', 'NOTE': 'two lines\\n'}", "t['tui'] == {'notifications': True}"},
      {"only the sub-table: the server's table follows it",
       "model = \"o3\"\n\n[mcp_servers.gh.env]\nGITHUB_TOKEN = \"ghp_mine\"\n\n[profiles.x]\n"
       "model = \"o4-mini\"\n",
       "model = \"o3\"\n\n[mcp_servers.gh.env]\n" + kGhEnvLines +
           "\n[profiles.x]\nmodel = \"o4-mini\"\n" + kDocsTable + "\n\n[mcp_servers.\"gh\"]\n" +
           kGhArgs + "command = \"npx\"\nenabled = true\n",
       "{}", "t['model'] == 'o3' and t['profiles']['x']['model'] == 'o4-mini'"},
      {"a table inside the env stays, and so does the env's header-less spelling",
       "[mcp_servers.gh]\ncommand = \"docker\"\n\n[mcp_servers.gh.env.extra]\nA = \"1\"\n",
       "[mcp_servers.gh]\ncommand = \"npx\"\n" + kGhArgs +
           "enabled = true\n\n[mcp_servers.gh.env.extra]\nA = \"1\"\n" + kDocsTable +
           "\n\n[mcp_servers.\"gh\".env]\n" + kGhEnvLines,
       "{'extra': {'A': '1'}}", "True"},
      {"inline env: the user's pairs stay inside the braces",
       "[mcp_servers.gh]\ncommand = \"docker\"\nenv = { GITHUB_TOKEN = \"ghp_mine\", OTHER = "
       "\"x\" } # mine\n",
       "[mcp_servers.gh]\ncommand = \"npx\"\nenv = { \"GITHUB_TOKEN\" = \"tok-new\", OTHER = "
       "\"x\", \"LOG_LEVEL\" = \"debug\" } # mine\n" +
           kGhArgs + "enabled = true\n" + kDocsTable,
       "{'OTHER': 'x'}", "True"},
      {"an empty inline env", "[mcp_servers.gh]\nenv = {}\n",
       "[mcp_servers.gh]\n" + kGhInlineEnv + kGhArgs + "command = \"npx\"\nenabled = true\n" +
           kDocsTable,
       "{}", "True"},
      {"dotted env keys under the server table",
       "[mcp_servers.gh]\ncommand = \"docker\"\nenv.GITHUB_TOKEN = \"ghp_mine\"\nenv.OLD_FLAG = "
       "\"1\" # mine\n",
       "[mcp_servers.gh]\ncommand = \"npx\"\nenv.GITHUB_TOKEN = \"tok-new\"\nenv.OLD_FLAG = \"1\" "
       "# mine\n" +
           kGhArgs + "enabled = true\nenv.LOG_LEVEL = \"debug\"\n" + kDocsTable,
       "{'OLD_FLAG': '1'}", "True"},
      {"dotted server and env keys under [mcp_servers]",
       "[mcp_servers]\ngh.command = \"docker\"\n\"gh\".env.'GITHUB_TOKEN' = \"ghp_mine\"\n"
       "gh.env.\"OLD FLAG\" = 'x'\nother.command = \"o\"\n",
       "[mcp_servers]\ngh.command = \"npx\"\ngh.env.GITHUB_TOKEN = \"tok-new\"\ngh.env.\"OLD "
       "FLAG\" = 'x'\nother.command = \"o\"\ngh." +
           kGhArgs + "gh.enabled = true\ngh.env.LOG_LEVEL = \"debug\"\n" + kDocsTable,
       "{'OLD FLAG': 'x'}", "t['mcp_servers']['other'] == {'command': 'o'}"},
      {"quoted headers",
       "[mcp_servers.\"gh\"]\ncommand = \"docker\"\n\n[mcp_servers.\"gh\".\"env\"]\nGITHUB_TOKEN "
       "= \"ghp_mine\"\n'OLD' = 'lit'\n",
       "[mcp_servers.\"gh\"]\ncommand = \"npx\"\n" + kGhArgs +
           "enabled = true\n\n[mcp_servers.\"gh\".\"env\"]\nGITHUB_TOKEN = \"tok-new\"\n'OLD' = "
           "'lit'\nLOG_LEVEL = \"debug\"\n" +
           kDocsTable,
       "{'OLD': 'lit'}", "True"},
      {"blanks and literal keys in the headers",
       "[ mcp_servers . 'gh' ] # c\ncommand = \"docker\"\n[ mcp_servers.gh . env ]\n"
       "'GITHUB_TOKEN' = 'ghp_mine'\n",
       "[ mcp_servers . 'gh' ] # c\ncommand = \"npx\"\n" + kGhArgs +
           "enabled = true\n[ mcp_servers.gh . env ]\n" + kGhEnvLines + kDocsTable,
       "{}", "True"},
      {"another table between the server table and its env",
       "[mcp_servers.gh]\ncommand = \"docker\"\n\n[profiles.x]\nmodel = \"o4-mini\"\n\n"
       "[mcp_servers.gh.env]\nGITHUB_TOKEN = \"ghp_mine\"\n",
       "[mcp_servers.gh]\ncommand = \"npx\"\n" + kGhArgs +
           "enabled = true\n\n[profiles.x]\nmodel = \"o4-mini\"\n\n[mcp_servers.gh.env]\n" +
           kGhEnvLines + kDocsTable,
       "{}", "t['profiles']['x'] == {'model': 'o4-mini'}"},
      {"windows line ends", crlf(issueHome), crlf(issueWant), issueKept, issueExtra},
      {"profiles and other tables after it",
       "[mcp_servers.gh]\ncommand = \"docker\"\n[mcp_servers.gh.env]\nGITHUB_TOKEN = \"x\"\n"
       "[profiles.x]\nmodel = \"o4-mini\"\nmodel_reasoning_effort = \"low\"\n"
       "[profiles.x.features]\nweb = true\n[[hooks_list]]\nname = \"a\"\n[tui]\ntheme = "
       "\"dark\"\n",
       "[mcp_servers.gh]\ncommand = \"npx\"\n" + kGhArgs +
           "enabled = true\n[mcp_servers.gh.env]\n" + kGhEnvLines +
           "[profiles.x]\nmodel = \"o4-mini\"\nmodel_reasoning_effort = \"low\"\n"
           "[profiles.x.features]\nweb = true\n[[hooks_list]]\nname = \"a\"\n[tui]\ntheme = "
           "\"dark\"\n" +
           kDocsTable,
       "{}",
       "t['profiles'] == {'x': {'model': 'o4-mini', 'model_reasoning_effort': 'low', "
       "'features': {'web': True}}} and t['hooks_list'] == [{'name': 'a'}] and t['tui'] == "
       "{'theme': 'dark'}"},
      {"the server as an inline table",
       "[mcp_servers]\ngh = { command = \"docker\", env = { GITHUB_TOKEN = \"x\", KEEP = \"k\" }, "
       "startup_timeout_sec = 5 } # inline\n",
       "[mcp_servers]\ngh = { command = \"npx\", env = { \"GITHUB_TOKEN\" = \"tok-new\", KEEP = "
       "\"k\", \"LOG_LEVEL\" = \"debug\" }, startup_timeout_sec = 5, " +
           kGhArgs.substr(0, kGhArgs.size() - 1) + ", enabled = true } # inline\n" + kDocsTable,
       "{'KEEP': 'k'}", "gh['startup_timeout_sec'] == 5"},
      {"dotted env keys inside an inline server table",
       "[mcp_servers]\ngh = { env.KEEP = \"k\", env.GITHUB_TOKEN = \"x\" }\n",
       "[mcp_servers]\ngh = { env.KEEP = \"k\", env.GITHUB_TOKEN = \"tok-new\", " +
           kGhArgs.substr(0, kGhArgs.size() - 1) +
           ", command = \"npx\", enabled = true, env.LOG_LEVEL = \"debug\" }\n" + kDocsTable,
       "{'KEEP': 'k'}", "True"},
      {"every server in one inline table",
       "mcp_servers = { gh = { command = \"docker\", env = { KEEP = \"k\" } }, keep = { url = "
       "\"u\" } }\n",
       "mcp_servers = { gh = { command = \"npx\", env = { KEEP = \"k\", \"GITHUB_TOKEN\" = "
       "\"tok-new\", \"LOG_LEVEL\" = \"debug\" }, " +
           kGhArgs.substr(0, kGhArgs.size() - 1) +
           ", enabled = true }, keep = { url = \"u\" }, docs = { enabled = true, url = "
           "\"https://docs.test/mcp\" } }\n",
       "{'KEEP': 'k'}", "t['mcp_servers']['keep'] == {'url': 'u'}"},
  };

  TempDir dir;
  nlohmann::json checks = nlohmann::json::array();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(tomlppError(c.current), "") << "the fixture must be valid TOML";
    std::string first;
    for (const WritePolicy policy : {WritePolicy::Merge, WritePolicy::Overwrite}) {
      const std::string root = "case" + std::to_string(n++);
      dir.write(root + "/config.toml", c.current, 0600);
      TargetRoot t(dir / root, WriteOptions{policy});
      const Status s = applyCodexMCPConfig(t, ghAndDocs());
      ASSERT_TRUE(s.has_value()) << s.error().message;
      const std::string merged = dir.read(root + "/config.toml");
      EXPECT_EQ(merged, c.want) << (policy == WritePolicy::Merge ? "merge" : "overwrite");
      EXPECT_EQ(tomlppError(merged), "") << merged;

      TargetRoot again(dir / root, WriteOptions{policy});
      ASSERT_TRUE(applyCodexMCPConfig(again, ghAndDocs()).has_value());
      EXPECT_EQ(dir.read(root + "/config.toml"), merged) << "a second merge changed the file";
      checks.push_back(
          {{"path", dir / root + "/config.toml"}, {"kept", c.keptEnv}, {"extra", c.extra}});
    }
  }

  dir.write("checks.json", checks.dump());
  EXPECT_TRUE(pythonChecksDir(dir, R"(import json, sys, tomllib
for c in json.load(open(sys.argv[1] + "/checks.json")):
    with open(c["path"], "rb") as f:
        t = tomllib.load(f)
    gh = t["mcp_servers"]["gh"]
    assert gh["command"] == "npx" and gh["args"] == ["-y", "github-mcp"], (c, gh)
    want_env = {**eval(c["kept"]), "GITHUB_TOKEN": "tok-new", "LOG_LEVEL": "debug"}
    assert gh["env"] == want_env, (c, gh)
    assert gh["enabled"] is True, (c, gh)
    assert t["mcp_servers"]["docs"] == {"enabled": True, "url": "https://docs.test/mcp"}, (c, t)
    assert eval(c["extra"]), c
)"));
}

// Files the line editor cannot change safely: the merge is refused with the
// table or key named, and the file keeps its bytes and mode.
TEST(CodexConfigMerge, RefusesMergesThatWouldBreakTheFile) {
  struct Case {
    const char* name;
    std::string content;
    std::string wantInError;
  };
  const Case cases[] = {
      {"the server a string", "[mcp_servers]\ngithub = \"x\"\n",
       "break the file at line 4 in [mcp_servers.\"github\"]"},
      {"the table already an array of tables", "[[mcp_servers.github]]\ncommand = \"x\"\n",
       "in [mcp_servers.\"github\"]"},
      {"env an array of tables", "[[mcp_servers.github.env]]\nA = \"1\"\n",
       "in [mcp_servers.\"github\"]"},
      {"an env key the bundle sets a table of its own", "[mcp_servers.github.env.K]\nA = \"1\"\n",
       "break the file at line 11 in [mcp_servers.\"github\".env]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(tomlppError(c.content), "") << "fixture must be valid TOML";
    dir.write("config.toml", c.content, 0640);
    TargetRoot t(dir.path(), WriteOptions{WritePolicy::Overwrite});
    const Status s = applyCodexMCPConfig(t, [] {
      schema::List<schema::MCPServer> l;
      l.push_back(configServer("github", "npx", {"-y"}, {{"K", "v"}}));
      return l;
    }());
    ASSERT_FALSE(s.has_value());
    const std::string& msg = s.error().message;
    EXPECT_TRUE(msg.starts_with("config.toml " + dir / "config.toml" + ": the merge would "))
        << msg;
    EXPECT_NE(msg.find(c.wantInError), std::string::npos) << msg;
    EXPECT_TRUE(msg.ends_with("; file left unchanged")) << msg;
    EXPECT_EQ(dir.read("config.toml"), c.content);
    EXPECT_EQ(modeOf(dir / "config.toml"), 0640u);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"config.toml"}) << "no temporary file left";
  }
}

// A plan is made from the file as it was read; a file changed before the
// plan is put in place is never overwritten with a merge of the old bytes.
TEST(CodexConfigMerge, CommitRefusesAFileChangedSinceThePlan) {
  schema::List<schema::MCPServer> l;
  l.push_back(configServer("a", "x"));
  const std::vector<CodexConfigEdit> edits{{codexMCPTables(l), {}}};
  struct Case {
    const char* name;
    std::optional<std::string> before, after;  // nullopt: no file
  };
  const Case cases[] = {
      {"changed bytes", "model = \"o3\"\n", "model = \"o4\"\n"},
      {"created meanwhile", std::nullopt, "model = \"o3\"\n"},
      {"removed meanwhile", "model = \"o3\"\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.before) dir.write("config.toml", *c.before);
    TargetRoot t(dir.path(), WriteOptions{});
    auto plan = planCodexConfig(t, edits);
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    ASSERT_TRUE(plan->replace);
    EXPECT_EQ(dir.list(),
              c.before ? std::vector<std::string>{"config.toml"} : std::vector<std::string>{})
        << "planning writes nothing";
    if (c.after) {
      dir.write("config.toml", *c.after);
    } else {
      std::filesystem::remove(dir / "config.toml");
    }
    const Status s = commitCodexConfig(t, *plan);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, "config.toml " + dir / "config.toml" +
                                     " changed while the import ran; file left unchanged");
    EXPECT_EQ(dir.exists("config.toml"), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(dir.read("config.toml"), *c.after);
    }
  }
  // Unchanged: the planned text goes in.
  TempDir dir;
  dir.write("config.toml", "model = \"o3\"\n");
  TargetRoot t(dir.path(), WriteOptions{});
  auto plan = planCodexConfig(t, edits);
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(commitCodexConfig(t, *plan).has_value());
  EXPECT_EQ(dir.read("config.toml"), plan->after);
  EXPECT_EQ(plan->after,
            "model = \"o3\"\n\n[mcp_servers.\"a\"]\ncommand = \"x\"\nenabled = true\n");
}

// A config.toml the merge cannot change safely stops the Codex write before
// it writes anything, whichever of the three passes meets the clash.
TEST(CodexConfigMerge, WriteThatCannotMergeTheFileWritesNothing) {
  schema::Bundle b = bundleCases()[0].bundle;
  for (const auto& c : bundleCases()) {
    for (const auto& p : c.bundle.Plugins) b.Plugins.push_back(p);
    for (const auto& h : c.bundle.Hooks) b.Hooks.push_back(h);
  }
  b.Settings.Raw = {{"effortLevel", "high"}};
  schema::Skill skill;
  skill.ID = "skill-s";
  skill.Name = "s";
  skill.Body = "body";
  b.Skills.push_back(skill);
  const std::string clashes[] = {
      "[mcp_servers]\ngithub = \"x\"\n",                     // the MCP pass
      "[plugins]\n\"data-tools@kestrove-import\" = true\n",  // the plugin pass
      "model_reasoning_effort.level = 1\n",                  // the settings pass
  };
  for (const std::string& clash : clashes) {
    SCOPED_TRACE(clash);
    TempDir dir;
    dir.write("codex/config.toml", clash, 0600);
    dir.write("codex/kestrove-manifest.json", "{}");
    const Tree before = treeSnapshot(dir.path());
    const Status s = WriteCodex(b, dir / "codex", WriteOptions{WritePolicy::Overwrite});
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().message.starts_with("config.toml " + dir / "codex/config.toml" +
                                              ": the merge would "))
        << s.error().message;
    EXPECT_EQ(treeSnapshot(dir.path()), before);
    const Status check = CheckCodexTarget(b, dir / "codex", WriteOptions{WritePolicy::Overwrite});
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error().message, s.error().message);
  }
}

TEST(CodexConfigMerge, FileThatIsNoTomlIsRefusedAndLeftAsItIs) {
  TempDir dir;
  dir.write("config.toml", "model = \"o3\"\nthis is = = not toml\n");
  TargetRoot t(dir.path(), WriteOptions{});
  schema::List<schema::MCPServer> l;
  l.push_back(configServer("a", "x"));
  const Status s = applyCodexMCPConfig(t, l);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().message.starts_with("config.toml " + dir / "config.toml" +
                                            ": does not parse as TOML (line 2 column 6: "))
      << s.error().message;
  EXPECT_TRUE(s.error().message.ends_with("); file left unchanged")) << s.error().message;
  EXPECT_EQ(dir.read("config.toml"), "model = \"o3\"\nthis is = = not toml\n");
}

TEST(CodexConfigMerge, UnreadableOrLinkedFileIsNeverReplaced) {
  schema::List<schema::MCPServer> l;
  l.push_back(configServer("a", "x"));
  {
    TempDir dir;
    dir.mkdir("config.toml");
    TargetRoot t(dir.path(), WriteOptions{});
    const Status s = applyCodexMCPConfig(t, l);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, "config.toml " + dir / "config.toml" + " is not a regular file");
  }
  {
    TempDir dir;
    dir.write("dotfiles/codex.toml", "model = \"o3\"\n");
    dir.mkdir("root");
    dir.symlink("../dotfiles/codex.toml", "root/config.toml");
    TargetRoot t(dir / "root", WriteOptions{});
    const Status s = applyCodexMCPConfig(t, l);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message,
              "refusing to write through symbolic link " + dir / "root/config.toml");
    EXPECT_EQ(dir.read("dotfiles/codex.toml"), "model = \"o3\"\n");
  }
}

// config.toml is left alone, and never listed, in a dry run and when the
// platform configuration is to stay target-local.
TEST(CodexConfigMerge, DryRunAndSkipPlatformConfigNeverTouchIt) {
  const std::string original = "# mine\nmodel = \"o3\"\n";
  for (const ConfigBundleCase& b : bundleCases()) {
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(std::string(b.name) + (dry ? " dry run" : " skip"));
      TempDir dir;
      dir.write("config.toml", original);
      std::vector<DryRunEntry> entries;
      WriteOptions o;
      o.Policy = WritePolicy::Overwrite;
      o.DryRun = dry;
      o.SkipPlatformConfig = !dry;
      o.DryRunEntries = &entries;
      TargetRoot t(dir.path(), o);
      ASSERT_TRUE(mergeAllConfig(t, b.bundle).has_value());
      ASSERT_TRUE(writeCodexPlugins(t, codexPluginsForBundle(b.bundle)).has_value());
      EXPECT_EQ(dir.read("config.toml"), original);
      for (const DryRunEntry& e : entries) EXPECT_FALSE(e.Path.ends_with("config.toml")) << e.Path;
    }
  }
}

// ---- The sidecar and the equivalence report ----

TEST(CodexMcpFiles, SidecarKeepsNamesAndParsesAsJson) {
  TempDir dir;
  schema::List<schema::MCPServer> l;
  l.push_back(configServer("My Server", "run", {"a"}, {{"K", "<&>"}}));
  l.push_back(configServer("web", "", {}, {}, "https://w.test"));
  l.push_back(configServer("My Server", "newer"));
  const std::string json = codexMCPJson(l);
  EXPECT_EQ(json,
            "{\n  \"mcp_servers\": {\n    \"My Server\": {\n      \"command\": \"newer\"\n    },\n"
            "    \"web\": {\n      \"url\": \"https://w.test\"\n    }\n  }\n}");
  l[2] = configServer("Other", "run", {"a"}, {{"K", "<&>"}});
  dir.write("codex-mcp.json", codexMCPJson(l));
  EXPECT_TRUE(pythonChecksDir(dir, R"(import sys, json
t = json.load(open(sys.argv[1] + "/codex-mcp.json"))
s = t["mcp_servers"]
assert s["My Server"] == {"command": "run", "args": ["a"], "env": {"K": "<&>"}}, s
assert s["Other"]["env"]["K"] == "<&>" and "type" not in s["web"], s
)"));
}

TEST(CodexMcpFiles, EquivalenceNoteNamesKnownAndLocalEquivalents) {
  TempDir dir;
  schema::List<schema::MCPServer> l;
  l.push_back(configServer("github", "npx"));
  l.push_back(configServer("Linear", "npx"));
  l.push_back(configServer("custom", "x"));
  const std::string head =
      "# MCP equivalence report\n\nOstrivel wrote these MCP servers directly to `config.toml` "
      "under `[mcp_servers.<id>]` and kept `codex-mcp.json` as an audit sidecar.\n\n## "
      "Servers\n\n";
  const std::string tail =
      "- `custom`: no built-in Codex/plugin equivalent known to Ostrivel.\n\nUnresolved entries "
      "should stay as MCP servers unless a target agent or human confirms a stronger "
      "native/plugin replacement.\n";
  const std::string github =
      "- `github`: possible Codex/plugin equivalent `github@openai-curated`. Codex GitHub plugin "
      "may cover repository, PR, issue, and Actions workflows; keep MCP when exact tool parity is "
      "required.\n";
  EXPECT_EQ(codexMCPEquivalenceNote(dir.path(), l, false),
            head + github + "- `Linear`: no built-in Codex/plugin equivalent known to Ostrivel.\n" +
                tail);

  // Plugins left by an earlier import or in Codex's caches; a manifest
  // outside .codex-plugin/ or below node_modules does not count.
  dir.write("kestrove-marketplace/plugins/gh/.codex-plugin/plugin.json", R"({"name": "GitHub"})");
  dir.write("plugins/cache/x/linear/.codex-plugin/plugin.json", R"({"name": "linear"})");
  dir.write("plugins/cache/node_modules/c/.codex-plugin/plugin.json", R"({"name": "custom"})");
  dir.write(".tmp/bundled-marketplaces/m/custom/plugin.json", R"({"name": "custom"})");
  dir.write(".tmp/bundled-marketplaces/m/bad/.codex-plugin/plugin.json", "{not json");
  EXPECT_EQ(discoverLocalCodexPluginNames(dir.path()), (std::set<std::string>{"github", "linear"}));
  const std::string note = codexMCPEquivalenceNote(dir.path(), l, true);
  EXPECT_TRUE(note.starts_with(
      "# MCP equivalence report\n\nOstrivel did not write MCP servers into `config.toml` because "
      "platform config is target-local in cross-tool central sync. Use this report to decide "
      "which MCP servers should be configured manually in Codex.\n\n"))
      << note;
  EXPECT_NE(note.find("- `github`: local Codex plugin `github` is also available. Compare tool "
                      "coverage before configuring the MCP server.\n- `Linear`: local Codex plugin "
                      "`linear` is also available."),
            std::string::npos)
      << note;
}

TEST(CodexMcpFiles, SidecarAndNoteFollowThePolicy) {
  TempDir dir;
  dir.write("codex-mcp.json", "mine");
  schema::List<schema::MCPServer> l;
  l.push_back(configServer("a", "x"));
  TargetRoot merge(dir.path(), WriteOptions{WritePolicy::Merge});
  ASSERT_TRUE(writeCodexMCPSidecar(merge, l).has_value());
  ASSERT_TRUE(writeCodexMCPEquivalenceNote(merge, l).has_value());
  EXPECT_EQ(dir.read("codex-mcp.json"), "mine");
  EXPECT_TRUE(dir.read("MCP-EQUIVALENCE.md").starts_with("# MCP equivalence report\n"));

  std::vector<DryRunEntry> entries;
  TempDir empty;
  TargetRoot dry(empty / "none", WriteOptions{WritePolicy::Strict, false, true, &entries});
  ASSERT_TRUE(writeCodexMCPSidecar(dry, l).has_value());
  ASSERT_TRUE(applyCodexMCPConfig(dry, l).has_value());
  ASSERT_TRUE(writeCodexMCPEquivalenceNote(dry, l).has_value());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Path, empty / "none/codex-mcp.json");
  EXPECT_EQ(entries[1].Path, empty / "none/MCP-EQUIVALENCE.md");
  EXPECT_FALSE(empty.exists("none"));
}

// ---- Settings ----

TEST(CodexConfigSettings, CarriesOnlyANonEmptyEffortLevel) {
  struct Case {
    const char* name;
    schema::JsonValue raw, permissions;
    std::optional<std::string> want;  // the file afterwards; nullopt: not created
  };
  const Case cases[] = {
      {"effort level",
       {{"effortLevel", "high"}, {"model", "x"}},
       nullptr,
       "model_reasoning_effort = \"high\"\n"},
      {"empty effort level", {{"effortLevel", ""}}, nullptr, std::nullopt},
      {"effort level not a text", {{"effortLevel", 3}}, nullptr, std::nullopt},
      {"permissions only", nullptr, {{"allow", {"Bash"}}}, std::nullopt},
      {"no settings", nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    schema::Bundle b;
    b.Settings.Raw = c.raw;
    b.Settings.Permissions = c.permissions;
    TargetRoot t(dir.path(), WriteOptions{});
    ASSERT_TRUE(applyCodexConfigSettings(t, b).has_value());
    if (c.want) {
      EXPECT_EQ(dir.read("config.toml"), *c.want);
    } else {
      EXPECT_FALSE(dir.exists("config.toml"));
    }
  }
}

}  // namespace
}  // namespace ostrivel::writer
