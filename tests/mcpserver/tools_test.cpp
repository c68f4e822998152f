/*
 * Exercises the MCP tools as a client does: call() wraps a tool name and its arguments in one
 * tools/call line, runs Serve on it and checks the general shape of the reply. result() then takes
 * the structured value out of a success, and errorText() the message out of an error after
 * checking its code. Tests that touch files work in temporary directories with HOME or the key
 * directory pointed there, so ScopedEnv has to be in place before the call. The bootstrap tests do
 * the same with API addresses, which lead to a local fixture server. Several tests pass one tool's
 * output into another, as with import and verify, seal and unseal, or sign and verify_sig.
 */
#include "mcpserver/tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "mcpserver/harness.hpp"
#include "mcpserver/server.hpp"
#include "support/scoped_env.hpp"
#include "support/source_fixtures.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::mcpserver {
namespace {

using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

// The reply to one tools/call line. A successful reply is checked to carry
// its value as an object twice: as structure and as indented text.
json call(const std::string& name, const std::string& arguments) {
  // Parsing the quoted name and dumping it again yields it as a JSON string. The parse result is
  // dereferenced unchecked, so the name must be valid between quotes as it stands.
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)" +
                     base::parseJson("\"" + name + "\"")->dump();
  // One request per line: fixtures written over several lines are joined.
  std::string oneLine = arguments;
  // Replacing line feeds cannot change the value, because JSON does not allow a raw one inside a
  // string; they stand only between tokens.
  std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
  // An empty string leaves the member out, which the server treats differently from arguments
  // given as "null" or "{}".
  if (!arguments.empty()) line += ",\"arguments\":" + oneLine;
  line += "}}\n";
  std::istringstream in(line);
  std::ostringstream out, log;
  EXPECT_TRUE(Serve(in, out, log));
  auto parsed = base::parseJson(out.str());
  EXPECT_TRUE(parsed) << out.str();
  if (!parsed) return json();
  const json& r = *parsed;
  EXPECT_EQ(r["id"], 1);
  // An error reply is only checked for its id here and goes back as it is; the caller judges it
  // through errorText() or contains("error").
  if (r.contains("result")) {
    const json& sc = r["result"]["structuredContent"];
    EXPECT_TRUE(sc.is_object()) << out.str().substr(0, 300);
    const json& content = r["result"]["content"];
    EXPECT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0]["type"], "text");
    auto fromText = base::parseJson(content[0]["text"].get<std::string>());
    EXPECT_TRUE(fromText);
    if (fromText) {
      EXPECT_EQ(*fromText, sc);
    }
    // A tool that fails must answer with a JSON-RPC error, so a result never carries the isError
    // flag.
    EXPECT_FALSE(r["result"].contains("isError"));
  }
  return r;
}

// Gives a null value for an error reply, with the failure recorded and the full reply printed, so
// the caller does not reach into a missing member.
json result(const json& r) {
  EXPECT_TRUE(r.contains("result")) << r.dump();
  return r.contains("result") ? r["result"]["structuredContent"] : json();
}

// The default code is the one for failures of the tool itself. Faults in the call parameters, such
// as an unknown tool name, are expected under kInvalidParams and need the code passed in.
std::string errorText(const json& r, int code = kToolError) {
  EXPECT_TRUE(r.contains("error")) << r.dump().substr(0, 400);
  if (!r.contains("error")) return "";
  EXPECT_EQ(r["error"]["code"], code);
  return r["error"]["message"].get<std::string>();
}

// Shared by most of the tests, which rely on its details: three memories, confidences on both
// sides of the review thresholds, and a mission with "<" and "&" to show that escaping on the way
// out is undone on the way back.
constexpr const char* kToolsBundle = R"({
  "schema_version": "kestrove.v1",
  "source": {"tool": "claude-code", "root": "/x"},
  "identity": {"mission": "ship <small> & safe tools"},
  "memories": [
    {"id": "m1", "name": "likes-go", "type": "user", "body": "Prefers Go.", "confidence": 0.9},
    {"id": "m2", "name": "maybe-tabs", "type": "user", "body": "Tabs?", "confidence": 0.3},
    {"id": "m3", "name": "unsure-vim", "type": "user", "body": "Vim?", "confidence": 0.5}
  ]
})";

TEST(McpToolCall, ParamsAndToolNameErrors) {
  struct Case {
    const char* name;
    std::string params;
    int code;
    std::string message;
  };
  // A missing name and null params both act as an empty name, so the message ends right after the
  // colon. A value of the wrong type is reported as such instead, before any tool is looked up.
  const std::vector<Case> cases = {
      {"unknown tool", R"({"name":"kestrove_nope","arguments":{}})", kInvalidParams,
       "unknown tool: kestrove_nope"},
      {"name in another case is unknown", R"({"name":"Kestrove_Detect"})", kInvalidParams,
       "unknown tool: Kestrove_Detect"},
      {"no name", R"({"arguments":{}})", kInvalidParams, "unknown tool: "},
      {"null params", "null", kInvalidParams, "unknown tool: "},
      {"params an array", R"([1])", kInvalidParams,
       "invalid params: cannot read a JSON array as call parameters"},
      {"name a number", R"({"name":3})", kInvalidParams,
       "invalid params: \"name\" must be a string, not number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the line by hand because call() can only send an object with a string name. The
    // string id shows that errors keep the id of the request too.
    std::istringstream in(R"({"id":"q","method":"tools/call","params":)" + c.params + "}\n");
    std::ostringstream out, log;
    ASSERT_TRUE(Serve(in, out, log));
    const json r = *base::parseJson(out.str());
    EXPECT_EQ(r["id"], "q");
    EXPECT_EQ(errorText(r, c.code), c.message);
  }
}

TEST(McpToolCall, ArgumentsAbsentOrOfTheWrongShape) {
  ScopedEnv home("HOME", std::nullopt);
  // Detect reads no arguments; every other tool needs the member.
  EXPECT_TRUE(call("kestrove_detect", "").contains("result"));
  EXPECT_NE(errorText(call("kestrove_verify", "")).find("no arguments"), std::string::npos);
  EXPECT_NE(errorText(call("kestrove_verify", "[]")).find("cannot read a JSON array"),
            std::string::npos);
  EXPECT_EQ(errorText(call("kestrove_export", R"({"tool":7})")),
            "decode arguments: \"tool\" must be a string, not number");
  // Decoding errors name the member, the type it needs and the type it got. For a list the
  // offending element counts, so ["a",1] is reported as a number and not as an array.
  EXPECT_EQ(errorText(call("kestrove_scrub", R"({"bundle":[],"org":"x"})")),
            "decode arguments: \"bundle\" must be an object, not array");
  EXPECT_EQ(errorText(call("kestrove_scrub", R"({"bundle":{},"blocklist":["a",1]})")),
            "decode arguments: \"blocklist\" must be a list of strings, not number");
  // 2.5 is refused and not rounded; since JSON has one number type, the message reads "must be an
  // integer, not number".
  EXPECT_EQ(errorText(call("kestrove_seal", R"({"bundle":{},"words":2.5})")),
            "decode arguments: \"words\" must be an integer, not number");
  EXPECT_EQ(errorText(call("kestrove_enrich", R"({"skip_synthesize":"yes","rss_url":"x"})")),
            "decode arguments: \"skip_synthesize\" must be a boolean, not string");
  // null and {} are all-empty records; member names match without regard to case.
  EXPECT_EQ(errorText(call("kestrove_bootstrap_hn", "null")), "username required");
  EXPECT_EQ(errorText(call("kestrove_bootstrap_hn", "{}")), "username required");
  // An empty string is no better than a missing member for a required value.
  EXPECT_EQ(errorText(call("kestrove_bootstrap_rss", R"({"FEED_URL":""})")), "feed_url required");
}

TEST(McpToolCall, RequiredValueMessages) {
  // The wording differs between tools, "is required" here and "required" for the next two, and the
  // comparison is exact.
  EXPECT_EQ(errorText(call("kestrove_bootstrap_github", "{}")), "username is required");
  EXPECT_EQ(errorText(call("kestrove_bootstrap_hn", "{}")), "username required");
  EXPECT_EQ(errorText(call("kestrove_bootstrap_rss", "{}")), "feed_url required");
  EXPECT_EQ(errorText(call("kestrove_synthesize", R"({"bundle":{}})")),
            "api_key is required (pass the user's ANTHROPIC_API_KEY)");
  // A key alone gives enrich nothing to read from, so at least one source must be named.
  EXPECT_EQ(errorText(call("kestrove_enrich", R"({"api_key":"k"})")),
            "at least one of github_username or rss_url is required");
}

TEST(McpDetect, ListsTheFourHarnessDirectoriesWithSummaries) {
  TempDir home;
  ScopedEnv env("HOME", home.path());
  // With no harness present the list is an empty array, not null.
  EXPECT_EQ(result(call("kestrove_detect", "")), json({{"harnesses", json::array()}}));

  // A file named .codex is no harness; a link to a directory is.
  home.write(".codex", "not a dir");
  home.mkdir("real-cursor/rules");
  home.symlink(home / "real-cursor", ".cursor");
  home.write(".claude/CLAUDE.md", "x");
  home.write(".claude/projects/-/memory/a.md", "a");
  home.write(".claude/skills/one/SKILL.md", "s");
  json found = result(call("kestrove_detect", ""))["harnesses"];
  // Two and not three, as the plain file .codex is passed over. Fatal because both entries are
  // indexed below.
  ASSERT_EQ(found.size(), 2u) << found.dump();
  // Compares the whole entry, so an added member fails the test as well. The three counts come
  // from the three files written under .claude.
  EXPECT_EQ(found[0],
            json({{"tool", "claude-code"},
                  {"root", home / ".claude"},
                  {"exists", true},
                  {"summary", "claude-code: CLAUDE/AGENTS=1, skills=1, memories/rules=1"}}));
  EXPECT_EQ(found[1]["tool"], "cursor");
  // The entry comes from the link, whose target holds just an empty rules directory, so all counts
  // are zero.
  EXPECT_EQ(found[1]["summary"], "cursor: CLAUDE/AGENTS=0, skills=0, memories/rules=0");
}

TEST(McpDetect, CodexSummaryFallsBackToPromptsAndMemory) {
  TempDir home;
  home.write(".codex/AGENTS.md", "x");
  // The skills directory exists but is empty, and the prompts still have to be counted. All three
  // prompt files count, the hidden one included, which gives skills=3.
  home.mkdir(".codex/skills");
  for (const char* p : {"a.md", "b.md", ".hidden.md"})
    home.write(std::string(".codex/prompts/") + p, "p");
  home.write(".codex/memory/one.md", "1");
  home.write(".codex/memory/two.md", "2");
  EXPECT_EQ(harnessSummary("codex", home / ".codex"),
            "codex: CLAUDE/AGENTS=1, skills=3, memories/rules=2");
  // A directory that does not exist counts as empty and is not an error.
  EXPECT_EQ(countDirEntries(home / "missing"), 0);
}

TEST(McpExport, ReadsByToolKeyWithTheMcpDefaults) {
  TempDir home;
  ScopedEnv env("HOME", home.path());
  // Works on a copy placed where codex lives under the temporary HOME, so the call without a root
  // finds it by the default path.
  std::filesystem::copy(std::string(OSTRIVEL_FIXTURES) + "/codex-home", home / ".codex",
                        std::filesystem::copy_options::recursive);
  const json byDefault = result(call("kestrove_export", R"({"tool":"codex"})"));
  EXPECT_EQ(byDefault["source"]["tool"], "codex");
  EXPECT_EQ(byDefault["source"]["root"], home / ".codex");
  // The tilde is expanded by the tool itself, since no shell is involved, and the source root in
  // the bundle is the expanded path.
  const json byTilde = result(call("kestrove_export", R"({"tool":"codex","root":"~/.codex"})"));
  EXPECT_EQ(byTilde["source"]["root"], home / ".codex");
  EXPECT_EQ(byTilde["memories"], byDefault["memories"]);

  // Tool keys are case-sensitive. The list differs from that of import, which also offers copilot.
  EXPECT_EQ(errorText(call("kestrove_export", R"({"tool":"Codex"})")),
            "unsupported source tool \"Codex\" (try claude-code, cursor, codex, openclaw, aider, "
            "continue, cline, goose, zed, roo, chatgpt, claude-ai)");
}

TEST(McpImport, PolicyRootAndTargetChecksComeBeforeAnyWrite) {
  TempDir home;
  ScopedEnv env("HOME", home.path());
  const std::string bundle = kToolsBundle;
  // Target and root are valid here, so the policy alone causes the refusal, and the capital letter
  // is enough for that. The missing directory afterwards shows that the check ran before anything
  // was created.
  EXPECT_EQ(
      errorText(call("kestrove_import", R"({"bundle":)" + bundle + R"(,"target":"codex","root":")" +
                                            home / "t" + R"(","policy":"Force"})")),
      "unknown policy \"Force\" (want: strict, merge, overwrite)");
  EXPECT_FALSE(home.exists("t"));
  // Both the root and the target are wrong; the message shows that the root is checked first.
  EXPECT_EQ(errorText(call("kestrove_import", R"({"bundle":{},"target":"nope"})")),
            "root is required");
  EXPECT_EQ(errorText(call("kestrove_import",
                           R"({"bundle":{},"target":"Codex","root":")" + home / "t" + "\"}")),
            "unsupported target tool \"Codex\" (try claude-code, cursor, codex, openclaw, "
            "copilot, aider, continue, cline, goose, zed, roo, chatgpt, claude-ai)");
  EXPECT_FALSE(home.exists("t"));
}

TEST(McpImport, WritesVerifiesAndKeepsStrictByDefault) {
  TempDir home;
  ScopedEnv env("HOME", home.path());
  const std::string bundle = kToolsBundle;
  // "~/" is the home directory; the reply names the absolute root.
  const json done = result(call(
      "kestrove_import", R"({"bundle":)" + bundle + R"(,"target":"codex","root":"~/.codex"})"));
  EXPECT_EQ(done["imported_to"], home / ".codex");
  EXPECT_TRUE(home.exists(".codex/kestrove-manifest.json"));
  // Failures at zero would also hold if no check had run, so at least one must have passed.
  EXPECT_GT(done["passed"].get<int>(), 0);
  EXPECT_EQ(done["failed"], 0);
  EXPECT_TRUE(done["deferred"].is_number());
  EXPECT_EQ(done["manifest"]["target_tool"], "codex");
  EXPECT_FALSE(home.exists("~"));

  // A verify of the same root agrees.
  const json verified = result(call("kestrove_verify", R"({"root":"~/.codex"})"));
  // The verify tool replies with capitalised member names, while the import reply uses lower-case
  // ones for the same counts.
  EXPECT_EQ(verified["Passed"], done["passed"]);
  EXPECT_EQ(verified["TargetTool"], "codex");

  // Strict: a non-empty directory without an import manifest is refused.
  home.write("proj/notes.txt", "mine");
  // No policy is given, so this also shows that strict is the default.
  const std::string strict = errorText(
      call("kestrove_import",
           R"({"bundle":)" + bundle + R"(,"target":"cursor","root":")" + home / "proj" + "\"}"));
  EXPECT_FALSE(strict.empty());
  // The refusal must come before any write: the user's file is unchanged and no manifest has
  // appeared.
  EXPECT_EQ(home.read("proj/notes.txt"), "mine");
  EXPECT_FALSE(home.exists("proj/kestrove-manifest.json"));

  // "force" overwrites.
  const json forced =
      result(call("kestrove_import", R"({"bundle":)" + bundle + R"(,"target":"cursor","root":")" +
                                         home / "proj" + R"(","policy":"force"})"));
  // "force" is accepted in lower case although the message for an unknown policy lists only
  // strict, merge and overwrite.
  EXPECT_EQ(forced["failed"], 0);
  EXPECT_TRUE(home.exists("proj/kestrove-manifest.json"));
}

TEST(McpImport, FailedVerifyAfterTheWriteIsAFailure) {
  TempDir home;
  ScopedEnv env("HOME", home.path());
  // A directory stands where the manifest goes; merge keeps what exists, so
  // the write succeeds and verification cannot read a manifest. That is an
  // error reply, not a success with an error member.
  home.mkdir("t/kestrove-manifest.json/x");
  const json r = call("kestrove_import", std::string(R"({"bundle":)") + kToolsBundle +
                                             R"(,"target":"cursor","root":")" + home / "t" +
                                             R"(","policy":"merge"})");
  // The prefix tells the caller that the import itself got through and the verification after it
  // failed.
  EXPECT_TRUE(errorText(r).starts_with("verify after import: reading manifest: ")) << r.dump();
  EXPECT_FALSE(r.contains("result"));
  // What the import wrote stays in place; the failed verification does not undo it.
  EXPECT_TRUE(home.exists("t/.cursor"));
}

TEST(McpVerify, MissingManifestFails) {
  TempDir dir;
  EXPECT_NE(
      errorText(call("kestrove_verify", R"({"root":")" + dir.path() + "\"}")).find("manifest"),
      std::string::npos);
}

TEST(McpSeal, GeneratedPassphraseRoundTripsAndWordsAreBounded) {
  const std::string bundle = kToolsBundle;
  // Zero words asks for the default, seven words joined by hyphens, hence the six hyphens counted
  // below.
  const json sealed = result(call("kestrove_seal", R"({"bundle":)" + bundle + R"(,"words":0})"));
  const std::string pass = sealed["passphrase"];
  EXPECT_EQ(std::count(pass.begin(), pass.end(), '-'), 6) << pass;
  const std::string blob = sealed["sealed_base64"];
  EXPECT_GT(sealed["bytes_sealed"].get<int>(), 49);

  const json back = result(call(
      "kestrove_unseal", R"({"sealed_base64":")" + blob + R"(","passphrase":")" + pass + "\"}"));
  // The plain characters come back even though replies escape "<" and "&", so sealing and
  // unsealing keep the text itself.
  EXPECT_EQ(back["identity"]["mission"], "ship <small> & safe tools");
  EXPECT_EQ(back["memories"].size(), 3u);

  // A wrong passphrase and a damaged blob share one message, as decryption cannot tell them apart.
  // Text that is not base64 fails earlier, with a message of its own.
  EXPECT_EQ(errorText(call("kestrove_unseal",
                           R"({"sealed_base64":")" + blob + R"(","passphrase":"wrong"})")),
            "decryption failed (wrong passphrase or tampered blob)");
  EXPECT_NE(errorText(call("kestrove_unseal", R"({"sealed_base64":"@@@","passphrase":"x"})"))
                .find("decode sealed_base64"),
            std::string::npos);

  // A caller's passphrase is never sent back, whatever words says.
  const json given = result(call(
      "kestrove_seal", R"({"bundle":)" + bundle + R"(,"passphrase":"my own words","words":99})"));
  // 99 is above the limit of 15 words, yet the call succeeds: with a passphrase supplied there are
  // no words to generate and the count does not matter.
  EXPECT_FALSE(given.contains("passphrase"));
  EXPECT_EQ(result(call("kestrove_unseal", R"({"sealed_base64":")" +
                                               given["sealed_base64"].get<std::string>() +
                                               R"(","passphrase":"my own words"})"))["memories"]
                .size(),
            3u);

  // Counts that would size a passphrase beyond reason, or make a weak one,
  // are refused rather than honoured.
  for (const char* words : {"5", "16", "100000000000", "9223372036854775807"}) {
    SCOPED_TRACE(words);
    // 5 and 16 lie just outside the range of 6 to 15 that the tool's schema states. The last value
    // is the largest signed 64-bit integer, which would overflow if the count were added to or
    // multiplied before the check.
    EXPECT_TRUE(call("kestrove_seal", R"({"bundle":{},"words":)" + std::string(words) + "}")
                    .contains("error"));
  }
  // A negative count is not refused like 5 but treated like zero, giving the default of seven
  // words.
  const json negative = result(call("kestrove_seal", R"({"bundle":{},"words":-5})"));
  const std::string seven = negative["passphrase"];
  EXPECT_EQ(std::count(seven.begin(), seven.end(), '-'), 6);
}

TEST(McpSign, SignThenVerifyOverTheCompactEncoding) {
  TempDir keys;
  // Keeps the signing key inside the temporary directory. Nothing is put there beforehand, so the
  // sign call has to manage without an existing key.
  ScopedEnv dir("KESTROVE_KEY_DIR", keys / "k");
  ScopedEnv signer("KESTROVE_SIGNER", "tester@example");
  const std::string bundle = kToolsBundle;
  const json sig = result(call("kestrove_sign", R"({"bundle":)" + bundle + "}"));
  EXPECT_EQ(sig["sig"]["signer_id"], "tester@example");
  EXPECT_EQ(sig["sig"]["algorithm"], "ed25519");
  const std::string sigJSON = sig["sig_json"];
  const std::string echoed = sig["bundle"].dump();

  // sig_json is a string that itself holds JSON, so dump() is needed to escape its quotes. Going
  // through result() also demands that a signature that does not match is still a successful
  // reply, with valid set to false.
  auto verify = [&](const std::string& b, const std::string& pin) {
    std::string args = R"({"bundle":)" + b + R"(,"sig_json":)" + json(sigJSON).dump();
    if (!pin.empty()) args += R"(,"pinned_public_key":)" + json(pin).dump();
    return result(call("kestrove_verify_sig", args + "}"));
  };
  const json good = verify(echoed, "");
  EXPECT_EQ(good["valid"], true);
  EXPECT_EQ(good["error"], "");
  EXPECT_EQ(good["sig"]["public_key"], sig["sig"]["public_key"]);
  // Verifies the fixture as first written, with its line feeds and spacing, where the check above
  // used the compact echo. Both pass because the signature covers a re-encoding of the decoded
  // bundle and not the bytes sent. Here the pin is the signer's own key.
  EXPECT_EQ(verify(bundle, sig["sig"]["public_key"])["valid"], true);

  // Changes one field in a copy and keeps the signature, so the mismatch comes from the content
  // alone.
  json changed = sig["bundle"];
  changed["memories"][0]["body"] = "Prefers Rust.";
  const json bad = verify(changed.dump(), "");
  EXPECT_EQ(bad["valid"], false);
  EXPECT_NE(bad["error"], "");

  // The signature still fits the bundle, but the pin is not the key that made it, so the answer is
  // invalid and the error mentions the pin.
  const json otherSigner = verify(echoed, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ(otherSigner["valid"], false);
  EXPECT_NE(otherSigner["error"].get<std::string>().find("pinned"), std::string::npos);

  const json garbage =
      result(call("kestrove_verify_sig", R"({"bundle":{},"sig_json":"not json"})"));
  // A signature that cannot be read is also an answer and not a failed call; its sig member is
  // null as there is nothing to show.
  EXPECT_EQ(garbage["valid"], false);
  EXPECT_TRUE(garbage["sig"].is_null());
}

TEST(McpReview, FlagsLowConfidenceAndDropsNothing) {
  const std::string bundle = kToolsBundle;
  const json r = result(call("kestrove_review", R"({"bundle":)" + bundle + "}"));
  // An omitted threshold is reported as 0 but does not work as one: 0.3 and 0.5 are flagged and
  // 0.9 is not, so a default between them applies.
  EXPECT_EQ(r["threshold"], 0);
  EXPECT_EQ(r["flagged"], json({"maybe-tabs", "unsure-vim"}));
  EXPECT_EQ(r["bundle"]["memories"].size(), 3u);
  EXPECT_NE(r["note"].get<std::string>().find("no memories were dropped"), std::string::npos);
  // With 0.4 the memory at 0.3 is still flagged and the one at 0.5 no longer is.
  EXPECT_EQ(
      result(call("kestrove_review", R"({"bundle":)" + bundle + R"(,"threshold":0.4})"))["flagged"],
      json({"maybe-tabs"}));
  // With nothing flagged the member is null and not an empty array, so a client must accept both
  // forms.
  EXPECT_TRUE(result(call("kestrove_review", R"({"bundle":{}})"))["flagged"].is_null());
}

TEST(McpDiffAndScrub, ReportShapes) {
  const std::string bundle = kToolsBundle;
  const json same = result(call("kestrove_diff", R"({"a":)" + bundle + R"(,"b":)" + bundle + "}"));
  EXPECT_EQ(same["is_clean"], true);
  EXPECT_EQ(same["result"]["MemoriesAdded"], 0);
  // The comparison runs from a to b: the three memories that a has and b lacks count as removed.
  const json gone = result(call("kestrove_diff", R"({"a":)" + bundle + R"(,"b":{}})"));
  EXPECT_EQ(gone["is_clean"], false);
  EXPECT_EQ(gone["result"]["MemoriesRemoved"], 3);

  const json scrubbed = result(call(
      "kestrove_scrub",
      R"({"bundle":{"memories":[{"id":"a","name":"n","type":"user","body":"Works at Initech with bob@initech.example"}]},"org":"Initech"})"));
  const json& report = scrubbed["report"];
  EXPECT_GT(report["findings"].get<int>(), 0);
  // Each finding is either redacted or dropped, so the two counts must add up to the total.
  EXPECT_EQ(report["findings"].get<int>(),
            report["redactions"].get<int>() + report["dropped"].get<int>());
  ASSERT_TRUE(report["items"].is_array());
  EXPECT_TRUE(report["items"][0].contains("Location"));
  EXPECT_TRUE(report["items"][0].contains("Rule"));
  // Searches the whole encoded bundle and not just the body, so the name may not survive in any
  // other member.
  EXPECT_EQ(scrubbed["bundle"].dump().find("Initech"), std::string::npos);
  EXPECT_TRUE(result(call("kestrove_scrub", R"({"bundle":{}})"))["report"]["items"].is_null());
}

TEST(McpSources, BootstrapToolsAgainstALocalServer) {
  testing::HttpFixtureServer server;
  testing::routeFeeds(server);
  testing::routeHN(server);
  testing::routeGitHub(server);
  // GitHub and HN are reached through base addresses that these variables replace. The feed needs
  // none, because its full address is an argument of the call.
  ScopedEnv gh("OSTRIVEL_GITHUB_API_URL", server.url());
  ScopedEnv hn("OSTRIVEL_HN_API_URL", server.url());

  const json feed =
      result(call("kestrove_bootstrap_rss", R"({"feed_url":")" + server.url() + "/feed.xml\"}"));
  EXPECT_EQ(feed["stats"]["FeedTitle"], "Garden & Code");
  // No errors means null here and not an empty array.
  EXPECT_TRUE(feed["stats"]["Errors"].is_null());
  EXPECT_TRUE(feed["note"].get<std::string>().starts_with("Deterministic + heuristic"));

  const json octo = result(call("kestrove_bootstrap_github", R"({"username":"octo"})"));
  EXPECT_GT(octo["stats"]["ReposFetched"].get<int>(), 0);
  EXPECT_GT(octo["bundle"]["memories"].size(), 0u);

  // Only a feed: its bundle as it is; skipped synthesis even with a key.
  const json enriched = result(
      call("kestrove_enrich", R"({"rss_url":")" + server.url() +
                                  R"(/feed.xml","api_key":"sk-test","skip_synthesize":true})"));
  // A key is supplied, so synthesis would be possible; the explicit flag wins and the report stays
  // null.
  EXPECT_EQ(enriched["synth_skipped"], true);
  EXPECT_TRUE(enriched["synth_report"].is_null());
  EXPECT_EQ(enriched["bundle"]["source"]["tool"], feed["bundle"]["source"]["tool"]);
  EXPECT_TRUE(enriched["scrub_report"].contains("Findings"));

  // GitHub and a feed: merged under the multi-source tool.
  const json both = result(call("kestrove_enrich", R"({"github_username":"octo","rss_url":")" +
                                                       server.url() + "/feed.xml\"}"));
  EXPECT_EQ(both["bundle"]["source"]["tool"], "multi-bootstrap");
  // Merging keeps the memories of both sources: the count is the sum of the two bundles fetched
  // separately above.
  EXPECT_EQ(both["bundle"]["memories"].size(),
            octo["bundle"]["memories"].size() + feed["bundle"]["memories"].size());
  // A dead feed beside a GitHub bundle is ignored.
  const json deadFeed = result(call("kestrove_enrich", R"({"github_username":"octo","rss_url":")" +
                                                           server.url() + "/missing.xml\"}"));
  // The tool name stays that of GitHub alone, so a feed that fails leaves no merged bundle behind.
  EXPECT_EQ(deadFeed["bundle"]["source"]["tool"], "github-bootstrap");
  // Alone it is the reply's error.
  EXPECT_TRUE(call("kestrove_enrich", R"({"rss_url":")" + server.url() + "/missing.xml\"}")
                  .contains("error"));
}

}  // namespace
}  // namespace ostrivel::mcpserver
