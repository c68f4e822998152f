#pragma once

// Secret-finding rules that run on file bytes as they stand: vendor tokens,
// private-key blocks and assignments to secret-looking settings, each match
// replaced by a fixed marker. The sanitised snapshot builds its own token
// rules from the pattern pieces below; the credential matcher that every
// sharing command runs is in `src/secrets/`.
//
// Every pattern is compiled for bytes (RE2's Latin-1 encoding; the patterns
// are ASCII), so a byte that is not valid UTF-8 is an ordinary non-space,
// non-word character: it can neither stop a match halfway, leaving the rest
// of a secret in the clear, nor make the engine refuse the text.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace re2 {
class RE2;
}

namespace ostrivel::secrets {

// What every match becomes; a setting match keeps its name part and gets the
// marker in double quotes.
inline constexpr std::string_view kRedactedMarker = "<REDACTED>";

// One rule before it is compiled. A rule may have several patterns, applied
// one after the other on the text the previous one left; they count as one
// rule. With `setting`, each pattern's first group (the name, the separator
// and the white space around it) is kept and the rest of the match becomes
// "<REDACTED>" in double quotes. With `around`, the first group and the
// second (when there is one) are kept on either side of a bare "<REDACTED>":
// a URL keeps its user and host and loses its password.
//
// A setting or `around` match whose replaced part is a secret reference
// (`isSecretReference`, quotes aside) is left as it is: it names where the
// secret lives, not the secret.
struct SecretRuleDefinition {
  std::string name;
  std::vector<std::string> patterns;
  bool setting = false;
  bool around = false;
};

// One rule that changed a text: its name, the matches found (also those
// that left the text as it was), and the 1-based lines where they started,
// each once, ascending. Lines count in the text the rule was given.
struct SecretHit {
  std::string rule;
  std::int64_t matches = 0;
  std::vector<std::int64_t> lines;
};

class SecretRules {
 public:
  // Compiles `definitions` for bytes. Fails with "secret rule <name>: <reason>"
  // for a pattern the engine refuses, or one of a setting rule without a
  // group.
  [[nodiscard]] static Result<SecretRules> compile(std::vector<SecretRuleDefinition> definitions);

  SecretRules(SecretRules&&) noexcept;
  SecretRules& operator=(SecretRules&&) noexcept;
  ~SecretRules();

  // Applies the rules in order, each to the output of the one before, every
  // leftmost-first, non-overlapping match replaced. A rule whose matches
  // changed the text gets a hit, in rule order; a rule that matched without
  // changing anything gets none.
  [[nodiscard]] std::string redact(std::string_view text, std::vector<SecretHit>& hits) const;

  // Asked before each replacement with the rule's name and the whole match;
  // false leaves that match as it is.
  using Accept = std::function<bool(std::string_view rule, std::string_view match)>;

  // `redact`, each replacement put to `accept` first. A refused match counts
  // as found but changes nothing.
  [[nodiscard]] std::string redact(std::string_view text, std::vector<SecretHit>& hits,
                                   const Accept& accept) const;

  // The matches in `text` as it stands, every rule scanning the unchanged
  // text, that would change it (a secret reference in a setting is no
  // match); counting stops at `stopAt`.
  [[nodiscard]] std::size_t count(std::string_view text, std::size_t stopAt) const;

  // The names of the rules with a match in `text` (as it stands, no rule
  // applied) that would change it, in rule order.
  [[nodiscard]] std::vector<std::string> matching(std::string_view text) const;

  [[nodiscard]] std::size_t size() const { return rules_.size(); }

 private:
  struct Compiled {
    std::string name;
    std::vector<std::unique_ptr<re2::RE2>> patterns;
    bool setting = false;
    bool around = false;
  };
  SecretRules() = default;
  std::vector<Compiled> rules_;
};

// ---- Pattern pieces --------------------------------------------------------

// A PEM private-key block (RFC 7468 boundaries): a begin line whose label is
// capital letters and blanks ending in PRIVATE KEY, across lines, to the
// nearest end line of the same form. A label that goes on after those words
// (an OpenPGP key block) and a block without its end line are not matched.
[[nodiscard]] std::string privateKeyBlockPattern();

// The token kinds, each a body without word boundaries: the vendor's prefix,
// then the body's characters and length bound. `wordBounded` joins bodies
// into one pattern that stands between ASCII word boundaries.
namespace token {
inline constexpr std::string_view kStripeLive = "(?:sk|rk)_live_[A-Za-z0-9_]{16,}";
inline constexpr std::string_view kStripeTest = "sk_test_[A-Za-z0-9_]{16,}";
inline constexpr std::string_view kStripeWebhook = "whsec_[A-Za-z0-9_]{16,}";
inline constexpr std::string_view kAnthropic = "sk-ant-[A-Za-z0-9_-]{20,}";
// Plain and project keys; Anthropic's keys share the prefix, so a rule set
// applies the Anthropic rule first.
inline constexpr std::string_view kOpenAI = "sk-(?:proj-)?[A-Za-z0-9_-]{20,}";
inline constexpr std::string_view kOpenAIProject = "sk-proj-[A-Za-z0-9_-]{20,}";
// Personal access (classic), OAuth, user-to-server, server-to-server, refresh.
inline constexpr std::string_view kGitHubClassic = "gh[pousr]_[A-Za-z0-9]{20,}";
inline constexpr std::string_view kGitHubFinePat = "github_pat_[A-Za-z0-9_]{60,}";
// Bot, app (legacy), user, refresh, session (legacy) tokens.
inline constexpr std::string_view kSlackClassic = "xox[baprs]-[A-Za-z0-9-]{20,}";
inline constexpr std::string_view kSlackApp = "xapp-[A-Za-z0-9-]{20,}";
inline constexpr std::string_view kSlackSessionToken = "xoxc-[A-Za-z0-9-]{20,}";
inline constexpr std::string_view kSlackSessionCookie = "xoxd-[A-Za-z0-9%/+=-]{20,}";
// The "=" and checksum that follow the body belong to the token.
inline constexpr std::string_view kAtlassian = "ATATT3[A-Za-z0-9_=-]{50,}";
inline constexpr std::string_view kGitLab = "glpat-[A-Za-z0-9_-]{20,}";
// Long-term (AKIA) and temporary (ASIA) access key ids.
inline constexpr std::string_view kAWSAccessKey = "(?:AKIA|ASIA)[A-Z0-9]{16}";
inline constexpr std::string_view kOnePassword = "ops_[A-Za-z0-9+/=_-]{20,}";
inline constexpr std::string_view kNpm = "npm_[A-Za-z0-9]{30,}";
inline constexpr std::string_view kHuggingFace = "hf_[A-Za-z0-9]{30,}";
inline constexpr std::string_view kGoogleApiKey = "AIza[0-9A-Za-z_-]{35}";
// "SG.", the key id, ".", the secret.
inline constexpr std::string_view kSendGrid = "SG\\.[A-Za-z0-9_-]{16,}\\.[A-Za-z0-9_-]{16,}";
// An API key's SID: "SK" and 32 hexadecimal digits.
inline constexpr std::string_view kTwilioKey = "SK[0-9a-fA-F]{32}";
// Personal access, OAuth and refresh tokens.
inline constexpr std::string_view kDigitalOcean = "do[opr]_v1_[A-Za-z0-9]{20,}";
// The user id in base64 (its first letter M, N or O), a timestamp and an HMAC,
// joined by dots.
inline constexpr std::string_view kDiscordBot =
    "[MNO][A-Za-z0-9_-]{23,27}\\.[A-Za-z0-9_-]{6,7}\\.[A-Za-z0-9_-]{27,}";
}  // namespace token

// "\b(?:b1|b2|...)\b": the bodies between ASCII word boundaries. Where a
// body's class holds non-word characters, the match ends at the last
// boundary the class allows.
[[nodiscard]] std::string wordBounded(std::initializer_list<std::string_view> bodies);

// The sixteen token rules of a sanitised snapshot, in the order they are
// applied, under the names its report records: private-key-block,
// slack-session-token, slack-session-cookie, slack-token, slack-app-token,
// github-token, github-fine-pat, anthropic-key, openai-key, stripe-secret,
// stripe-test-secret, stripe-webhook, atlassian-token, gitlab-token,
// aws-access-key, op-service-account.
[[nodiscard]] std::vector<SecretRuleDefinition> snapshotTokenRules();

// How a secret-looking setting is written down.
struct SettingSyntax {
  // Alternatives (a pattern piece, matched in any letter case) of which a
  // setting name must contain one: "api[_-]?key|token|secret".
  std::string words;
  // Whether ":" separates name and value at the start of a line (YAML),
  // besides "=".
  bool colon = false;
};

// The patterns of a secret-setting rule (`setting` true), none of which
// crosses a line break, so a value left empty never takes the next line:
// - at the start of a line, after blanks and tabs and an optional shell
//   "export ": a name holding one of the words, bare or in double quotes,
//   "=" (or ":" with `colon`) between blanks and tabs, and the value: a
//   quoted text (double quotes with backslash escapes, or single quotes), a
//   quote left open (to the end of the line), an array closed on its line,
//   or a run of non-space characters that does not open a table or array;
// - a JSON member anywhere: a quoted name holding one of the words, ":",
//   and a string or scalar value;
// - a member of a TOML inline table (after "{" or ","): a bare or quoted
//   name holding one of the words, "=", and a quoted text or a bare value
//   up to the next ",", "}" or space.
//   The value may also be a TOML multi-line string (across lines, to its
//   closing quotes), an authorization scheme with its credentials ("Bearer
//   <token>", taken whole), or braces that hold no "=" (no TOML table);
// - a name with its separator and nothing after it on its line, the value
//   indented on the next line (YAML): a quoted text, or the rest of that
//   line when it is neither a list item, a comment, a table or array, nor a
//   key of a nested mapping. The line feed and the indentation are kept.
[[nodiscard]] std::vector<std::string> secretSettingPatterns(const SettingSyntax& syntax);

// Whether `value` names where a secret is kept rather than holding it: an
// environment reference ("${VAR}", "$VAR"), a 1Password reference
// ("op://..."), a keychain item ("keychain:...").
[[nodiscard]] bool isSecretReference(std::string_view value);

}  // namespace ostrivel::secrets
