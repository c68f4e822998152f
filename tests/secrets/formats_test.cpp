// The vendor formats and credential files: every row finds the exact bytes of
// the secret in a line where its format stands, and nothing in texts that
// only look like credentials. The values are made up, of the right shape;
// prefixes are split in the source so no scanner takes this file for a leak.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "secrets/rules.hpp"
#include "secrets/scanner.hpp"
#include "support/format_samples.hpp"

namespace ostrivel::secrets {
namespace {

using Found = testing::FormatFound;
using Sample = testing::FormatSample;
const auto& kSamples = testing::kFormatSamples;

std::string expand(const Sample& s) { return testing::expandSample(s); }

using Findings = std::vector<std::pair<std::string, std::string>>;

// Each finding as its rule and its bytes, in text order.
Findings findingsIn(std::string_view text) {
  Findings out;
  for (const Finding& f : Scanner::shared().find(text)) {
    out.emplace_back(std::string(f.Rule), std::string(text.substr(f.Start, f.End - f.Start)));
  }
  return out;
}

// What a sample must yield: its secret and the rest, in text order.
Findings expected(const Sample& s, std::string_view text) {
  std::vector<std::pair<std::size_t, std::pair<std::string, std::string>>> at;
  at.push_back({text.find(s.secret), {std::string(s.rule), std::string(s.secret)}});
  for (const Found& f : s.also) {
    at.push_back({text.find(f.bytes), {std::string(f.rule), std::string(f.bytes)}});
  }
  std::sort(at.begin(), at.end());
  Findings out;
  for (auto& [pos, finding] : at) out.push_back(std::move(finding));
  return out;
}

const Rule* rowOf(std::string_view id) {
  for (const Rule& r : formatRules()) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

std::vector<std::string_view> keywordsOf(const Rule& r) {
  std::vector<std::string_view> out;
  std::string_view rest = r.keywords;
  while (true) {
    const std::size_t bar = rest.find('|');
    out.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return out;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

RE2::Options bytesOptions() {
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_encoding(RE2::Options::EncodingLatin1);
  return opts;
}

bool hasGroup(const RE2& re, const char* name) {
  return re.NamedCapturingGroups().count(name) > 0;
}

TEST(SecretFormats, EachSampleYieldsExactlyItsSecret) {
  for (const Sample& s : kSamples) {
    const std::string text = expand(s);
    SCOPED_TRACE(std::string(s.rule) + ": " + text);
    ASSERT_NE(text.find(s.secret), std::string::npos);
    EXPECT_EQ(findingsIn(text), expected(s, text));
  }
}

// The tests that plant every format draw fresh secrets of each sample's
// shape: each row must still find them, and two seeds give two secrets.
TEST(SecretFormats, EverySampleHasFreshSecretsOfItsShape) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(std::string(s.rule) + ": " + expand(s));
    const auto one = testing::freshSecret(s, 1);
    const auto two = testing::freshSecret(s, 2);
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(two.has_value());
    EXPECT_NE(*one, *two) << *one;
  }
}

TEST(SecretFormats, EveryRowHasASampleAndEverySampleARow) {
  std::set<std::string_view> ids;
  for (const Rule& r : formatRules()) {
    SCOPED_TRACE(r.id);
    EXPECT_TRUE(ids.insert(r.id).second) << "two rows share the id";
    EXPECT_TRUE(isRule(r.id));
    EXPECT_TRUE(std::all_of(r.id.begin(), r.id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    }));
    EXPECT_TRUE(std::any_of(std::begin(kSamples), std::end(kSamples), [&](const Sample& s) {
      return s.rule == r.id;
    })) << "no sample";
  }
  for (const Sample& s : kSamples) {
    EXPECT_TRUE(isRule(s.rule)) << s.rule;
    EXPECT_NE(rowOf(s.rule), nullptr) << s.rule;
    for (const Found& f : s.also) EXPECT_TRUE(isRule(f.rule)) << f.rule;
  }
}

TEST(SecretFormats, PatternsCompileAndKeywordsStandInTheirSamples) {
  for (const Rule& r : formatRules()) {
    SCOPED_TRACE(r.id);
    const RE2 re(std::string(r.pattern), bytesOptions());
    ASSERT_TRUE(re.ok()) << re.error();
    if (r.test == ValueTest::kNamed) {
      EXPECT_TRUE(hasGroup(re, "name"));
    }
    // A pattern that matches the empty text would find "secrets" anywhere.
    EXPECT_FALSE(RE2::PartialMatch("", re));
    const std::vector<std::string_view> words = keywordsOf(r);
    for (const std::string_view word : words) {
      EXPECT_FALSE(word.empty()) << "empty keyword in \"" << r.keywords << "\"";
      EXPECT_EQ(lowered(word), word) << "keywords are lower case";
    }
    for (const Sample& s : kSamples) {
      if (s.rule != r.id) continue;
      const std::string text = lowered(expand(s));
      EXPECT_TRUE(std::any_of(
          words.begin(), words.end(),
          [&](std::string_view w) { return !w.empty() && text.find(w) != std::string::npos; }))
          << "no keyword in: " << text;
    }
  }
}

// Vendor-name formats count only after the name, on the same line, within
// reach of it.
TEST(SecretFormats, NearRowsNeedTheirVendorNameOnTheLine) {
  for (const Sample& s : kSamples) {
    const Rule* row = rowOf(s.rule);
    if (row == nullptr || !row->near) continue;
    SCOPED_TRACE(s.rule);
    const std::string word(keywordsOf(*row).front());
    const std::string secret(s.secret);
    const auto rows = [](std::string_view text) {
      std::vector<std::string> ids;
      for (const Finding& f : Scanner::shared().find(text)) ids.emplace_back(f.Rule);
      return ids;
    };
    // Another row may know the bare value by a shape of its own ("sk-..."),
    // never this one.
    const auto without = [&](const std::vector<std::string>& ids) {
      return std::find(ids.begin(), ids.end(), s.rule) == ids.end();
    };
    EXPECT_EQ(rows(word + " " + secret + "\n"), std::vector<std::string>{std::string(s.rule)});
    EXPECT_TRUE(without(rows("value " + secret + "\n")));
    EXPECT_TRUE(without(rows(word + "\nvalue " + secret + "\n")));
    EXPECT_TRUE(without(rows(word + " " + std::string(kNearBytes, '.') + " " + secret + "\n")));
  }
}

// Key blocks run from their begin line to their end line.
bool spansLines(std::string_view rule) {
  const Rule* row = rowOf(rule);
  return row != nullptr && row->pattern.find("[\\s\\S]") != std::string_view::npos;
}

// A line feed ends every other format: no finding of theirs runs across one.
TEST(SecretFormats, NoSingleLineSecretRunsAcrossALineFeed) {
  for (const Sample& s : kSamples) {
    if (s.secret.find('\n') != std::string_view::npos) continue;
    const std::size_t half = s.secret.size() / 2;
    const std::string broken =
        std::string(s.secret.substr(0, half)) + "\n" + std::string(s.secret.substr(half));
    Sample b = s;
    b.secret = broken;
    const std::string text = expand(b);
    SCOPED_TRACE(std::string(s.rule) + ": " + text);
    for (const auto& [rule, bytes] : findingsIn(text)) {
      if (spansLines(rule)) continue;
      EXPECT_EQ(bytes.find('\n'), std::string::npos) << rule << " took " << bytes;
    }
  }
}

// Windows line ends: the same secrets, and never their carriage return.
TEST(SecretFormats, CrlfTextsYieldTheSameSecrets) {
  for (const Sample& s : kSamples) {
    std::string text = replaceAll(expand(s), "\r\n", "\n");
    if (!text.ends_with('\n')) text += '\n';
    text = replaceAll(text, "\n", "\r\n");
    SCOPED_TRACE(std::string(s.rule) + ": " + text);
    Findings want = expected(s, expand(s));
    for (auto& [rule, bytes] : want) {
      bytes = replaceAll(replaceAll(bytes, "\r\n", "\n"), "\n", "\r\n");
    }
    EXPECT_EQ(findingsIn(text), want);
  }
}

// A vendor's prefix at the end of a longer word is no token: "xghp_...".
TEST(SecretFormats, APrefixInsideAWordIsNoToken) {
  for (const Sample& s : kSamples) {
    const Rule* row = rowOf(s.rule);
    const char first = s.secret.front();
    const bool word = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') ||
                      (first >= '0' && first <= '9');
    if (row == nullptr || !word) continue;
    // Only whole-token rows: where a name or a URL stands before the
    // secret, a letter more is just a longer value.
    const RE2 re(std::string(row->pattern), bytesOptions());
    if (hasGroup(re, "secret")) continue;
    Sample glued = s;
    const std::string secret = "x" + std::string(s.secret);
    glued.secret = secret;
    const std::string text = expand(glued);
    SCOPED_TRACE(text);
    for (const auto& [rule, bytes] : findingsIn(text)) EXPECT_NE(rule, s.rule) << bytes;
  }
}

TEST(SecretFormats, LookAlikesFindNothing) {
  const std::string_view texts[] = {
      // Hashes and ids.
      "commit 3f786850e387550fdab836ed7e6dc881de23001b\nAuthor: Alice <alice@orbit.dev>",
      "Merge 9a0364b9e99bb480dd25e1f0284c8555 into main",
      "request_id: 0f8fad5b-d9cb-469f-a165-70867728950e",
      "trace 7c9e6679-7425-40de-944b-e07fc1f90ae7 finished in 12ms",
      "sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b4b0b822cd15d6c15b0f00a08",
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  orbit-1.2.0.tar.gz",
      "\"integrity\": \"sha512-Qm4v9ZkL2pR7xT1cW8yB3nH6jD0fA5sE9uK2iO4lV7gN1mC8bX3zP6qY0rT5wS2"
      "eU9hJ4kF7dG1aL3oI8vB6nM0cZ5xQ2w==\"",
      "\"integrity\": \"sha1-2hQ6m9mMSx4f0JxQpl2b7sG3RfE=\"",
      "Twilio account SID: AC8f2c1e4b7a9d0c3e6f1a2b4c5d7e8f90",
      "restored cache-key-d41d8cd98f00b204e9800998ecf8427e from the runner",
      // Image data, public keys and certificates.
      "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlE"
      "QVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==\">",
      "background: url(data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEA"
      "AAIBRAA7);",
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGq3bV9x2kLmN8pQrS4tU6vW7yZ0aB1cD2eF3gH4iJ5k "
      "alice@orbit",
      "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEq3bV9x2kLmN8pQrS4tU6vW7y"
      "Z0aB1cD2eF3gH4iJ5kLmN8pQrS4tU6vW7yZ0aB1cD2eF3gH4iJ5kLmN8pQ==\n-----END PUBLIC KEY-----",
      "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQ2x1c3RlckNBMB4XDTI0MDUwMTAwMDAwMFoX\n"
      "-----END CERTIFICATE-----",
      "Paste the block that starts with -----BEGIN OPENSSH PRIVATE"
      " KEY----- into the field.",
      "users:\n- name: admin\n  user:\n    client-certificate-data: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS"
      "0tLS0tCk1JSUM5ekNDQWQrZ0F3SUJBZ0lJ\n    certificate-authority-data: LS0tLS1CRUdJTiBDRVJUSU"
      "ZJQ0FURS0tLS0tCk1JSUMvakNDQWVhZ0F3\n",
      // Model names, numbers, versions, colours.
      "model: claude-3-5-sonnet-20241022",
      "{\"model\": \"gpt-4o-mini\", \"fallback\": \"claude-opus-4-1-20250805\"}",
      "timeout_ms: 1234567890123456789012345678901234567890",
      "pi = 3.14159265358979323846264338327950288",
      "version 1.2.3-beta.4+build.567 on node v20.11.1",
      "\"typescript\": \"^5.4.5\"",
      ".btn { color: #ff5733; background-color: #1E1E1E; border: 1px solid #abcdef; }",
      "at 12:30:45 the bot 123456789 replied",
      // References, placeholders and documentation.
      "aws_access_key_id = AKIAIOSFODNN7EXAMPLE\n"
      "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
      "git clone ssh://git@git.example.com/app.git && open https://alice@wiki.example.com/",
      "GITHUB_TOKEN=${GITHUB_TOKEN}",
      "{\"env\": {\"GITHUB_TOKEN\": \"${GITHUB_TOKEN}\"}}",
      "OPENAI_API_KEY=sk-your-key-here",
      "api_key: sk-xxxxxxxxxxxxxxxx",
      "\"apiKey\": \"sk-...\"",
      "Set OPENAI_API_KEY to your key before running the agent.",
      "Anthropic keys start with sk-ant-api03- and Stripe's with sk_live_.",
      "STRIPE_PUBLISHABLE_KEY=pk_live_51HxQm4v9ZkL2pR7xT1cW8yB3nH6jD0fA5sE9uK2iO4lV7gN1mC8b",
      "Slack bot tokens look like xoxb-your-bot-token.",
      "AWS Secret Access Key [None]: ",
      "\"private_key\": \"\"",
      "https://github.com/modelcontextprotocol/servers/tree/"
      "3f786850e387550fdab836ed7e6dc881de23001b/src",
      "https://mcp.orbit.dev/docs/getting-started-with-the-model-context-protocol",
      "https://mcp.orbit.dev/servers/filesystem/sse",
      // Credential files and commands that hold no password.
      "mysql -h db.internal -u root -p orbit",
      "sshpass -p \"$SSHPASS\" ssh deploy@10.0.0.5",
      "PGPASSWORD=$DB_PASSWORD psql -h db -U app",
      "machine github.com login alice password $GH_TOKEN",
      "//registry.npmjs.org/:_authToken=${NPM_TOKEN}",
      "{\"auths\": {\"registry.orbit.dev\": {\"auth\": \"\"}}}",
      // Prefixes glued to a longer word.
      "the checksum deadAKIAQWERTYUIOPASDF12 matched",
      "see myghp_Xk3mN8pQrS4tU6vW7yZ0aB1cD2eF3gH4iJ5k for the fixture",
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(findingsIn(text), Findings());
  }
}

}  // namespace
}  // namespace ostrivel::secrets
