// Homes carried back and forth between two tools settle after the first
// round trip: what does not carry over is lost in the first cycle, and from
// the second on each leg writes byte for byte what the same leg wrote one
// cycle before, and no leg reads more items of a kind than the same tool's
// home held one cycle before. Between Claude Code and Codex on the fixture
// homes of both, with the real binary; and between every ordered pair of the
// tools that have a reader and a writer, from a home of the first made from
// the example home and from a home of awkward texts, through the binary's own
// entry in this process (some two thousand runs: the start of the sanitized
// binary would cost more than their work).

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/codex_homes.hpp"
#include "support/in_process.hpp"
#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

struct FixedPointHome {
  const char* name;
  const char* path;  // below the source tree
  const char* tool;
};

class RoundTripFixedPoint : public ::testing::TestWithParam<FixedPointHome> {};

// A written home without what differs on every run by design: the
// manifest's time stamp and the snapshots kept under .kestrove.
Tree comparableTree(const std::string& root) {
  Tree tree = treeSnapshot(root);
  std::erase_if(tree, [](const auto& entry) {
    return entry.first == ".kestrove" || entry.first.starts_with(".kestrove/");
  });
  auto manifest = tree.find("kestrove-manifest.json");
  EXPECT_NE(manifest, tree.end()) << root;
  if (manifest != tree.end()) {
    EXPECT_EQ(RE2::GlobalReplace(&manifest->second, "\"imported_at\": \"[^\"]*\"",
                                 "\"imported_at\": \"T\""),
              1)
        << root;
  }
  return tree;
}

// What three cycles between two tools wrote and read: the trees of the six
// legs, each into a fresh root of its own, and the counts of what each leg
// read from its source.
struct Cycles {
  std::vector<Tree> legs;
  std::vector<std::map<std::string, int>> counts;
};

using Runner = RunResult (*)(const std::vector<std::string>&, const TempDir&);

RunResult withBinary(const std::vector<std::string>& args, const TempDir& tmp) {
  return runOstrivel(args, "", {{"HOME", tmp / "home"}}, tmp.path());
}

RunResult inProcess(const std::vector<std::string>& args, const TempDir& tmp) {
  return runInProcess(args, {{"HOME", tmp / "home"}});
}

// The running test and `what`, for the Codex CLI check's report.
std::string testOrigin(const std::string& what) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name() + ", " + what;
}

// A → B → A → B → A → B from `home`, a home of `a`; every Codex home written
// is kept for the Codex CLI check.
Cycles carry(Runner run, const TempDir& tmp, const std::string& a, const std::string& b,
             std::string home) {
  Cycles out;
  std::string from = a;
  for (int leg = 1; leg <= 6; ++leg) {
    const std::string to = from == a ? b : a;
    const std::string dst = tmp / ("leg" + std::to_string(leg) + "-" + to);
    SCOPED_TRACE("leg " + std::to_string(leg) + ": " + from + " -> " + to);
    const RunResult r = run({"migrate", "--from", from, "--to", to, "--src", home, "--dst", dst,
                             "--policy", "overwrite"},
                            tmp);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) return out;
    out.counts.push_back(readCounts(r.err, from));
    out.legs.push_back(comparableTree(dst));
    if (to == "codex")
      keepCodexHomeForCli(dst, out.legs.back(), testOrigin("leg " + std::to_string(leg)));
    home = dst;
    from = to;
  }
  return out;
}

// The third cycle writes what the second wrote, and no leg reads more items
// of any kind from its source than the same tool's home held a cycle before
// (for the second home of A, the home the cycles started from). The sixth
// leg's tree being the fourth's, what it wrote reads as what the fourth
// wrote, which the fifth leg read.
void expectSettled(const Cycles& c) {
  ASSERT_EQ(c.legs.size(), 6u);
  for (std::size_t leg : {4u, 5u}) {
    SCOPED_TRACE("leg " + std::to_string(leg + 1) + " against leg " + std::to_string(leg - 1));
    EXPECT_EQ(changedPaths(c.legs[leg - 2], c.legs[leg]), std::vector<std::string>{});
  }
  for (std::size_t i = 2; i < c.counts.size(); ++i) {
    SCOPED_TRACE("the source of leg " + std::to_string(i + 1) + " against that of leg " +
                 std::to_string(i - 1));
    for (const auto& [kind, n] : c.counts[i]) {
      const auto before = c.counts[i - 2].find(kind);
      EXPECT_LE(n, before == c.counts[i - 2].end() ? 0 : before->second) << kind;
    }
  }
}

TEST_P(RoundTripFixedPoint, ThirdCycleWritesWhatTheSecondWrote) {
  const FixedPointHome& home = GetParam();
  TempDir tmp;
  const std::string other = home.tool == std::string("codex") ? "claude-code" : "codex";
  const Cycles c =
      carry(withBinary, tmp, home.tool, other, std::string(OSTRIVEL_SOURCE_DIR) + "/" + home.path);
  expectSettled(c);
  ASSERT_EQ(c.legs.size(), 6u);

  // Both sides still carry the home's content, not only the program's files.
  const Tree& claude = home.tool == std::string("codex") ? c.legs[4] : c.legs[5];
  const Tree& codex = home.tool == std::string("codex") ? c.legs[5] : c.legs[4];
  ASSERT_TRUE(claude.contains("CLAUDE.md"));
  ASSERT_TRUE(codex.contains("AGENTS.md"));
  EXPECT_GT(filesOf(claude).size(), 6u);
  EXPECT_GT(filesOf(codex).size(), 6u);
}

// ---- Every ordered pair of tools ------------------------------------------------

// The tools with both a reader and a writer.
constexpr const char* kFixedPointTools[] = {"claude-code", "codex",    "cursor",  "cline",
                                            "roo",         "continue", "goose",   "openclaw",
                                            "zed",         "aider",    "chatgpt", "claude-ai"};

struct ToolPair {
  const char* home;  // a Claude Code home below the source tree
  const char* a;     // the tool whose home the cycle starts from
  const char* b;
};

std::string pairName(const ::testing::TestParamInfo<ToolPair>& p) {
  std::string out =
      std::string(p.param.home).find("tricky") != std::string::npos ? "tricky_" : "example_";
  out += std::string(p.param.a) + "_to_" + p.param.b;
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

std::vector<ToolPair> everyPair() {
  std::vector<ToolPair> out;
  for (const char* home : {"examples/claude-home", "tests/fixtures/tricky-claude-home"}) {
    for (const char* a : kFixedPointTools) {
      for (const char* b : kFixedPointTools) {
        if (std::string(a) != b) out.push_back({home, a, b});
      }
    }
  }
  return out;
}

class EveryPairSettles : public ::testing::TestWithParam<ToolPair> {};

// From a home of A made from the Claude Code home (the home itself for A
// Claude Code).
TEST_P(EveryPairSettles, FromTheSecondCycleOn) {
  const ToolPair& pair = GetParam();
  TempDir tmp;
  std::string home = std::string(OSTRIVEL_SOURCE_DIR) + "/" + pair.home;
  if (std::string(pair.a) != "claude-code") {
    const RunResult r = inProcess(
        {"migrate", "--from", "claude-code", "--to", pair.a, "--src", home, "--dst", tmp / "start"},
        tmp);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    home = tmp / "start";
    if (std::string(pair.a) == "codex")
      keepCodexHomeForCli(home, treeSnapshot(home), testOrigin("start"));
  }
  expectSettled(carry(inProcess, tmp, pair.a, pair.b, home));
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryPairSettles, ::testing::ValuesIn(everyPair()), pairName);

INSTANTIATE_TEST_SUITE_P(
    FixtureHomes, RoundTripFixedPoint,
    ::testing::Values(FixedPointHome{"claude_home_full", "tests/fixtures/claude-home-full",
                                     "claude-code"},
                      FixedPointHome{"codex_home", "tests/fixtures/codex-home", "codex"},
                      FixedPointHome{"example_home", "examples/claude-home", "claude-code"}),
    [](const ::testing::TestParamInfo<FixedPointHome>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ostrivel::testing
