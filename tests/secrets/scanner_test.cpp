// The shared credential matcher: every planted format goes, what is no
// secret stays, and a caller decides each replacement.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "secrets/scanner.hpp"
#include "support/planted_secrets.hpp"

namespace ostrivel::secrets {
namespace {

std::string redactCredentials(std::string_view text, std::vector<secrets::SecretHit>* hitsOut = nullptr) {
  std::vector<secrets::SecretHit> hits;
  std::string out = Scanner::shared().redact(text, hits);
  if (hitsOut != nullptr) *hitsOut = std::move(hits);
  return out;
}

TEST(SecretScanner, EveryPlantedFormatIsRedacted) {
  for (const testing::PlantedSecret& p : testing::plantedSecrets(1)) {
    SCOPED_TRACE(p.format + ": " + p.text);
    std::vector<secrets::SecretHit> hits;
    const std::string out = redactCredentials(p.text, &hits);
    for (const std::string& secret : p.secrets) {
      EXPECT_EQ(out.find(secret), std::string::npos) << out;
    }
    EXPECT_NE(out.find(kPlaceholder), std::string::npos) << out;
    EXPECT_FALSE(hits.empty());
    // A second pass finds nothing more to change.
    EXPECT_EQ(Scanner::shared().count(out, 100), 0U) << out;
  }
}

TEST(SecretScanner, ReferencesEmptyValuesAndProseStay) {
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
    std::vector<secrets::SecretHit> hits;
    EXPECT_EQ(redactCredentials(text, &hits), text);
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(Scanner::shared().count(text, 100), 0U);
  }
}

TEST(SecretScanner, AcceptDecidesEachMatchAndNamesAreKnown) {
  const std::string gl = std::string("glp") + "at-" + testing::seeded(24, 3);
  const std::string hf = std::string("h") + "f_" + testing::seeded(34, 4);
  std::vector<secrets::SecretHit> hits;
  std::vector<std::string> asked;
  const std::string out = Scanner::shared().redact(
      gl + " " + hf, hits, [&](std::string_view rule, std::string_view match) {
        asked.emplace_back(rule);
        return match != hf;
      });
  EXPECT_EQ(out, "<REDACTED> " + hf);
  ASSERT_EQ(asked.size(), 2U);
  for (const std::string& rule : asked) EXPECT_TRUE(isRule(rule)) << rule;
  EXPECT_FALSE(isRule("email"));
}

TEST(SecretScanner, BytesThatAreNotUtf8NeitherStopNorHideAMatch) {
  const std::string token = std::string("np") + "m_" + testing::seeded(36, 9);
  const std::string text = std::string("\x00\xff", 2) + token + "\xfe\x01";
  EXPECT_EQ(redactCredentials(text), std::string("\x00\xff", 2) + "<REDACTED>\xfe\x01");
  // A setting among binary bytes ends where its printable text does.
  const std::string key = testing::seeded(32, 5);
  const std::string png = std::string("\x89PNG\r\n\x1a\n\x00tEXt\x00" "export API_KEY=", 29) +
                          key + std::string("\x00\x93\xfe", 3);
  EXPECT_EQ(redactCredentials(png), png.substr(0, png.size() - key.size() - 3) + "<REDACTED>" +
                                        std::string("\x00\x93\xfe", 3));
}

}  // namespace
}  // namespace ostrivel::secrets
