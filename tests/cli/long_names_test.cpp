// End-to-end: bundle items whose names are longer than a file name may be
// are imported like any other, under names cut to fit and kept apart.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/slug.hpp"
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
constexpr const char* kLongNamesCheck = R"py(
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
    const nlohmann::json got = runPythonJson(dir, kLongNamesCheck, {root, to.hookDir});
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

// A bundle whose carried files have path elements longer than a file name
// may be: a skill's files below a long directory and two long names that
// share their first 255 bytes, beside a file that takes, as it stands, the
// name a plain cut would give one of them; an agent memory, a plugin file and
// a session file with long names. Each file holds its own marker.
schema::Bundle longPathBundle() {
  const std::string a(300, 'a');
  const std::string p(base::kNameMaxBytes, 'p');
  schema::Bundle b = schema::newBundle("claude-code", "/home/u/.claude");
  schema::Memory m;
  m.ID = "mem-1";
  m.Name = "Prefer tabs";
  m.Type = "user";
  m.Body = "tabs";
  b.Memories.push_back(m);
  schema::Agent ag;
  ag.ID = "agent-r";
  ag.Name = "Reviewer";
  ag.Description = "r";
  ag.SystemPrompt = "Review.";
  b.Agents.push_back(ag);
  schema::MCPServer srv;
  srv.ID = "mcp-1";
  srv.Name = "srv";
  srv.Command = "srv-bin";
  b.MCPServers.push_back(srv);
  schema::Skill s;
  s.ID = "skill-deploy";
  s.Name = "Deploy";
  s.Description = "d";
  s.Body = "b";
  s.Files = {{"scripts/" + a + "/run.sh", "marker-run\n", ""},
             {"scripts/" + a + "/lib.sh", "marker-lib\n", ""},
             {p + "-one.md", "marker-one\n", ""},
             {p + "-two.md", "marker-two\n", ""},
             {base::shortenName(p + "-one.md", base::kNameMaxBytes), "marker-literal\n", ""}};
  b.Skills.push_back(s);
  schema::AgentMemory am;
  am.ID = "am-1";
  am.Agent = "Reviewer";
  am.Path = "reviewer/" + a + ".md";
  am.Content = "marker-agent-memory\n";
  b.AgentMemories.push_back(am);
  schema::Plugin pl;
  pl.ID = "plugin-tools";
  pl.Name = "tools";
  pl.Enabled = true;
  pl.Files = {{"bin/" + a, "marker-plugin\n", "exec"}};
  b.Plugins.push_back(pl);
  schema::SessionArtifact sa;
  sa.ID = "s-1";
  sa.Kind = "transcript";
  sa.RelativePath = "proj/" + a + ".jsonl";
  sa.Content = "{\"marker\":\"session\"}\n";
  sa.Bytes = static_cast<std::int64_t>(sa.Content.size());
  sa.Lines = 1;
  b.Analytics.Sessions.push_back(sa);
  return b;
}

// Prints the files below argv[1] that hold a marker, by marker; the longest
// name below it; whether each located check of the manifest names something
// that exists, by kind; the Cursor asset lines of the rule file argv[2] and
// the Codex agent-memory references, each with whether it names a file.
constexpr const char* kPathCheck = R"py(
import json, os, re, sys
root = sys.argv[1]
markers, longest, refs = {}, 0, []
for d, dirs, files in os.walk(root):
    for n in dirs + files:
        longest = max(longest, len(os.fsencode(n)))
    for n in files:
        path = os.path.join(d, n)
        data = open(path, "rb").read()
        for m in re.findall(rb'marker-[a-z-]+|"marker":"session"', data):
            if n == "kestrove-manifest.json" or (path.endswith((".md", ".mdc")) and m != data.strip()):
                continue  # a file that quotes the marker, not a carried one
            markers.setdefault(m.decode(), []).append(os.path.relpath(path, root))
        if n.endswith(".md"):
            for ref in re.findall(r'`~/\.codex/(agent-memory/[^`]+)`', data.decode("utf-8", "replace")):
                if not ref.endswith("/"):
                    refs.append([ref, os.path.isfile(os.path.join(root, ref))])
m = json.load(open(os.path.join(root, "kestrove-manifest.json")))
located = {}
for c in m["checks"] or []:
    loc = c.get("expected_location", "")
    if loc:
        located.setdefault(c["kind"], []).append(os.path.isfile(os.path.join(root, loc)))
assets = []
if sys.argv[2]:
    rules = os.path.dirname(os.path.join(root, sys.argv[2]))
    for line in open(os.path.join(root, sys.argv[2]), encoding="utf-8"):
        if line.startswith("- `../"):
            rel = line.strip()[3:-1]
            assets.append([rel, os.path.isfile(os.path.normpath(os.path.join(rules, rel)))])
print(json.dumps({"markers": markers, "longest": longest, "located": located,
                  "assets": assets, "refs": refs}))
)py";

TEST(LongNames, LongPathElementsOfCarriedFilesAreCut) {
  TempDir dir;
  ASSERT_TRUE(cli::writeJSON(dir / "b.json", longPathBundle()).has_value());
  struct Target {
    std::string tool, firstRun, cursorSkillRule;
    std::vector<std::string> markers;  // what the target carries
  };
  const std::vector<std::string> skillFiles = {"marker-run", "marker-lib", "marker-one",
                                               "marker-two", "marker-literal"};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), skillFiles.begin(), skillFiles.end());
    return more;
  };
  for (const Target& to : {
           Target{"openclaw", "skills/0-kestrove-init/SKILL.md", "", skillFiles},
           Target{"cursor", ".cursor/rules/0-kestrove-init.mdc", ".cursor/rules/skill-deploy.mdc",
                  skillFiles},
           Target{"claude-code", "skills/0-kestrove-init/SKILL.md", "",
                  with({"marker-agent-memory", "\"marker\":\"session\""})},
           Target{"codex", "prompts/0-kestrove-init.md", "",
                  with({"marker-agent-memory", "marker-plugin", "\"marker\":\"session\""})},
       }) {
    SCOPED_TRACE(to.tool);
    const std::string root = dir / to.tool;
    const RunResult r =
        runOstrivel({"import", "--to", to.tool, "--in", dir / "b.json", "--root", root});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) continue;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(root) / to.firstRun));

    const nlohmann::json got = runPythonJson(dir, kPathCheck, {root, to.cursorSkillRule});
    EXPECT_LE(got["longest"].get<int>(), 255);
    // Every carried file in a file of its own.
    std::set<std::string> seen;
    for (const auto& [marker, files] : got["markers"].items()) seen.insert(marker);
    EXPECT_EQ(seen, std::set<std::string>(to.markers.begin(), to.markers.end()))
        << got["markers"].dump();
    for (const auto& [marker, files] : got["markers"].items()) {
      EXPECT_EQ(files.size(), 1u) << marker << " " << files.dump();
    }
    // The memory, the agent, the skill, the MCP servers and, where carried,
    // the agent memory are where the manifest says.
    for (const char* kind : {"memory", "agent", "skill", "mcp"}) {
      EXPECT_TRUE(got["located"].contains(kind)) << kind;
    }
    for (const auto& [kind, found] : got["located"].items()) {
      for (const auto& f : found) EXPECT_TRUE(f.get<bool>()) << kind;
    }
    // Texts that name a carried file name the one written.
    if (!to.cursorSkillRule.empty()) {
      EXPECT_EQ(got["assets"].size(), skillFiles.size());
    }
    for (const auto& a : got["assets"]) EXPECT_TRUE(a[1].get<bool>()) << a[0];
    if (to.tool == "codex") {
      EXPECT_GE(got["refs"].size(), 2u) << got["refs"].dump();
    }
    for (const auto& ref : got["refs"]) EXPECT_TRUE(ref[1].get<bool>()) << ref[0];

    const RunResult v = runOstrivel({"verify", "--root", root});
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  }
}

}  // namespace
}  // namespace ostrivel::testing
