// The texts of a harness (instructions, memories, skill scripts, commands)
// travel with their credentials redacted. Pushed onto a machine of the same
// tool, each line that holds a placeholder takes the target's own line
// where that can be told, whatever the quoting and line ends; the lines that
// cannot be told keep their placeholders, and the plan names each file that
// kept live values and each line left to fill in.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/live_values.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/sync_hub_home.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::cli {
namespace {

using ostrivel::testing::changedPaths;
using ostrivel::testing::describeTree;
using ostrivel::testing::FakeKeys;
using ostrivel::testing::filesWithPlaceholders;
using ostrivel::testing::keptPlaces;
using ostrivel::testing::planLine;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::runPythonJson;
using ostrivel::testing::RunResult;
using ostrivel::testing::runSync;
using ostrivel::testing::SyncHubHome;
using ostrivel::testing::TempDir;
using ostrivel::testing::Tree;

RunResult pushClaude(const std::string& hub, const std::string& root, const std::string& policy) {
  return runSync({"push", "--hub", hub, "--to", "claude-code", "--root", root, "--policy", policy});
}

// The line of `text` that starts with `start`, with its line end; "" when
// there is none.
std::string lineOf(const std::string& text, const std::string& start) {
  const auto at = text.find(start);
  if (at == std::string::npos) return "";
  const auto end = text.find('\n', at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// "rel line 3" or "rel lines 3, 5": the lines of `text` that hold a
// placeholder, as a plan warning names them.
std::string placeholderLines(const std::string& rel, const std::string& text) {
  std::vector<int> lines;
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.find("<REDACTED") != std::string::npos) lines.push_back(n);
  }
  std::string out = rel + (lines.size() == 1 ? " line " : " lines ");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += (i > 0 ? ", " : "") + std::to_string(lines[i]);
  }
  return out;
}

std::vector<std::string> warningsOf(const std::string& out) {
  std::vector<std::string> warnings;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("  WARNING  ")) warnings.push_back(line.substr(11));
  }
  return warnings;
}

constexpr std::string_view kSkillMd =
    "---\nname: deploy\ndescription: Deploy the service\n---\nRun scripts/run.py.\n";
constexpr std::string_view kMemoryHead =
    "---\nname: aws\ndescription: AWS credentials\ntype: reference\n---\n";
constexpr std::string_view kClaudeMdFrame =
    "# Global instructions (imported by kestrove)\n\n## CLAUDE.md (global)\n\n";

// The keys of one machine.
struct Keys {
  std::string openAi, second, aws, awsSecret, github;
};

Keys keysOf(FakeKeys& fake) {
  return {fake.openAiProject(), fake.openAiProject(), fake.awsKeyId(), fake.chars(40),
          fake.githubToken()};
}

// A skill whose description names its token.
std::string skillMd(const Keys& k) {
  return "---\nname: deploy\ndescription: Deploy with GITHUB_TOKEN=" + k.github +
         "\n---\nRun scripts/run.py.\n";
}

// Machine A: a CLAUDE.md with two keys, a skill with a token in its
// description and a script that quotes its key,
// a memory with an AWS key pair on two CRLF lines, a command whose key has a
// comment after it.
void plantA(const TempDir& dir, const std::string& home, const Keys& k) {
  dir.write(home + "/CLAUDE.md", "# Notes\n\nexport OPENAI_API_KEY=\"" + k.openAi +
                                     "\"\nexport SECOND_KEY=" + k.second +
                                     "\nShip small changes.\n");
  dir.write(home + "/skills/deploy/SKILL.md", skillMd(k));
  dir.write(home + "/skills/deploy/scripts/run.py",
            "import os\napi_key = \"" + k.openAi + "\"\nprint(os.getcwd())\n", 0755);
  dir.write(home + "/projects/-/memory/reference_aws.md",
            std::string(kMemoryHead) + "AWS_ACCESS_KEY_ID=" + k.aws + "\r\nAWS_SECRET_ACCESS_KEY=" +
                k.awsSecret + "\r\nRegion eu-west-1, moved on A.\r\n");
  dir.write(home + "/commands/go.md", "Deploy with:\n\ntoken = \"" + k.openAi + "\" # prod\n");
}

// Machine B: one key only in its CLAUDE.md, written bare; its script in
// single quotes; its command's key bare before the same comment.
void plantB(const TempDir& dir, const std::string& home, const Keys& k) {
  dir.write(home + "/CLAUDE.md", "# Notes\n\nexport OPENAI_API_KEY=" + k.openAi + "\n");
  dir.write(home + "/skills/deploy/SKILL.md", skillMd(k));
  dir.write(home + "/skills/deploy/scripts/run.py", "import os\napi_key = '" + k.openAi + "'\n",
            0755);
  dir.write(home + "/projects/-/memory/reference_aws.md",
            std::string(kMemoryHead) + "AWS_ACCESS_KEY_ID=" + k.aws +
                "\r\nAWS_SECRET_ACCESS_KEY=" + k.awsSecret + "\r\nRegion eu-west-1.\r\n");
  dir.write(home + "/commands/go.md", "Deploy with:\n\ntoken = " + k.openAi + " # prod\n");
}

// Pulls machine A into a hub; fails the test when a key of A travels.
std::string pullA(SyncHubHome& env, const Keys& a) {
  plantA(env.dir, "a", a);
  const std::string hub = env.hub();
  const RunResult r =
      runSync({"pull", "--from", "claude-code", "--root", env.dir / "a", "--hub", hub});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string bundle = env.dir.read("hub/bundle.json");
  for (const std::string& key : {a.openAi, a.second, a.aws, a.awsSecret, a.github}) {
    EXPECT_EQ(bundle.find(key), std::string::npos) << key;
  }
  return hub;
}

TEST(LiveTexts, EachLineTheTargetShowsTakesItsValueBack) {
  SyncHubHome env;
  FakeKeys fake(7101);
  const Keys a = keysOf(fake);
  const Keys b = keysOf(fake);
  const std::string hub = pullA(env, a);
  plantB(env.dir, "b", b);
  const std::string root = env.dir / "b";

  // B's files differ from A's: a merge refuses and leaves them alone.
  const Tree untouched = describeTree(root);
  RunResult r = pushClaude(hub, root, "merge");
  EXPECT_NE(r.exitCode, 0) << r.out;
  EXPECT_EQ(describeTree(root), untouched);

  r = pushClaude(hub, root, "overwrite");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A's edits came along; every value B has a line for is B's own, in B's
  // quoting; the second key B never had stays a placeholder.
  EXPECT_EQ(env.dir.read("b/CLAUDE.md"), std::string(kClaudeMdFrame) +
                                             "# Notes\n\nexport OPENAI_API_KEY=" + b.openAi +
                                             "\nexport SECOND_KEY=<REDACTED_OPENAI_KEY>\n"
                                             "Ship small changes.\n\n");
  EXPECT_EQ(env.dir.read("b/skills/deploy/scripts/run.py"),
            "import os\napi_key = '" + b.openAi + "'\nprint(os.getcwd())\n");
  EXPECT_EQ(env.dir.read("b/commands/go.md"), "Deploy with:\n\ntoken = " + b.openAi + " # prod\n");
  EXPECT_NE(env.dir.read("b/skills/deploy/SKILL.md")
                .find("\ndescription: Deploy with GITHUB_TOKEN=" + b.github + "\n"),
            std::string::npos);
  const std::string memory = env.dir.read("b/projects/-/memory/reference_aws.md");
  EXPECT_NE(memory.find("\nAWS_ACCESS_KEY_ID=" + b.aws + "\r\nAWS_SECRET_ACCESS_KEY=" +
                        b.awsSecret + "\r\nRegion eu-west-1, moved on A."),
            std::string::npos)
      << memory;
  for (const auto& [rel, what] : describeTree(root)) {
    for (const std::string& key : {a.openAi, a.second, a.aws, a.awsSecret, a.github}) {
      EXPECT_EQ(what.find(key), std::string::npos) << rel;
    }
  }
  EXPECT_EQ(filesWithPlaceholders(root), std::vector<std::string>{"CLAUDE.md"});

  // The plan names each file that kept B's values by the item it holds, and
  // the one line left to fill in.
  const struct {
    std::string path, item;
  } kept[] = {
      {"CLAUDE.md", "instructions.claude-md-global"},
      {"skills/deploy/scripts/run.py", "skills.deploy/scripts/run.py"},
      {"commands/go.md", "commands.go"},
      {"projects/-/memory/reference_aws.md", "memories.aws"},
      {"skills/deploy/SKILL.md", "skills.deploy.description"},
  };
  for (const auto& k : kept) {
    EXPECT_EQ(keptPlaces(planLine(r.out, k.path)), std::vector<std::string>{k.item}) << r.out;
  }
  const std::string fillIn =
      "CLAUDE.md line 8: a value redacted in the hub that the target has none for stays a "
      "placeholder; fill it in";
  EXPECT_EQ(warningsOf(r.out).back(), fillIn) << r.out;

  // What this push wrote is what the next one finds: no conflict, nothing
  // written, the placeholder still named.
  Tree before = describeTree(root);
  r = pushClaude(hub, root, "merge");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\nwrites=0 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" conflicts=0 "), std::string::npos) << r.out;
  EXPECT_EQ(warningsOf(r.out).back(), fillIn) << r.out;
  Tree after = describeTree(root);
  for (Tree* t : {&before, &after}) {
    t->erase("kestrove-manifest.json");
    t->erase(".kestrove/harness-sync-claude-code.json");
  }
  EXPECT_EQ(changedPaths(before, after), std::vector<std::string>{}) << r.out;

  // B rotates its key since: the next merge finds the script up to date
  // with the new key, and leaves it.
  const std::string rotated = fake.openAiProject();
  const std::string script = "import os\napi_key = '" + rotated + "'\nprint(os.getcwd())\n";
  env.dir.write("b/skills/deploy/scripts/run.py", script, 0755);
  r = pushClaude(hub, root, "merge");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(planLine(r.out, "skills/deploy/scripts/run.py").starts_with("  SKIP ")) << r.out;
  EXPECT_EQ(env.dir.read("b/skills/deploy/scripts/run.py"), script);
}

// Two keys of one name, each under its heading: each takes B's key under
// the same heading, wherever B has that heading.
TEST(LiveTexts, KeysOfOneNameStayUnderTheirHeadings) {
  SyncHubHome env;
  FakeKeys fake(7505);
  const std::string prodA = fake.openAiProject(), devA = fake.openAiProject();
  const std::string prodB = fake.openAiProject(), devB = fake.openAiProject();
  const auto section = [](const std::string& name, const std::string& key) {
    return "## " + name + "\n\nexport OPENAI_API_KEY=" + key + "\n";
  };
  env.dir.write("a/CLAUDE.md", section("Production", prodA) + "\n" + section("Development", devA));
  env.dir.write("b/CLAUDE.md", section("Development", devB) + "\n" + section("Production", prodB));
  const std::string hub = env.hub();
  RunResult r = runSync({"pull", "--from", "claude-code", "--root", env.dir / "a", "--hub", hub});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = pushClaude(hub, env.dir / "b", "overwrite");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(env.dir.read("b/CLAUDE.md"),
            std::string(kClaudeMdFrame) + section("Production", prodB) + "\n" +
                section("Development", devB) + "\n");
  EXPECT_EQ(keptPlaces(planLine(r.out, "CLAUDE.md")),
            std::vector<std::string>{"instructions.claude-md-global"})
      << r.out;
  EXPECT_EQ(r.out.find("fill it in"), std::string::npos) << r.out;
}

// A machine with no harness has no live value: each file that gets a
// placeholder is named with its lines, and no other.
TEST(LiveTexts, AFreshTargetIsToldEachLineToFillIn) {
  SyncHubHome env;
  FakeKeys fake(7202);
  const std::string hub = pullA(env, keysOf(fake));
  const std::string root = env.dir / "fresh";
  const RunResult r = pushClaude(hub, root, "merge");
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const std::vector<std::string> files = filesWithPlaceholders(root);
  EXPECT_EQ(files.size(), 5U) << r.out;
  std::vector<std::string> named;
  for (const std::string& w : warningsOf(r.out)) {
    if (w.find(" redacted in the hub that the target has none for stay") != std::string::npos) {
      named.push_back(w);
    }
  }
  ASSERT_EQ(named.size(), files.size()) << r.out;
  for (const std::string& rel : files) {
    const std::string lines = placeholderLines(rel, env.dir.read("fresh/" + rel));
    EXPECT_NE(r.out.find("  WARNING  " + lines + ": "), std::string::npos) << lines << "\n"
                                                                           << r.out;
  }
  EXPECT_EQ(r.out.find("kept the target's live values"), std::string::npos) << r.out;
}

// Codex machine sync takes a file back only whole: one the target shows
// every line of is written with the target's values whatever their quotes;
// one with a line the target lacks is kept, and the plan says which line.
TEST(LiveTexts, CodexMachineSyncRestoresWholeFilesAndNamesTheRest) {
  SyncHubHome env;
  FakeKeys fake(7303);
  const Keys a = keysOf(fake);
  const Keys b = keysOf(fake);
  const std::string tokenA = fake.chars(32);
  const std::string tokenB = fake.chars(32);
  env.dir.write("a/.codex/AGENTS.md", "# Rules\n\nexport OPENAI_API_KEY=\"" + a.openAi +
                                          "\"\nSERVICE_TOKEN=" + tokenA +
                                          " # prod\nexport EXTRA_TOKEN=" + a.second + "\n");
  env.dir.write("a/.codex/skills/deploy/SKILL.md", std::string(kSkillMd));
  env.dir.write("a/.codex/skills/deploy/scripts/conf.toml",
                "api_key = \"" + a.openAi + "\"\npassword = \"" + tokenA + "\"\nregion = \"eu\"\n");
  const std::string agentsB = "# Rules\n\nexport OPENAI_API_KEY=" + b.openAi +
                              "\nSERVICE_TOKEN=" + tokenB + " # prod\n";
  env.dir.write("b/.codex/AGENTS.md", agentsB);
  env.dir.write("b/.codex/skills/deploy/SKILL.md", std::string(kSkillMd));
  env.dir.write("b/.codex/skills/deploy/scripts/conf.toml",
                "api_key = '" + b.openAi + "'\npassword = '" + tokenB + "'\nregion = \"us\"\n");
  const std::string rootB = env.dir / "b/.codex";
  const std::string transfer = env.dir / "transfer";
  RunResult r = runSync({"export", "--root", env.dir / "a/.codex", "--out", transfer});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(env.dir.read("transfer/files/AGENTS.md").find(a.openAi), std::string::npos);
  ASSERT_NE(lineOf(env.dir.read("transfer/files/skills/deploy/scripts/conf.toml"), "api_key")
                .find("\"<REDACTED"),
            std::string::npos);

  const std::string agentsEntry =
      "AGENTS.md (line 5 holds a redacted value the target's file does not show; target kept, "
      "merge it by hand)";
  const std::string confEntry =
      "skills/deploy/scripts/conf.toml (target differs; what is written keeps the target's live "
      "values)";
  const Tree before = describeTree(rootB);
  r = runSync({"plan", "--in", transfer, "--root", rootB});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(planLine(r.out, agentsEntry).starts_with("  SKIP ")) << r.out;
  EXPECT_TRUE(planLine(r.out, confEntry).starts_with("  CONFLICT ")) << r.out;
  r = runSync({"apply", "--in", transfer, "--root", rootB});
  EXPECT_NE(r.exitCode, 0) << r.out;
  EXPECT_EQ(describeTree(rootB), before);

  r = runSync({"apply", "--in", transfer, "--root", rootB, "--overwrite"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(env.dir.read("b/.codex/AGENTS.md"), agentsB);
  const std::string conf = "b/.codex/skills/deploy/scripts/conf.toml";
  EXPECT_EQ(env.dir.read(conf),
            "api_key = '" + b.openAi + "'\npassword = '" + tokenB + "'\nregion = \"eu\"\n");
  const nlohmann::json parsed = runPythonJson(
      env.dir,
      "import json, sys, tomllib\nprint(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))\n",
      {env.dir / conf});
  EXPECT_EQ(parsed,
            nlohmann::json({{"api_key", b.openAi}, {"password", tokenB}, {"region", "eu"}}));

  r = runSync({"plan", "--in", transfer, "--root", rootB});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\nwrites=0 skips=3 conflicts=0\n"), std::string::npos) << r.out;
  EXPECT_TRUE(planLine(r.out, "skills/deploy/scripts/conf.toml (identical)").starts_with("  SKIP "))
      << r.out;
}

// A placeholder an earlier apply left where the target had nothing is no
// live value: a later export with other edits replaces it like any file.
TEST(LiveTexts, CodexMachineSyncCarriesEditsPastPlaceholdersLeftUnfilled) {
  SyncHubHome env;
  FakeKeys fake(7404);
  const std::string agents = "# Rules\n\nexport SERVICE_TOKEN=" + fake.chars(32) + "\n";
  env.dir.write("a/.codex/AGENTS.md", agents);
  const std::string rootB = env.dir / "b/.codex";
  RunResult r = runSync({"export", "--root", env.dir / "a/.codex", "--out", env.dir / "t1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runSync({"apply", "--in", env.dir / "t1", "--root", rootB});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(filesWithPlaceholders(rootB), std::vector<std::string>{"AGENTS.md"});

  env.dir.write("a/.codex/AGENTS.md", agents + "Run the linter first.\n");
  r = runSync({"export", "--root", env.dir / "a/.codex", "--out", env.dir / "t2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runSync({"apply", "--in", env.dir / "t2", "--root", rootB, "--overwrite"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(planLine(r.out, "AGENTS.md (target differs; what is written keeps the target's live "
                              "values)")
                  .starts_with("  CONFLICT "))
      << r.out;
  EXPECT_EQ(env.dir.read("b/.codex/AGENTS.md"), env.dir.read("t2/files/AGENTS.md"));
  EXPECT_NE(env.dir.read("b/.codex/AGENTS.md").find("Run the linter first.\n"), std::string::npos);
}

}  // namespace
}  // namespace ostrivel::cli
