// End-to-end tests of the dispatcher on the real binary: which first
// arguments reach a handler, and the usage and version texts byte for byte.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

#define STR_(x) #x
#define STR(x) STR_(x)
constexpr const char* kVersionLine = "ostrivel latest-20260911 (schema kestrove.v1, gcc " STR(
    __GNUC__) "." STR(__GNUC_MINOR__) "." STR(__GNUC_PATCHLEVEL__) " linux/amd64)\n";
// Undefined here, so that they do not leak into the sources a unity build
// puts after this one.
#undef STR
#undef STR_

std::string goldenUsage() {
  std::ifstream f(std::string(OSTRIVEL_FIXTURES) + "/golden/usage.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_FALSE(text.empty()) << "missing golden/usage.txt";
  return text;
}

// Every run gets an empty home so that nothing reaches the real one.
class DispatchTest : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return runOstrivel(args, "", {{"HOME", home_.path()}}, home_.path());
  }
  TempDir home_;
};

TEST_F(DispatchTest, UsageGoldenFile) {
  const std::string golden = goldenUsage();
  const RunResult r = run({"help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, golden);

  // The layout the text promises: one final newline, entry continuations at
  // 23 blanks, no trailing blanks, no tabs.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(golden.back(), '\n');
  EXPECT_NE(golden[golden.size() - 2], '\n');
  EXPECT_EQ(golden.find('\t'), std::string::npos);
  EXPECT_EQ(golden.find(" \n"), std::string::npos);
  EXPECT_NE(golden.find("\n    ostrivel synthesize --in bundle.json --out rich.json\n" +
                        std::string(23, ' ') + "[--provider"),
            std::string::npos);
}

TEST_F(DispatchTest, HelpWordsPrintUsageAndSucceed) {
  const std::string golden = goldenUsage();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"help"}, {"-h"}, {"--help"}, {"help", "migrate"}, {"-h", "--bogus"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, golden);
  }
}

TEST_F(DispatchTest, UnknownFirstArgumentsPrintUsageAndFail) {
  const std::string golden = goldenUsage();
  const std::vector<std::vector<std::string>> cases = {
      {},         // nothing at all
      {"HELP"},   // words are case-sensitive
      {"-help"},  // help with a single dash is not a help word
      {"Migrate"},
      {"--version2"},
      {""},  // an empty argument
      {"", "migrate"},
      {"--dry-run", "migrate"},  // options belong to commands, not before them
      {"--json"},
      {"migrate "},
      {"nosuch", "--help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : "[" + args[0] + "]");
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, golden);
  }
}

TEST_F(DispatchTest, VersionWordsPrintOneLine) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-v"}, {"--version"}, {"version"}, {"version", "--json"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kVersionLine);
    EXPECT_EQ(r.err, "");
  }
}

// Input the command never reads neither blocks the runner nor changes the
// outcome.
TEST_F(DispatchTest, UnreadInputIsHarmless) {
  const RunResult r = runOstrivel({"version"}, std::string(4 << 20, 'x'), {{"HOME", home_.path()}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kVersionLine);
  EXPECT_EQ(r.err, "");
}

// Every command word reaches a handler: whatever the handler makes of
// "--help" (its flag usage, an unknown subcommand), it is not the dispatcher's
// usage text.
TEST_F(DispatchTest, EveryCommandWordReachesItsHandler) {
  const std::string golden = goldenUsage();
  for (const char* word :
       {"preview",    "build",      "migrate",    "export", "import", "rollback", "sync",
        "distill",    "scrub",      "diff",       "verify", "seal",   "unseal",   "sign",
        "verify-sig", "bootstrap",  "synthesize", "enrich", "review", "info",     "upgrade",
        "update",     "completion", "doctor",     "mcp"}) {
    SCOPED_TRACE(word);
    const RunResult r = run({word, "--help"});
    EXPECT_NE(r.err, golden);
  }
}

}  // namespace
}  // namespace ostrivel::testing
