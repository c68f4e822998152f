// End-to-end: `import --to codex` and `migrate --to codex` into a Codex home
// whose config.toml the user wrote by hand, in many valid TOML spellings.
// Each either merges into a file that toml++ and python3's tomllib read with
// the servers and setting where Codex looks for them, or stops the run before
// it has changed anything in the home (no snapshot, no file).

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"
#include "support/toml.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

// A Claude Code home with one MCP server and the one setting Codex takes.
void writeClaudeHome(const TempDir& dir, const std::string& rel) {
  dir.write(rel + "/CLAUDE.md", "Be brief.\n");
  dir.write(rel + "/settings.json", R"({
  "effortLevel": "high",
  "mcpServers": {
    "github": {"command": "npx", "args": ["-y", "pkg"], "env": {"LOG_LEVEL": "debug"}}
  }
})");
}

// `writeClaudeHome` at "cc", exported to "b.json".
void exportClaudeHome(const TempDir& dir) {
  writeClaudeHome(dir, "cc");
  const RunResult exported = runOstrivel(
      {"export", "--from", "claude-code", "--root", dir / "cc", "--out", dir / "b.json"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
}

// Reads config.toml with tomllib (a byte-order mark, which tomllib does not
// take, read past) and checks what every merge must give, the server's env
// (a JSON object) included, then `extra`, a Python expression over the table
// `t`.
constexpr const char* kCheckScript = R"(import json, sys, tomllib
path, env, extra = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3]
t = tomllib.loads(open(path, encoding="utf-8-sig").read())
gh = t["mcp_servers"]["github"]
assert gh["command"] == "npx" and gh["args"] == ["-y", "pkg"], gh
assert gh["env"] == env and gh["enabled"] is True, gh
assert t["model_reasoning_effort"] == "high", t
assert eval(extra), extra
print(json.dumps({"ok": True}))
)";

struct Variant {
  const char* name;
  std::string content;
  // A Python expression over the merged table `t`; empty when the run must
  // be refused.
  std::string extra;
  // The server's env after the merge: the bundle's entry and the user's
  // entries that the bundle does not name.
  std::string env = R"({"LOG_LEVEL": "debug"})";
};

std::vector<Variant> variants() {
  return {
      {"header followed by a comment",
       "[mcp_servers.\"github\"] # pinned\ncommand = \"old\"\nstartup_timeout_sec = 20\n",
       "t['mcp_servers']['github']['startup_timeout_sec'] == 20"},
      {"blanks around brackets and dots", "[ mcp_servers . \"github\" ]\ncommand = \"old\"\n",
       "len(t['mcp_servers']) == 1"},
      {"windows line ends", "model = \"o3\"\r\n[mcp_servers.github]\r\ncommand = \"old\"\r\n",
       "t['model'] == 'o3' and b'\\n' not in open(path, 'rb').read().replace(b'\\r\\n', b'')"},
      {"byte-order mark", "\xEF\xBB\xBFmodel = \"o3\"\n",
       "t['model'] == 'o3' and open(path, 'rb').read().startswith(b'\\xef\\xbb\\xbf')"},
      {"comments everywhere",
       "# top\nmodel = \"o3\" # inline\n\n# before\n[tui] # t\nnotifications = [\"a\", # x\n  "
       "\"b\"]\n# end\n",
       "t['model'] == 'o3' and t['tui']['notifications'] == ['a', 'b']"},
      {"multi-line strings holding header and key text",
       "notes = \"\"\"\n[mcp_servers.github]\ncommand = \"evil\"\n\"\"\"\nraw = '''\n"
       "[mcp_servers.\"github\"]\n'''\n",
       "'command = \"evil\"' in t['notes'] and t['raw'].strip() == '[mcp_servers.\"github\"]'"},
      {"dotted keys at the top level",
       "mcp_servers.github.command = \"old\"\nmcp_servers.github.startup_timeout_sec = 5\nmodel = "
       "\"o3\"\n",
       "t['mcp_servers']['github']['startup_timeout_sec'] == 5 and t['model'] == 'o3'"},
      {"dotted keys under the parent table",
       "[mcp_servers]\ngithub.command = \"old\"\nother.command = \"o\"\n",
       "t['mcp_servers']['other'] == {'command': 'o'}"},
      {"arrays of tables elsewhere",
       "[[profiles_list]]\nname = \"a\"\n[[profiles_list]]\nname = \"b\"\n",
       "[p['name'] for p in t['profiles_list']] == ['a', 'b']"},
      {"literal strings and a multi-line array under a replaced key",
       "[mcp_servers.github]\nargs = [\n  'x',\n  '''y''',\n]\ncommand = 'old' # c\n", "True"},
      {"the setting at the top level and in a profile",
       "model_reasoning_effort = \"low\" # mine\n[profiles.x]\nmodel_reasoning_effort = \"low\"\n",
       "t['profiles']['x']['model_reasoning_effort'] == 'low'"},
      {"server defined as an inline table",
       "[mcp_servers]\ngithub = { command = \"x\", startup_timeout_sec = 5 }\n",
       "t['mcp_servers']['github']['startup_timeout_sec'] == 5"},
      {"env of the server a sub-table",
       "[mcp_servers.github.env]\nLOG_LEVEL = \"info\"\n# mine\nKEEP = \"1\" # c\n",
       "'[mcp_servers.github.env]\\nLOG_LEVEL = \"debug\"\\n# mine\\nKEEP = \"1\" # c\\n' in "
       "open(path).read()",
       R"({"LOG_LEVEL": "debug", "KEEP": "1"})"},
      {"env of the server an inline table",
       "[mcp_servers.github]\nenv = { KEEP = \"1\", LOG_LEVEL = \"info\" } # c\n",
       "'env = { KEEP = \"1\", \"LOG_LEVEL\" = \"debug\" } # c' in open(path).read()",
       R"({"LOG_LEVEL": "debug", "KEEP": "1"})"},
      {"env of the server dotted keys", "[mcp_servers]\ngithub.env.KEEP = \"1\"\n",
       "'github.env.KEEP = \"1\"' in open(path).read()", R"({"LOG_LEVEL": "debug", "KEEP": "1"})"},
      {"server a string", "[mcp_servers]\ngithub = \"x\"\n", ""},
      {"env of the server an array of tables", "[[mcp_servers.github.env]]\nA = \"1\"\n", ""},
      {"server an array of tables", "[[mcp_servers.github]]\ncommand = \"x\"\n", ""},
      {"the setting a table", "model_reasoning_effort.level = 1\n", ""},
  };
}

TEST(CodexConfigCli, ImportAndMigrateMergeEveryValidSpellingOrChangeNothing) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(exportClaudeHome(dir));

  int n = 0;
  for (const Variant& v : variants()) {
    ASSERT_EQ(tomlppError(v.content), "") << v.name << ": the fixture must be valid TOML";
    for (const bool viaImport : {true, false}) {
      SCOPED_TRACE(std::string(v.name) + (viaImport ? " (import)" : " (migrate)"));
      const std::string rel = "home" + std::to_string(n++);
      dir.write(rel + "/config.toml", v.content, 0600);
      dir.write(rel + "/notes.md", "mine\n");
      const Tree before = describeTree(dir / rel);
      const RunResult r =
          viaImport ? runOstrivel({"import", "--to", "codex", "--in", dir / "b.json", "--root",
                                   dir / rel, "--policy", "merge"})
                    : runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                                   dir / "cc", "--dst", dir / rel, "--policy", "merge"});
      const std::string config = dir.read(rel + "/config.toml");
      if (v.extra.empty()) {
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find((viaImport ? "import failed: config.toml "
                                        : "migrate write failed: "
                                          "config.toml ") +
                             dir / rel + "/config.toml: the merge would "),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.err.ends_with("; file left unchanged\n")) << r.err;
        EXPECT_EQ(changedPaths(before, describeTree(dir / rel)), std::vector<std::string>{})
            << "a refused run changes nothing, snapshot included";
        continue;
      }
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(dir.exists(rel + "/AGENTS.md"));
      EXPECT_EQ(tomlppError(config), "") << config;
      EXPECT_EQ(runPythonJson(dir, kCheckScript, {dir / rel + "/config.toml", v.env, v.extra}),
                nlohmann::json({{"ok", true}}))
          << config;
    }
  }
}

// A Codex home as hand-written configurations have it: the server's
// environment in a sub-table of its own. Carrying a server of the same name
// sets its keys where the file has them, under merge and overwrite alike,
// and keeps the user's comments, tables, profiles and the env entries the
// bundle does not name; a second run leaves the file as the first left it.
TEST(CodexConfigCli, ServerWhoseEnvIsASubTableIsCarriedUnderMergeAndOverwrite) {
  TempDir dir;
  dir.write("cc/CLAUDE.md", "Be brief.\n");
  dir.write("cc/settings.json", R"({
  "mcpServers": {
    "gh": {"command": "npx", "args": ["-y", "github-mcp"],
           "env": {"GITHUB_TOKEN": "tok-new", "LOG_LEVEL": "debug"}},
    "docs": {"url": "https://docs.test/mcp"}
  }
})");
  const RunResult exported = runOstrivel(
      {"export", "--from", "claude-code", "--root", dir / "cc", "--out", dir / "b.json"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;

  const std::string home =
      "# my codex config\nmodel = \"o3\"\n\n[mcp_servers.gh]\ncommand = \"docker\" # pinned\n"
      "args = [\"run\", \"-i\", \"ghcr.io/github/github-mcp-server\"]\n\n"
      "[mcp_servers.gh.env]\n# from the vault\nGITHUB_TOKEN = \"ghp_mine\"\n"
      "# local only\nRUST_LOG = \"info\" # mine\n\n"
      "[profiles.fast]\nmodel = \"o4-mini\"\n\n[tui]\nnotifications = true\n";
  const std::string want =
      "# my codex config\nmodel = \"o3\"\n\n[mcp_servers.gh]\ncommand = \"npx\"\n"
      "args = [\"-y\", \"github-mcp\"]\nenabled = true\n\n"
      "[mcp_servers.gh.env]\n# from the vault\nGITHUB_TOKEN = \"tok-new\"\n"
      "# local only\nRUST_LOG = \"info\" # mine\nLOG_LEVEL = \"debug\"\n\n[profiles.fast]\nmodel = "
      "\"o4-mini\"\n\n[tui]\nnotifications = true\n\n"
      "[mcp_servers.\"docs\"]\nenabled = true\nurl = \"https://docs.test/mcp\"\n";
  constexpr const char* kCheck = R"(import json, sys, tomllib
t = tomllib.load(open(sys.argv[1], "rb"))
gh = t["mcp_servers"]["gh"]
assert gh == {"command": "npx", "args": ["-y", "github-mcp"], "enabled": True,
              "env": {"GITHUB_TOKEN": "tok-new", "LOG_LEVEL": "debug", "RUST_LOG": "info"}}, gh
assert t["mcp_servers"]["docs"] == {"enabled": True, "url": "https://docs.test/mcp"}, t
assert t["model"] == "o3" and t["profiles"] == {"fast": {"model": "o4-mini"}}, t
assert t["tui"] == {"notifications": True}, t
print(json.dumps({"ok": True}))
)";

  int n = 0;
  for (const char* policy : {"merge", "overwrite"}) {
    for (const bool viaImport : {false, true}) {
      SCOPED_TRACE(std::string(policy) + (viaImport ? " (import)" : " (migrate)"));
      const std::string rel = "codex" + std::to_string(n++);
      dir.write(rel + "/config.toml", home, 0600);
      const auto run = [&] {
        return viaImport
                   ? runOstrivel({"import", "--to", "codex", "--in", dir / "b.json", "--root",
                                  dir / rel, "--policy", policy})
                   : runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                                  dir / "cc", "--dst", dir / rel, "--policy", policy});
      };
      const RunResult r = run();
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::string config = dir.read(rel + "/config.toml");
      EXPECT_EQ(config, want);
      EXPECT_EQ(tomlppError(config), "") << config;
      EXPECT_EQ(runPythonJson(dir, kCheck, {dir / rel + "/config.toml"}),
                nlohmann::json({{"ok", true}}))
          << config;
      EXPECT_TRUE(dir.exists(rel + "/AGENTS.md"));

      const RunResult again = run();
      ASSERT_EQ(again.exitCode, 0) << again.err;
      EXPECT_EQ(dir.read(rel + "/config.toml"), config) << "a second run changed the file";
    }
  }
}

// A config.toml that is no TOML is not edited: the run stops before it has
// changed anything in the home, as for a Goose or Aider configuration that
// does not parse, and says where the file stops being TOML.
TEST(CodexConfigCli, AConfigThatIsNoTomlStopsTheRunAndChangesNothing) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(exportClaudeHome(dir));

  struct Broken {
    const char* what;
    std::string content;
    const char* where;  // "line <n> column <c>"
    bool viaImport;
  } broken[] = {
      {"a NUL byte",
       "model = \"o3\"\n[mcp_servers.mine]\ncommand = \"x" + std::string(1, '\0') + "\"\n",
       "line 3 column 13", true},
      {"invalid UTF-8", "model = \"o3\"\n# caf\xE9\n[mcp_servers.mine]\ncommand = \"x\"\n",
       "line 2 column 5", true},
      {"carriage returns alone as line ends",
       "model = \"o3\"\r[mcp_servers.mine]\rcommand = \"x\"\r", "line 1 column 14", true},
      {"a NUL byte, by migrate", "[tui]\nnote = \"" + std::string(1, '\0') + "\"\n",
       "line 2 column 9", false},
  };
  int n = 0;
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.what);
    const std::string rel = "home" + std::to_string(n++);
    dir.write(rel + "/config.toml", b.content, 0600);
    dir.write(rel + "/AGENTS.md", "mine\n");
    const Tree before = describeTree(dir / rel);
    const RunResult r =
        b.viaImport ? runOstrivel({"import", "--to", "codex", "--in", dir / "b.json", "--root",
                                   dir / rel, "--policy", "merge"})
                    : runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                                   dir / "cc", "--dst", dir / rel, "--policy", "overwrite"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(std::string(b.viaImport ? "import failed: " : "migrate write failed: ") +
                         "config.toml " + dir / rel + "/config.toml: does not parse as TOML (" +
                         b.where + ": "),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("); file left unchanged\n")) << r.err;
    EXPECT_EQ(changedPaths(before, describeTree(dir / rel)), std::vector<std::string>{})
        << "a refused run changes nothing, snapshot included";
  }
}

// What `export --from codex` reads from a config.toml written by hand in the
// spellings Codex itself reads: every server with every value, in the order
// the servers first appear in the file. A file that is no TOML still gives
// the servers its lines hold, and a warning names the line.
TEST(CodexConfigCli, ExportReadsEveryServerSpellingCodexReads) {
  struct Home {
    const char* what;
    std::string config;
    const char* servers;        // the bundle's "mcp_servers"
    std::string warning;        // after the home's path ("" for none)
    std::string settings = "";  // the note on the settings besides the servers
  } homes[] = {
      {"top-level dotted keys, dotted env keys, multi-line strings", R"(model = "o3"
mcp_servers.top.command = "top-cmd"
mcp_servers.top.env.TOP_KEY = "t"

[mcp_servers.dotted]
command = "npx"
env.API_KEY = "k1"
env."OTHER KEY" = 'k2'

[mcp_servers.multi]
command = """
/opt/my tool"""
args = [
  '''--flag''',  # a comment
  "two",
]
)",
       R"([{"id": "mcp-top", "name": "top", "command": "top-cmd", "env": {"TOP_KEY": "t"}},
           {"id": "mcp-dotted", "name": "dotted", "command": "npx",
            "env": {"API_KEY": "k1", "OTHER KEY": "k2"}},
           {"id": "mcp-multi", "name": "multi", "command": "/opt/my tool",
            "args": ["--flag", "two"]}])",
       "",
       "config.toml: 1 setting not read (model): only its MCP servers are carried, so no "
       "target gets them"},
      {"inline tables and dotted keys under [mcp_servers]", R"([mcp_servers]
inline = { command = "node", args = ["server.js"], env = { MODE = "fast" } }
under.url = "https://u.test/mcp"
)",
       R"([{"id": "mcp-inline", "name": "inline", "command": "node", "args": ["server.js"],
            "env": {"MODE": "fast"}},
           {"id": "mcp-under", "name": "under", "type": "http", "url": "https://u.test/mcp"}])",
       ""},
      {"no TOML", "[mcp_servers.kept]\ncommand = \"k\"\nbroken = \"\xFF\"\n",
       R"([{"id": "mcp-kept", "name": "kept", "command": "k"}])",
       " does not parse as TOML (line 3 column 10: Encountered invalid utf-8 sequence); its "
       "servers were read line by line"},
  };
  TempDir dir;
  int n = 0;
  for (const Home& h : homes) {
    SCOPED_TRACE(h.what);
    const std::string rel = "codex" + std::to_string(n++);
    dir.write(rel + "/AGENTS.md", "Be brief.\n");
    dir.write(rel + "/config.toml", h.config);
    const RunResult r = runOstrivel(
        {"export", "--from", "codex", "--root", dir / rel, "--out", dir / (rel + ".json")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json bundle = nlohmann::json::parse(dir.read(rel + ".json"));
    EXPECT_EQ(bundle["mcp_servers"], nlohmann::json::parse(h.servers));
    if (!h.settings.empty()) {
      EXPECT_EQ(bundle["warnings"], nlohmann::json::array({h.settings}));
    } else if (h.warning.empty()) {
      EXPECT_FALSE(bundle.contains("warnings")) << bundle["warnings"];
    } else {
      EXPECT_EQ(bundle["warnings"], nlohmann::json::array({"config.toml mcp_servers: " + dir / rel +
                                                           "/config.toml" + h.warning}));
    }
  }
}

// The dry run names config.toml where the write would make or edit it, with
// the bytes the real run then writes: on a fresh home, and on a merge into a
// Codex home whose config.toml the user wrote; a rerun that leaves it as it
// is lists it as kept.
TEST(CodexConfigCli, DryRunListsConfigTomlWithTheBytesTheRunWrites) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(exportClaudeHome(dir));
  const auto entryOf = [](const std::string& out, const std::string& tag) {
    // "  <tag>  <bytes> B  config.toml"
    const std::string tail = " B  config.toml\n";
    const std::size_t end = out.find(tail);
    if (end == std::string::npos) return std::string();
    const std::size_t start = out.rfind('\n', end) + 1;
    const std::string line = out.substr(start, end - start);
    const std::string head = "  " + tag + "  ";
    if (!line.starts_with(head)) return "tag of: " + line;
    std::string bytes = line.substr(head.size());
    bytes.erase(0, bytes.find_first_not_of(' '));
    return bytes;
  };
  struct Case {
    const char* name;
    std::string config;  // the user's config.toml; none when empty
    bool viaImport;
    std::string reason;  // the reason line beneath the entry (import only)
  };
  const std::vector<Case> cases = {
      {"fresh home, migrate", "", false, ""},
      {"fresh home, import", "", true, ""},
      {"user's config, migrate", "# mine\nmodel = \"o3\"\n\n[profiles.x]\nmodel = \"o1\"\n", false,
       ""},
      {"user's config, import", "# mine\nmodel = \"o3\"\n\n[profiles.x]\nmodel = \"o1\"\n", true,
       "         \u2514\u2500 edits the existing file in place\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "codex" + std::to_string(n++);
    if (!c.config.empty()) dir.write(rel + "/config.toml", c.config);
    const auto run = [&](bool dry) {
      std::vector<std::string> args =
          c.viaImport
              ? std::vector<std::string>{"import", "--to",    "codex",    "--in", dir / "b.json",
                                         "--root", dir / rel, "--policy", "merge"}
              : std::vector<std::string>{"migrate", "--from",   "claude-code", "--to",
                                         "codex",   "--src",    dir / "cc",    "--dst",
                                         dir / rel, "--policy", "merge"};
      if (dry) args.push_back("--dry-run");
      return runOstrivel(args);
    };
    const RunResult dry = run(true);
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    const std::string bytes = entryOf(dry.out, "WRITE");
    ASSERT_FALSE(bytes.empty()) << dry.out;
    if (!c.reason.empty()) {
      EXPECT_NE(dry.out.find(" B  config.toml\n" + c.reason), std::string::npos) << dry.out;
    }
    EXPECT_EQ(dir.exists(rel + "/config.toml"), !c.config.empty());
    if (!c.config.empty()) {
      EXPECT_EQ(dir.read(rel + "/config.toml"), c.config);
    }

    const RunResult real = run(false);
    ASSERT_EQ(real.exitCode, 0) << real.err;
    const std::string written = dir.read(rel + "/config.toml");
    EXPECT_EQ(bytes, std::to_string(written.size())) << written;
    EXPECT_EQ(runPythonJson(dir, kCheckScript,
                            {dir / rel + "/config.toml", R"({"LOG_LEVEL": "debug"})",
                             c.config.empty() ? "True"
                                              : "t['model'] == 'o3' and "
                                                "t['profiles']['x']['model'] == 'o1'"}),
              nlohmann::json({{"ok", true}}))
        << written;

    // Nothing left to edit: listed as kept, with its bytes.
    const RunResult again = run(true);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(entryOf(again.out, "SKIP "), bytes) << again.out;
    if (c.viaImport) {
      EXPECT_NE(again.out.find(" B  config.toml\n         \u2514\u2500 already holds these "
                               "settings\n"),
                std::string::npos)
          << again.out;
    }
  }
}

}  // namespace
}  // namespace ostrivel::testing
