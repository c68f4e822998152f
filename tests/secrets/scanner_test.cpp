// The shared credential rules: every planted format goes, what is no secret
// stays, and each rule keeps the text around what it replaces.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/secret_rules.hpp"
#include "support/planted_secrets.hpp"

namespace ostrivel::base {
namespace {

std::string redactCredentials(std::string_view text, std::vector<SecretHit>* hitsOut = nullptr) {
  std::vector<SecretHit> hits;
  std::string out = credentialRules().redact(text, hits);
  if (hitsOut != nullptr) *hitsOut = std::move(hits);
  return out;
}

TEST(CredentialRulesTest, EveryPlantedFormatIsRedacted) {
  for (const testing::PlantedSecret& p : testing::plantedSecrets(1)) {
    SCOPED_TRACE(p.format + ": " + p.text);
    std::vector<SecretHit> hits;
    const std::string out = redactCredentials(p.text, &hits);
    for (const std::string& secret : p.secrets) {
      EXPECT_EQ(out.find(secret), std::string::npos) << out;
    }
    EXPECT_NE(out.find(kRedactedMarker), std::string::npos) << out;
    EXPECT_FALSE(hits.empty());
    // A second pass finds nothing more to change.
    EXPECT_EQ(credentialRules().count(out, 100), 0U) << out;
  }
}

TEST(CredentialRulesTest, ReplacesOnlyTheSecretPart) {
  struct Case {
    std::string in, want, rule;
  };
  const std::string t = testing::seeded(30, 7);
  const std::vector<Case> cases = {
      {"postgres://admin:hunter2@db:5432/app", "postgres://admin:<REDACTED>@db:5432/app",
       "url-password"},
      {"redis://:s3cret@cache:6379", "redis://:<REDACTED>@cache:6379", "url-password"},
      {"https://x.example/a?token=" + t + "&page=2", "https://x.example/a?token=<REDACTED>&page=2",
       "url-credential-param"},
      {"Authorization: Bearer " + t, "Authorization: Bearer <REDACTED>", "authorization-header"},
      {"\"Authorization\": \"Basic " + t + "\"", "\"Authorization\": \"Basic <REDACTED>\"",
       "authorization-header"},
      {"curl -u ops:" + t + " https://ci", "curl -u ops:<REDACTED> https://ci",
       "curl-user-password"},
      {"x;AccountKey=" + t + "==;EndpointSuffix=y", "x;AccountKey=<REDACTED>;EndpointSuffix=y",
       "azure-account-key"},
      // A YAML value on the next line keeps its line break and indentation.
      {"db:\n  password:\n    " + t + "\nnext: 1\n", "db:\n  password:\n    \"<REDACTED>\"\nnext: 1\n",
       "secret-setting"},
      // A TOML multi-line string becomes one quoted marker: still TOML.
      {"api_secret = \"\"\"\n" + t + "\n\"\"\"\nx = 1\n", "api_secret = \"<REDACTED>\"\nx = 1\n",
       "secret-setting"},
      {"TOKEN={" + t + "}\n", "TOKEN=\"<REDACTED>\"\n", "secret-setting"},
      // Inside a longer text: a bare marker, so a JSON or TOML string stays
      // well formed; also where the line feed is escaped.
      {"Bash(password:\n  " + t + ")", "Bash(password:\n  <REDACTED>)", "secret-setting"},
      {R"("note": "password:\n  )" + t + R"(")", R"("note": "password:\n  <REDACTED>")",
       "secret-setting"},
      {R"re("x": "api_secret = \"\"\"\n)re" + t + R"re(\n\"\"\"")re",
       R"("x": "api_secret = <REDACTED>")", "secret-setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<SecretHit> hits;
    EXPECT_EQ(redactCredentials(c.in, &hits), c.want);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().rule, c.rule);
  }
}

TEST(CredentialRulesTest, ReferencesEmptyValuesAndProseStay) {
  std::vector<std::string> texts = testing::plantedNonSecrets();
  texts.insert(texts.end(), {
                                "export API_TOKEN=$API_TOKEN",
                                "postgres://app:${DB_PASSWORD}@db/app",
                                "https://x.example/feed?token=${FEED_TOKEN}",
                                "curl -u \"$USER:$PASS\" https://ci",
                                "Authorization: Bearer ${TOKEN}",
                                "password = \"op://vault/item/password\"",
                                // An empty value never takes the next line.
                                "password:\nnext: value",
                                // A nested mapping under a secret word stays a mapping.
                                "secrets:\n  db: x\n",
                                "A plain https://example.com/path link and an email.",
                                "Bearer tokens are short-lived.",
                                "git commit 1f0e3dad99908345f7439f8ffabdffc4a6c3b7f1",
                            });
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::vector<SecretHit> hits;
    EXPECT_EQ(redactCredentials(text, &hits), text);
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(credentialRules().count(text, 100), 0U);
  }
}

TEST(CredentialRulesTest, AcceptDecidesEachMatchAndNamesAreKnown) {
  const std::string gl = std::string("glp") + "at-" + testing::seeded(24, 3);
  const std::string hf = std::string("h") + "f_" + testing::seeded(34, 4);
  std::vector<SecretHit> hits;
  std::vector<std::string> asked;
  const std::string out = credentialRules().redact(
      gl + " " + hf, hits, [&](std::string_view rule, std::string_view match) {
        asked.emplace_back(rule);
        return match != hf;
      });
  EXPECT_EQ(out, "<REDACTED> " + hf);
  EXPECT_EQ(asked, (std::vector<std::string>{"gitlab-token", "huggingface-token"}));
  for (const SecretRuleDefinition& d : credentialRuleDefinitions()) {
    EXPECT_TRUE(isCredentialRule(d.name)) << d.name;
  }
  EXPECT_FALSE(isCredentialRule("email"));
}

TEST(CredentialRulesTest, BytesThatAreNotUtf8NeitherStopNorHideAMatch) {
  const std::string token = std::string("np") + "m_" + testing::seeded(36, 9);
  const std::string text = std::string("\x00\xff", 2) + token + "\xfe\x01";
  EXPECT_EQ(redactCredentials(text), std::string("\x00\xff", 2) + "<REDACTED>\xfe\x01");
}

}  // namespace
}  // namespace ostrivel::base
