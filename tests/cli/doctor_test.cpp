// The `doctor` command end to end: the text and JSON reports against a
// fixture home and a local server, and the offline support report.

#include "cli/doctor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::cli {
namespace {

using ostrivel::testing::EnvOverrides;
using ostrivel::testing::HttpFixtureServer;
using ostrivel::testing::HttpReply;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::RunResult;
using ostrivel::testing::shell;
using ostrivel::testing::shellQuote;
using ostrivel::testing::statusReply;
using ostrivel::testing::TempDir;

class DoctorCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.writeAll({{".claude/CLAUDE.md", "# me\n"},
                    {".claude/skills/s/SKILL.md", "x"},
                    {"proj/kestrove-manifest.json", "{}"}});
    server_.route("/gh", HttpReply());
    server_.route("/anthropic", statusReply(503));
  }

  EnvOverrides env() const {
    return {{"HOME", home_.path()},
            {"ANTHROPIC_API_KEY", "sk-ant-do-not-print"},
            {"OPENAI_API_KEY", std::nullopt},
            {"GITHUB_TOKEN", "ghp_do_not_print"},
            {"OSTRIVEL_GITHUB_API_URL", server_.url() + "/gh"},
            {"OSTRIVEL_ANTHROPIC_API_URL", server_.url() + "/anthropic"}};
  }

  RunResult doctor(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"doctor"};
    all.insert(all.end(), args.begin(), args.end());
    return runOstrivel(all, "", env());
  }

  TempDir home_;
  HttpFixtureServer server_;
};

TEST_F(DoctorCommandTest, TextReport) {
  const RunResult r = doctor({});
  EXPECT_EQ(r.exitCode, 0) << r.err;  // a warning never fails the run
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("── Ostrivel doctor ──\nostrivel latest-20260911\ngcc ")) << r.out;
  EXPECT_NE(r.out.find("\nHOME: " + home_.path() + "  ("), std::string::npos);
  EXPECT_NE(r.out.find("  ANTHROPIC_API_KEY: [ok]\n  OPENAI_API_KEY   : [missing]\n"),
            std::string::npos);
  EXPECT_NE(
      r.out.find("  claude-code  " + home_ / ".claude" + "  —  skills=1 mem/rules=0 hooks=0\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Anthropic API                  [missing]  503 Service Unavailable\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Found 1 kestrove-manifest.json files:\n  " +
                       home_ / "proj/kestrove-manifest.json\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Warnings:\n  ! Anthropic API unreachable: 503 Service Unavailable\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("do-not-print"), std::string::npos);
  EXPECT_EQ(r.out.find("do_not_print"), std::string::npos);
}

TEST_F(DoctorCommandTest, JsonReportReadByPython) {
  const RunResult r = doctor({"--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  EXPECT_EQ(r.out.find("do-not-print"), std::string::npos);
  TempDir work;
  work.write("report.json", r.out);
  const auto checked = ostrivel::testing::runPythonJson(work, R"PY(
import json, sys
d = json.load(open(sys.argv[1]))
print(json.dumps({
  "keys": list(d.keys()),
  "home": d["HomeDir"],
  "tools": [h["Tool"] for h in d["Harnesses"]],
  "manifests": d["OrphanManifests"],
  "latency_is_int": all(isinstance(c["Latency"], int) for c in d["NetworkChecks"]),
  "reachable": [c["Reachable"] for c in d["NetworkChecks"]],
  "errors": d["Errors"],
  "free_is_number": isinstance(d["DiskFreeGB"], (int, float)),
}))
)PY",
                                                        {work / "report.json"});
  EXPECT_EQ(checked["keys"],
            nlohmann::json::parse(R"(["KestroveVersion","RuntimeVersion","OS","Arch","HomeDir",
              "DiskFreeGB","AnthropicKeySet","OpenAIKeySet","GithubTokenSet","Harnesses",
              "OrphanManifests","NetworkChecks","Warnings","Errors"])"));
  EXPECT_EQ(checked["home"], home_.path());
  EXPECT_EQ(checked["tools"], nlohmann::json::parse(R"(["claude-code"])"));
  EXPECT_EQ(checked["manifests"][0], home_ / "proj/kestrove-manifest.json");
  EXPECT_EQ(checked["latency_is_int"], true);
  EXPECT_EQ(checked["reachable"], nlohmann::json::parse("[true,false]"));
  EXPECT_TRUE(checked["errors"].is_null());
  EXPECT_EQ(checked["free_is_number"], true);
}

TEST_F(DoctorCommandTest, FlagParsingStopsAtTheFirstWord) {
  // "extra" ends the flags, so --json after it is ignored: text, not JSON.
  const RunResult r = doctor({"extra", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("── Ostrivel doctor ──\n"));
}

TEST_F(DoctorCommandTest, HelpAndFlagErrors) {
  RunResult r = doctor({"-h"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Usage of doctor:\n"
            "  -json\n"
            "    \temit machine-readable JSON instead of human text\n"
            "  -support\n"
            "    \toffline JSON for voluntary support sharing; use alone\n");
  r = doctor({"--nope"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.err.starts_with("flag provided but not defined: -nope\nUsage of doctor:\n"))
      << r.err;
}

TEST_F(DoctorCommandTest, SupportOnlyAlone) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--support", "--json"},
                                               {"--json", "--support"},
                                               {"--support=true"},
                                               {"-support=false"},
                                               {"--support", "extra"},
                                               {"x", "-supportive"}}) {
    SCOPED_TRACE(args.front());
    const RunResult r = doctor(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: use ostrivel doctor --support without other arguments\n");
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DoctorCommandTest, SupportReportIsOneOfflineLine) {
  for (const char* word : {"--support", "-support"}) {
    SCOPED_TRACE(word);
    const RunResult r = doctor({word});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.ends_with("}\n"));
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // one line
    // Nothing of the home: no path, no user name, no key.
    EXPECT_EQ(r.out.find(home_.path()), std::string::npos);
    EXPECT_EQ(r.out.find("/"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("do-not-print"), std::string::npos);

    TempDir work;
    work.write("support.json", r.out);
    const auto checked = ostrivel::testing::runPythonJson(work, R"PY(
import hashlib, json, os, sys
d = json.load(open(sys.argv[1]))
# A debug build with sanitizers may pass the 128 MiB the digest is taken of.
if os.path.getsize(sys.argv[2]) <= 128 * 1024 * 1024:
    digest = hashlib.sha256(open(sys.argv[2], "rb").read()).hexdigest()
    ok = d.get("executable_sha256") == digest and d["executable_status"] == "available"
else:
    ok = "executable_sha256" not in d and d["executable_status"] == "unavailable"
print(json.dumps({"d": d, "digest_matches": ok}))
)PY",
                                                          {work / "support.json", OSTRIVEL_BIN});
    EXPECT_EQ(checked["digest_matches"], true);
    EXPECT_EQ(checked["d"]["cli_version"], "latest-20260911");
    EXPECT_EQ(checked["d"]["home_status"], "directory_present");
    EXPECT_EQ(checked["d"]["tools"], nlohmann::json::parse(R"([
      {"tool":"claude-code","default_root_status":"directory_present"},
      {"tool":"cursor","default_root_status":"missing"},
      {"tool":"codex","default_root_status":"missing"},
      {"tool":"openclaw","default_root_status":"missing"}])"));
  }
  // Offline: not one request.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DoctorCommandTest, AnUnwritableSupportReportFails) {
  std::string cmd = "env HOME=" + shellQuote(home_.path()) + " " + shellQuote(OSTRIVEL_BIN) +
                    " doctor --support 2>&1 >/dev/full";
  const auto r = shell(cmd, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error: could not write support report\n");
}

TEST_F(DoctorCommandTest, LowFreeSpaceFailsTheRunWithTheReportPrinted) {
  struct Case {
    double free;
    int exit;
  };
  for (const Case& c : {Case{0.5, 1}, Case{1.0, 0}}) {
    SCOPED_TRACE(c.free);
    doctor::Settings settings;
    settings.githubApiUrl = server_.url() + "/gh";
    settings.anthropicApiUrl = server_.url() + "/gh";
    settings.diskFree = [&](const std::string&) { return c.free; };
    std::istringstream in;
    std::ostringstream out, err;
    Io io{in, out, err};
    const std::string oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.path().c_str(), 1);
    const int code = runDoctor({"--json"}, io, settings);
    ::setenv("HOME", oldHome.c_str(), 1);
    EXPECT_EQ(code, c.exit);
    EXPECT_EQ(err.str(), "");
    const auto parsed = nlohmann::json::parse(out.str());
    if (c.exit == 1) {
      EXPECT_EQ(parsed["Errors"][0],
                "Less than 1GB free in $HOME (0.50 GB) — writer output may fail.");
    } else {
      EXPECT_TRUE(parsed["Errors"].is_null());
    }
  }
}

TEST(DoctorDnsTest, AnUnresolvableHostIsNotedAsSuch) {
  // In a network namespace of its own there is no interface but a downed
  // loopback, so resolving a name fails here without a packet leaving.
  if (shell("unshare -n true").status != 0) GTEST_SKIP() << "no network namespaces here";
  TempDir home;
  const std::string cmd = "env HOME=" + shellQuote(home.path()) +
                          " OSTRIVEL_GITHUB_API_URL=https://api.github.invalid"
                          " OSTRIVEL_ANTHROPIC_API_URL=http://127.0.0.1:9 unshare -n " +
                          shellQuote(OSTRIVEL_BIN) + " doctor --json";
  const auto r = shell(cmd, false);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto parsed = nlohmann::json::parse(r.out);
  EXPECT_EQ(parsed["NetworkChecks"][0]["Note"], "DNS resolution failed");
  EXPECT_EQ(parsed["NetworkChecks"][0]["Reachable"], false);
  EXPECT_EQ(parsed["NetworkChecks"][1]["Reachable"], false);
  EXPECT_NE(parsed["NetworkChecks"][1]["Note"], "DNS resolution failed");
}

}  // namespace
}  // namespace ostrivel::cli
