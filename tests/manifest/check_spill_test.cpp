// The checks of a manifest beyond what a list holds in memory go to a
// temporary file; whatever part of them went there, the list reads back the
// same checks and the manifest encodes to the same bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/manifest.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/scoped_env.hpp"
#include "support/small_disk.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::manifest {
namespace {

using B = CheckList::Behavior;

// A budget that keeps every check in memory.
constexpr std::size_t kAll = SIZE_MAX;

// What goes into a list, and the check it should read back as.
struct Entry {
  std::string id, kind, name, location, phrase;
  B behavior;
  std::string arg;
};

// Checks of every kind of entry: item sentences, literal ones, kinds outside
// the known ones (some repeated), escapes and non-ASCII text, and texts of
// every length class, longer than the read window (64 KiB) and than a piece
// written to the file (1 MiB).
std::vector<Entry> entries(int count) {
  std::vector<Entry> out;
  // Three of them make the whole more than the default budget.
  const std::vector<std::size_t> longs = {0,     127,   128,     16384,   65535,
                                          65536, 70000, 1500000, 1500000, 1500000};
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 6) {
      case 0:
        out.push_back({"mem-" + n, std::string(kKindMemory), "Memory <" + n + ">",
                       "memories/m" + n + ".md", "remember \u2028 & \"" + n, B::kMemory,
                       i % 12 == 0 ? "user" : ""});
        break;
      case 1:
        out.push_back(
            {"hook-" + n, std::string(kKindHook), "h\\" + n, "", "echo " + n, B::kHook, "Stop"});
        break;
      case 2:
        out.push_back({"custom-" + n, "custom_kind_" + std::to_string(i % 5), "n\u00e9 " + n, "",
                       "", B::kLiteral, "Literal sentence " + n});
        break;
      case 3:
        out.push_back({"mcp-" + n, std::string(kKindMCP), "srv" + n, "config.toml", "", B::kMCP,
                       i % 4 == 3 ? "clear" : ""});
        break;
      case 4: {
        const auto k = static_cast<std::size_t>(i / 6);
        const std::string text(k < longs.size() ? longs[k] : k % 200,
                               static_cast<char>('a' + i % 26));
        out.push_back({"long-" + n, std::string(kKindPrinciple), text, "", text.substr(0, 40),
                       B::kPrinciple, ""});
        break;
      }
      default:
        out.push_back({"", "", "", "", "", B::kLiteral, ""});
        break;
    }
  }
  return out;
}

CheckList listOf(const std::vector<Entry>& es, std::size_t heldBytes) {
  CheckList list(heldBytes);
  list.reserve(es.size(), 1 << 20);
  for (const Entry& e : es) {
    list.add(e.id, e.kind, e.name, e.location, e.phrase, e.behavior, e.arg);
  }
  return list;
}

Manifest manifestOf(CheckList checks) {
  Manifest m;
  m.ManifestVersion = std::string(kManifestVersion);
  m.SourceTool = "claude-code";
  m.TargetTool = "codex";
  m.BundleSchema = "kestrove.v1";
  m.Checks = std::move(checks);
  m.Limit("one <limit>");
  m.Degrade({"hooks_runtime_unverified", "", "unverified", 3, 3});
  return m;
}

// Every check of `got` against `want`, read in order, backwards (each read
// moving the window) and by kind; the kinds' texts stay valid while the list
// is read elsewhere. "" when all agree.
std::string differences(const CheckList& got, const std::vector<Check>& want) {
  if (got.size() != want.size()) return "size " + std::to_string(got.size());
  std::size_t i = 0;
  for (const Check& c : got) {
    if (c != want[i]) return "in order, check " + std::to_string(i);
    ++i;
  }
  for (std::size_t j = got.size(); j-- > 0;) {
    if (got.at(j) != want[j]) return "backwards, check " + std::to_string(j);
  }
  std::vector<std::string_view> kinds;
  for (std::size_t j = 0; j < got.size(); ++j) kinds.push_back(got.kindAt(j));
  (void)got.at(0);
  for (std::size_t j = 0; j < got.size(); ++j) {
    if (kinds[j] != want[j].Kind) return "kind of check " + std::to_string(j);
  }
  return "";
}

TEST(ManifestChecksSpill, SameChecksAndBytesWhereverTheyAreKept) {
  const std::vector<Entry> es = entries(3000);
  const CheckList held = listOf(es, kAll);
  ASSERT_EQ(held.spilledBytes(), 0u);
  std::vector<Check> want(held.begin(), held.end());
  ASSERT_EQ(want.size(), es.size());
  EXPECT_EQ(want[0].ExpectedBehavior, "Agent should recall this user memory when relevant.");
  EXPECT_EQ(want[2].Kind, "custom_kind_2");
  EXPECT_EQ(want[3].ExpectedBehavior,
            "MCP server \"srv3\" should be configured (env values were carried as the bundle "
            "held them).");
  const std::string bytes = Encode(manifestOf(held));

  // Every check in the file, most of them, and none (the default budget).
  for (const std::size_t budget : {std::size_t{0}, std::size_t{100000}, CheckList::kHeldBytes}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    const CheckList list = listOf(es, budget);
    EXPECT_GT(list.spilledBytes(), budget == CheckList::kHeldBytes ? 0 : std::size_t{4} << 20);
    EXPECT_EQ(differences(list, want), "");
    EXPECT_TRUE(list == held);
    const Manifest m = manifestOf(list);
    const std::string encoded = Encode(m);
    EXPECT_TRUE(encoded == bytes);
    auto parsed = Parse(encoded);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(*parsed == m);
  }
}

// A copy keeps checks of its own (the original may change or go), a move
// takes the file along, and a manifest copies with its checks.
TEST(ManifestChecksSpill, CopiesAndMovesKeepEveryCheck) {
  const std::vector<Entry> es = entries(900);
  std::vector<Check> want;
  {
    const CheckList held = listOf(es, kAll);
    want.assign(held.begin(), held.end());
  }
  const Check extra{"extra", "another_custom", "x", "", "", "y"};

  std::optional<CheckList> original(listOf(es, 0));
  ASSERT_GT(original->spilledBytes(), 0u);
  CheckList copy(*original);
  CheckList assigned(5);
  assigned.push_back(extra);
  assigned = *original;
  original->push_back(extra);
  EXPECT_EQ(original->size(), want.size() + 1);
  original.reset();
  EXPECT_EQ(differences(copy, want), "");
  EXPECT_EQ(differences(assigned, want), "");

  copy.push_back(extra);
  CheckList moved(std::move(copy));
  want.push_back(extra);
  EXPECT_EQ(differences(moved, want), "");
  CheckList moveAssigned;
  moveAssigned = std::move(moved);
  EXPECT_EQ(differences(moveAssigned, want), "");
  want.pop_back();

  const Manifest m = manifestOf(listOf(es, 0));
  const Manifest m2 = m;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_TRUE(m2 == m);
  EXPECT_TRUE(Encode(m2) == Encode(m));
}

// Without a place for the file every check stays in memory.
TEST(ManifestChecksSpill, NoFileKeepsEverythingInMemory) {
  testing::TempDir tmp;
  const std::vector<Entry> es = entries(600);
  const CheckList held = listOf(es, kAll);
  const std::vector<Check> want(held.begin(), held.end());
  for (const std::string& dir : {tmp / "missing", tmp / "file"}) {
    tmp.write("file", "");
    testing::ScopedEnv env("TMPDIR", dir);
    const CheckList list = listOf(es, 0);
    EXPECT_EQ(list.spilledBytes(), 0u) << dir;
    EXPECT_EQ(differences(list, want), "") << dir;
  }
}

// A file system that fills up part way (the first piece fits, the second
// not): what did not fit stays in memory.
TEST(ManifestChecksSpill, FullDiskKeepsTheRestInMemory) {
  testing::TempDir tmp;
  const std::string disk = tmp / "disk";
  const testing::SmallDiskRun run = testing::runOnSmallDisk(disk, "2m", [&]() -> std::string {
    ::setenv("TMPDIR", disk.c_str(), 1);
    const std::vector<Entry> es = entries(3000);
    const CheckList list = listOf(es, 0);
    const CheckList held = listOf(es, kAll);
    const std::vector<Check> want(held.begin(), held.end());
    if (list.spilledBytes() == 0) return "nothing spilled";
    const std::string diff = differences(list, want);
    if (!diff.empty()) return diff;
    return Encode(manifestOf(list)) == Encode(manifestOf(held)) ? "same" : "bytes differ";
  });
  if (!run.ran) GTEST_SKIP() << run.text;
  EXPECT_EQ(run.text, "same");
}

// migrate writes the same manifest and port health report whether its
// checks stay in memory, go to the file, or find no place for it.
TEST(ManifestChecksSpill, MigrateWritesTheSameManifest) {
  testing::TempDir tmp;
  const std::string src = tmp / "src";
  std::filesystem::copy(std::string(OSTRIVEL_SOURCE_DIR) + "/examples/claude-home", src,
                        std::filesystem::copy_options::recursive);
  for (int i = 0; i < 700; ++i) {
    const std::string n = std::to_string(i);
    tmp.write("src/memory/note_" + n + ".md",
              "---\nname: note " + n + " \u00e9\\\"\ndescription: Note number " + n +
                  " about <things> & more\ntype: " + (i % 2 == 0 ? "user" : "project") +
                  "\n---\nBody " + n + "\n");
  }
  tmp.write("src/memory/long_name.md",
            "---\nname: " + std::string(80000, 'n') + "\ndescription: long\ntype: user\n---\nx\n");

  struct Variant {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;
  };
  const std::vector<Variant> variants = {
      {"held", {}},
      {"spilled", {{"OSTRIVEL_MANIFEST_HELD_BYTES", "0"}}},
      {"part", {{"OSTRIVEL_MANIFEST_HELD_BYTES", "20000"}}},
      {"nofile", {{"OSTRIVEL_MANIFEST_HELD_BYTES", "0"}, {"TMPDIR", tmp / "missing"}}},
  };
  std::vector<std::string> manifests, reports;
  for (const Variant& v : variants) {
    auto env = v.env;
    env["HOME"] = tmp / "home";
    const std::string dst = tmp / ("out-" + v.name);
    const testing::RunResult r = testing::runOstrivel(
        {"migrate", "--from", "claude-code", "--to", "codex", "--src", src, "--dst", dst}, "", env,
        tmp.path());
    ASSERT_EQ(r.exitCode, 0) << v.name << ": " << r.err;
    std::string manifest = tmp.read("out-" + v.name + "/kestrove-manifest.json");
    // The one line that differs between runs.
    const std::size_t at = manifest.find("\"imported_at\": \"");
    ASSERT_NE(at, std::string::npos);
    manifest.erase(at, manifest.find('\n', at) - at);
    manifests.push_back(std::move(manifest));
    reports.push_back(tmp.read("out-" + v.name + "/KESTROVE-PORT-HEALTH.md"));
  }
  ASSERT_GT(manifests[0].size(), std::size_t{150000});
  for (std::size_t i = 1; i < variants.size(); ++i) {
    EXPECT_TRUE(manifests[i] == manifests[0]) << variants[i].name;
    EXPECT_EQ(reports[i], reports[0]) << variants[i].name;
  }

  // An independent parser reads the spilled run's file and finds every memory.
  const nlohmann::json got = testing::runPythonJson(tmp, R"PY(
import json, sys
m = json.load(open(sys.argv[1], encoding="utf-8"))
print(json.dumps({"memories": sum(1 for c in m["checks"] if c["kind"] == "memory"),
                  "longest": max(len(c.get("name", "")) for c in m["checks"])}))
)PY",
                                                    {tmp / "out-spilled/kestrove-manifest.json"});
  EXPECT_GE(got["memories"].get<int>(), 701);
  EXPECT_EQ(got["longest"].get<int>(), 80000);
}

}  // namespace
}  // namespace ostrivel::manifest
