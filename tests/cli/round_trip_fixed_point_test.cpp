// Homes carried back and forth between Claude Code and Codex with the real
// binary settle after the first round trip: what does not carry over is lost
// in the first cycle, and from the second on each leg writes byte for byte
// what the same leg wrote one cycle before.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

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

INSTANTIATE_TEST_SUITE_P(
    FixtureHomes, RoundTripFixedPoint,
    ::testing::Values(Home{"claude_home_full", "tests/fixtures/claude-home-full", "claude-code"},
                      Home{"codex_home", "tests/fixtures/codex-home", "codex"},
                      Home{"example_home", "examples/claude-home", "claude-code"}),
    [](const ::testing::TestParamInfo<Home>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ostrivel::testing
