/*
 * Builds the JSON array that describes the server's tools to a client: for each tool a name, a
 * title, a description and a JSON Schema of its arguments. Small helpers make the schema of one
 * argument, `tool` joins those with the required names into an entry, and `toolDefinitions`
 * appends the entries in a fixed order. No state is kept, so every call builds a new array. No
 * tool runs and no argument is checked here: the names, allowed values and defaults written below
 * are promises that the code reading the arguments has to match.
 */
#include "mcpserver/catalogue.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "transfer/seal.hpp"

namespace ostrivel::mcpserver {

namespace {

using nlohmann::json;

// Makes the schema of one argument. `type` goes in unchecked, so it has to be a JSON Schema type
// name such as "string" or "integer". An empty description leaves that member out: prop("object")
// gives {"type":"object"}. Both texts are copied into the JSON value, so a temporary string may be
// passed, as the word count of kestrove_seal does.
json prop(std::string_view type, std::string_view description = "") {
  json p = json::object();
  p["type"] = type;
  if (!description.empty()) p["description"] = description;
  return p;
}

// Starts from a string property and adds the accepted values in the order given. Schema validation
// compares them exactly, so "claude-code" fits while "Claude Code" does not.
json enumProp(std::string_view description, std::initializer_list<std::string_view> values) {
  json p = prop("string", description);
  // Made an array from the start so that an empty list of values would give [] and not null.
  json list = json::array();
  for (std::string_view v : values) list.push_back(v);
  p["enum"] = std::move(list);
  return p;
}

json listProp(std::string_view description = "") {
  json p = prop("array", description);
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
  // this is {"type":"string"} and not a nested array. listProp() without a description therefore
  // gives {"type":"array","items":{"type":"string"}}.
  p["items"] = json{{"type", "string"}};
  return p;
}

// One catalogue entry; `required` absent when the tool lists none.
json tool(std::string_view name, std::string_view title, std::string_view description,
          std::initializer_list<std::pair<std::string_view, json>> properties,
          std::initializer_list<std::string_view> required, bool hasRequired = true) {
  // Made an object from the start so that a tool without arguments gets "properties": {}; a
  // default-constructed json would stay null.
  json props = json::object();
  // Elements of an initializer_list are const, so each value is copied here, even one the caller
  // moved in. The json object sorts its keys, so arguments come out alphabetically, not in the
  // order written, and a key given twice would keep its later value.
  for (const auto& [key, value] : properties) props[std::string(key)] = value;
  json schema = json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(props);
  // The flag decides, not the length of the list: true with an empty list would write "required":
  // [], and false ignores whatever `required` holds. The names are not compared with the
  // properties, so a misspelled one would demand an argument the schema never describes.
  if (hasRequired) {
    json req = json::array();
    for (std::string_view r : required) req.push_back(r);
    schema["required"] = std::move(req);
  }
  json entry = json::object();
  // A client sends this name back to call the tool, so changing it breaks existing callers; the
  // title is for display.
  entry["name"] = name;
  entry["title"] = title;
  entry["description"] = description;
  entry["inputSchema"] = std::move(schema);
  return entry;
}

}  // namespace

// The array keeps the order of the push_back calls below. Nothing rejects a repeated name, so a
// new entry needs one not used yet.
json toolDefinitions() {
  json tools = json::array();
  // With both lists empty and the flag false, the schema comes out as
  // {"type":"object","properties":{}}.
  tools.push_back(
      tool("kestrove_detect", "Detect installed agent harnesses",
           "Scan the user's home directory for Claude Code, Cursor, Codex and OpenClaw harness "
           "directories (~/.claude, ~/.cursor, ~/.codex, ~/.openclaw). Returns the tool name, root "
           "path and a one-line summary of each harness found.",
           {}, {}, false));
  // Only `tool` is required; the fallback for `root` is told in prose, with no "default" member a
  // client could read. The source tools are listed separately from the targets of kestrove_import,
  // which also has "copilot", so a new harness has to be added to each list it belongs in.
  tools.push_back(tool(
      "kestrove_export", "Export an agent harness to a kestrove bundle",
      "Read an agent harness from disk and return a schema.v1 bundle containing identity, "
      "skills, memories, agents, hooks and MCP servers. The source harness is never modified.",
      {{"tool", enumProp("Source tool", {"claude-code", "cursor", "codex", "openclaw"})},
       {"root", prop("string",
                     "Optional — path to harness root. Defaults to the tool's standard location "
                     "under $HOME.")}},
      {"tool"}));
  tools.push_back(tool(
      "kestrove_scrub", "Scrub a bundle of company/PII data",
      "Strip secrets, organization-specific content, hostnames and personal data from a bundle "
      "before it moves between contexts. Returns the scrubbed bundle and a report listing every "
      "finding, so the caller can show it to the user before import.",
      {{"bundle", prop("object", "The bundle to scrub (as returned by kestrove_export)")},
       {"org", prop("string", "Organization name to treat as confidential")},
       {"blocklist", listProp("Additional terms to redact: machine hostnames, teammate names, "
                              "internal repo slugs, product codenames")},
       {"keep_terms",
        listProp("Terms to preserve even if they'd otherwise match a redaction rule")}},
      {"bundle"}));
  // The manifest's file name is spelled out in this text and in that of kestrove_verify, so
  // neither follows a change to manifest::kManifestFileName.
  tools.push_back(
      tool("kestrove_import", "Write a bundle into a target tool's native format",
           "Translate a bundle into the target tool's on-disk layout (skills, memory, agents, MCP, "
           "rules and so on), leaving a kestrove-manifest.json and a first-run verification init "
           "rule, then immediately run level-0 verification and return the pass and fail counts.",
           {{"bundle", prop("object", "The bundle to import")},
            {"target",
             enumProp("Target tool", {"claude-code", "cursor", "codex", "openclaw", "copilot"})},
            {"root", prop("string",
                          "Target root — usually the user's project directory (Cursor, Copilot) or "
                          "the tool's config dir (Codex ~/.codex, OpenClaw ~/.openclaw)")}},
           {"bundle", "target", "root"}));
  tools.push_back(
      tool("kestrove_verify", "Verify an imported harness (level-0)",
           "Read kestrove-manifest.json at the given root and check that every claimed file exists "
           "and contains its expected recall phrase. Level 0 only: the higher levels (the agent "
           "recognizes, recalls, behaves) are run by the target agent through the first-run init "
           "rule.",
           {{"root", prop("string", "Directory containing kestrove-manifest.json")}}, {"root"}));
  {
    // The range in the text and the numeric bounds below come from the same constants, so they
    // cannot drift apart. The "7 words by default" in the tool's description is plain text and has
    // to be edited by hand if kDefaultWords changes.
    json words = prop("integer", fmt::format("Word count when auto-generating, {} to {} (default {})",
                                             transfer::kMinWords, transfer::kMaxWords,
                                             transfer::kDefaultWords));
    words["minimum"] = transfer::kMinWords;
    words["maximum"] = transfer::kMaxWords;
    // `words` is moved into the entry and must not be read after this; the enclosing block ends
    // its scope right away. `passphrase` stays out of the required list because one is generated
    // when it is missing.
    tools.push_back(tool(
        "kestrove_seal", "Seal a bundle for device-to-device transfer",
        "Encrypt a bundle with AES-256-GCM under a scrypt-stretched passphrase and return the "
        "sealed blob as base64. Without a passphrase one is generated from the EFF short word "
        "list (7 words by default) and returned with the blob. Send the blob and the passphrase "
        "separately, over different channels.",
        {{"bundle", prop("object", "The bundle to seal")},
         {"passphrase",
          prop("string", "Optional — supply your own passphrase. Omit to auto-generate.")},
         {"words", std::move(words)}},
        {"bundle"}));
  }
  tools.push_back(
      tool("kestrove_bootstrap_github", "Bootstrap a bundle from a GitHub username",
           "Build a bundle from a user's public GitHub profile, without OAuth: about ten "
           "deterministic memories (language mix, topics, top repositories, commit and PR voice "
           "statistics). Follow with kestrove_synthesize for identity, voice and principles from a "
           "language model.",
           {{"username", prop("string", "GitHub username")},
            {"token", prop("string", "Optional PAT for higher rate limits")}},
           {"username"}));
  // The key is required here, while kestrove_enrich takes it as optional and can do without the
  // synthesis step.
  tools.push_back(tool(
      "kestrove_synthesize",
      "Enrich a bundle via LLM — identity, voice, principles, richer memories",
      "Use the user's Anthropic API key to turn a bundle's deterministic signals into a rich "
      "identity profile, grounded in the signals and inventing no personal data. Existing fields "
      "are never overwritten. Returns the enriched bundle and a report of what was added.",
      {{"bundle", prop("object", "Input bundle (usually from kestrove_bootstrap_github)")},
       {"api_key", prop("string", "User's ANTHROPIC_API_KEY. NEVER cache this.")},
       {"model", prop("string", "Optional model override; defaults to claude-haiku-4-5")},
       {"max_tokens", prop("integer", "Max response tokens (default 4096)")}},
      {"bundle", "api_key"}));
  // No argument is marked as required, so the schema accepts even an empty object, and
  // `github_username` is optional as far as a client can tell. `org` and `blocklist` are also
  // arguments of kestrove_scrub, but its `keep_terms` is not offered here.
  tools.push_back(
      tool("kestrove_enrich", "One-call onboarding: bootstrap → synthesize → scrub",
           "Fetch from GitHub (plus an optional RSS feed), optionally enrich through the user's "
           "Anthropic key, scrub organization and personal data, and return a ready-to-import "
           "bundle: the one-stop call for getting an agent harness.",
           {{"github_username", prop("string", "GitHub handle")},
            {"github_token", prop("string", "Optional PAT for higher rate limits")},
            {"rss_url", prop("string", "Optional RSS/Atom feed — Substack, Mastodon, blog, etc.")},
            {"api_key", prop("string", "Optional Anthropic API key for richer synthesis")},
            {"model", prop("string")},
            {"org", prop("string", "Organization name to scrub")},
            {"blocklist", listProp()},
            {"skip_synthesize", prop("boolean")}},
           {}, false));
  // Both bundles are described only as objects, so the schema says nothing about their members and
  // a value that is no bundle, such as {}, still fits it.
  tools.push_back(tool(
      "kestrove_diff", "Diff two bundles — structural gap report",
      "Compare bundles A and B and return the added and removed skills, memories, agents, hooks "
      "and MCP servers, plus flags for changed identity fields. For round-trip fidelity checks, "
      "scrub audits and migration loss accounting.",
      {{"a", prop("object")}, {"b", prop("object")}}, {"a", "b"}));
  // The default of 0.6 stands in both the tool's text and the argument's, so the two have to
  // change together. `threshold` has no bounds in the schema.
  tools.push_back(tool(
      "kestrove_review", "Surface low-confidence memories for user review",
      "Return the names of the memories whose confidence is below the threshold (default 0.6). "
      "The caller shows them to the user and decides which to drop: this tool is "
      "non-interactive and drops nothing.",
      {{"bundle", prop("object")},
       {"threshold",
        prop("number", "Flag memories with confidence below this value (default 0.6)")}},
      {"bundle"}));
  tools.push_back(
      tool("kestrove_sign", "Sign a bundle with ed25519",
           "Produce a JSON signature record holding the signature, public key, signer id and the "
           "bundle's SHA-256. The first call on a machine generates the signing key pair. Returns "
           "the record both as a structure and as JSON text, and echoes the bundle unchanged.",
           {{"bundle", prop("object")}}, {"bundle"}));
  // `sig_json` is a string holding the JSON text, not an object, so of the two forms kestrove_sign
  // returns, the text is the one to pass. Leaving out `pinned_public_key` drops the demand for one
  // exact signer.
  tools.push_back(tool(
      "kestrove_verify_sig", "Verify a bundle signature",
      "Check an Ed25519 signature against the bundle bytes and return valid true or false with "
      "the signature's metadata. pinned_public_key demands one exact signer: a bundle signed by "
      "another key is rejected even when its signature is itself valid.",
      {{"bundle", prop("object")},
       {"sig_json", prop("string", "Contents of the .sig JSON file")},
       {"pinned_public_key",
        prop("string", "Optional: require sig's public_key to match this base64 value")}},
      {"bundle", "sig_json"}));
  tools.push_back(tool(
      "kestrove_bootstrap_rss", "Bootstrap a bundle from an RSS/Atom feed",
      "Fetch an RSS or Atom feed (Substack, Medium, Mastodon, Hugo and Jekyll blogs, GitHub "
      "release feeds) and extract publishing-cadence, topic-frequency and voice-sample signals. "
      "Combine with kestrove_bootstrap_github for richer bundles.",
      {{"feed_url", prop("string")}}, {"feed_url"}));
  tools.push_back(
      tool("kestrove_bootstrap_hn", "Bootstrap a bundle from a Hacker News username",
           "Fetch recent submissions and comments through Algolia's public Hacker News API and "
           "extract domain-focus signals (submission titles) and voice signals (comment excerpts, "
           "the top-upvoted subset). No OAuth.",
           {{"username", prop("string")}}, {"username"}));
  // Unlike in kestrove_seal, the passphrase is required: a generated one has to be kept from the
  // sealing call's result and passed in here.
  tools.push_back(
      tool("kestrove_unseal", "Unseal a sealed bundle",
           "Reverse kestrove_seal: AES-256-GCM decrypt a sealed blob using the passphrase. Returns "
           "the bundle. Fails loudly on wrong passphrase or tampered blob.",
           {{"sealed_base64", prop("string", "Base64-encoded sealed blob (from kestrove_seal)")},
            {"passphrase", prop("string", "Passphrase used at seal time")}},
           {"sealed_base64", "passphrase"}));
  return tools;
}

}  // namespace ostrivel::mcpserver
