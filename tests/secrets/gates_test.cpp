// The rows' gates never hide a finding: texts built from keywords, names,
// separators, vendor prefixes and random bodies give the same findings with
// the gates as with every wanted row running on the whole text.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/literal_index.hpp"
#include "secrets/scanner.hpp"
#include "support/format_samples.hpp"
#include "support/planted_secrets.hpp"

namespace ostrivel::secrets {
namespace {

std::string describe(std::string_view text, const std::vector<Finding>& found) {
  std::string out;
  for (const Finding& f : found) {
    out += std::string(f.Rule) + " [" + std::to_string(f.Start) + "," + std::to_string(f.End) +
           ") " + std::string(text.substr(f.Start, f.End - f.Start)) + "\n";
  }
  return out;
}

// The pieces texts are made of: whole samples of every row (with their
// secrets), the rows' keywords, the names, flags and separators that the
// gates read, and the places a gate looks at but a pattern may not (a
// blank run, a line end, an escape).
std::vector<std::string> pieces() {
  std::vector<std::string> out;
  for (const testing::FormatSample& s : testing::kFormatSamples) {
    out.push_back(testing::expandSample(s));
  }
  for (const testing::PlantedSecret& p : testing::plantedSecrets(3)) out.push_back(p.text);
  for (const std::string& t : testing::plantedNonSecrets()) out.push_back(t);
  for (const std::string& k : Scanner::shared().keywordsByNumber()) out.push_back(k);
  for (const char* p : {
           "api_key",
           "API_KEY",
           "password",
           "DB_PASSWORD",
           "passwd",
           "Password",
           "--api-key",
           "-p",
           "--token",
           "'--password'",
           "\"--secret\"",
           "secret_key_base",
           "apiKey",
           "auth",
           "access",
           "creds",
           "credentials",
           "the deploy key",
           "key",
           "token",
           "pat",
           "path",
           "keys",
           "tokens",
           "ENV",
           "setx",
           "set -x",
           "config set",
           "configure set",
           "config",
           "export ",
           "<password>",
           "</password>",
           "<entry key=\"",
           "\">",
           "[\"",
           "('",
           "\"]",
           "']",
           "',",
           "\",",
           "os.environ",
           "=",
           ":",
           " = ",
           ": ",
           ":=",
           "=>",
           "+=",
           " ",
           "  \t ",
           "\t",
           "\n",
           "\r\n",
           "\\n",
           "\\\"",
           "\"",
           "'",
           "`",
           ",",
           "]",
           ">",
           "<",
           "(",
           ")",
           ".",
           "-",
           "_",
           "is ",
           "was ",
           "?",
           "&",
           "#",
           "://",
           "https://user:",
           "@example.com",
           "Bearer ",
           "Authorization: ",
           "-u ",
           "-b ",
           "curl ",
           "KEY",
           "patABCDEFGHIJ0123.",
           "MTAx",
           "ghp_",
           "sk-ant-",
           "xoxb-",
           "AKIA",
           "glpat-",
           "sk_live_",
           "npm_",
           "hf_",
           "00D",
       }) {
    out.emplace_back(p);
  }
  return out;
}

std::string randomBody(std::mt19937& rng) {
  static constexpr std::string_view kAlphabets[] = {
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
      "0123456789abcdef",
      "0123456789ABCDEF",
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/=_-.~",
      "abc .:=\"'\\-_\n\t",
  };
  const std::string_view alphabet = kAlphabets[rng() % std::size(kAlphabets)];
  const std::size_t size = std::size_t{1} + rng() % 70;
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out += alphabet[rng() % alphabet.size()];
  return out;
}

// What `redactKnown` writes for `text` given the places of the keywords in
// it with the idle ones dropped, and its hits, one line each.
std::string redactedWithoutIdlePlaces(std::string_view text) {
  static const LiteralIndex index = [] {
    LiteralIndex out;
    for (const std::string& k : Scanner::shared().keywordsByNumber()) out.add(k);
    return out;
  }();
  std::vector<KeywordAt> places;
  index.scan(text, [&](std::size_t k, std::size_t at) {
    places.push_back(KeywordAt{k, at});
    return false;
  });
  Scanner::shared().dropIdlePlaces(text, places);
  std::vector<SecretHit> hits;
  std::string out = Scanner::shared().redactKnown(text, places, hits);
  for (const SecretHit& h : hits) out += "\n" + h.rule + " " + std::to_string(h.matches);
  return out;
}

std::string redactedWhole(std::string_view text) {
  std::vector<SecretHit> hits;
  std::string out = Scanner::shared().redact(text, hits);
  for (const SecretHit& h : hits) out += "\n" + h.rule + " " + std::to_string(h.matches);
  return out;
}

TEST(SecretGates, GatedFindingsAreTheFindingsOfEveryRowOnTheWholeText) {
  const std::vector<std::string> parts = pieces();
  std::mt19937 rng(52);
  const Scanner& scanner = Scanner::shared();
  std::size_t texts = 0;
  std::size_t withFindings = 0;
  constexpr int kTexts = 6000;
  for (int i = 0; i < kTexts; ++i) {
    std::string text;
    const int n = 2 + static_cast<int>(rng() % 14);
    for (int k = 0; k < n; ++k) {
      switch (rng() % 4) {
        case 0:
          text += randomBody(rng);
          break;
        default: {
          const std::string& piece = parts[rng() % parts.size()];
          // Most pieces whole; some cut, so that a keyword ends a text or a
          // value ends early.
          if (rng() % 5 == 0 && piece.size() > 2) {
            const std::size_t from = rng() % piece.size();
            text += piece.substr(from, 1 + rng() % (piece.size() - from));
          } else {
            text += piece;
          }
        }
      }
    }
    const std::vector<Finding> gated = scanner.find(text);
    const std::vector<Finding> everywhere = scanner.findUngated(text);
    ++texts;
    if (!everywhere.empty()) ++withFindings;
    ASSERT_EQ(describe(text, gated), describe(text, everywhere)) << "text: " << text;
    // Nor does leaving out the places where no row's gate passes.
    ASSERT_EQ(redactedWithoutIdlePlaces(text), redactedWhole(text)) << "text: " << text;
  }
  // The texts hold findings often enough that a hidden one would show.
  EXPECT_GT(withFindings, texts / 3);
}

// The words of a session's prose and code ("path", "key", a full stop) are
// left out where no row could find anything, and kept where one could.
TEST(SecretGates, IdlePlacesAreDroppedAndLivePlacesKept) {
  LiteralIndex index;
  for (const std::string& k : Scanner::shared().keywordsByNumber()) index.add(k);
  const auto placesLeft = [&](std::string_view text) {
    std::vector<KeywordAt> places;
    index.scan(text, [&](std::size_t k, std::size_t at) {
      places.push_back(KeywordAt{k, at});
      return false;
    });
    Scanner::shared().dropIdlePlaces(text, places);
    return places.size();
  };
  EXPECT_EQ(placesLeft("def load(path): for key, value in settings.items(). Done."), 0u);
  EXPECT_GT(placesLeft("api_key: Xq7rT9yU4iO1pA8sD3fG6hJ5kL0zXcVb"), 0u);
  EXPECT_GT(placesLeft("MTAxMjM0NTY3ODkwMTIzNDU2Nzg5.GhIjKl.abcdefghijklmnopqrstuvwxyz0123"), 0u);
  // A text with an escape keeps them all: its escapes are read again.
  EXPECT_GT(placesLeft("def load(path):\\n"), 0u);
}

// The gates read the bytes around each keyword; these are the spellings
// where a gate's reading ends at the edge of what the pattern allows.
TEST(SecretGates, FindingsAtTheEdgesOfWhatTheGatesRead) {
  const std::string token = "Xq7rT9yU4iO1pA8sD3fG6hJ5kL0zXcVb";
  const std::vector<std::string> texts = {
      "api_key = \"" + token + "\"",
      "api_key\t\t  :\t'" + token + "'",
      "[\"API_KEY\"] = \"" + token + "\"",
      "define('DB_PASSWORD', '" + token + "')",
      "<entry key=\"password\">" + token + "</entry>",
      "<password>" + token + "</password>",
      "run --api-key " + token,
      "[\"--api-key\", \"" + token + "\"]",
      "the deploy key is " + token,
      "password was " + token,
      "Staging Zendesk access for the release bot: " + token,
      "key " + std::string(39, 'a') + ":" + token,
      "key " + std::string(39, 'a') + "   \t:" + token,
      "token" + std::string(60, ' ') + "= " + token,
      "ENV API_TOKEN " + token,
      "  setx API_TOKEN \"" + token + "\"",
      "wp config set DB_PASSWORD " + token,
      "https://api.example.com/v1?x=1&access_token=" + token,
      "MTAxMjM0NTY3ODkwMTIzNDU2Nzg5.GhIjKl.abcdefghijklmnopqrstuvwxyz0123",
      "KEY0123456789ABCDEF0123456789ABCDEF_abcdefghijklmnopqrstuv",
  };
  const Scanner& scanner = Scanner::shared();
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::vector<Finding> gated = scanner.find(text);
    EXPECT_EQ(describe(text, gated), describe(text, scanner.findUngated(text)));
    EXPECT_EQ(redactedWithoutIdlePlaces(text), redactedWhole(text));
    // Each of them holds its token as written in the texts of its users.
    EXPECT_FALSE(gated.empty());
  }
}

}  // namespace
}  // namespace ostrivel::secrets
