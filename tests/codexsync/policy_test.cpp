// The Codex sync path policy and secret rules.

#include "codexsync/policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrivel::codexsync {
namespace {

// Builds a repeatable token body by stepping through the alphabet five places at a time. Five
// shares no factor with the 27 characters, so the sequence starts over only after 27 steps: n = 6
// gives a5Kp4Z, while n = 32 and n = 36 both wrap once.
std::string policyTokenBody(std::size_t n) {
  std::string out;
  const std::string_view alphabet = "aB3dE5gH7jK9mN1pQ2sT4vW6yZ8";
  for (std::size_t i = 0; i < n; ++i) out += alphabet[(i * 5) % alphabet.size()];
  return out;
}

TEST(CodexSyncPolicyTest, Classify) {
  struct Case {
    std::string path;
    std::int64_t size;
    bool sync;
    std::string_view reason;
  };
  // An empty reason has two meanings here: the path syncs, or it is simply outside what the policy
  // covers, as with docs/AGENTS.md. Letter case counts in the synced names, so Config.toml is left
  // out, yet run.LOG is still caught as a log. The size limit is inclusive: kMaxSyncBytes passes
  // and one byte more is refused.
  const std::vector<Case> cases = {
      {"AGENTS.md", 10, true, ""},
      {"config.toml", 10, true, ""},
      {"codex-mcp.json", 10, true, ""},
      {"SPECIALIST-AGENT-LIFECYCLE.md", 10, true, ""},
      {"agents.md", 10, false, ""},
      {"Config.toml", 10, false, ""},
      {"docs/AGENTS.md", 10, false, ""},
      {"skills/x/SKILL.md", 10, true, ""},
      {"Skills/x/SKILL.md", 10, false, ""},
      {"prompts/deploy.md", 10, true, ""},
      {"agent-memory/a/notes.md", 10, true, ""},
      {"kestrove-marketplace/plugins/p/x.sh", 10, true, ""},
      {"kestrove-marketplace/README.md", 10, false, ""},
      {"skills/oauth-login/SKILL.md", 10, false, kMachineLocal},
      {"prompts/token-budget.md", 10, false, kMachineLocal},
      {"skills/x/.env", 10, false, kHiddenFile},
      {"history.jsonl", 10, false, kMachineLocal},
      {"auth.json", 10, false, kMachineLocal},
      {"skills/x/cache.db", 10, false, kMachineLocal},
      {"skills/x/data.sqlite3", 10, true, ""},
      {"skills/x/run.LOG", 10, false, kMachineLocal},
      {"skills/notes..md", 10, false, kUnsafePath},
      {"skills/x/\xff.md", 10, false, kUnsafePath},
      {"skills/big.md", kMaxSyncBytes, true, ""},
      {"skills/big.md", kMaxSyncBytes + 1, false, kTooLarge},
      // The size test comes before the name tests.
      {"history.jsonl", kMaxSyncBytes + 1, false, kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Classification got = classify(c.path, c.size);
    // The path must come back byte for byte, even when it is refused for holding invalid UTF-8.
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.sync, c.sync);
    EXPECT_EQ(got.reason, c.reason);
  }
}

TEST(CodexSyncPolicyTest, SkipDir) {
  struct Case {
    std::string path;
    bool skip;
    std::string_view reason;
  };
  // Names such as sessions and cache are skipped at the top level, in either letter case for
  // sessions, but the same names below skills are walked. The dot rule works the other way round
  // for .codex: it is accepted at the top and skipped further down.
  const std::vector<Case> cases = {
      {"sessions", true, kMachineLocal},
      {"Sessions", true, kMachineLocal},
      {"logs", true, kMachineLocal},
      {"cache", true, kMachineLocal},
      {"tmp", true, kMachineLocal},
      {"skills/x/sessions", false, ""},
      {"skills/cache", false, ""},
      {".codex", false, ""},
      {"skills/.codex", true, kHiddenDir},
      {".git", true, kHiddenDir},
      {".ostrivel-sync-backups", true, kHiddenDir},
      {"skills/.hidden", true, kHiddenDir},
      {"skills", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(skipDir(c.path), c.skip);
    // The reason is compared just for skipped directories; for the others the table's empty reason
    // is a filler.
    if (c.skip) {
      EXPECT_EQ(skipDirReason(c.path), c.reason);
    }
  }
}

TEST(CodexSyncPolicyTest, SyncablePathIsWhatExportWrites) {
  for (const std::string p : {"AGENTS.md", "skills/x/SKILL.md", "prompts/a/b.md"}) {
    EXPECT_TRUE(syncablePath(p)) << p;
  }
  // A path must already be in its plain relative form. Empty, absolute, dotted, doubled or
  // trailing slashes fail even where the cleaned-up path would be acceptable, as with ./AGENTS.md.
  // The rest fail because export would not write them.
  for (const std::string p :
       {"", "/etc/passwd", "../AGENTS.md", "skills/../auth.json", "skills//x.md", "./AGENTS.md",
        "auth.json", "skills/.git/config", ".ostrivel-sync-backups/20260101T000000Z/AGENTS.md",
        "sessions/x.md", "skills/x/.env", "notes.md", "skills/x/"}) {
    EXPECT_FALSE(syncablePath(p)) << p;
  }
}

TEST(CodexSyncPolicyTest, ScrubBytes) {
  // The two GitHub tokens share one body and differ in the prefix letter, so a text holding both
  // shows that they are reported under a single rule name.
  const std::string gh = std::string("gh") + "p_" + policyTokenBody(36);
  const std::string gh2 = std::string("gh") + "o_" + policyTokenBody(36);
  const std::string key = policyTokenBody(32);
  // Both key ids carry the same sixteen characters after the prefix, so the different rule names
  // expected below come from the prefix alone.
  const std::string aws = "AKIA" + std::string("Q7W3E9R2T5Y8U1I4");
  const std::string asia = "ASIA" + std::string("Q7W3E9R2T5Y8U1I4");
  // The rules are compared in order. The same 32-character key is reported as secret-setting after
  // api_key or a bare TOKEN, but as named-value after OPENAI_API_KEY or inside braces, so the name
  // depends on the text around the value.
  struct Case {
    std::string in, out;
    std::vector<std::string> rules;
  };
  // Only the secret's own characters go: quotes, line ends and the rest of
  // the line stay, so the file keeps its syntax and a value its type.
  const std::vector<Case> cases = {
      {"api_key = \"" + key + "\"\n", "api_key = \"<REDACTED>\"\n", {"secret-setting"}},
      {"TOKEN=" + key, "TOKEN=<REDACTED>", {"secret-setting"}},
      {"GITHUB_TOKEN=" + gh + "\n", "GITHUB_TOKEN=<REDACTED>\n", {"github-token"}},
      {"GITHUB_TOKEN = \"" + gh + "\"\n", "GITHUB_TOKEN = \"<REDACTED>\"\n", {"github-token"}},
      // One name per kind, each once, in the order met.
      {gh + " and " + gh2 + " " + aws,
       "<REDACTED> and <REDACTED> <REDACTED>",
       {"github-token", "aws-access-key"}},
      // A kind none of the ten covers keeps the table's own id: a temporary
      // AWS key id.
      {"id " + asia, "id <REDACTED>", {"aws-access-key-id"}},
      {"export OPENAI_API_KEY=" + key + "\n",
       "export OPENAI_API_KEY=<REDACTED>\n",
       {"named-value"}},
      {"TOKEN={" + key + "}\n", "TOKEN={<REDACTED>}\n", {"named-value"}},
      {"password: hunter2\n", "password: <REDACTED>\n", {"named-value"}},
      {"dsn = \"postgres://u:pw2024x@h/db\"\n",
       "dsn = \"postgres://u:<REDACTED>@h/db\"\n",
       {"url-password"}},
      {"api_secret = \"\"\"\n" + key + "\n\"\"\"\n",
       "api_secret = \"\"\"\n<REDACTED>\n\"\"\"\n",
       {"named-value"}},
      // No secret: numbers, settings that only hold a credential word, empty
      // and short values, references.
      {"token_count = 5\n", "token_count = 5\n", {}},
      {"model_max_output_tokens = 128000\n", "model_max_output_tokens = 128000\n", {}},
      {"api_key = \"abc\"\n", "api_key = \"abc\"\n", {}},
      {"password = \"\"\n", "password = \"\"\n", {}},
      {"nothing secret here\n", "nothing secret here\n", {}},
      {"TOKEN=\nmodel = \"o3\"\n", "TOKEN=\nmodel = \"o3\"\n", {}},
      {"TOKEN=${TOKEN}\n", "TOKEN=${TOKEN}\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const ScrubResult r = scrubBytes(c.in);
    // Whole-string equality also proves that the bytes around a secret are untouched, and that
    // input without a secret comes back unchanged with an empty rule list.
    EXPECT_EQ(r.content, c.out);
    EXPECT_EQ(r.rules, c.rules);
  }
}

}  // namespace
}  // namespace ostrivel::codexsync
