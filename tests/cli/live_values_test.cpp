// A harness that travels with its credentials redacted, pushed back onto a
// machine of the same tool that has keys of its own: every place where the
// travelled copy holds a placeholder takes the target's own value (texts,
// MCP headers and arguments, Codex machine sync line by line), and a second
// push of the same thing finds nothing to do.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/live_values.hpp"
#include "support/process.hpp"
#include "support/sync_hub_home.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::cli {
namespace {

using ostrivel::testing::describeTree;
using ostrivel::testing::FakeKeys;
using ostrivel::testing::filesWithPlaceholders;
using ostrivel::testing::keptPlaces;
using ostrivel::testing::parsedJsonOf;
using ostrivel::testing::parsedTomlOf;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::planLine;
using ostrivel::testing::RunResult;
using ostrivel::testing::runSync;
using ostrivel::testing::SyncHubHome;
using ostrivel::testing::TempDir;
using ostrivel::testing::Tree;

using LiveJson = nlohmann::json;

// Redaction happens on this leg: the tests look into hub/bundle.json right after it, before they
// push anything.
RunResult pullClaudeHome(const std::string& root, const std::string& hub) {
  return runSync({"pull", "--from", "claude-code", "--root", root, "--hub", hub});
}

// The policy decides what happens to files that differ. The tests that call this helper pass
// "overwrite", because their B homes differ from what A sent.
RunResult pushClaudeHome(const std::string& hub, const std::string& root,
                         const std::string& policy) {
  return runSync(
      {"push", "--hub", hub, "--to", "claude-code", "--root", root, "--policy", policy});
}

// It holds no key and is the same in each home, so a difference between two homes comes from the
// other files.
constexpr std::string_view kDeploySkillMd =
    "---\nname: deploy\ndescription: Deploy the service\n---\nRun scripts/run.sh.\n";

// A Claude Code home whose instructions and skill script export `key`;
// machine A (`newer`) has a line more in each than B.
void plantTextHome(const TempDir& dir, const std::string& home, const std::string& key,
                   bool newer) {
  // The extra line follows the key line, so the two files differ in more than the key. A push that
  // simply left the target's file alone would keep the right key but lose this line.
  dir.write(home + "/CLAUDE.md", "# Notes\n\nexport OPENAI_API_KEY=\"" + key + "\"\n" +
                                     (newer ? "Ship small changes.\n" : ""));
  dir.write(home + "/skills/deploy/SKILL.md", std::string(kDeploySkillMd));
  // Here the extra line stands between the key line and the last line, so what follows the key
  // shifts by one line between the two homes.
  dir.write(home + "/skills/deploy/scripts/run.sh",
            "#!/bin/sh\nexport OPENAI_API_KEY=\"" + key + "\"\n" + (newer ? "set -eu\n" : "") +
                "exec deploy \"$@\"\n",
            0755);
}

TEST(LiveValues, TextFilesKeepTheTargetsOwnKey) {
  SyncHubHome env;
  // Both keys are drawn from one generator and have to differ: the checks below look for keyB and
  // forbid keyA in the same text.
  FakeKeys keys(1101);
  const std::string keyA = keys.openAiProject();
  const std::string keyB = keys.openAiProject();
  plantTextHome(env.dir, "a", keyA, true);
  plantTextHome(env.dir, "b", keyB, false);
  const std::string hub = env.hub();
  RunResult r = pullClaudeHome(env.dir / "a", hub);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string bundle = env.dir.read("hub/bundle.json");
  // This is the premise of the test. If A's key were in the bundle, the checks on the target would
  // say nothing about filling in placeholders.
  ASSERT_EQ(bundle.find(keyA), std::string::npos);
  ASSERT_NE(bundle.find("\\u003cREDACTED"), std::string::npos) << bundle;

  r = pushClaudeHome(hub, env.dir / "b", "overwrite");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string claudeMd = env.dir.read("b/CLAUDE.md");
  const std::string script = env.dir.read("b/skills/deploy/scripts/run.sh");
  for (const std::string& text : {claudeMd, script}) {
    // The search takes in both quotes and the line end, so a key with part of a placeholder left
    // beside it does not match.
    EXPECT_NE(text.find("export OPENAI_API_KEY=\"" + keyB + "\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(keyA), std::string::npos) << text;
  }
  // A's edits came along all the same.
  EXPECT_NE(claudeMd.find("Ship small changes.\n"), std::string::npos) << claudeMd;
  EXPECT_NE(script.find("set -eu\n"), std::string::npos) << script;
  // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
  // names of the files concerned.
  EXPECT_EQ(filesWithPlaceholders(env.dir / "b"), std::vector<std::string>{}) << r.out;
}

TEST(LiveValues, McpHeadersStayWithTheTargetsToken) {
  SyncHubHome env;
  FakeKeys keys(2202);
  // The two homes get the same settings except for the token, so any other difference after the
  // push was made by the tool. "Bearer " stands outside the token on purpose: it has to survive
  // redaction and restoring.
  const auto settings = [](const std::string& token) {
    return R"({"model": "claude-opus-4", "mcpServers": {"remote": {"type": "http",
  "url": "https://mcp.example.com/mcp",
  "headers": {"Authorization": "Bearer )" +
           token + R"(", "X-Team": "platform"}}}})";
  };
  const std::string tokenA = keys.chars(32);
  const std::string tokenB = keys.chars(32);
  env.dir.write("a/settings.json", settings(tokenA));
  env.dir.write("b/settings.json", settings(tokenB));
  const std::string hub = env.hub();
  RunResult r = pullClaudeHome(env.dir / "a", hub);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Only the token's own characters are replaced.
  ASSERT_NE(env.dir.read("hub/bundle.json").find("\"Bearer \\u003cREDACTED"), std::string::npos);
  ASSERT_EQ(env.dir.read("hub/bundle.json").find(tokenA), std::string::npos);

  r = pushClaudeHome(hub, env.dir / "b", "overwrite");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The plan's entry for settings.json names each kept value by its dotted path. The test asks
  // only that the header's path is among them.
  const std::vector<std::string> kept = keptPlaces(planLine(r.out, "settings.json"));
  EXPECT_NE(std::find(kept.begin(), kept.end(), "mcpServers.remote.headers.Authorization"),
            kept.end())
      << r.out;
  // The file is compared as parsed JSON, so the tool is free to choose its own layout and key
  // order.
  LiveJson written = parsedJsonOf(env.dir, env.dir / "b/settings.json");
  // On a mutable JSON value, operator[] adds a missing key as null. A server that was lost
  // therefore shows up as failed comparisons below.
  LiveJson& server = written["mcpServers"]["remote"];
  EXPECT_EQ(server["url"], "https://mcp.example.com/mcp");
  EXPECT_EQ(server["type"], "http");
  // The whole object is compared, so a header that was dropped or added fails as well as a wrong
  // token.
  EXPECT_EQ(server["headers"],
            LiveJson::object({{"Authorization", "Bearer " + tokenB}, {"X-Team", "platform"}}))
      << written.dump();
  EXPECT_EQ(filesWithPlaceholders(env.dir / "b"), std::vector<std::string>{});
}

// A's server passes its token as an argument; B's list of arguments is
// another length or shape. B ends up with its own arguments, or A's with B's
// token where A's was, and the plan names only what it kept.
TEST(LiveValues, ServerArgumentsOfAnotherShapeKeepTheTargetsToken) {
  SyncHubHome env;
  FakeKeys keys(3303);
  const std::string tokenA = keys.githubToken();
  const std::string tokenB = keys.githubToken();
  const std::string tokenB2 = keys.githubToken();
  // The token has to stay last: the expected result below is built by replacing the last element
  // of this list.
  const std::vector<std::string> argsA = {"-y", "@acme/mcp", "--token", tokenA};
  const auto settings = [](const std::vector<std::string>& args) {
    return LiveJson({{"mcpServers", {{"acme", {{"command", "npx"}, {"args", args}}}}}}).dump(2);
  };
  env.dir.write("a/settings.json", settings(argsA));
  const std::string hub = env.hub();
  RunResult r = pullClaudeHome(env.dir / "a", hub);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(env.dir.read("hub/bundle.json").find(tokenA), std::string::npos);

  // `live`: B's token that stands where A's does (last, after "--token").
  struct Case {
    std::string name;
    std::vector<std::string> argsB;
    std::string live;
  };
  // Matching by position alone would not do. A's token is at index 3; B's is at index 4 in
  // "longer", at index 1 in "shorter", and inside another argument in "token in the flag". In "two
  // tokens" index 3 does hold a token, tokenB, but the expected one is tokenB2, the last.
  const std::vector<Case> cases = {
      {"longer", {"-y", "@acme/mcp", "--verbose", "--token", tokenB}, tokenB},
      {"shorter", {"--token", tokenB}, tokenB},
      {"token in the flag", {"-y", "@acme/mcp", "--token=" + tokenB}, tokenB},
      {"two tokens", {"-y", "@acme/mcp", "--token", tokenB, "--token", tokenB2}, tokenB2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a root of its own, b1 to b4, so no push meets what an earlier case left. All
    // four take the same hub, filled once above.
    const std::string root = "b" + std::to_string(++n);
    env.dir.write(root + "/settings.json", settings(c.argsB));
    r = pushClaudeHome(hub, env.dir / root, "overwrite");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    LiveJson written = parsedJsonOf(env.dir, env.dir / (root + "/settings.json"));
    // Checked first because the conversion to a vector throws when the value is not an array.
    ASSERT_TRUE(written["mcpServers"]["acme"]["args"].is_array()) << written.dump();
    const auto args = written["mcpServers"]["acme"]["args"].get<std::vector<std::string>>();
    // The second accepted outcome is A's list with B's token in the last place. For "shorter" that
    // is -y, @acme/mcp, --token, tokenB.
    std::vector<std::string> travelled = argsA;
    travelled.back() = c.live;
    // Only these two lists pass. A blend, such as A's arguments followed by what was left of B's
    // longer list, fails.
    EXPECT_TRUE(args == c.argsB || args == travelled) << written.dump();
    EXPECT_EQ(written["mcpServers"]["acme"]["command"], "npx");

    // Each place the plan names holds the target's value.
    const std::vector<std::string> kept = keptPlaces(planLine(r.out, "settings.json"));
    bool namesTheServer = false;
    for (const std::string& place : kept) {
      if (!place.starts_with("mcpServers.acme")) continue;
      namesTheServer = true;
      // A plan that names the whole server claims that all of it was kept, so the arguments must
      // be B's own, not A's with the token put in.
      if (place == "mcpServers.acme") {
        EXPECT_EQ(args, c.argsB) << place << "\n" << r.out;
        continue;
      }
      const std::string prefix = "mcpServers.acme.args[";
      ASSERT_TRUE(place.starts_with(prefix) && place.ends_with("]")) << place;
      // The number parser stops at the first character that is not a digit: for
      // "mcpServers.acme.args[3]" it gets "3]" and returns 3.
      const std::size_t i = std::stoul(place.substr(prefix.size()));
      // This has to stop the test before the next line, which would otherwise read past the end of
      // the list.
      ASSERT_LT(i, args.size()) << place << "\n" << written.dump();
      EXPECT_EQ(args[i], c.live) << place << "\n" << written.dump();
    }
    // Without this, a plan that kept B's token and said nothing about it would skip every check in
    // the loop and pass.
    EXPECT_TRUE(namesTheServer) << r.out;
    EXPECT_EQ(filesWithPlaceholders(env.dir / root), std::vector<std::string>{});
  }
}

// The files a push documents as refreshed on every apply: the import
// manifest and the record of what the last apply into `tool` wrote.
Tree withoutRefreshedFiles(Tree tree, const std::string& tool) {
  // The tree comes in by value, so the caller's snapshot keeps these entries.
  tree.erase("kestrove-manifest.json");
  tree.erase(".kestrove/harness-sync-" + tool + ".json");
  return tree;
}

// A home of `tool` at `home` holding keys of its own in its instructions, a
// skill script and its MCP servers (an env value, a header, an argument).
void plantKeyedHome(const TempDir& dir, const std::string& tool, const std::string& home,
                    FakeKeys& keys) {
  // Only the home named "a" gets the extra lines. Any other name gives the older texts, so
  // renaming the source home changes what the test covers.
  const bool newer = home == "a";
  const std::string key = keys.openAiProject();
  if (tool == "claude-code") {
    plantTextHome(dir, home, key, newer);
    // In this notation a braced list becomes an object only if each element is a pair that starts
    // with a string. The four plain strings of "args" therefore become an array.
    const LiveJson settings = {
        {"model", "claude-opus-4"},
        {"env", {{"OPENAI_API_KEY", key}, {"REGION", "eu"}}},
        {"mcpServers",
         {{"remote",
           {{"type", "http"},
            {"url", "https://mcp.example.com/mcp"},
            {"headers", {{"Authorization", "Bearer " + keys.chars(32)}, {"X-Team", "platform"}}}}},
          {"acme",
           {{"command", "npx"}, {"args", {"-y", "@acme/mcp", "--token", keys.githubToken()}}}}}}};
    dir.write(home + "/settings.json", settings.dump(2));
    return;
  }
  dir.write(home + "/AGENTS.md", "# Rules\n\nexport SERVICE_TOKEN=" + keys.chars(32) + "\n" +
                                     (newer ? "Ship small changes.\n" : ""));
  dir.write(home + "/skills/deploy/SKILL.md", std::string(kDeploySkillMd));
  dir.write(home + "/skills/deploy/scripts/env.sh", "API_KEY=" + keys.chars(40) + "\n");
  // model_max_output_tokens has "tokens" in its name but holds a plain number, beside two values
  // that are real secrets for this test: an argument and an env entry.
  dir.write(home + "/config.toml",
            "model = \"o3\"\nmodel_max_output_tokens = 128000\n\n[mcp_servers.db]\n"
            "command = \"db-mcp\"\nargs = [\"--token\", \"" +
                keys.githubToken() + "\"]\nenv = { DB_TOKEN = \"" + keys.chars(32) + "\" }\n");
}

// A merge push of what is already there, onto a target that had no harness
// and onto one with keys of its own: no conflict, nothing written.
TEST(LiveValues, MergePushOfWhatIsThereChangesNothing) {
  for (const std::string tool : {"claude-code", "codex"}) {
    SCOPED_TRACE(tool);
    SyncHubHome env;
    FakeKeys keys(4404);
    plantKeyedHome(env.dir, tool, "a", keys);
    const std::string hub = env.hub();
    RunResult r = runSync({"pull", "--from", tool, "--root", env.dir / "a", "--hub", hub});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto pushTo = [&](const std::string& root, const std::string& policy) {
      return runSync({"push", "--hub", hub, "--to", tool, "--root", root, "--policy", policy});
    };

    for (const bool ownKeys : {false, true}) {
      SCOPED_TRACE(ownKeys ? "target with its own keys" : "empty target");
      const std::string home = ownKeys ? "keyed" : "empty";
      if (ownKeys) plantKeyedHome(env.dir, tool, home, keys);
      const std::string root = env.dir / home;
      // The first push brings the target to its settled state. Only then is the snapshot taken, so
      // the merge push is measured against what the tool itself wrote.
      r = pushTo(root, "overwrite");
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const Tree before = describeTree(root);

      r = pushTo(root, "merge");
      EXPECT_EQ(r.exitCode, 0) << r.err;
      std::istringstream lines(r.out);
      std::string title, header;
      std::getline(lines, title);
      // The counts are on the second line of the output, so the first is read only to get past it.
      std::getline(lines, header);
      EXPECT_TRUE(header.starts_with("writes=0 ")) << r.out;
      // The spaces on both sides pin down the whole field, name and number.
      EXPECT_NE(header.find(" conflicts=0 "), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("CONFLICT"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("rollback snapshot"), std::string::npos) << r.out;
      EXPECT_EQ(ostrivel::testing::changedPaths(withoutRefreshedFiles(before, tool),
                                                withoutRefreshedFiles(describeTree(root), tool)),
                std::vector<std::string>{})
          << r.out;
      // An empty target has no values to put in place of the placeholders, so only the keyed
      // target is required to be free of them.
      if (ownKeys) {
        EXPECT_EQ(filesWithPlaceholders(root), std::vector<std::string>{}) << r.out;
      }
    }
  }
}

// Codex machine sync restores line by line, values written without quotes
// included, and a second apply finds the files identical.
TEST(LiveValues, CodexMachineSyncKeepsUnquotedValues) {
  SyncHubHome env;
  FakeKeys keys(5505);
  // Each call draws new values, so A and B never share a line by design of the fixture. The values
  // have no quotes and run to the end of the line, where the restored text has to stop as well.
  const auto plantHome = [&](const std::string& home, const std::string& extra) {
    env.dir.write(home + "/.codex/AGENTS.md",
                  "# Rules\n\nexport SERVICE_TOKEN=" + keys.chars(32) + "\n" + extra + "\n");
    env.dir.write(home + "/.codex/skills/deploy/SKILL.md", std::string(kDeploySkillMd));
    env.dir.write(home + "/.codex/skills/deploy/scripts/env.sh",
                  "API_KEY=" + keys.chars(40) + "\nREGION=eu\n" + extra + "\n");
  };
  plantHome("a", "# Run the linter first.");
  // Only A has this file, so B has nothing to restore into it and it must arrive just as it was.
  env.dir.write("a/.codex/config.toml", "model = \"o3\"\nmodel_max_output_tokens = 128000\n");
  plantHome("b", "# An older line.");
  const std::string rootA = env.dir / "a/.codex";
  const std::string rootB = env.dir / "b/.codex";
  // B's own lines are read before the apply, which overwrites both files.
  const std::string agentsB = env.dir.read("b/.codex/AGENTS.md");
  const std::string envB = env.dir.read("b/.codex/skills/deploy/scripts/env.sh");
  // Returns the line with its newline, or an empty string if there is none. For
  // "API_KEY=x\nREGION=eu\n" and "API_KEY=" the newline is at 9, so ten characters come back:
  // "API_KEY=x\n".
  const auto line = [](const std::string& text, const std::string& start) {
    const auto at = text.find(start);
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at + 1);
  };

  const std::string transfer = env.dir / "transfer";
  RunResult r = runSync({"export", "--root", rootA, "--out", transfer});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // An empty result from the helper would be found at position 0 and fail this check, so a missing
  // source line cannot pass for a redacted one.
  ASSERT_EQ(env.dir.read("transfer/files/AGENTS.md")
                .find(line(env.dir.read("a/.codex/AGENTS.md"), "export SERVICE_TOKEN=")),
            std::string::npos);
  // The transfer directory holds plain text files, so the placeholder starts with a literal "<"
  // here, unlike in the hub's JSON.
  ASSERT_NE(env.dir.read("transfer/files/skills/deploy/scripts/env.sh").find("API_KEY=<REDACTED"),
            std::string::npos);

  r = runSync({"apply", "--in", transfer, "--root", rootB, "--overwrite"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string agents = env.dir.read("b/.codex/AGENTS.md");
  const std::string script = env.dir.read("b/.codex/skills/deploy/scripts/env.sh");
  // The full text is compared: B's key line, everything else from A, and B's older last line gone.
  EXPECT_EQ(agents,
            "# Rules\n\n" + line(agentsB, "export SERVICE_TOKEN=") + "# Run the linter first.\n")
      << r.out;
  EXPECT_EQ(script, line(envB, "API_KEY=") + "REGION=eu\n# Run the linter first.\n") << r.out;
  EXPECT_EQ(filesWithPlaceholders(rootB), std::vector<std::string>{}) << r.out;

  LiveJson config = parsedTomlOf(env.dir, rootB + "/config.toml");
  // A placeholder, or the number put back in quotes, would parse as a string and fail here.
  EXPECT_TRUE(config["model_max_output_tokens"].is_number_integer()) << config.dump();
  EXPECT_EQ(config["model_max_output_tokens"], 128000) << config.dump();
  EXPECT_EQ(config["model"], "o3");

  // Nothing is left to do: every file is identical, not a conflict that an
  // apply without --overwrite refuses for ever.
  const Tree before = describeTree(rootB);
  // The plan goes first and must foretell what the apply then does. Neither run gets --overwrite,
  // so a file seen as different could not just be replaced.
  for (const std::string word : {"plan", "apply"}) {
    SCOPED_TRACE(word);
    r = runSync({word, "--in", transfer, "--root", rootB});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The four skips are the four files listed below. The newlines on both sides make the match
    // cover the whole line.
    EXPECT_NE(r.out.find("\nwrites=0 skips=4 conflicts=0\n"), std::string::npos) << r.out;
    for (const std::string rel :
         {"AGENTS.md", "config.toml", "skills/deploy/SKILL.md", "skills/deploy/scripts/env.sh"}) {
      const std::string entry = planLine(r.out, rel + " (identical)");
      EXPECT_TRUE(entry.starts_with("  SKIP ")) << rel << "\n" << r.out;
    }
  }
  // Here no file is exempt: the whole tree must be as it was before the two runs.
  EXPECT_EQ(describeTree(rootB), before);
}

}  // namespace
}  // namespace ostrivel::cli
