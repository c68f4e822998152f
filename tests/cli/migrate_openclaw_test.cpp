// `ostrivel migrate` between Claude Code and OpenClaw on the real binary, both
// ways, on the example home: what each leg reads, and what an OpenClaw home
// cannot hold (commands, hooks), and nothing else, missing on the way back.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "reader/claude_code.hpp"
#include "reader/openclaw.hpp"
#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::testing {
namespace {

template <class T, class F>
Texts sortedNames(const T& items, F field) {
  Texts out = collect(items, field);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MigrateOpenClaw, ClaudeCodeToOpenClawAndBack) {
  TempDir dir;
  dir.mkdir("home");
  const RunResult there =
      runMigrate(dir, "claude-code", "openclaw", kExampleClaudeHome, {"--dst", dir / "oc"});
  ASSERT_EQ(there.exitCode, 0) << there.err;
  const RunResult back =
      runMigrate(dir, "openclaw", "claude-code", dir / "oc", {"--dst", dir / "cc"});
  ASSERT_EQ(back.exitCode, 0) << back.err;

  const std::map<std::string, int> first = readCounts(there.err, "claude-code");
  const std::map<std::string, int> second = readCounts(back.err, "openclaw");
  EXPECT_EQ(first.at("skills"), 1);
  EXPECT_EQ(first.at("memories"), 2);
  EXPECT_EQ(first.at("mcp servers"), 2);
  // OpenClaw keeps no commands, and its hooks are no scripts: the hook is
  // listed in HOOKS-NOT-PORTED.md instead.
  EXPECT_EQ(first.at("commands"), 1);
  EXPECT_EQ(first.at("hooks"), 1);
  EXPECT_NE(dir.read("oc/HOOKS-NOT-PORTED.md").find("- `pre_tool_guard.sh`"), std::string::npos);
  expectCountsBack(first, second, {"commands", "hooks"});

  // The items themselves come back under their names.
  auto source = reader::ReadClaudeCode(kExampleClaudeHome);
  auto middle = reader::ReadOpenClaw(dir / "oc");
  auto after = reader::ReadClaudeCode(dir / "cc");
  ASSERT_TRUE(source && middle && after);
  const auto name = [](const auto& item) { return item.Name; };
  for (const schema::Bundle* b : {&*middle, &*after}) {
    EXPECT_EQ(sortedNames(b->Memories, name), sortedNames(source->Memories, name));
    EXPECT_EQ(sortedNames(b->Agents, name), sortedNames(source->Agents, name));
    EXPECT_EQ(sortedNames(b->MCPServers, name), sortedNames(source->MCPServers, name));
    EXPECT_EQ(b->Identity.Mission, source->Identity.Mission);
    EXPECT_EQ(b->Identity.Principles, source->Identity.Principles);
  }
  EXPECT_EQ(sortedNames(middle->Skills, name), sortedNames(source->Skills, name));
  EXPECT_EQ(collect(source->Skills[0].Files, [](const auto& f) { return f.Path; }),
            collect(middle->Skills[0].Files, [](const auto& f) { return f.Path; }));
}

}  // namespace
}  // namespace ostrivel::testing
