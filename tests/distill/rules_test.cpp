// The redaction rules of sanitised snapshots: what each rule replaces, the
// hits it records, and the term rules of one run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "distill/rules.hpp"

namespace ostrivel::distill {
namespace {

// Token bodies are put together here so the test holds none in the clear.
std::string ruleTokenBody(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "aB3xY7qZ"[i % 8];
  return s;
}

struct Redacted {
  std::string text;
  std::vector<RedactionHit> hits;
};

Redacted redactWithRules(std::string_view text, std::string_view org = {},
                         const std::vector<std::string>& terms = {}) {
  auto rules = RuleSet::build(org, terms);
  EXPECT_TRUE(rules) << rules.error().message;
  Redacted r;
  r.text = rules->redact(text, r.hits);
  return r;
}

std::vector<std::string> ruleNames(const std::vector<RedactionHit>& hits) {
  std::vector<std::string> out;
  for (const RedactionHit& h : hits) out.push_back(h.rule);
  return out;
}

TEST(DistillRules, UnchangedTextHasNoHits) {
  // "tokenizer" holds "token" but names no credential, and "fine?" is none.
  for (const char* text : {"plain text\ntokenizer: fine? no\n", "nothing to see here\n",
                           "api_key: \"<REDACTED>\"\n", "max_tokens: 4000\n"}) {
    const Redacted r = redactWithRules(text);
    EXPECT_EQ(r.text, text);
    EXPECT_TRUE(r.hits.empty()) << text;
  }
}

TEST(DistillRules, RuleOrderNamesTheKey) {
  const std::string key = "sk-ant-api03-" + ruleTokenBody(30);
  const Redacted r = redactWithRules("use " + key + " now\n");
  EXPECT_EQ(r.text, "use <REDACTED> now\n");
  EXPECT_EQ(ruleNames(r.hits), std::vector<std::string>{"anthropic-key"});
  EXPECT_EQ(r.hits[0].reason, "Matched an Anthropic API key pattern.");

  // The token rule takes the value; the setting around it stays as written.
  const Redacted s = redactWithRules("OPENAI_API_KEY=sk-proj-" + ruleTokenBody(30) + "\n");
  EXPECT_EQ(s.text, "OPENAI_API_KEY=<REDACTED>\n");
  EXPECT_EQ(ruleNames(s.hits), std::vector<std::string>{"openai-key"});
}

TEST(DistillRules, PrivateKeyBlockShortensLaterLines) {
  const std::string text = "a\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + ruleTokenBody(40) + "\n" +
                           ruleTokenBody(40) +
                           "\n-----END OPENSSH PRIVATE KEY-----\nme@example.com\n";
  const Redacted r = redactWithRules(text);
  EXPECT_EQ(r.text, "a\n<REDACTED>\n<REDACTED>\n");
  ASSERT_EQ(ruleNames(r.hits), (std::vector<std::string>{"private-key-block", "email"}));
  EXPECT_EQ(r.hits[0].lines, std::vector<std::int64_t>{2});
  EXPECT_EQ(r.hits[1].lines, std::vector<std::int64_t>{3});
}

// A value given to a credential name goes when it is a secret: only its own
// characters, the quotes, separators and line around it stay.
TEST(DistillRules, SecretSettingForms) {
  const std::string t = ruleTokenBody(24);
  struct Case {
    std::string in, out;
    std::int64_t matches;
  };
  const std::vector<Case> cases = {
      {"  password = 'x7y-z9w'\nnext\n", "  password = '<REDACTED>'\nnext\n", 1},
      {"api_key:\nnext: 1\n", "api_key:\nnext: 1\n", 0},  // an empty value never takes the next line
      {"export GH_TOKEN=" + t + "\n", "export GH_TOKEN=<REDACTED>\n", 1},
      {"  \"DB_PASSWORD\": \"hunter2\",\n  \"env\": {\"API_TOKEN\": \"" + t + "\", \"a\": 1}\n",
       "  \"DB_PASSWORD\": \"<REDACTED>\",\n  \"env\": {\"API_TOKEN\": \"<REDACTED>\", \"a\": 1}\n",
       2},
      {"creds = { password = \"p4ssw0rd\", user = \"bob\" }\n",
       "creds = { password = \"<REDACTED>\", user = \"bob\" }\n", 1},
      {"TOKEN={" + t + "}\n", "TOKEN={<REDACTED>}\n", 1},
      // A value on the next line (YAML), and a TOML multi-line string.
      {"password:\n  hunter2\nuser: bob\n", "password:\n  <REDACTED>\nuser: bob\n", 1},
      {"secret = \"\"\"\n" + t + "\n\"\"\"\n", "secret = \"\"\"\n<REDACTED>\n\"\"\"\n", 1},
      // Short, numeric and referenced values are no secrets.
      {"export GH_TOKEN=abc\n", "export GH_TOKEN=abc\n", 0},
      {"token_limit: 4096\n", "token_limit: 4096\n", 0},
  };
  for (const Case& c : cases) {
    const Redacted r = redactWithRules(c.in);
    EXPECT_EQ(r.text, c.out) << c.in;
    if (c.matches == 0) {
      EXPECT_TRUE(r.hits.empty()) << c.in;
      continue;
    }
    ASSERT_EQ(r.hits.size(), 1U) << c.in;
    EXPECT_EQ(r.hits[0].rule, "secret-setting");
    EXPECT_EQ(r.hits[0].matches, c.matches) << c.in;
  }
}

// What the distill rules miss, the shared credential rules take, under
// their own names.
TEST(DistillRules, SharedCredentialRulesTakeWhatTheTableMisses) {
  const Redacted r =
      redactWithRules("db postgres://admin:hunter2@db/app via hf_" + ruleTokenBody(34) +
                      "\nsend Bearer " + ruleTokenBody(24) + " now\n");
  EXPECT_EQ(r.text,
            "db postgres://admin:<REDACTED>@db/app via <REDACTED>\nsend Bearer <REDACTED> now\n");
  EXPECT_EQ(ruleNames(r.hits),
            (std::vector<std::string>{"huggingface-token", "url-password", "bearer-token"}));
  EXPECT_EQ(r.hits[2].lines, std::vector<std::int64_t>{2});
  // References stay.
  const Redacted ref = redactWithRules("API_TOKEN=${API_TOKEN}\n");
  EXPECT_EQ(ref.text, "API_TOKEN=${API_TOKEN}\n");
  EXPECT_TRUE(ref.hits.empty());
}

// Bytes that are not UTF-8 neither stop a match nor hide a token.
TEST(DistillRules, InvalidBytesAroundTokens) {
  const std::string token = "ghp_" + ruleTokenBody(36);
  const Redacted r = redactWithRules("\xff" + token + "\xfe and /Users/bob/\xffproj/x\n");
  EXPECT_EQ(r.text, "\xff<REDACTED>\xfe and <REDACTED>\n");
  EXPECT_EQ(ruleNames(r.hits), (std::vector<std::string>{"github-token", "local-user-path"}));
}

TEST(DistillRules, LinesCountedOnceMatchesEveryTime) {
  const Redacted r = redactWithRules("a@b.io c@d.io\n\nhost.local\ne@f.io\n");
  ASSERT_EQ(ruleNames(r.hits), (std::vector<std::string>{"local-hostname", "email"}));
  EXPECT_EQ(r.hits[1].matches, 3);
  EXPECT_EQ(r.hits[1].lines, (std::vector<std::int64_t>{1, 4}));
}

TEST(DistillRules, Terms) {
  EXPECT_EQ(termPattern("  "), std::nullopt);
  EXPECT_EQ(termPattern("--"), std::nullopt);
  EXPECT_EQ(termPattern("Acme Corp"), R"((?i)\bAcme[\s._-]+Corp\b)");
  const Redacted r = redactWithRules("acme-corp ACME_CORP Acme.Corp acmecorp Acme\nCorp\n",
                                     "Acme Corp", {"", "!!", "widget"});
  EXPECT_EQ(r.text, "<REDACTED> <REDACTED> <REDACTED> acmecorp <REDACTED>\n");
  ASSERT_EQ(r.hits.size(), 1U);
  EXPECT_EQ(r.hits[0].rule, "blocklist-term");
  EXPECT_EQ(r.hits[0].matches, 4);

  // Each term is a rule of its own under one name; an accented letter splits
  // a word.
  const Redacted two = redactWithRules("Foo and Bar and na\xc3\xafve and na-ve\n", "",
                                       {"foo", "bar", "na\xc3\xafve"});
  EXPECT_EQ(ruleNames(two.hits),
            (std::vector<std::string>{"blocklist-term", "blocklist-term", "blocklist-term"}));
  EXPECT_EQ(two.text, "<REDACTED> and <REDACTED> and na\xc3\xafve and <REDACTED>\n");
  EXPECT_EQ(redactionRuleNames(two.hits), std::vector<std::string>{"blocklist-term"});
}

TEST(DistillRules, RemainingSecretsAreEveryCredentialRule) {
  const std::string text = "AKIA" + std::string("ABCDEFGHIJKLMNOP") + " x@y.io /Users/z\n";
  EXPECT_EQ(remainingSecrets(text), std::vector<std::string>{"aws-access-key"});
  EXPECT_EQ(remainingSecrets("password = hunter2\n"), std::vector<std::string>{"named-value"});
  EXPECT_TRUE(remainingSecrets("max_tokens = 4096\npassword = ${DB_PASSWORD}\n").empty());
}

}  // namespace
}  // namespace ostrivel::distill
