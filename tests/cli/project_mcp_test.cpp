// Project MCP file migration: the server checks, the JSON form of the merged
// file, and end to end through `ostrivel migrate --project-mcp`.

#include "cli/project_mcp.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

using cli::decodeProjectMCP;
using cli::sameProjectMCPJSON;
using cli::validateProjectMCPServers;

// The check of one server `def` (JSON) for `target`: "" or the message.
std::string checkServer(const std::string& def, const std::string& target) {
  // The definition is pasted in as raw JSON under the name "s", so `{"command":7}` becomes
  // `{"mcpServers":{"s":{"command":7}}}` and wrongly typed values can be tested too.
  auto config = decodeProjectMCP("{\"mcpServers\":{\"s\":" + def + "}}");
  // The prefix keeps a decoding failure from passing for one of the validator's own messages.
  if (!config) return "decode: " + config.error().message;
  auto v = validateProjectMCPServers(config->servers, target);
  return v ? "" : v.error().message;
}

TEST(ProjectMCPValidation, RulesPerTarget) {
  const std::string kBad = "invalid MCP command, URL or transport type";
  const std::string kEither = "each MCP server must specify either command or url";
  const std::string kClaudeType =
      "Claude Code requires an explicit type for URL servers; set http, sse or ws after checking "
      "the server transport";
  const std::string kCursor =
      "project migration to Cursor accepts only http, sse or URL-only definitions; other "
      "transport labels require review";
  struct Case {
    std::string def;
    // An empty string means the definition is accepted for that target.
    std::string toClaude, toCursor;
  };
  // Null counts as absent: `"args":null` passes, and `"command":null` beside a URL leaves a plain
  // URL server. Empty strings for both command and url count as neither being given. The targets
  // part ways on URL servers: one without a type is refused for Claude Code but accepted for
  // Cursor, while "ws" and "streamable-http" are the reverse.
  const Case cases[] = {
      {R"({"command":"npx","args":["-y","x"],"env":{"A":"1"}})", "", ""},
      {R"({"command":"npx","type":"stdio","args":null,"env":null})", "", ""},
      {R"({"command":"npx","args":"-y"})", kBad, kBad},
      {R"({"command":"npx","env":{"A":1}})", kBad, kBad},
      {R"({"command":7})", kBad, kBad},
      {R"({"url":"https://h","headers":["x"]})", kBad, kBad},
      {R"({"Command":"npx","ARGS":"x"})", kBad, kBad},  // names match regardless of case
      {R"({"command":"npx","argſ":"x"})", kBad, kBad},  // "ſ" folds to "s"
      {R"({"command":"npx","url":"https://h"})", kEither, kEither},
      {R"({"args":["x"]})", kEither, kEither},
      {R"({"command":"","url":""})", kEither, kEither},
      {R"({"command":null,"url":"https://h","type":"http"})", "", ""},
      {R"({"url":"https://h"})", kClaudeType, ""},
      {R"({"url":"https://h","type":"sse"})", "", ""},
      {R"({"url":"https://h","type":"ws"})", "", kCursor},
      {R"({"url":"https://h","type":"streamable-http"})", "", kCursor},
      {R"({"url":"https://h","type":"grpc"})", "URL MCP server has unsupported transport type",
       kCursor},
      {R"({"command":"npx","type":"http"})", "command MCP server has incompatible transport type",
       "command MCP server has incompatible transport type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def);
    EXPECT_EQ(checkServer(c.def, "claude-code"), c.toClaude);
    EXPECT_EQ(checkServer(c.def, "cursor"), c.toCursor);
  }
}

TEST(ProjectMCPValidation, DecodeErrors) {
  // The third row lacks its last brace, and broken syntax gives the same message as a valid value
  // that is not an object. A null mcpServers is treated like a missing one.
  const std::pair<std::string, std::string> cases[] = {
      {"null", "expected a JSON object"},
      {"[1]", "expected a JSON object"},
      {"{\"mcpServers\":{}", "expected a JSON object"},
      {"{}", "expected an mcpServers object"},
      {"{\"mcpServers\":null}", "expected an mcpServers object"},
      {"{\"mcpServers\":[]}", "expected an mcpServers object"},
      {"{\"mcpServers\":{\"a\":null}}", "each MCP server must be an object"},
      {"{\"mcpServers\":{\"a\":\"npx\"}}", "each MCP server must be an object"},
      // Deep nesting is refused rather than exhausting the stack.
      {"{\"mcpServers\":{\"a\":{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}}}",
       "expected a JSON object"},
  };
  for (const auto& [content, message] : cases) {
    SCOPED_TRACE(content);
    auto d = decodeProjectMCP(content);
    // Must stop here on success, since error() may only be read from a failed result.
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, message);
  }
}

TEST(ProjectMCPJson, SameValueRules) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // Numbers compare as written, so 1 and 1.0 differ, and array order counts while member order
  // does not. For a repeated name the last value wins: `{"a":1,"a":2}` equals `{"a":2}`. A null
  // member is not the same as a missing one. Text that does not parse equals nothing, not even an
  // identical copy, as the "nul" row shows.
  const Case cases[] = {
      {R"({"a":1,"b":[1,2]})", " { \"b\" : [1, 2], \"a\" : 1 } ", true},
      {R"({"a":1})", R"({"a":1.0})", false},
      {R"({"a":[1,2]})", R"({"a":[2,1]})", false},
      {R"({"a":"\u0041"})", R"({"a":"A"})", true},
      {R"({"a":1,"a":2})", R"({"a":2})", true},
      // A byte that is not UTF-8 reads as U+FFFD, in contents and in names.
      {"{\"a\":\"\xff\"}", "{\"a\":\"\xfe\"}", true},
      {"{\"\xff\":1,\"\xfe\":2}", "{\"\xef\xbf\xbd\":2}", true},
      {R"({"a":null})", R"({})", false},
      {R"({"a":1})", R"({"a":1)", false},
      {"nul", "nul", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(sameProjectMCPJSON(c.a, c.b), c.same);
  }
}

TEST(ProjectMCPJson, EncodeKeepsWrittenOrderAndNumbers) {
  auto config = decodeProjectMCP(
      R"({"z":{"y":1.0,"x":[]},"mcpServers":{"b":{"url":"h?a<b>&c","type":"http","n":1e2},)"
      R"("a":{"command":"run","env":{}}}})");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(cli::encodeProjectMCP(config->top),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"b\": {\n"
            "      \"url\": \"h?a\\u003cb\\u003e\\u0026c\",\n"
            "      \"type\": \"http\",\n"
            "      \"n\": 1e2\n"
            "    },\n"
            "    \"a\": {\n"
            "      \"command\": \"run\",\n"
            "      \"env\": {}\n"
            "    }\n"
            "  },\n"
            "  \"z\": {\n"
            "    \"y\": 1.0,\n"
            "    \"x\": []\n"
            "  }\n"
            "}\n");
}

// ---- End to end -----------------------------------------------------------

const std::string kCursorFile =
    R"({"mcpServers":{"gh":{"command":"npx","args":["-y","gh"],"env":{"N":"1"},"w":1.0},)"
    R"("web":{"url":"https://h/<x>","type":"http"}},"inputs":[{"id":"k"}]})";

// A Cursor project with two servers and an empty Claude Code project, side by side in one
// temporary directory. `dir` must stay declared first, because the two path members are
// initialized from it.
struct Projects {
  TempDir dir;
  std::string cursor = dir / "cur";
  std::string claude = dir / "cc";
  Projects() {
    dir.write("cur/.cursor/mcp.json", kCursorFile);
    dir.mkdir("cc");
  }
  // With no extra arguments no `--policy` is passed, so the command's default applies.
  RunResult toClaude(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"migrate",     "--project-mcp", "--from", "cursor", "--to",
                                     "claude-code", "--src",         cursor,   "--dst",  claude};
    args.insert(args.end(), extra.begin(), extra.end());
    return runOstrivel(args, "", {}, dir.path());
  }
};

// The backup files in `dir`, by name.
std::vector<std::string> backups(const TempDir& t, const std::string& rel) {
  std::vector<std::string> out;
  for (const auto& p : t.list()) {
    // rfind with position 0 is a prefix test: it matches only at the start of the path. The
    // returned names keep that prefix.
    if (p.rfind(rel, 0) == 0 && p.find(".ostrivel-backup-") != std::string::npos) out.push_back(p);
  }
  return out;
}

TEST(ProjectMCPMigration, CursorToClaudeCodeThenUnchanged) {
  Projects p;
  RunResult r = p.toClaude();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Project MCP configuration written: .mcp.json; 2 added, 0 replaced. Server connections "
            "and script paths were not tested.\n");
  EXPECT_EQ(modeOf(p.claude + "/.mcp.json"), 0600u);
  // The exact listing catches stray files as well as missing ones.
  EXPECT_EQ(p.dir.list(), (std::vector<std::string>{"cc/", "cc/.mcp.json", "cur/", "cur/.cursor/",
                                                    "cur/.cursor/mcp.json"}))
      << "no backup, no temporary file";
  const std::string written = p.dir.read("cc/.mcp.json");
  // The newline right after 1.0 shows that the number kept its spelling and that "w" is still the
  // last member of its server.
  EXPECT_NE(written.find("\"w\": 1.0\n"), std::string::npos) << written;
  EXPECT_NE(written.find("https://h/\\u003cx\\u003e"), std::string::npos) << written;
  // An independent JSON reader confirms that the escaped < and > decode to the original URL and
  // that the extra top-level member came along.
  ShellResult py = shell(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
      "print(sorted(d), sorted(d[\"mcpServers\"]), d[\"mcpServers\"][\"web\"][\"url\"])' " +
      shellQuote(p.claude + "/.mcp.json"));
  EXPECT_EQ(py.out, "['inputs', 'mcpServers'] ['gh', 'web'] https://h/<x>\n");

  // An unchanged result must leave the tree as it was, so a second run may not add a backup
  // either.
  const Tree before = treeSnapshot(p.dir.path());
  RunResult again = p.toClaude();
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "Project MCP configuration unchanged: .mcp.json\n");
  EXPECT_EQ(treeSnapshot(p.dir.path()), before);

  // And back into the Cursor project: equal definitions, nothing to do.
  RunResult back = runOstrivel({"migrate", "--project-mcp", "--from", "claude-code", "--to",
                                "cursor", "--src", p.claude, "--dst", p.cursor});
  EXPECT_EQ(back.exitCode, 0) << back.err;
  // The two files differ in layout and escaping, so "unchanged" here depends on comparing values
  // rather than bytes.
  EXPECT_EQ(back.out, "Project MCP configuration unchanged: .cursor/mcp.json\n");
}

TEST(ProjectMCPMigration, ConflictRefusedThenOverwrittenWithBackup) {
  Projects p;
  // Built to hit each outcome once: "gh" clashes with the source, "mine" exists only here, and
  // "web" is missing and will be added. The inputs match the source, so the refusal comes from the
  // server conflict and not from the top-level metadata.
  const std::string old = R"({"mcpServers":{"gh":{"command":"other"},"mine":{"command":"m"}},)"
                          R"("inputs":[{"id":"k"}]})";
  // 0640 differs from the 0600 given to a newly created file, so the later mode check can tell
  // kept bits from default ones.
  p.dir.write("cc/.mcp.json", old, 0640);
  const Tree before = treeSnapshot(p.dir.path());
  // Both policies give the conflict message, so under strict a clash is reported ahead of the
  // complaint that the target exists.
  for (const char* policy : {"strict", "merge"}) {
    SCOPED_TRACE(policy);
    RunResult r = p.toClaude({"--policy", policy});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "project MCP migration failed: MCP server conflict; merge keeps existing "
              "definitions; no files changed\n");
    EXPECT_EQ(treeSnapshot(p.dir.path()), before);
  }

  RunResult dry = p.toClaude({"--policy", "overwrite", "--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "DRY RUN: project MCP .cursor/mcp.json -> .mcp.json; 1 added, 1 replaced; no files "
            "written\n");
  // The dry run reports the same counts as the real overwrite below, but may not create even the
  // backup.
  EXPECT_EQ(treeSnapshot(p.dir.path()), before);

  RunResult r = p.toClaude({"--policy", "overwrite"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto saved = backups(p.dir, "cc/");
  // Guards the indexing of saved[0] and shows that a single overwrite makes a single backup.
  ASSERT_EQ(saved.size(), 1u);
  // Drops the three characters of "cc/", since the command prints the name relative to the
  // project.
  const std::string backupName = saved[0].substr(3);
  EXPECT_EQ(r.out, "Original MCP file saved: " + backupName +
                       "\nProject MCP configuration written: .mcp.json; 1 added, 1 replaced. "
                       "Server connections and script paths were not tested.\n");
  // .mcp.json.ostrivel-backup-20260911T142530.048213377Z
  const std::string stampPart = backupName.substr(std::string(".mcp.json.ostrivel-backup-").size());
  // 8 date digits, "T", 6 time digits, ".", 9 fraction digits and "Z" make 26, which puts "T" at
  // index 8 and the point at index 15.
  ASSERT_EQ(stampPart.size(), 26u) << backupName;
  EXPECT_EQ(stampPart[8], 'T');
  EXPECT_EQ(stampPart[15], '.');
  EXPECT_EQ(stampPart.back(), 'Z');
  EXPECT_EQ(p.dir.read(saved[0]), old);
  // The backup is owner-only even though the file it copies was 0640.
  EXPECT_EQ(modeOf(p.dir / saved[0]), 0600u);
  EXPECT_EQ(modeOf(p.claude + "/.mcp.json"), 0640u) << "the target keeps its permission bits";
  const std::string now = p.dir.read("cc/.mcp.json");
  // Overwrite replaces just the clashing names; a server known only to the target survives.
  EXPECT_NE(now.find("\"mine\": {\n      \"command\": \"m\"\n    }"), std::string::npos) << now;
  EXPECT_EQ(now.find("other"), std::string::npos);
  // The six are cc/, its .mcp.json and the backup, then cur/, cur/.cursor/ and its mcp.json.
  EXPECT_EQ(p.dir.list().size(), 6u) << "no temporary file is left";
}

TEST(ProjectMCPMigration, ExistingTargetNeedsMergeAndMetadataMustAgree) {
  Projects p;
  // No server name clashes and there is no top-level metadata, so the mere existence of the file
  // causes the refusal below.
  p.dir.write("cc/.mcp.json", R"({"mcpServers":{"mine":{"command":"m"}}})");
  RunResult strict = p.toClaude();
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_EQ(strict.err,
            "project MCP migration failed: target MCP file exists; use --policy=merge to add "
            "non-conflicting definitions\n");

  RunResult merge = p.toClaude({"--policy", "merge"});
  ASSERT_EQ(merge.exitCode, 0) << merge.err;
  auto merged = decodeProjectMCP(p.dir.read("cc/.mcp.json"));
  ASSERT_TRUE(merged);
  // "mine" from the target plus "gh" and "web" from the source.
  EXPECT_EQ(merged->servers.size(), 3u);
  EXPECT_EQ(merged->top.count("inputs"), 1u);

  // With no servers in the target, the differing inputs are the sole obstacle, and not even
  // overwrite may settle that.
  p.dir.write("cc/.mcp.json", R"({"mcpServers":{},"inputs":[{"id":"other"}]})");
  const Tree before = treeSnapshot(p.dir.path());
  for (const char* policy : {"strict", "merge", "overwrite"}) {
    RunResult r = p.toClaude({"--policy", policy});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "project MCP migration failed: source and target have conflicting top-level MCP "
              "metadata; no files changed\n");
  }
  EXPECT_EQ(treeSnapshot(p.dir.path()), before);
}

TEST(ProjectMCPMigration, ClaudeCodeToCursorCreatesTheDirectoryOnlyForReal) {
  TempDir dir;
  // A URL without a type is acceptable in this direction; validation for Claude Code would refuse
  // it.
  dir.write("cc/.mcp.json", R"({"mcpServers":{"web":{"url":"https://h"}}})");
  dir.mkdir("cur");
  const std::vector<std::string> args = {"migrate", "--project-mcp", "--from", "claude-code",
                                         "--to",    "cursor",        "--src",  dir / "cc",
                                         "--dst",   dir / "cur"};
  std::vector<std::string> dryArgs = args;
  dryArgs.push_back("--dry-run");
  RunResult dry = runOstrivel(dryArgs);
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "DRY RUN: project MCP .mcp.json -> .cursor/mcp.json; 1 added, 0 replaced; no files "
            "written\n");
  // Creating the parent directory counts as a write, so a dry run must not do it.
  EXPECT_FALSE(dir.exists("cur/.cursor"));

  RunResult r = runOstrivel(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The mask looks at the group and other bits alone: 0700 gives 0, while 0755 would give 055.
  EXPECT_EQ(modeOf(dir / "cur/.cursor") & 077u, 0u) << "the new directory is the owner's only";
  EXPECT_EQ(modeOf(dir / "cur/.cursor/mcp.json"), 0600u);
  EXPECT_EQ(
      dir.read("cur/.cursor/mcp.json"),
      "{\n  \"mcpServers\": {\n    \"web\": {\n      \"url\": \"https://h\"\n    }\n  }\n}\n");
}

TEST(ProjectMCPMigration, RefusalsWriteNothing) {
  struct Case {
    std::string name;
    std::function<void(TempDir&)> setup;
    std::vector<std::string> args;  // after --project-mcp; {} for cursor -> claude-code cur cc
    std::string err;
  };
  const std::string kSrc = "cur", kDst = "cc";
  // Each setup creates only what its case needs, and the loop below fills in whichever project is
  // absent.
  const Case cases[] = {
      {"target file is a link",
       [](TempDir& d) {
         // A relative link resolves from its own directory, so this one points to
         // cc/elsewhere.json. That file holds valid JSON, which leaves the link itself as the
         // reason for refusal.
         d.symlink("elsewhere.json", "cc/.mcp.json");
         d.write("cc/elsewhere.json", "{\"mcpServers\":{}}");
       },
       {},
       "read target .mcp.json: MCP config must be a regular file, not a symlink or special file"},
      {"target file has two links",
       [](TempDir& d) {
         d.write("cc/other.json", "{\"mcpServers\":{}}");
         // A hard link gives the same file a second name, raising its link count to 2. Both names
         // look like regular files, so a check of the file kind alone would not notice.
         ASSERT_EQ(::link((d / "cc/other.json").c_str(), (d / "cc/.mcp.json").c_str()), 0);
       },
       {},
       "read target .mcp.json: file must have exactly one hard link"},
      {"source directory is a link",
       [](TempDir& d) {
         d.write("real/mcp.json", "{\"mcpServers\":{\"a\":{\"command\":\"x\"}}}");
         d.mkdir("cur");
         // Resolved from cur/, this leads to real/, which holds a usable mcp.json; the refusal is
         // therefore about the directory being a link.
         d.symlink("../real", "cur/.cursor");
       },
       {},
       "read source .cursor/mcp.json: MCP directory must not be a symlink or special file"},
      {"target project is a link",
       [](TempDir& d) {
         d.mkdir("real");
         d.symlink("real", "cc");
       },
       {},
       "target project: expected a real project directory, not a file or symlink"},
      {"source has no servers",
       [](TempDir& d) { d.write("cur/.cursor/mcp.json", "{\"mcpServers\":{}}"); },
       {},
       "source MCP configuration has no servers"},
      {"source not JSON",
       [](TempDir& d) { d.write("cur/.cursor/mcp.json", "{"); },
       {},
       "invalid source MCP configuration: expected a JSON object"},
      {"target not JSON",
       [](TempDir& d) { d.write("cc/.mcp.json", "[]"); },
       {},
       "invalid target MCP configuration: expected a JSON object"},
      {"wrong tools",
       [](TempDir&) {},
       {"--from", "cursor", "--to", "codex", "--src", "cur", "--dst", "cc"},
       "--project-mcp supports only cursor and claude-code in opposite directions"},
      {"no dst",
       [](TempDir&) {},
       {"--from", "cursor", "--to", "claude-code", "--src", "cur"},
       "--project-mcp requires --src and --dst local project directories"},
      {"missing source project",
       [](TempDir&) {},
       {"--from", "cursor", "--to", "claude-code", "--src", "nope", "--dst", "cc"},
       "source project: lstat nope: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    c.setup(d);
    // Runs after the setup so that a case can supply its own project. A setup that creates cur
    // must also provide its contents, because nothing is added to an existing one.
    if (!d.exists("cur")) d.write("cur/.cursor/mcp.json", kCursorFile);
    if (!d.exists("cc")) d.mkdir("cc");
    // Taken once both projects are in place, so the final comparison sees only what the command
    // did.
    const Tree before = treeSnapshot(d.path());
    std::vector<std::string> args = {"migrate", "--project-mcp"};
    const std::vector<std::string> defaults = {"--from", "cursor", "--to",  "claude-code",
                                               "--src",  kSrc,     "--dst", kDst};
    const auto& rest = c.args.empty() ? defaults : c.args;
    args.insert(args.end(), rest.begin(), rest.end());
    // The working directory matters: "cur" and "cc" are relative, and the expected lstat message
    // repeats the relative name "nope".
    RunResult r = runOstrivel(args, "", {}, d.path());
    // Missing options and unsupported tools also end with status 1 here, like the failures found
    // on disk.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "project MCP migration failed: " + c.err + "\n");
    EXPECT_EQ(treeSnapshot(d.path()), before);
  }
}

}  // namespace
}  // namespace ostrivel::testing
