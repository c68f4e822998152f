// Filling the hub, reading it back, its status, the multi-tool inspect, and
// plans and applies of the hub into target roots.

#include "harnesssync/hub.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harnesssync/plan.hpp"
#include "support/fixture_homes.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::harnesssync {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::describeTree;
using ostrivel::testing::kHubClaudeHome;
using ostrivel::testing::ScopedEnv;
using ostrivel::testing::TempDir;

// A scratch TMPDIR per test, so that a plan's leftovers can be seen.
struct HubEnv {
  TempDir dir;
  ScopedEnv home{"HOME", dir / "home"};
  ScopedEnv tmp{"TMPDIR", dir / "tmp"};
  ScopedEnv hubEnv{"OSTRIVEL_SYNC_HUB", std::nullopt};
  HubEnv() {
    dir.mkdir("home");
    dir.mkdir("tmp");
  }
  [[nodiscard]] std::vector<std::string> tmpEntries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "tmp")) out.push_back(e.path().string());
    return out;
  }
};

TEST(HubExport, CredentialsNeverReachTheHubEvenWithoutScrubTerms) {
  HubEnv env;
  const std::string hub = env.dir / "hub";
  auto m = ExportHub("Claude", kHubClaudeHome, hub, "", {}, {});
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->Source.Tool, "claude-code");
  EXPECT_FALSE(m->Scrub);
  EXPECT_EQ(m->Counts.Skills, 1);
  EXPECT_EQ(m->Counts.Agents, 1);
  EXPECT_EQ(m->Counts.MCPServers, 1);
  const std::string bundle = env.dir.read("hub/bundle.json");
  EXPECT_EQ(bundle.back(), '\n');
  EXPECT_EQ(bundle.find("plain-secret-value-123"), std::string::npos);
  EXPECT_EQ(bundle.find("AKIAABCDEFGHIJKLMNOP"), std::string::npos);
  // What is no credential stays: the organisation was not asked to go.
  EXPECT_NE(bundle.find("Acme Corp"), std::string::npos);
  EXPECT_NE(bundle.find("\"eu\""), std::string::npos);
  const std::string manifest = env.dir.read("hub/ostrivel-harness-sync.json");
  EXPECT_EQ(manifest.find("\"scrub\""), std::string::npos);

  auto scrubbed = ExportHub("claude-code", kHubClaudeHome, hub, "", {}, {"nothing"});
  ASSERT_TRUE(scrubbed);
  ASSERT_TRUE(scrubbed->Scrub);
  EXPECT_EQ(scrubbed->Scrub->Org, "");
  EXPECT_EQ(env.dir.read("hub/ostrivel-harness-sync.json").find("\"org\""), std::string::npos);
}

TEST(HubExport, EmptySourceAndRefusals) {
  HubEnv env;
  auto m = ExportHub("codex", env.dir / "no-codex", env.dir / "hub", "", {}, {});
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->Counts, Counts{});
  EXPECT_EQ(ExportHub("zed", "", env.dir / "hub", "", {}, {}).error().message,
            "unsupported sync source \"zed\" (try: claude-code,codex,cursor)");

  // A manifest from elsewhere must not point the read out of the hub.
  env.dir.write("secret.json", "{}");
  std::string text = env.dir.read("hub/ostrivel-harness-sync.json");
  const std::string good = "\"bundle_path\": \"bundle.json\"";
  text.replace(text.find(good), good.size(), "\"bundle_path\": \"../secret.json\"");
  env.dir.write("hub/ostrivel-harness-sync.json", text);
  auto out = ReadHub(env.dir / "hub");
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message.find("outside the hub directory"), std::string::npos);

  // Nor through a link named bundle.json.
  text.replace(text.find("../secret.json"), 14, "bundle.json");
  env.dir.write("hub/ostrivel-harness-sync.json", text);
  fs::remove(env.dir / "hub/bundle.json");
  env.dir.symlink(env.dir / "secret.json", "hub/bundle.json");
  EXPECT_FALSE(ReadHub(env.dir / "hub"));

  env.dir.write("v2/ostrivel-harness-sync.json", "{\"version\": \"ostrivel.harness-sync.v2\"}");
  EXPECT_EQ(ReadHub(env.dir / "v2").error().message,
            "unsupported harness sync manifest \"ostrivel.harness-sync.v2\"");
  env.dir.write("nopath/ostrivel-harness-sync.json", "{\"version\": \"ostrivel.harness-sync.v1\"}");
  env.dir.write("nopath/bundle.json", "{\"schema_version\": \"kestrove.v1\"}");
  EXPECT_TRUE(ReadHub(env.dir / "nopath"));
}

TEST(HubStatusAndInspect, MissingHubAndSortedRows) {
  HubEnv env;
  auto st = HubInfo(env.dir / "not/yet");
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_FALSE(st->Exists);
  EXPECT_EQ(st->ManifestPath, env.dir / "not/yet/ostrivel-harness-sync.json");
  EXPECT_FALSE(st->Manifest);
  EXPECT_FALSE(env.dir.exists("not"));

  auto r = Inspect({"cursor", "codex"}, {{"codex", env.dir / "none"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Targets.size(), 2u);
  EXPECT_EQ(r->Targets[0].Tool, "codex");
  EXPECT_EQ(r->Targets[0].Root, env.dir / "none");
  EXPECT_EQ(r->Targets[1].Root, env.dir / "home/.cursor");
}

TEST(HubPlan, ClassesAndPlatformPaths) {
  EXPECT_EQ(syncClass("MCP-EQUIVALENCE.md", "claude-code", "codex"), "lossy");
  EXPECT_EQ(syncClass("mcp.json", "cursor", "cursor"), "exact");
  EXPECT_EQ(syncClass("codex-mcp.json", "claude-code", "codex"), "manual-auth-required");
  EXPECT_EQ(syncClass("AGENTS.md", "claude-code", "codex"), "translated");
  EXPECT_TRUE(isVolatileGeneratedFile("kestrove-manifest.json"));
  EXPECT_FALSE(isVolatileGeneratedFile("a/kestrove-manifest.json"));
  EXPECT_TRUE(isPlatformConfigPath("cursor", ".cursor/mcp.json"));
  EXPECT_FALSE(isPlatformConfigPath("codex", "settings.json"));
  EXPECT_EQ(renderRootForTarget("/t", "cursor", "/h/.cursor"), "/t/.cursor");
  EXPECT_EQ(renderRootForTarget("/t", "cursor", "/h/proj"), "/t");
  EXPECT_EQ(normalizeRenderedPlanBytes("a=/t/x\nb=/t/y", "config.toml", "/t", "/home/.codex", "codex"),
            "a=/home/.codex/x\nb=/home/.codex/y");
  EXPECT_EQ(normalizeRenderedPlanBytes("/t", "AGENTS.md", "/t", "/r", "codex"), "/t");
}

std::map<std::string, std::string> actions(const Plan& p) {
  std::map<std::string, std::string> out;
  for (const auto& e : p.Entries) out[e.Path] = e.Action + " " + e.Reason;
  return out;
}

TEST(HubPlan, PlanApplyAndPlanAgainForEveryTarget) {
  HubEnv env;
  const std::string hub = env.dir / "hub";
  ASSERT_TRUE(ExportHub("claude-code", kHubClaudeHome, hub, "", {}, {}));
  for (const std::string tool : {"codex", "cursor", "claude-code"}) {
    SCOPED_TRACE(tool);
    const std::string root = env.dir / ("target-" + tool);
    auto first = PlanHub(hub, tool, root);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_GT(first->Writes, 0);
    EXPECT_EQ(first->Writes, first->Generated);
    EXPECT_EQ(actions(*first).count("kestrove-manifest.json"), 1u);
    for (const auto& e : first->Entries) {
      if (tool != "claude-code") {
        EXPECT_FALSE(isPlatformConfigPath(tool, e.Path)) << e.Path;
      }
    }
    EXPECT_FALSE(fs::exists(root));

    auto applied = ApplyHub(hub, tool, root, writer::WritePolicy::Merge);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(applied->Applied, first->Writes);

    auto second = PlanHub(hub, tool, root);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->Writes, 0);
    EXPECT_EQ(second->Conflicts, 0);
    for (const auto& e : second->Entries) {
      const std::string want = isVolatileGeneratedFile(e.Path)
                                   ? "generated metadata refreshed on apply"
                                   : "up to date";
      EXPECT_EQ(e.Action + " " + e.Reason, "skip " + want) << e.Path;
    }
  }
  EXPECT_TRUE(env.tmpEntries().empty());
}

TEST(HubPlan, MergeRefusesAConflictAndChangesNothingOverwriteReplaces) {
  HubEnv env;
  const std::string hub = env.dir / "hub";
  ASSERT_TRUE(ExportHub("claude-code", kHubClaudeHome, hub, "", {}, {}));
  const std::string root = env.dir / "codex";
  ASSERT_TRUE(ApplyHub(hub, "codex", root, writer::WritePolicy::Merge));
  env.dir.write("codex/AGENTS.md", "mine\n");
  const auto before = describeTree(root);

  auto merge = ApplyHub(hub, "codex", root, writer::WritePolicy::Merge);
  ASSERT_FALSE(merge);
  EXPECT_EQ(merge.error().message,
            "1 conflicts; run sync plan-hub, then rerun apply-hub with --policy overwrite after "
            "review");
  EXPECT_EQ(describeTree(root), before);
  EXPECT_EQ(ApplyHub(hub, "codex", root, writer::WritePolicy::Strict).error().message,
            "sync apply-hub requires policy merge or overwrite");

  auto over = ApplyHub(hub, "codex", root, writer::WritePolicy::Overwrite);
  ASSERT_TRUE(over) << over.error().message;
  EXPECT_EQ(over->Applied, 1);
  EXPECT_NE(env.dir.read("codex/AGENTS.md"), "mine\n");
  EXPECT_TRUE(env.tmpEntries().empty());
}

TEST(HubPlan, MergeRefreshesTheImportManifest) {
  HubEnv env;
  const std::string hub = env.dir / "hub";
  ASSERT_TRUE(ExportHub("claude-code", kHubClaudeHome, hub, "", {}, {}));
  const std::string root = env.dir / "cursor";
  ASSERT_TRUE(ApplyHub(hub, "cursor", root, writer::WritePolicy::Merge));
  env.dir.write("cursor/kestrove-manifest.json", "{\"stale\": true}");
  ASSERT_TRUE(ApplyHub(hub, "cursor", root, writer::WritePolicy::Merge));
  EXPECT_EQ(env.dir.read("cursor/kestrove-manifest.json").find("stale"), std::string::npos);
}

TEST(HubPlan, RefusalsLeaveNoScratchDirectory) {
  HubEnv env;
  const std::string hub = env.dir / "hub";
  ASSERT_TRUE(ExportHub("claude-code", kHubClaudeHome, hub, "", {}, {}));
  EXPECT_EQ(PlanHub(hub, "zed", "/x").error().message,
            "unsupported sync target \"zed\" (try: claude-code,codex,cursor)");
  // A directory where a rendered file goes cannot be compared.
  env.dir.mkdir("codex/AGENTS.md");
  auto r = PlanHub(hub, "codex", env.dir / "codex");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("read target AGENTS.md: ")) << r.error().message;
  EXPECT_TRUE(env.tmpEntries().empty());
}

}  // namespace
}  // namespace ostrivel::harnesssync
