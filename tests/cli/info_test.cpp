// End-to-end tests of `ostrivel info` on the real binary: the text and JSON
// summaries of the example bundle, of an empty one and of a hand-made one.

#include <gtest/gtest.h>

#include <string>

#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

// Checks with python's json module that `text` is one JSON object followed by
// a line break, with the keys of every object in sorted order, and prints
// `expr` evaluated on it (`j`).
std::string pythonCheck(const TempDir& dir, const std::string& text, const std::string& expr) {
  // Both files are written anew on each call, so a test can call this repeatedly with the same
  // directory.
  dir.write("out.json", text);
  // The hook receives the pairs of every object, nested ones included, in the order they have in
  // the text. That lets it check the key order at each depth before it builds the dict.
  dir.write("check.py",
            "import json, sys\n"
            "text = open(sys.argv[1]).read()\n"
            "assert text.endswith('}\\n') and not text.endswith('\\n\\n'), 'final line break'\n"
            "def sorted_keys(pairs):\n"
            "    keys = [k for k, _ in pairs]\n"
            "    assert keys == sorted(keys), keys\n"
            "    return dict(pairs)\n"
            "j = json.loads(text, object_pairs_hook=sorted_keys)\n"
            "print(eval(sys.argv[2]))\n");
  const ShellResult r = shell("python3 " + shellQuote(dir / "check.py") + " " +
                                  shellQuote(dir / "out.json") + " " + shellQuote(expr),
                              false);
  // A failed assertion in the script ends python with a non-zero status, so a broken summary fails
  // the test even where the caller ignores the returned text.
  EXPECT_EQ(r.status, 0) << text;
  // The line break from `print` is kept, which is why the expected strings of the callers end in
  // one.
  return r.out;
}

TEST(InfoCommand, ExampleBundle) {
  TempDir dir;
  // The bundle is named relative to the working directory, and the summaries below must show
  // "b.json" as typed and not as a full path.
  const RunResult exported = runOstrivel(
      {"export", "--from", "claude-code", "--root", kExampleClaudeHome, "--out", "b.json"}, "", {},
      dir.path());
  ASSERT_EQ(exported.exitCode, 0) << exported.err;

  const RunResult jsonRun = runOstrivel({"info", "--json", "b.json"}, "", {}, dir.path());
  ASSERT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
  EXPECT_EQ(jsonRun.err, "");
  // The time stamp differs from run to run, so it is fetched by itself and kept out of the fixed
  // values compared next.
  const std::string stamp = pythonCheck(dir, jsonRun.out, "j['exported_at']");
  // Python prints an integer and a float differently, so `'mean': 0` also pins that a zero mean is
  // written as 0 and not as 0.0. The `None` at the end is a JSON null for the warnings.
  EXPECT_EQ(pythonCheck(dir, jsonRun.out,
                        "(j['path'], j['schema_version'], j['source']['tool'], "
                        "j['content'], j['confidence'], j['identity']['user_name'], "
                        "j['warnings'])"),
            "('b.json', 'kestrove.v1', 'claude-code', {'agent_memories': 0, 'agents': 1, "
            "'commands': 1, 'hooks': 1, 'instructions': 1, 'mcp_servers': 2, 'memories': 2, "
            "'memory_type_counts': {'feedback': 1, 'user': 1}, 'plugins': 0, "
            "'skills': 1}, {'low': 0, 'mean': 0, 'unset': 2}, 'Dana', None)\n");
  // The stamp as the bundle file holds it, in UTC.
  const ShellResult fileStamp = shell("python3 -c \"import json; print(json.load(open('" +
                                      dir / "b.json" + "'))['exported_at'])\"");
  // Both sides come from a python `print`, so both carry the same trailing line break.
  EXPECT_EQ(stamp, fileStamp.out);
  // The shortest stamp in this form, such as 2026-01-01T00:00:00Z, has 20 characters. The
  // assertion also keeps the second `substr` below from throwing on a short one.
  ASSERT_GE(stamp.size(), 20u);
  // Characters 0 to 9 are the date and 11 to 18 the time, so 2026-01-01T00:00:00Z becomes
  // "2026-01-01 00:00:00Z". The T and any fraction of a second are dropped; the fixed Z fits only
  // because the export writes UTC.
  const std::string shown = stamp.substr(0, 10) + " " + stamp.substr(11, 8) + "Z";

  const RunResult text = runOstrivel({"info", "b.json"}, "", {}, dir.path());
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // The types appear here as user before feedback, whereas the JSON sorts its keys. Both memories
  // lack a confidence and count as unset, not as low, so the hint to run a review does not appear.
  EXPECT_EQ(text.out,
            "\u2500\u2500 Ostrivel bundle : b.json \u2500\u2500\n"
            "schema   : kestrove.v1\n"
            "exported : " +
                shown +
                "\n"
                "source   : claude-code (" +
                kExampleClaudeHome +
                ")\n"
                "\n"
                "identity:\n"
                "  name       : Dana\n"
                "  mission    : 116 chars\n"
                "  voice      : 195 chars\n"
                "  principles : 4\n"
                "  user voice : 67 chars\n"
                "\n"
                "content:\n"
                "  skills     : 1\n"
                "  memories   : 2 (breakdown: user=1, feedback=1)\n"
                "  agents     : 1\n"
                "  agent mem  : 0\n"
                "  commands   : 1\n"
                "  plugins    : 0\n"
                "  hooks      : 1\n"
                "  MCP servers: 2\n"
                "  instr docs : 1\n"
                "\n"
                "confidence:\n"
                "  mean          : 0.00 across 2 memories\n"
                "  low (<0.6)    : 0\n"
                "  unset (=0.0)  : 2\n");
}

// An object without any members is a valid bundle: absent texts read as empty, absent lists as
// zero items and the absent time as the first day of year 1. With no memories there is no
// confidence section, which avoids a mean over nothing, and with no warnings their section is left
// out too.
TEST(InfoCommand, EmptyBundle) {
  TempDir dir;
  dir.write("empty.json", "{}");
  const RunResult text = runOstrivel({"info", "empty.json"}, "", {}, dir.path());
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out,
            "\u2500\u2500 Ostrivel bundle : empty.json \u2500\u2500\n"
            "schema   : \n"
            "exported : 0001-01-01 00:00:00Z\n"
            "source   :  ()\n"
            "\n"
            "identity:\n"
            "  name       : (unset)\n"
            "  mission    : 0 chars\n"
            "  voice      : 0 chars\n"
            "  principles : 0\n"
            "  user voice : 0 chars\n"
            "\n"
            "content:\n"
            "  skills     : 0\n"
            "  memories   : 0 (breakdown: (none))\n"
            "  agents     : 0\n"
            "  agent mem  : 0\n"
            "  commands   : 0\n"
            "  plugins    : 0\n"
            "  hooks      : 0\n"
            "  MCP servers: 0\n"
            "  instr docs : 0\n");

  // Names the file through --in, where the text run above gave it as a plain argument.
  const RunResult jsonRun =
      runOstrivel({"info", "--json", "--in", "empty.json"}, "", {}, dir.path());
  ASSERT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
  // The full text is compared, which pins the two-blank indent and the line breaks that a parsed
  // comparison would miss. Unlike the text form, the JSON keeps the confidence object when there
  // are no memories, and absent warnings become null.
  EXPECT_EQ(jsonRun.out,
            "{\n"
            "  \"confidence\": {\n"
            "    \"low\": 0,\n"
            "    \"mean\": 0,\n"
            "    \"unset\": 0\n"
            "  },\n"
            "  \"content\": {\n"
            "    \"agent_memories\": 0,\n"
            "    \"agents\": 0,\n"
            "    \"commands\": 0,\n"
            "    \"hooks\": 0,\n"
            "    \"instructions\": 0,\n"
            "    \"mcp_servers\": 0,\n"
            "    \"memories\": 0,\n"
            "    \"memory_type_counts\": {},\n"
            "    \"plugins\": 0,\n"
            "    \"skills\": 0\n"
            "  },\n"
            "  \"exported_at\": \"0001-01-01T00:00:00Z\",\n"
            "  \"identity\": {\n"
            "    \"mission_chars\": 0,\n"
            "    \"principles\": 0,\n"
            "    \"user_name\": \"\",\n"
            "    \"user_voice_chars\": 0,\n"
            "    \"voice_chars\": 0\n"
            "  },\n"
            "  \"path\": \"empty.json\",\n"
            "  \"schema_version\": \"\",\n"
            "  \"source\": {\n"
            "    \"root\": \"\",\n"
            "    \"tool\": \"\"\n"
            "  },\n"
            "  \"warnings\": null\n"
            "}\n");
  // The result is ignored on purpose; the call is made for the checks inside the script, and "0"
  // is merely an expression that evaluates.
  pythonCheck(dir, jsonRun.out, "0");
}

constexpr char kHandMade[] = R"({
  "schema_version": "kestrove.v1",
  "exported_at": "2026-09-14T12:15:02.5+02:00",
  "source": {"tool": "github-bootstrap", "root": "https://github.com/dana"},
  "identity": {"name": "Persona only", "mission": "\u00e9\u00e9\u00e9", "principles": ["a", "b"]},
  "user": {"voice": "terse"},
  "memories": [
    {"id": "1", "type": "user", "confidence": 0.5},
    {"id": "2", "type": ""},
    {"id": "3", "type": "weird", "confidence": 0.6},
    {"id": "4", "type": "feedback", "confidence": -0.2}
  ],
  "warnings": ["first <warning>", "second"]
})";

TEST(InfoCommand, ConfidenceTypesAndWarnings) {
  TempDir dir;
  dir.write("b.json", kHandMade);
  const RunResult text = runOstrivel({"info", "b.json"}, "", {}, dir.path());
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // The mission is three letters of two UTF-8 bytes each, so "chars" counts bytes: 6. The mean is
  // (0.5 + 0 + 0.6 - 0.2) / 4 = 0.225, shown as 0.23. Low takes 0.5 and -0.2; 0.6 is not below the
  // limit, and the missing value counts as unset only. The breakdown leaves out "weird", so it
  // adds up to 3 of the 4 memories. The time keeps its own offset and loses its fraction.
  EXPECT_EQ(text.out,
            "\u2500\u2500 Ostrivel bundle : b.json \u2500\u2500\n"
            "schema   : kestrove.v1\n"
            "exported : 2026-09-14 12:15:02+02\n"
            "source   : github-bootstrap (https://github.com/dana)\n"
            "\n"
            "identity:\n"
            "  name       : (unset)\n"
            "  mission    : 6 chars\n"
            "  voice      : 0 chars\n"
            "  principles : 2\n"
            "  user voice : 5 chars\n"
            "\n"
            "content:\n"
            "  skills     : 0\n"
            "  memories   : 4 (breakdown: user=1, feedback=1, (unset)=1)\n"
            "  agents     : 0\n"
            "  agent mem  : 0\n"
            "  commands   : 0\n"
            "  plugins    : 0\n"
            "  hooks      : 0\n"
            "  MCP servers: 0\n"
            "  instr docs : 0\n"
            "\n"
            "confidence:\n"
            "  mean          : 0.23 across 4 memories\n"
            "  low (<0.6)    : 2\n"
            "  unset (=0.0)  : 1\n"
            "  \u2192 run 'ostrivel review --in b.json' to inspect low-confidence items\n"
            "\n"
            "warnings:\n"
            "  ! first <warning>\n"
            "  ! second\n");

  const RunResult jsonRun = runOstrivel({"info", "--json", "b.json"}, "", {}, dir.path());
  ASSERT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
  EXPECT_NE(jsonRun.out.find("\"first \\u003cwarning\\u003e\""), std::string::npos) << jsonRun.out;
  // The JSON loses nothing that the text form shortens: the stamp keeps its fraction and offset,
  // the mean is not rounded and is compared without a tolerance, and "weird" has its own count.
  // The empty type is counted under "unset".
  EXPECT_EQ(pythonCheck(dir, jsonRun.out,
                        "(j['exported_at'], j['confidence'], "
                        "j['confidence']['mean'] == sum([0.5, 0, 0.6, -0.2]) / 4, "
                        "j['content']['memory_type_counts'], j['identity'], j['warnings'])"),
            "('2026-09-14T12:15:02.5+02:00', {'low': 2, 'mean': 0.22500000000000003, 'unset': 1}, "
            "True, {'feedback': 1, 'unset': 1, 'user': 1, 'weird': 1}, {'mission_chars': 6, "
            "'principles': 2, 'user_name': '', 'user_voice_chars': 5, 'voice_chars': 0}, "
            "['first <warning>', 'second'])\n");
}

TEST(InfoCommand, OnlyOtherTypesAndTheWarningsList) {
  TempDir dir;
  dir.write("other.json", R"({"memories": [{"type": "custom"}], "warnings": []})");
  const RunResult text = runOstrivel({"info", "other.json"}, "", {}, dir.path());
  // A memory of an unknown type is part of the total but not of the breakdown, so "1" stands
  // beside "(none)".
  EXPECT_NE(text.out.find("  memories   : 1 (breakdown: (none))\n"), std::string::npos) << text.out;
  // The heading depends on there being a warning to show, not on the list being present in the
  // file.
  EXPECT_EQ(text.out.find("warnings:"), std::string::npos);
  const RunResult jsonRun = runOstrivel({"info", "--json", "other.json"}, "", {}, dir.path());
  EXPECT_EQ(pythonCheck(dir, jsonRun.out, "(j['content']['memory_type_counts'], j['warnings'])"),
            "({'custom': 1}, [])\n")
      << "an empty list in the file stays a list";
}

TEST(InfoCommand, ArgumentsAndFailures) {
  TempDir dir;
  dir.write("a.json", R"({"schema_version": "A"})");
  dir.write("b.json", R"({"schema_version": "B"})");
  dir.write("list.json", "[1, 2]");
  dir.write("text.json", "not json");
  dir.write("wrong.json", R"({"memories": "a text"})");

  // Flags end at the first file name: a --json after it is not seen.
  const RunResult late = runOstrivel({"info", "a.json", "--json"}, "", {}, dir.path());
  // The trailing flag is not an error either; the run succeeds and prints the text form.
  EXPECT_EQ(late.exitCode, 0);
  EXPECT_TRUE(late.out.starts_with("\u2500\u2500 Ostrivel bundle : a.json")) << late.out;
  // With both forms given, --in wins: the schema shown is the A of a.json, and b.json is passed
  // over.
  const RunResult both = runOstrivel({"info", "--in", "a.json", "b.json"}, "", {}, dir.path());
  EXPECT_NE(both.out.find("schema   : A\n"), std::string::npos) << both.out;

  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string errStart;
  };
  // Exit code 2 is for a command line that cannot be used, 1 for a bundle that cannot be read. A
  // flag without a file name still gets the usage line, and an unknown flag is reported with a
  // single dash however it was typed. The last three files fail in different ways: a list instead
  // of an object, text that is no JSON, and a member of the wrong type.
  const Case cases[] = {
      {{"info"}, 2, "usage: ostrivel info [--in] <bundle.json> [--json]\n"},
      {{"info", "--json"}, 2, "usage: ostrivel info [--in] <bundle.json> [--json]\n"},
      {{"info", "--bogus"}, 2, "flag provided but not defined: -bogus\nUsage of info:\n"},
      {{"info", "missing.json"}, 1, "read: open missing.json: no such file or directory\n"},
      {{"info", "list.json"}, 1, "read: "},
      {{"info", "text.json"}, 1, "read: "},
      {{"info", "--json", "wrong.json"}, 1, "read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = runOstrivel(c.args, "", {}, dir.path());
    EXPECT_EQ(r.exitCode, c.exit);
    // Failures leave stdout empty even with --json, so a program reading it never gets half a
    // summary.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
  }
  const RunResult help = runOstrivel({"info", "-h"});
  EXPECT_EQ(help.exitCode, 0);
  // The help goes to stderr although the exit code is 0. It is compared in full: flags in
  // alphabetical order, a value type only for -in because -json is a boolean, and each description
  // on a line of its own after four blanks and a tab.
  EXPECT_EQ(help.err,
            "Usage of info:\n"
            "  -in string\n"
            "    \tbundle file\n"
            "  -json\n"
            "    \temit machine-readable JSON summary instead of human text\n");
}

}  // namespace
}  // namespace ostrivel::testing
