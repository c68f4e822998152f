// The byte-level secret-rule engine and its shared pattern pieces.

#include "secrets/secret_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/toml.hpp"

namespace ostrivel::secrets {
namespace {

std::string tokenBody(std::size_t n) {
  std::string out;
  const std::string_view alphabet = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789";
  for (std::size_t i = 0; i < n; ++i) out += alphabet[(i * 7) % alphabet.size()];
  return out;
}

SecretRules settingRules(bool colon = false) {
  auto rules = SecretRules::compile(
      {{"secret-setting",
        secretSettingPatterns({"api[_-]?key|token|secret|password|credential", colon}), true}});
  EXPECT_TRUE(rules) << rules.error().message;
  return std::move(*rules);
}

std::string redactWith(const SecretRules& rules, std::string_view text) {
  std::vector<SecretHit> hits;
  return rules.redact(text, hits);
}

TEST(SecretSettingTest, FormsOfSecretSettings) {
  const SecretRules rules = settingRules();
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"api_key = \"sk-live\"\n", "api_key = \"<REDACTED>\"\n"},
      {"TOKEN=abc\n", "TOKEN=\"<REDACTED>\"\n"},
      {"password = \"\"\n", "password = \"<REDACTED>\"\n"},
      // A shell export line.
      {"export GH_TOKEN=abc123\nPATH=/bin\n", "export GH_TOKEN=\"<REDACTED>\"\nPATH=/bin\n"},
      // A JSON member, anywhere on its line, escapes inside the value.
      {"{\"DB_PASSWORD\": \"a\\\"b c\", \"name\": \"x\"}",
       "{\"DB_PASSWORD\": \"<REDACTED>\", \"name\": \"x\"}"},
      {"  \"apiKey\":12345,\n", "  \"apiKey\":\"<REDACTED>\",\n"},
      // TOML inline table members one by one; the other members stay.
      {"env = { API_TOKEN = \"abc\", PATH = \"/bin\", \"MY_SECRET\" = 'x y' }\n",
       "env = { API_TOKEN = \"<REDACTED>\", PATH = \"/bin\", \"MY_SECRET\" = \"<REDACTED>\" }\n"},
      // A quote left open is taken to the end of its line, not to a blank.
      {"secret = \"two words\nnext = 1\n", "secret = \"<REDACTED>\"\nnext = 1\n"},
      // CRLF lines keep their carriage return.
      {"TOKEN=abc\r\nx=1\r\n", "TOKEN=\"<REDACTED>\"\r\nx=1\r\n"},
      // A name merely containing a word is still a secret-looking setting.
      {"max_tokens = 4096\n", "max_tokens = \"<REDACTED>\"\n"},
      // ":" is not a separator at a line start here.
      {"token: abc\n", "token: abc\n"},
      // A table header is no assignment.
      {"[mcp_servers.token_tool]\n", "[mcp_servers.token_tool]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactWith(rules, c.in), c.want);
  }
}

TEST(SecretSettingTest, AnEmptyValueNeverTakesTheNextSetting) {
  const SecretRules rules = settingRules(true);
  // An empty value must not take the next line, a key of its own, as its
  // value.
  for (const std::string text :
       {"TOKEN=\nmodel = \"gpt-5\"\n", "api_key =\r\nname = x\r\n",
        "secret=\n\nnext_line_stays = 1\n", "password:\n  user: bob\n", "token:\n  - a\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(redactWith(rules, text), text);
  }
  // A value indented on the next line is the setting's value (YAML).
  EXPECT_EQ(redactWith(rules, "password:\n  hunter2\nname: x\n"),
            "password:\n  \"<REDACTED>\"\nname: x\n");
  EXPECT_EQ(redactWith(rules, "password = \n  \"two words\"\n"), "password = \n  \"<REDACTED>\"\n");
  // The same in a file with CRLF line ends, which keep their carriage returns.
  EXPECT_EQ(redactWith(rules, "password:\r\n  hunter2\r\nname: x\r\n"),
            "password:\r\n  \"<REDACTED>\"\r\nname: x\r\n");
  EXPECT_EQ(redactWith(rules, "db:\r\n  api_key:\r\n    \"two words\"\r\n  user: x\r\n"),
            "db:\r\n  api_key:\r\n    \"<REDACTED>\"\r\n  user: x\r\n");
  EXPECT_EQ(redactWith(rules, "token:\r\n  ${API_TOKEN}\r\n"), "token:\r\n  ${API_TOKEN}\r\n");
}

TEST(SecretSettingTest, InvalidUtf8InsideAValueIsReplacedWhole) {
  const SecretRules rules = settingRules();
  EXPECT_EQ(redactWith(rules,
                       "PASSWORD=abc\xff\xfe"
                       "def-rest\n"),
            "PASSWORD=\"<REDACTED>\"\n");
  EXPECT_EQ(redactWith(rules, "api_key = \"hun\xc3ter2 and more\"\nx = 1\n"),
            "api_key = \"<REDACTED>\"\nx = 1\n");
  EXPECT_EQ(redactWith(rules, "{\"token\": \"a\xff b\xfe\"}"), "{\"token\": \"<REDACTED>\"}");
  // A name next to invalid bytes is still a name on its own line.
  EXPECT_EQ(redactWith(rules, "\xff\nsecret=\xfe\xfd\n"), "\xff\nsecret=\"<REDACTED>\"\n");
}

TEST(SecretSettingTest, InlineTablesStayValidToml) {
  const SecretRules rules = settingRules();
  const std::string toml =
      "[mcp_servers.gh]\ncommand = \"npx\"\nenv = { GITHUB_TOKEN = \"abc\", DEBUG = \"1\" }\n"
      "[mcp_servers.db]\nenv = {DB_PASSWORD=\"p\",HOST=\"h\"}\n";
  const std::string out = redactWith(rules, toml);
  EXPECT_EQ(out,
            "[mcp_servers.gh]\ncommand = \"npx\"\nenv = { GITHUB_TOKEN = \"<REDACTED>\", DEBUG = "
            "\"1\" }\n[mcp_servers.db]\nenv = {DB_PASSWORD=\"<REDACTED>\",HOST=\"h\"}\n");
  EXPECT_EQ(ostrivel::testing::tomlppError(out), "") << out;
}

TEST(SecretSettingTest, ColonSyntaxAddsYamlSettings) {
  const SecretRules rules = settingRules(true);
  EXPECT_EQ(redactWith(rules, "password: hunter2\n"), "password: \"<REDACTED>\"\n");
  EXPECT_EQ(redactWith(settingRules(false), "password: hunter2\n"), "password: hunter2\n");
}

TEST(SecretRulesTest, HitsCountMatchesAndLines) {
  auto rules = SecretRules::compile(snapshotTokenRules());
  ASSERT_TRUE(rules) << rules.error().message;
  const std::string a = std::string("gh") + "p_" + tokenBody(36);
  const std::string b = std::string("gh") + "o_" + tokenBody(30);
  std::vector<SecretHit> hits;
  const std::string out = rules->redact(a + " " + b + "\nplain\n" + a + "\n", hits);
  EXPECT_EQ(out, "<REDACTED> <REDACTED>\nplain\n<REDACTED>\n");
  ASSERT_EQ(hits.size(), 1U);
  EXPECT_EQ(hits[0].rule, "github-token");
  EXPECT_EQ(hits[0].matches, 3);
  EXPECT_EQ(hits[0].lines, (std::vector<std::int64_t>{1, 3}));

  // A match that changes nothing records no hit.
  std::vector<SecretHit> none;
  EXPECT_EQ(settingRules().redact("TOKEN = \"<REDACTED>\"\n", none), "TOKEN = \"<REDACTED>\"\n");
  EXPECT_TRUE(none.empty());
}

TEST(SecretRulesTest, EveryTokenKindAndItsNearMisses) {
  auto rules = SecretRules::compile(snapshotTokenRules());
  ASSERT_TRUE(rules) << rules.error().message;
  struct Case {
    std::string text;
    std::string rule;  // empty: a near miss, nothing matches
  };
  const std::string pem = std::string("-----BEGIN RSA PRIVATE") + " KEY-----\nMIIB" +
                          tokenBody(60) + "\n-----END RSA " + "PRIVATE KEY-----";
  const std::vector<Case> cases = {
      {pem, "private-key-block"},
      {std::string("-----BEGIN PRIVATE") + " KEY-----\n" + tokenBody(64) +
           "\nx\n-----END PRIVATE KEY-----",
       "private-key-block"},
      {std::string("xox") + "c-" + tokenBody(30), "slack-session-token"},
      {std::string("xox") + "d-" + tokenBody(20) + "%2F" + tokenBody(10), "slack-session-cookie"},
      {std::string("xox") + "b-" + tokenBody(24), "slack-token"},
      {std::string("xap") + "p-" + tokenBody(24), "slack-app-token"},
      {std::string("gh") + "s_" + tokenBody(36), "github-token"},
      {std::string("github") + "_pat_" + tokenBody(82), "github-fine-pat"},
      {std::string("sk-") + "ant-api03-" + tokenBody(40), "anthropic-key"},
      {std::string("sk-") + "proj-" + tokenBody(40), "openai-key"},
      {std::string("sk-") + tokenBody(48), "openai-key"},
      {std::string("sk_") + "live_" + tokenBody(24), "stripe-secret"},
      {std::string("rk_") + "live_" + tokenBody(24), "stripe-secret"},
      {std::string("sk_") + "test_" + tokenBody(24), "stripe-test-secret"},
      {std::string("whs") + "ec_" + tokenBody(32), "stripe-webhook"},
      {std::string("ATA") + "TT3" + tokenBody(60) + "=ABCD1234", "atlassian-token"},
      {std::string("glp") + "at-" + tokenBody(20), "gitlab-token"},
      {std::string("AKI") + "A" + "ABCDEFGHIJKLMNOP", "aws-access-key"},
      {std::string("ASI") + "A" + "ABCDEFGHIJKLMNOP", "aws-access-key"},
      {std::string("ops") + "_" + tokenBody(40), "op-service-account"},
      // Near misses: too short, glued to a word, lower-case AWS body, an
      // OpenPGP block, a key block without its end.
      {std::string("gh") + "p_" + tokenBody(19), ""},
      {std::string("xgh") + "p_" + tokenBody(36), ""},
      {std::string("AKI") + "A" + "abcdefghijklmnop", ""},
      {std::string("-----BEGIN PGP PRIVATE") +
           " KEY BLOCK-----\nx\n-----END PGP PRIVATE KEY BLOCK-----",
       ""},
      {std::string("-----BEGIN RSA PRIVATE") + " KEY-----\nMIIB" + tokenBody(60) + "\n", ""},
      // Code that names the two lines, with no key material between them.
      {std::string("if line == \"-----BEGIN RSA PRIVATE") +
           " KEY-----\":\n    start = i\nif line == \"" + "-----END RSA PRIVATE KEY-----\":",
       ""},
      {std::string("sk_") + "live_" + tokenBody(15), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<SecretHit> hits;
    const std::string out = rules->redact(c.text, hits);
    if (c.rule.empty()) {
      EXPECT_EQ(out, c.text);
      EXPECT_TRUE(hits.empty());
      continue;
    }
    EXPECT_EQ(out, "<REDACTED>");
    ASSERT_EQ(hits.size(), 1U);
    EXPECT_EQ(hits[0].rule, c.rule);
    // The text as it stands: an Anthropic key also has the OpenAI form.
    const std::vector<std::string> found = rules->matching(c.text);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front(), c.rule);
  }
}

TEST(SecretRulesTest, TokensBesideInvalidUtf8AreFound) {
  auto rules = SecretRules::compile(snapshotTokenRules());
  ASSERT_TRUE(rules);
  const std::string token = std::string("gh") + "p_" + tokenBody(36);
  std::vector<SecretHit> hits;
  EXPECT_EQ(rules->redact("\xff" + token + "\xfe rest", hits), "\xff<REDACTED>\xfe rest");
}

TEST(SecretRulesTest, BadPatternIsAnError) {
  auto rules = SecretRules::compile({{"broken", {"(unclosed"}, false}});
  ASSERT_FALSE(rules);
  EXPECT_TRUE(rules.error().message.starts_with("secret rule broken: ")) << rules.error().message;
  auto noGroup = SecretRules::compile({{"setting", {"token=\\S+"}, true}});
  ASSERT_FALSE(noGroup);
  EXPECT_EQ(noGroup.error().message, "secret rule setting: setting pattern without a group");
}

}  // namespace
}  // namespace ostrivel::secrets
