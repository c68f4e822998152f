// End-to-end: bundle items whose names are longer than a file name may be
// are imported like any other, under names cut to fit and kept apart.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/bundle_file.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

// Four names per kind: 300 ASCII characters, 300 three-byte characters, and
// two that share their first 250 bytes.
std::vector<std::string> longNames() {
  std::string ascii;
  while (ascii.size() < 300) ascii += "Long name ";
  std::string kana;
  for (int i = 0; i < 300; ++i) kana += "\u3042";
  std::string prefix;
  while (prefix.size() < 250) prefix += "shared-prefix ";
  prefix.resize(250);
  return {ascii, kana, prefix + " alpha", prefix + " beta"};
}

schema::Bundle longNameBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/home/u/.claude");
  const std::vector<std::string> names = longNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string n = std::to_string(i);
    const std::string& name = names[i];
    schema::Memory m;
    m.ID = "mem-" + n;
    m.Name = name;
    m.Body = "memory " + n;
    // A type long enough to be cut as well, one ASCII, one multibyte.
    if (i < 2) m.Type = names[i];
    b.Memories.push_back(m);
    schema::Skill s;
    s.ID = "skill-" + n;
    s.Name = name;
    s.Description = "skill " + n;
    s.Body = "skill body " + n;
    b.Skills.push_back(s);
    schema::Agent a;
    a.ID = "agent-" + n;
    a.Name = name;
    a.Description = "agent " + n;
    a.SystemPrompt = "You are agent " + n + ".";
    b.Agents.push_back(a);
    schema::Command c;
    c.ID = "cmd-" + n;
    c.Name = name;
    c.Body = "command " + n;
    b.Commands.push_back(c);
    schema::Hook h;
    h.ID = "hook-" + n;
    h.Name = name;
    h.Event = "PreToolUse";
    h.Language = "python";
    h.Body = "print(" + n + ")\n";
    b.Hooks.push_back(h);
  }
  return b;
}

// Prints, for every check of the manifest at `root` that names a location,
// its kind and whether the location exists; the hook scripts in the hook
// directory given second; and the longest name below `root` in bytes.
constexpr const char* kCheck = R"py(
import json, os, sys
root = sys.argv[1]
m = json.load(open(os.path.join(root, "kestrove-manifest.json")))
locations = {}
for c in m["checks"] or []:
    loc = c.get("expected_location", "")
    if loc and c["kind"] in ("memory", "skill", "agent", "command", "hook"):
        locations.setdefault(c["kind"], []).append(
            [loc, os.path.lexists(os.path.join(root, loc.rstrip("/")))])
hooks = sorted(n for n in os.listdir(os.path.join(root, sys.argv[2])) if n != "hooks.json")
longest = 0
for d, dirs, files in os.walk(root):
    for n in dirs + files:
        longest = max(longest, len(os.fsencode(n)))
print(json.dumps({"locations": locations, "hooks": hooks, "longest": longest}))
)py";

TEST(LongNames, ImportWritesEveryItem) {
  TempDir dir;
  ASSERT_TRUE(cli::writeJSON(dir / "b.json", longNameBundle()).has_value());
  struct Target {
    std::string tool, hookDir;
    std::size_t kinds;  // kinds whose items the manifest locates (hooks only in Codex)
  };
  for (const Target& to :
       {Target{"claude-code", "hooks", 4},
        Target{"codex", "kestrove-marketplace/plugins/kestrove-imported-hooks/hooks", 5}}) {
    SCOPED_TRACE(to.tool);
    const std::string root = dir / to.tool;
    const RunResult r =
        runOstrivel({"import", "--to", to.tool, "--in", dir / "b.json", "--root", root});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json got = runPythonJson(dir, kCheck, {root, to.hookDir});
    EXPECT_LE(got["longest"].get<int>(), 255);
    EXPECT_EQ(got["hooks"].size(), 4u) << got["hooks"].dump();
    EXPECT_EQ(got["locations"].size(), to.kinds) << got["locations"].dump();
    // Each kind the target places file by file: four items, four places.
    ASSERT_TRUE(got["locations"].is_object()) << got.dump();
    for (const auto& [kind, locs] : got["locations"].items()) {
      SCOPED_TRACE(kind);
      std::set<std::string> distinct;
      for (const auto& loc : locs) {
        EXPECT_TRUE(loc[1].get<bool>()) << loc[0];
        distinct.insert(loc[0].get<std::string>());
      }
      EXPECT_EQ(locs.size(), 4u);
      EXPECT_EQ(distinct.size(), 4u) << locs.dump();
    }
  }
}

}  // namespace
}  // namespace ostrivel::testing
