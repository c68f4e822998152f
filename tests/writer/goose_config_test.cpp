// The Goose writer's config.yaml: values that must stay text, one entry per
// key, and the in-place edit of the user's own file under overwrite, checked
// with PyYAML (strictly: a repeated key fails).

#include "writer/goose_config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/pyyaml.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "writer/file_writer.hpp"
#include "writer/goose.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::loadYamlFile;
using ostrivel::testing::loadYamlStrict;
using ostrivel::testing::TempDir;

schema::MCPServer gooseServer(std::string name, std::string command = {},
                              std::vector<std::string> args = {},
                              std::map<std::string, std::string> env = {}) {
  schema::MCPServer s;
  s.ID = "mcp-" + name;
  s.Name = std::move(name);
  s.Command = std::move(command);
  s.Args = std::move(args);
  s.Env = std::move(env);
  return s;
}

// Texts a YAML reader takes for something else when they stand bare, or that
// break the line they stand on.
const std::vector<std::string> kHostileYamlValues = {
    "-",    "true",        "null",      "1.0",         "~",   "*star",      "&amp",       "yes",
    "Off",  "0x1F",        "1e3",       "2024-01-02",  "",    "a: b",       "#hash",      "-y",
    "--",   ".inf",        ".",         "=",           "<<",  "pkg:latest", "@scope/pkg", "%x",
    "!tag", "|",           ">",         "[a]",         "{b}", "'s'",        "\"q\"",      "? q",
    "é",    "back\\slash", "tab\there", "line\nbreak", "012", "1_000",
};

// What a YAML reader gives back for `text` as the writer writes it: a line
// break becomes a space.
std::string asYamlRead(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

TEST(GooseConfig, EveryTextReadsBackAsThatText) {
  schema::Bundle b;
  b.Settings.DefaultModel = "1.0";
  for (const std::string& v : kHostileYamlValues) {
    b.MCPServers.push_back(gooseServer(v, v, {v, "-y", "true"}, {{v, v}, {"N", "12"}}));
  }
  TempDir tmp;
  tmp.write("config.yaml", gooseConfigText(b));
  const nlohmann::json doc = loadYamlFile(tmp, tmp / "config.yaml");
  ASSERT_TRUE(doc.is_object()) << tmp.read("config.yaml");
  EXPECT_EQ(doc["model"], "1.0");
  ASSERT_EQ(doc["extensions"].size(), kHostileYamlValues.size());
  for (const std::string& v : kHostileYamlValues) {
    SCOPED_TRACE(v);
    const std::string key = asYamlRead(v);
    ASSERT_TRUE(doc["extensions"].contains(key)) << doc["extensions"].dump();
    const nlohmann::json& e = doc["extensions"][key];
    EXPECT_EQ(e["type"], "stdio");
    if (v.empty()) {
      EXPECT_FALSE(e.contains("cmd"));
    } else {
      EXPECT_EQ(e["cmd"], key);
    }
    EXPECT_EQ(e["args"], nlohmann::json::array({key, "-y", "true"}));
    EXPECT_EQ(e["envs"], (nlohmann::json{{key, key}, {"N", "12"}}));
  }
}

TEST(GooseConfig, LayoutOfANewFile) {
  schema::Bundle b;
  b.MCPServers.push_back(gooseServer("my server", "npx", {"-y", "pkg:latest"}));
  schema::MCPServer remote = gooseServer("remote");
  remote.URL = "https://example.invalid/mcp";
  remote.Type = "http";
  b.MCPServers.push_back(remote);
  EXPECT_EQ(gooseConfigText(b),
            "# Goose config (imported by kestrove)\n"
            "# See https://block.github.io/goose/docs/getting-started/installation for the full "
            "schema.\n"
            "\n"
            "extensions:\n"
            "  \"my server\":\n"
            "    type: stdio\n"
            "    cmd: npx\n"
            "    args:\n"
            "      - -y\n"
            "      - \"pkg:latest\"\n"
            "  remote:\n"
            "    type: streamable_http\n"
            "    uri: \"https://example.invalid/mcp\"\n");
  b = {};
  b.Settings.DefaultModel = "gpt-4o";
  EXPECT_EQ(gooseConfigText(b).substr(gooseConfigText(b).rfind("\n\n")), "\n\nmodel: gpt-4o\n");
}

TEST(GooseConfig, ServersWhoseNamesGiveOneKeyMakeOneEntry) {
  schema::Bundle b;
  b.MCPServers.push_back(gooseServer("a", "first"));
  b.MCPServers.push_back(gooseServer("b", "bee"));
  b.MCPServers.push_back(gooseServer("a", "second"));
  b.MCPServers.push_back(gooseServer("x\ny", "third"));
  b.MCPServers.push_back(gooseServer("x y", "fourth", {}, {{"K\nL", "1"}, {"K L", "2"}}));
  const std::string text = gooseConfigText(b);
  EXPECT_NE(text.find("extensions:\n  b:\n    type: stdio\n    cmd: bee\n  a:\n    type: stdio\n"
                      "    cmd: second\n  \"x y\":\n"),
            std::string::npos)
      << text;
  TempDir tmp;
  tmp.write("config.yaml", text);
  const nlohmann::json doc = loadYamlFile(tmp, tmp / "config.yaml");  // fails on a repeated key
  EXPECT_EQ(doc["extensions"].size(), 3u);
  EXPECT_EQ(doc["extensions"]["x y"]["cmd"], "fourth");
  EXPECT_EQ(doc["extensions"]["x y"]["envs"], (nlohmann::json{{"K L", "2"}}));

  // The same holds when the entries are merged into an existing file.
  auto merged = mergeGooseConfig("extensions:\n  a:\n    enabled: true\n", b);
  ASSERT_TRUE(merged) << merged.error().message;
  tmp.write("merged.yaml", *merged);
  const nlohmann::json m = loadYamlFile(tmp, tmp / "merged.yaml");
  EXPECT_EQ(m["extensions"].size(), 3u);
  EXPECT_EQ(m["extensions"]["a"],
            (nlohmann::json{{"enabled", true}, {"type", "stdio"}, {"cmd", "second"}}));
}

// The bundle every merge case below merges.
schema::Bundle gooseMergeBundle() {
  schema::Bundle b;
  b.Settings.DefaultModel = "m-2";
  b.MCPServers.push_back(gooseServer("issues", "npx", {"-y", "@x/issues"}, {{"TOKEN", "t"}}));
  b.MCPServers.push_back(gooseServer("docs"));
  return b;
}

// `before` as PyYAML reads it, with what the merge must set.
nlohmann::json expectedAfter(nlohmann::json before) {
  if (!before.is_object()) before = nlohmann::json::object();
  before["model"] = "m-2";
  nlohmann::json& ext = before["extensions"];
  if (!ext.is_object()) ext = nlohmann::json::object();
  nlohmann::json& issues = ext["issues"];
  if (!issues.is_object()) issues = nlohmann::json::object();
  issues["type"] = "stdio";
  issues["cmd"] = "npx";
  issues["args"] = nlohmann::json::array({"-y", "@x/issues"});
  issues["envs"] = nlohmann::json{{"TOKEN", "t"}};
  nlohmann::json& docs = ext["docs"];
  if (!docs.is_object()) docs = nlohmann::json::object();
  docs["type"] = "stdio";
  return before;
}

const char* const kGooseUserConfig =
    "# my goose config\n"
    "GOOSE_PROVIDER: anthropic   # provider\n"
    "\"model\": old   # replaced\n"
    "notes: |\n"
    "  kept as it is\n"
    "\n"
    "extensions:\n"
    "  developer:\n"
    "    enabled: true\n"
    "    timeout: 300\n"
    "    type: builtin\n"
    "  issues:\n"
    "    enabled: false\n"
    "    timeout: 300\n"
    "    cmd: old\n"
    "    args: [a,\n"
    "      b]\n"
    "  # a comment closing the extensions\n"
    "other: [1, 2]\n"
    "# the end\n";

TEST(GooseConfig, MergeKeepsEverythingButTheRequestedKeys) {
  const schema::Bundle b = gooseMergeBundle();
  auto merged = mergeGooseConfig(kGooseUserConfig, b);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(*merged,
            "# my goose config\n"
            "GOOSE_PROVIDER: anthropic   # provider\n"
            "model: m-2\n"
            "notes: |\n"
            "  kept as it is\n"
            "\n"
            "extensions:\n"
            "  developer:\n"
            "    enabled: true\n"
            "    timeout: 300\n"
            "    type: builtin\n"
            "  issues:\n"
            "    enabled: false\n"
            "    timeout: 300\n"
            "    cmd: npx\n"
            "    args:\n"
            "      - -y\n"
            "      - \"@x/issues\"\n"
            "    type: stdio\n"
            "    envs:\n"
            "      TOKEN: t\n"
            "  docs:\n"
            "    type: stdio\n"
            "  # a comment closing the extensions\n"
            "other: [1, 2]\n"
            "# the end\n");

  // Merging again changes nothing.
  auto again = mergeGooseConfig(*merged, b);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *merged);
}

TEST(GooseConfig, MergeFollowsTheFilesOwnShape) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // "" when only PyYAML's reading is compared
  };
  const Case cases[] = {
      {"empty", "",
       "model: m-2\nextensions:\n  issues:\n    type: stdio\n    cmd: npx\n    args:\n"
       "      - -y\n      - \"@x/issues\"\n    envs:\n      TOKEN: t\n  docs:\n"
       "    type: stdio\n"},
      {"comments only", "# nothing yet\n", ""},
      {"a document marker", "---\n", ""},
      {"null extensions with a comment", "extensions:   # none yet\nmodel: x\n", ""},
      {"empty flow extensions", "extensions: {}\n", ""},
      {"null entry", "extensions:\n  issues:\n  docs: ~\n", ""},
      {"four-space indentation", "extensions:\n    issues:\n        enabled: true\n", ""},
      {"no final line feed", "a: 1",
       "a: 1\nmodel: m-2\nextensions:\n  issues:\n    type: stdio\n"
       "    cmd: npx\n    args:\n      - -y\n      - \"@x/issues\"\n"
       "    envs:\n      TOKEN: t\n  docs:\n    type: stdio\n"},
      {"carriage returns", "a: 1\r\nextensions:\r\n  docs:\r\n    x: 1\r\n",
       "a: 1\r\nextensions:\r\n  docs:\r\n    x: 1\r\n    type: stdio\r\n  issues:\r\n"
       "    type: stdio\r\n    cmd: npx\r\n    args:\r\n      - -y\r\n      - \"@x/issues\"\r\n"
       "    envs:\r\n      TOKEN: t\r\nmodel: m-2\r\n"},
      {"byte-order mark", "\xEF\xBB\xBFmodel: old\n", ""},
      {"a block scalar last in an entry",
       "extensions:\n  issues:\n    description: |\n      two\n      lines\n  docs:\n    x: 1\n",
       ""},
      {"an anchored mapping", "extensions: &e\n  docs:\n    x: 1\ncopy: *e\n", ""},
  };
  TempDir tmp;
  std::vector<std::string> paths;
  std::vector<std::string> merged;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto got = mergeGooseConfig(c.before, gooseMergeBundle());
    ASSERT_TRUE(got) << got.error().message;
    if (!c.after.empty()) {
      EXPECT_EQ(*got, c.after);
    }
    if (std::string(c.name) == "byte-order mark") {
      EXPECT_TRUE(got->starts_with("\xEF\xBB\xBF"));
    }
    tmp.write("before" + std::to_string(i) + ".yaml", c.before);
    tmp.write("after" + std::to_string(i) + ".yaml", *got);
    paths.push_back(tmp / ("before" + std::to_string(i) + ".yaml"));
    paths.push_back(tmp / ("after" + std::to_string(i) + ".yaml"));
    merged.push_back(*got);
  }
  const nlohmann::json loaded = loadYamlStrict(tmp, paths);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const nlohmann::json& before = loaded[paths[2 * i]];
    const nlohmann::json& after = loaded[paths[2 * i + 1]];
    ASSERT_TRUE(before.contains("doc") && after.contains("doc"))
        << before.dump() << " " << after.dump() << "\n"
        << merged[i];
    nlohmann::json want = expectedAfter(before["doc"]);
    if (std::string(cases[i].name) == "an anchored mapping") {
      want["copy"] = want["extensions"];  // the alias stands for the edited mapping
    }
    EXPECT_EQ(after["doc"], want) << merged[i];
  }
}

TEST(GooseConfig, MergeRefusesWhatItCannotEditSafely) {
  const std::pair<const char*, const char*> cases[] = {
      {"a: [1\n", "does not parse as YAML (line "},
      {"a: b: c\n", "does not parse as YAML (line 1 column 5: "},
      {"a: 1\n---\nb: 2\n", "holds more than one YAML document"},
      {"- a\n- b\n", "is not a block mapping at its top level"},
      {"{a: 1}\n", "is not a block mapping at its top level"},
      {"plain text\n", "is not a block mapping at its top level"},
      {"model: a\nmodel: b\n", "holds the key \"model\" more than once"},
      {"extensions:\n- a\n", "\"extensions\" is not a block mapping"},
      {"extensions: {a: {type: stdio}}\n", "\"extensions\" is not a block mapping"},
      {"extensions: 1\nextensions: 2\n", "holds the key \"extensions\" more than once"},
      {"extensions:\n  issues: npx\n", "extension \"issues\" is not a block mapping"},
      {"extensions:\n  issues: {cmd: x}\n", "extension \"issues\" is not a block mapping"},
      {"extensions:\n  issues: {}\n  issues: {}\n", "extension \"issues\" appears more than once"},
      {"extensions:\n  issues:\n    cmd: a\n    cmd: b\n",
       "extension \"issues\" holds the key \"cmd\" more than once"},
      {"? model\n: x\n", "the key at line 1 does not begin its line"},
      {"model: &m old\nother: *m\n", "the merge would not leave the file as intended"},
      {"a: 1\rextensions:\n  x: {}\n", "holds a carriage return or a Unicode line break"},
      {"# \xC2\x85\nextensions: {}\n", "holds a carriage return or a Unicode line break"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto got = mergeGooseConfig(text, gooseMergeBundle());
    ASSERT_FALSE(got) << *got;
    EXPECT_TRUE(got.error().message.starts_with(want)) << got.error().message;
  }
  // Nothing to set: the file is not even parsed.
  auto none = mergeGooseConfig("a: [1\n", schema::Bundle{});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "a: [1\n");
}

// ---- Through the writer ------------------------------------------------------

Status writeGooseConfig(const schema::Bundle& b, const std::string& root, WritePolicy policy,
                        std::vector<DryRunEntry>* dryRun = nullptr) {
  WriteOptions o;
  o.Policy = policy;
  o.DryRun = dryRun != nullptr;
  o.DryRunEntries = dryRun;
  return WriteGoose(b, root, o);
}

TEST(GooseConfig, StrictAndMergeKeepTheUsersFileOverwriteEditsIt) {
  for (const WritePolicy policy : {WritePolicy::Strict, WritePolicy::Merge}) {
    TempDir tmp;
    tmp.write("g/config.yaml", kGooseUserConfig);
    tmp.write("g/kestrove-manifest.json", "{}");  // an earlier import: strict goes on
    ASSERT_TRUE(writeGooseConfig(gooseMergeBundle(), tmp / "g", policy));
    EXPECT_EQ(tmp.read("g/config.yaml"), kGooseUserConfig);
  }
  TempDir tmp;
  tmp.write("g/config.yaml", kGooseUserConfig, 0600);
  ASSERT_TRUE(writeGooseConfig(gooseMergeBundle(), tmp / "g", WritePolicy::Overwrite));
  EXPECT_EQ(*mergeGooseConfig(kGooseUserConfig, gooseMergeBundle()), tmp.read("g/config.yaml"));
  EXPECT_EQ(ostrivel::testing::modeOf(tmp / "g/config.yaml"), 0600u);
}

TEST(GooseConfig, ARefusedEditLeavesTheRootUntouched) {
  TempDir tmp;
  tmp.write("g/config.yaml", "model: [unclosed\n");
  tmp.write("g/mine.txt", "mine\n");
  const auto before = ostrivel::testing::treeSnapshot(tmp / "g");
  const Status s = writeGooseConfig(gooseMergeBundle(), tmp / "g", WritePolicy::Overwrite);
  ASSERT_FALSE(s);
  const std::string path = tmp / "g/config.yaml";
  EXPECT_TRUE(s.error().message.starts_with("config.yaml " + path + ": does not parse as YAML ("))
      << s.error().message;
  EXPECT_TRUE(s.error().message.ends_with("; file left unchanged")) << s.error().message;
  EXPECT_EQ(ostrivel::testing::treeSnapshot(tmp / "g"), before);

  // The command line's check finds the same refusal without writing.
  WriteOptions o;
  o.Policy = WritePolicy::Overwrite;
  const Status check = CheckGooseTarget(gooseMergeBundle(), tmp / "g", o);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message, s.error().message);
  o.Policy = WritePolicy::Merge;
  EXPECT_TRUE(CheckGooseTarget(gooseMergeBundle(), tmp / "g", o));
}

TEST(GooseConfig, ALinkOrDirectoryAtConfigYaml) {
  TempDir tmp;
  tmp.write("dotfiles/config.yaml", "model: mine\n");
  tmp.symlink(tmp / "dotfiles/config.yaml", "g/config.yaml");
  const auto before = ostrivel::testing::treeSnapshot(tmp.path());
  const Status s = writeGooseConfig(gooseMergeBundle(), tmp / "g", WritePolicy::Overwrite);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "refusing to write through symbolic link " + (tmp / "g/config.yaml"));
  EXPECT_EQ(ostrivel::testing::treeSnapshot(tmp.path()), before);

  ASSERT_TRUE(
      writeGooseConfig(gooseMergeBundle(), tmp / "g", WritePolicy::Merge));  // kept, link and all
  EXPECT_EQ(tmp.read("dotfiles/config.yaml"), "model: mine\n");

  TempDir dir;
  dir.mkdir("g/config.yaml");
  const Status d = writeGooseConfig(gooseMergeBundle(), dir / "g", WritePolicy::Overwrite);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "config.yaml " + (dir / "g/config.yaml") + " is not a regular file");
}

TEST(GooseConfig, AFileChangedAfterThePlanIsLeftAlone) {
  TempDir tmp;
  tmp.write("g/config.yaml", "model: old\n");
  WriteOptions o;
  o.Policy = WritePolicy::Overwrite;
  TargetRoot target(tmp / "g", o);
  auto plan = planGooseConfig(target, gooseMergeBundle());
  ASSERT_TRUE(plan) << plan.error().message;
  tmp.write("g/config.yaml", "model: edited meanwhile\n");
  const Status s = commitGooseConfig(target, *plan);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "config.yaml " + (tmp / "g/config.yaml") +
                                   " changed while the import ran; file left unchanged");
  EXPECT_EQ(tmp.read("g/config.yaml"), "model: edited meanwhile\n");

  // A file that appears where the plan found none is not replaced either.
  TempDir fresh;
  fresh.mkdir("g");
  TargetRoot t2(fresh / "g", o);
  auto plan2 = planGooseConfig(t2, gooseMergeBundle());
  ASSERT_TRUE(plan2);
  fresh.write("g/config.yaml", "new: 1\n");
  EXPECT_FALSE(commitGooseConfig(t2, *plan2));
  EXPECT_EQ(fresh.read("g/config.yaml"), "new: 1\n");
}

TEST(GooseConfig, DryRunListsTheEditWithoutMakingIt) {
  TempDir tmp;
  tmp.write("g/config.yaml", kGooseUserConfig);
  std::vector<DryRunEntry> entries;
  ASSERT_TRUE(writeGooseConfig(gooseMergeBundle(), tmp / "g", WritePolicy::Overwrite, &entries));
  EXPECT_EQ(tmp.read("g/config.yaml"), kGooseUserConfig);
  const std::string merged = *mergeGooseConfig(kGooseUserConfig, gooseMergeBundle());
  const DryRunEntry want{tmp / "g/config.yaml", static_cast<std::int64_t>(merged.size()), false,
                         ""};
  EXPECT_NE(std::find(entries.begin(), entries.end(), want), entries.end());

  // Nothing to change: listed as kept.
  entries.clear();
  ASSERT_TRUE(writeGooseConfig(schema::Bundle{}, tmp / "g", WritePolicy::Overwrite, &entries));
  const DryRunEntry kept{tmp / "g/config.yaml",
                         static_cast<std::int64_t>(std::string(kGooseUserConfig).size()), true,
                         std::string(kKeepReason)};
  EXPECT_NE(std::find(entries.begin(), entries.end(), kept), entries.end());
  EXPECT_EQ(tmp.read("g/config.yaml"), kGooseUserConfig);
}

}  // namespace
}  // namespace ostrivel::writer
