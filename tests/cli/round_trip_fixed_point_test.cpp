// Homes carried back and forth between two tools with the real binary
// settle after the first round trip: what does not carry over is lost in the
// first cycle, and from the second on each leg writes byte for byte what the
// same leg wrote one cycle before, and no leg reads more items of a kind than
// the same tool's home held one cycle before. Between Claude Code and Codex
// on the fixture homes of both, and between every ordered pair of the tools
// that have a reader and a writer, from a home of the first made from the
// example home and from a home of awkward texts.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

struct Home {
  const char* name;
  const char* path;  // below the source tree
  const char* tool;
};

class RoundTripFixedPoint : public ::testing::TestWithParam<Home> {};

// A written home without what differs on every run by design: the
// manifest's time stamp and the snapshots kept under .kestrove.
Tree comparable(const std::string& root) {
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

// Three cycles, each a leg into the other tool and one back, every leg into a
// fresh root of its own; the third cycle's trees equal the second's.
TEST_P(RoundTripFixedPoint, ThirdCycleWritesWhatTheSecondWrote) {
  const Home& home = GetParam();
  TempDir tmp;
  std::string from = home.tool;
  std::string src = std::string(OSTRIVEL_SOURCE_DIR) + "/" + home.path;
  std::vector<Tree> legs;
  for (int leg = 1; leg <= 6; ++leg) {
    const std::string to = from == "codex" ? "claude-code" : "codex";
    const std::string dst = tmp / ("leg" + std::to_string(leg) + "-" + to);
    SCOPED_TRACE("leg " + std::to_string(leg) + ": " + from + " -> " + to);
    const RunResult r = runOstrivel({"migrate", "--from", from, "--to", to, "--src", src, "--dst",
                                     dst, "--policy", "overwrite"},
                                    "", {{"HOME", tmp / "home"}}, tmp.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    legs.push_back(comparable(dst));
    src = dst;
    from = to;
  }
  for (std::size_t leg : {4u, 5u}) {
    SCOPED_TRACE("leg " + std::to_string(leg + 1) + " against leg " + std::to_string(leg - 1));
    EXPECT_EQ(changedPaths(legs[leg - 2], legs[leg]), std::vector<std::string>{});
    EXPECT_EQ(legs[leg], legs[leg - 2]);
  }

  // Both sides still carry the home's content, not only the program's files.
  const Tree& claude = home.tool == std::string("codex") ? legs[4] : legs[5];
  const Tree& codex = home.tool == std::string("codex") ? legs[5] : legs[4];
  ASSERT_TRUE(claude.contains("CLAUDE.md"));
  ASSERT_TRUE(codex.contains("AGENTS.md"));
  EXPECT_GT(filesOf(claude).size(), 6u);
  EXPECT_GT(filesOf(codex).size(), 6u);
}

// ---- Every ordered pair of tools ------------------------------------------------

// The tools with both a reader and a writer.
constexpr const char* kTools[] = {"claude-code", "codex",    "cursor",  "cline",
                                  "roo",         "continue", "goose",   "openclaw",
                                  "zed",         "aider",    "chatgpt", "claude-ai"};

struct Pair {
  const char* home;  // a Claude Code home below the source tree
  const char* a;     // the tool whose home the cycle starts from
  const char* b;
};

std::string pairName(const ::testing::TestParamInfo<Pair>& p) {
  std::string out =
      std::string(p.param.home).find("tricky") != std::string::npos ? "tricky_" : "example_";
  out += std::string(p.param.a) + "_to_" + p.param.b;
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

std::vector<Pair> everyPair() {
  std::vector<Pair> out;
  for (const char* home : {"examples/claude-home", "tests/fixtures/tricky-claude-home"}) {
    for (const char* a : kTools) {
      for (const char* b : kTools) {
        if (std::string(a) != b) out.push_back({home, a, b});
      }
    }
  }
  return out;
}

class EveryPairSettles : public ::testing::TestWithParam<Pair> {};

// A → B → A → B → A → B from a home of A, each leg into a fresh root: the
// third cycle writes what the second wrote, and each leg reads no more items
// of any kind from its source than the same tool's home held a cycle before
// (the home of A itself for the second A).
TEST_P(EveryPairSettles, FromTheSecondCycleOn) {
  const Pair& pair = GetParam();
  TempDir tmp;
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", tmp / "home"}};
  const auto migrate = [&](const std::string& from, const std::string& to, const std::string& src,
                           const std::string& dst, bool dryRun) {
    std::vector<std::string> args = {"migrate", "--from", from, "--to",     to,         "--src",
                                     src,       "--dst",  dst,  "--policy", "overwrite"};
    if (dryRun) args.push_back("--dry-run");
    return runOstrivel(args, "", env, tmp.path());
  };

  std::string src = std::string(OSTRIVEL_SOURCE_DIR) + "/" + pair.home;
  if (std::string(pair.a) != "claude-code") {
    const RunResult r = migrate("claude-code", pair.a, src, tmp / "start", false);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    src = tmp / "start";
  }

  std::string from = pair.a;
  std::vector<Tree> legs;
  std::vector<std::map<std::string, int>> counts;  // of each leg's source, then of the last root
  for (int leg = 1; leg <= 7; ++leg) {
    const std::string to = from == pair.a ? pair.b : pair.a;
    const std::string dst = tmp / ("leg" + std::to_string(leg) + "-" + to);
    SCOPED_TRACE("leg " + std::to_string(leg) + ": " + from + " -> " + to);
    // The seventh leg only reads the sixth's root, for its counts.
    const RunResult r = migrate(from, to, src, dst, leg == 7);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    counts.push_back(readCounts(r.err, from));
    if (leg == 7) break;
    legs.push_back(comparable(dst));
    src = dst;
    from = to;
  }

  for (std::size_t leg : {4u, 5u}) {
    SCOPED_TRACE("leg " + std::to_string(leg + 1) + " against leg " + std::to_string(leg - 1));
    EXPECT_EQ(changedPaths(legs[leg - 2], legs[leg]), std::vector<std::string>{});
  }
  for (std::size_t i = 2; i < counts.size(); ++i) {
    SCOPED_TRACE("the source of leg " + std::to_string(i + 1) + " against that of leg " +
                 std::to_string(i - 1));
    for (const auto& [kind, n] : counts[i]) EXPECT_LE(n, counts[i - 2][kind]) << kind;
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryPairSettles, ::testing::ValuesIn(everyPair()), pairName);

INSTANTIATE_TEST_SUITE_P(
    FixtureHomes, RoundTripFixedPoint,
    ::testing::Values(Home{"claude_home_full", "tests/fixtures/claude-home-full", "claude-code"},
                      Home{"codex_home", "tests/fixtures/codex-home", "codex"},
                      Home{"example_home", "examples/claude-home", "claude-code"}),
    [](const ::testing::TestParamInfo<Home>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ostrivel::testing
