// MCP servers and settings that travel through the hub with their
// credentials redacted, pushed onto a machine of the same tool that has its
// own: header names in any letter case, arguments matched only to a value a
// redaction would have taken, settings array elements by their place, and
// the files that carry the target's values stay as private as the file they
// were read from.

#include <gtest/gtest.h>
#include <sys/stat.h>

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
using ostrivel::testing::planLine;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::RunResult;
using ostrivel::testing::SyncHubHome;
using ostrivel::testing::TempDir;

using Json = nlohmann::json;

RunResult pull(const std::string& tool, const std::string& root, const std::string& hub) {
  return runOstrivel({"sync", "pull", "--from", tool, "--root", root, "--hub", hub});
}

RunResult push(const std::string& hub, const std::string& tool, const std::string& root,
               const std::string& policy) {
  return runOstrivel(
      {"sync", "push", "--hub", hub, "--to", tool, "--root", root, "--policy", policy});
}

// Pulls the Claude Code home "a" of `env` into its hub and pushes that onto
// `target` under overwrite: the push's result, or the pull's when it fails.
RunResult pullAPushTo(const SyncHubHome& env, const std::string& target) {
  RunResult r = pull("claude-code", env.dir / "a", env.hub());
  if (r.exitCode != 0) return r;
  return push(env.hub(), "claude-code", env.dir / target, "overwrite");
}

// The warnings of a printed plan that ask the user to fill something in.
std::vector<std::string> fillInWarnings(const std::string& out) {
  std::vector<std::string> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("WARNING  ");
    if (at != std::string::npos && line.find("fill it in") != std::string::npos) {
      found.push_back(line.substr(at + 9));
    }
  }
  return found;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(LiveMcp, HeaderNamesInAnyLetterCaseKeepTheTargetsValue) {
  SyncHubHome env;
  FakeKeys keys(6101);
  const auto settings = [](const Json& remote, const Json& other) {
    return Json{
        {"mcpServers",
         {{"remote",
           {{"type", "http"}, {"url", "https://mcp.example.com/mcp"}, {"headers", remote}}},
          {"other",
           {{"type", "http"}, {"url", "https://other.example.com/mcp"}, {"headers", other}}}}}}
        .dump(2);
  };
  env.dir.write("a/settings.json", settings({{"Authorization", "Bearer " + keys.chars(32)},
                                             {"X-Api-Key", keys.chars(40)},
                                             {"X-Team", "platform"}},
                                            {{"Authorization", "Bearer " + keys.chars(32)}}));
  // B spells the names its own way, and one of its values is short.
  const Json remoteB = {{"authorization", "Bearer " + keys.chars(32)},
                        {"x-api-key", keys.chars(40)},
                        {"X-Team", "platform"}};
  env.dir.write("b/settings.json", settings(remoteB, {{"Authorization", "Bearer live"}}), 0600);
  RunResult r = pullAPushTo(env, "b");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json written = parsedJsonOf(env.dir, env.dir / "b/settings.json");
  EXPECT_EQ(written["mcpServers"]["remote"]["headers"],
            Json({{"Authorization", remoteB["authorization"]},
                  {"X-Api-Key", remoteB["x-api-key"]},
                  {"X-Team", "platform"}}))
      << written.dump();
  EXPECT_EQ(written["mcpServers"]["other"]["headers"], Json({{"Authorization", "Bearer live"}}))
      << written.dump();
  EXPECT_EQ(
      sorted(keptPlaces(planLine(r.out, "settings.json"))),
      sorted({"mcpServers.other.headers.Authorization", "mcpServers.remote.headers.Authorization",
              "mcpServers.remote.headers.X-Api-Key"}))
      << r.out;
  EXPECT_EQ(fillInWarnings(r.out), std::vector<std::string>{}) << r.out;
  EXPECT_EQ(filesWithPlaceholders(env.dir / "b"), std::vector<std::string>{});
  EXPECT_EQ(modeOf(env.dir / "b/settings.json"), 0600u);
}

// A's server passes its token as an argument, B's arguments are of another
// shape. "A", "A2" and "B" in a list stand for A's tokens and B's. Only an
// argument that a redaction would have taken can be the token; where the
// copy's placeholders cannot all be told, B's server stays whole and the
// plan names the server, not an argument.
TEST(LiveMcp, ArgumentsTakeOnlyAValueARedactionWouldHaveTaken) {
  struct Case {
    std::string name;
    std::vector<std::string> argsA, argsB, want;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"a flag where the token was",
       {"A", "serve", "--stdio"},
       {"-y", "serve", "--stdio", "--debug"},
       {"-y", "serve", "--stdio", "--debug"},
       {"mcpServers.acme"}},
      {"one of two tokens has no place",
       {"--token", "A", "serve", "A2"},
       {"--token", "B", "serve"},
       {"--token", "B", "serve"},
       {"mcpServers.acme"}},
      {"the token beside its flag",
       {"--token", "A", "--region", "eu"},
       {"--token", "B", "--region", "eu", "--debug"},
       {"--token", "B", "--region", "eu"},
       {"mcpServers.acme.args[1]"}},
  };
  FakeKeys keys(6202);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncHubHome env;
    const std::string tokenA = keys.githubToken();
    const std::string tokenA2 = keys.githubToken();
    const std::string tokenB = keys.githubToken();
    const auto filled = [&](std::vector<std::string> args) {
      for (std::string& a : args)
        a = a == "A" ? tokenA : a == "A2" ? tokenA2 : a == "B" ? tokenB : a;
      return args;
    };
    const auto settings = [](const std::vector<std::string>& args) {
      return Json({{"mcpServers", {{"acme", {{"command", "npx"}, {"args", args}}}}}}).dump(2);
    };
    env.dir.write("a/settings.json", settings(filled(c.argsA)));
    env.dir.write("b/settings.json", settings(filled(c.argsB)));
    const RunResult r = pullAPushTo(env, "b");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(env.dir.read("hub/bundle.json").find(tokenA), std::string::npos);
    Json written = parsedJsonOf(env.dir, env.dir / "b/settings.json");
    EXPECT_EQ(written["mcpServers"]["acme"], Json({{"command", "npx"}, {"args", filled(c.want)}}))
        << written.dump();
    EXPECT_EQ(keptPlaces(planLine(r.out, "settings.json")), c.kept) << r.out;
    EXPECT_EQ(filesWithPlaceholders(env.dir / "b"), std::vector<std::string>{});
  }
}

// Two allow rules of one shape each keep B's own token, in its place; on a
// machine with no settings each rule left out is named by its own place.
TEST(LiveMcp, SettingsArrayElementsKeepTheirOwnPlace) {
  SyncHubHome env;
  FakeKeys keys(6303);
  const auto settings = [&](std::vector<std::string>& allow) {
    allow = {"Bash(export GITHUB_TOKEN=" + keys.githubToken() + ")", "Bash(npm test)",
             "Bash(export GITHUB_TOKEN=" + keys.githubToken() + ")"};
    return Json({{"permissions", {{"allow", allow}}}}).dump(2);
  };
  std::vector<std::string> allowA, allowB;
  env.dir.write("a/settings.json", settings(allowA));
  env.dir.write("b/settings.json", settings(allowB));
  RunResult r = pullAPushTo(env, "b");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json written = parsedJsonOf(env.dir, env.dir / "b/settings.json");
  EXPECT_EQ(written["permissions"]["allow"], Json(allowB)) << written.dump();
  EXPECT_EQ(keptPlaces(planLine(r.out, "settings.json")),
            (std::vector<std::string>{"permissions.allow[0]", "permissions.allow[2]"}))
      << r.out;

  r = push(env.hub(), "claude-code", env.dir / "fresh", "overwrite");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  written = parsedJsonOf(env.dir, env.dir / "fresh/settings.json");
  EXPECT_EQ(written["permissions"]["allow"], Json({"Bash(npm test)"})) << written.dump();
  const std::string leftOut =
      ": value redacted in the hub and the target has none, left out; fill it in";
  EXPECT_EQ(fillInWarnings(r.out),
            (std::vector<std::string>{"settings.json permissions.allow[0]" + leftOut,
                                      "settings.json permissions.allow[2]" + leftOut}))
      << r.out;
}

// Codex writes the copy's server under the slug of its name: B's own
// server is found by that slug too, however B's table spells the name.
TEST(LiveMcp, CodexServerNamedInCapitalsKeepsTheTargetsToken) {
  SyncHubHome env;
  FakeKeys keys(6505);
  const auto config = [](const std::string& token) {
    return "[mcp_servers.GitHub]\ncommand = \"gh-mcp\"\nargs = [\"--token\", \"" + token + "\"]\n";
  };
  const std::string tokenB = keys.githubToken();
  env.dir.write("a/config.toml", config(keys.githubToken()));
  env.dir.write("b/config.toml", config(tokenB));
  RunResult r = pull("codex", env.dir / "a", env.hub());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = push(env.hub(), "codex", env.dir / "b", "overwrite");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("add it by hand"), std::string::npos) << r.out;
  EXPECT_EQ(keptPlaces(planLine(r.out, "codex-mcp.json")),
            std::vector<std::string>{"mcp_servers.github.args[1]"})
      << r.out;
  Json sidecar = parsedJsonOf(env.dir, env.dir / "b/codex-mcp.json");
  EXPECT_EQ(sidecar["mcp_servers"]["GitHub"]["args"], Json({"--token", tokenB})) << sidecar.dump();
  EXPECT_EQ(filesWithPlaceholders(env.dir / "b"), std::vector<std::string>{});
}

// Each tool's platform files of a machine whose own is private: every file
// a push leaves there that holds one of its tokens is private too, one that
// was there readable by all included, under overwrite and under a merge over
// what the last push wrote, and holds B's tokens, never A's.
TEST(LiveMcp, FilesCarryingKeptValuesStayPrivate) {
  struct Tool {
    std::string name, root, file;
    // B has a Codex sidecar of its own, readable by all, that an earlier
    // push left without a secret in it.
    bool openSidecar = false;
  };
  const std::vector<Tool> tools = {
      {"claude-code", "", "settings.json"},
      {"codex", "", "config.toml"},
      {"codex", "", "config.toml", true},
      {"cursor", ".cursor", "mcp.json"},
  };
  FakeKeys keys(6404);
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.name + (tool.openSidecar ? " with an open sidecar" : ""));
    SyncHubHome env;
    if (tool.openSidecar) env.dir.write("b/codex-mcp.json", "{\"mcp_servers\": {}}", 0644);
    // A server that passes its token as an argument, another with it in a
    // header where the tool has them; no literal environment value.
    const auto plant = [&](const std::string& home, const std::string& token,
                           const std::string& header, const std::string& model, mode_t mode) {
      const std::string path = home + "/" + (tool.root.empty() ? "" : tool.root + "/") + tool.file;
      const std::vector<std::string> args = {"-y", "@acme/mcp", "--token", token};
      if (tool.name == "codex") {
        env.dir.write(path,
                      "model = \"" + model +
                          "\"\n\n[mcp_servers.acme]\ncommand = \"npx\"\n"
                          "args = " +
                          Json(args).dump() + "\n",
                      mode);
        return;
      }
      Json doc = {{"mcpServers",
                   {{"acme", {{"command", "npx"}, {"args", args}}},
                    {"remote",
                     {{"type", "http"},
                      {"url", "https://mcp.example.com/mcp"},
                      {"headers", {{"Authorization", "Bearer " + header}}}}}}}};
      if (tool.name == "claude-code") doc["model"] = model;
      env.dir.write(path, doc.dump(2), mode);
    };
    const std::string tokenA = keys.githubToken(), headerA = keys.chars(32);
    const std::string tokenB = keys.githubToken(), headerB = keys.chars(32);
    const std::string rootA = env.dir / ("a" + (tool.root.empty() ? "" : "/" + tool.root));
    const std::string rootB = env.dir / ("b" + (tool.root.empty() ? "" : "/" + tool.root));
    plant("a", tokenA, headerA, "o3", 0644);
    plant("b", tokenB, headerB, "o3", 0600);
    const std::string hub = env.hub();

    for (const std::string policy : {"overwrite", "merge"}) {
      SCOPED_TRACE(policy);
      if (policy == "merge") plant("a", tokenA, headerA, "o4-mini", 0644);
      RunResult r = pull(tool.name, rootA, hub);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      r = push(hub, tool.name, rootB, policy);
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

      std::vector<std::string> holding;
      for (const auto& [rel, what] : describeTree(rootB)) {
        EXPECT_EQ(what.find(tokenA), std::string::npos) << rel;
        if (what.find(tokenB) == std::string::npos) continue;
        holding.push_back(rel);
        EXPECT_EQ(modeOf(rootB + "/" + rel), 0600u) << rel << "\n" << r.out;
      }
      EXPECT_NE(std::find(holding.begin(), holding.end(), tool.file), holding.end()) << r.out;
      EXPECT_EQ(filesWithPlaceholders(rootB), std::vector<std::string>{}) << r.out;
      const std::vector<std::string> liveArgs = {"-y", "@acme/mcp", "--token", tokenB};
      if (tool.name == "codex") {
        ASSERT_NE(std::find(holding.begin(), holding.end(), "codex-mcp.json"), holding.end());
        Json config = parsedTomlOf(env.dir, rootB + "/config.toml");
        EXPECT_EQ(config["mcp_servers"]["acme"]["args"], Json(liveArgs)) << config.dump();
        Json sidecar = parsedJsonOf(env.dir, rootB + "/codex-mcp.json");
        EXPECT_EQ(sidecar["mcp_servers"]["acme"]["args"], Json(liveArgs)) << sidecar.dump();
        continue;
      }
      Json written = parsedJsonOf(env.dir, rootB + "/" + tool.file);
      EXPECT_EQ(written["mcpServers"]["acme"]["args"], Json(liveArgs)) << written.dump();
      if (tool.name == "claude-code") {
        EXPECT_EQ(written["mcpServers"]["remote"]["headers"]["Authorization"], "Bearer " + headerB)
            << written.dump();
        EXPECT_EQ(written["model"], policy == "merge" ? "o4-mini" : "o3");
      }
    }
  }
}

// The counts line of a printed plan ("writes=0 skips=3 conflicts=0 ...").
std::string countsLine(const std::string& out) {
  const auto at = out.find("writes=");
  return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

// Cursor's mcp.json has members the copy's server does not carry (headers,
// a timeout, "disabled"): a push keeps B's for its server of the same name,
// with the copy's command, arguments and address, under overwrite and under
// a merge over what the last push wrote, and a push after it finds nothing
// to do. A server only B has is not in the copy and goes, as any B-only
// server of a pushed platform file does; B's extra members never reach the
// hub.
TEST(LiveMcp, CursorServersKeepTheTargetsHeadersAndOtherMembers) {
  FakeKeys keys(6606);
  const std::string bearer = "Bearer " + keys.chars(32);
  const Json headersB = {
      {"Authorization", bearer}, {"X-Team", "core"}, {"X-Note", "caf\u00e9 \"q\"\t"}};
  const auto serversA = [](const std::string& localArg) {
    return Json{{"mcpServers",
                 {{"remote", {{"type", "http"}, {"url", "https://mcp.example.com/mcp"}}},
                  {"local", {{"command", "npx"}, {"args", {"-y", localArg}}}}}}};
  };
  const Json serversB = {
      {"mcpServers",
       {{"remote",
         {{"type", "http"},
          {"url", "https://old.example.com/mcp"},
          {"headers", headersB},
          {"timeout", 30}}},
        {"local", {{"command", "npx"}, {"args", {"-y", "@acme/old"}}, {"disabled", true}}},
        {"bonly", {{"command", "b-tool"}, {"headers", {{"X-Team", "core"}}}}}}}};
  for (const std::string sub : {".cursor", ""}) {
    SCOPED_TRACE(sub.empty() ? "home root" : ".cursor root");
    SyncHubHome env;
    const std::string rootA = env.dir / ("a" + (sub.empty() ? "" : "/" + sub));
    const std::string rootB = env.dir / ("b" + (sub.empty() ? "" : "/" + sub));
    env.dir.write("a/.cursor/mcp.json", serversA("@acme/mcp").dump(2));
    env.dir.write("b/.cursor/mcp.json", serversB.dump(2));
    const std::string hub = env.hub();

    for (const std::string policy : {"overwrite", "merge"}) {
      SCOPED_TRACE(policy);
      const std::string localArg = policy == "merge" ? "@acme/mcp@2" : "@acme/mcp";
      if (policy == "merge") env.dir.write("a/.cursor/mcp.json", serversA(localArg).dump(2));
      RunResult r = pull("cursor", rootA, hub);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      ASSERT_EQ(env.dir.read("hub/bundle.json").find("X-Team"), std::string::npos);
      r = push(hub, "cursor", rootB, policy);
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      const Json written = parsedJsonOf(env.dir, env.dir / "b/.cursor/mcp.json");
      EXPECT_EQ(written,
                Json({{"mcpServers",
                       {{"remote",
                         {{"type", "http"},
                          {"url", "https://mcp.example.com/mcp"},
                          {"headers", headersB},
                          {"timeout", 30}}},
                        {"local",
                         {{"command", "npx"}, {"args", {"-y", localArg}}, {"disabled", true}}}}}}))
          << written.dump();

      r = push(hub, "cursor", rootB, policy);
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(countsLine(r.out), "writes=0 skips=3 conflicts=0 generated=3") << r.out;
    }
  }
}

}  // namespace
}  // namespace ostrivel::cli
