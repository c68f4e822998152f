#include "secrets/secret_rules.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "secrets/secret_text.hpp"

namespace ostrivel::secrets {

SecretRules::SecretRules(SecretRules&&) noexcept = default;
SecretRules& SecretRules::operator=(SecretRules&&) noexcept = default;
SecretRules::~SecretRules() = default;

Result<SecretRules> SecretRules::compile(std::vector<SecretRuleDefinition> definitions) {
  SecretRules rules;
  rules.rules_.reserve(definitions.size());
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_encoding(RE2::Options::EncodingLatin1);
  for (SecretRuleDefinition& rule : definitions) {
    Compiled c;
    c.name = std::move(rule.name);
    c.setting = rule.setting;
    c.around = rule.around;
    for (const std::string& pattern : rule.patterns) {
      auto re = std::make_unique<RE2>(pattern, opts);
      if (!re->ok()) return fail("secret rule " + c.name + ": " + re->error());
      if ((c.setting || c.around) && re->NumberOfCapturingGroups() < 1) {
        return fail("secret rule " + c.name + ": setting pattern without a group");
      }
      c.patterns.push_back(std::move(re));
    }
    rules.rules_.push_back(std::move(c));
  }
  return rules;
}

namespace {

// The part of a match a rule replaces: all but the kept groups.
std::string_view replacedPart(std::string_view match, const re2::StringPiece* groups, bool setting,
                              bool around) {
  if (!setting && !around) return match;
  const std::size_t from = groups[1].size();
  std::size_t to = match.size();
  if (setting && match.ends_with('\r')) --to;  // the line end of a CRLF line stays
  if (around && groups[2].data() != nullptr) {
    to = static_cast<std::size_t>(groups[2].data() - match.data());
  }
  return to > from ? match.substr(from, to - from) : std::string_view();
}

// What a match becomes.
void appendReplacement(std::string& out, const re2::StringPiece* groups, bool setting,
                       bool around) {
  if (setting) {
    out.append(groups[1].data(), groups[1].size());
    out += '"';
    out += kRedactedMarker;
    out += '"';
    // A value that ran to the end of a CRLF line keeps its carriage return.
    if (groups[0].size() > 0 && groups[0][groups[0].size() - 1] == '\r') out += '\r';
  } else if (around) {
    out.append(groups[1].data(), groups[1].size());
    out += kRedactedMarker;
    if (groups[2].data() != nullptr) out.append(groups[2].data(), groups[2].size());
  } else {
    out += kRedactedMarker;
  }
}

bool startsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
  if (s.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

// Whether the value a setting or `around` match would replace is a secret
// reference, or a marker some rule left already ("Bearer <REDACTED>"):
// such a match stays as it is.
bool keepsMatch(std::string_view match, const re2::StringPiece* groups, bool setting,
                bool around) {
  if (!setting && !around) return isDocumentedExample(match);
  std::string_view value = replacedPart(match, groups, setting, around);
  if (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  bool scheme = false;
  for (const std::string_view word : {"bearer", "basic", "token", "bot", "digest"}) {
    if (startsWithNoCase(value, word) && value.size() > word.size() &&
        (value[word.size()] == ' ' || value[word.size()] == '\t')) {
      value.remove_prefix(word.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      scheme = true;
      break;
    }
  }
  // A bare marker as a setting's whole value is quoted all the same.
  return isSecretReference(value) || ((around || scheme) && value.starts_with("<REDACTED"));
}

int groupsWanted(bool setting, bool around) {
  return around ? 3 : setting ? 2 : 1;
}

// Calls `visit(start, end, match, groups)` for each match of `re` in `text`
// that is not kept as it stands, in order, while it returns true.
template <class Visit>
void forEachMatch(const RE2& re, bool setting, bool around, std::string_view text,
                  Visit&& visit) {
  const re2::StringPiece piece(text.data(), text.size());
  re2::StringPiece groups[3];
  const int want = std::min(groupsWanted(setting, around), 1 + re.NumberOfCapturingGroups());
  std::size_t pos = 0;  // where the next search starts
  while (pos <= text.size() && re.Match(piece, pos, text.size(), RE2::UNANCHORED, groups, want)) {
    for (int g = want; g < 3; ++g) groups[g] = re2::StringPiece();
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    // No pattern matches the empty text, but a step keeps the loop finite
    // whatever the pattern.
    pos = end > start ? end : end + 1;
    const std::string_view match = text.substr(start, end - start);
    if (keepsMatch(match, groups, setting, around)) continue;
    if (!visit(start, end, match, groups)) return;
  }
}

// Replaces every match of `re` in `text` that `accept` takes (when there is
// one) into `out`, and says whether any was; counts the matches and notes the
// line each starts on (1-based, in `text`). `out` is left alone when nothing
// is replaced: most texts hold no secret, and are not copied.
bool replaceAll(const RE2& re, const std::string& name, bool setting, bool around,
                std::string_view text, std::int64_t& matches, std::vector<std::int64_t>& lines,
                const SecretRules::Accept* accept, std::string& out) {
  std::size_t kept = 0;  // text before this is in `out`
  std::size_t counted = 0;
  std::int64_t line = 1;
  bool replaced = false;
  std::string replacement;
  forEachMatch(re, setting, around, text,
               [&](std::size_t start, std::size_t end, std::string_view match,
                   const re2::StringPiece* groups) {
                 line += std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                    text.begin() + static_cast<std::ptrdiff_t>(start), '\n');
                 counted = start;
                 if (lines.empty() || lines.back() != line) lines.push_back(line);
                 ++matches;
                 replacement.clear();
                 appendReplacement(replacement, groups, setting, around);
                 // Nothing to ask about a match that is its own replacement
                 // already.
                 if (replacement == match) return true;
                 if (accept != nullptr && *accept && !(*accept)(name, match)) return true;
                 if (!replaced) {
                   out.clear();
                   out.reserve(text.size());
                 }
                 replaced = true;
                 out.append(text.substr(kept, start - kept));
                 out += replacement;
                 kept = end;
                 return true;
               });
  if (!replaced) return false;
  out.append(text.substr(kept));
  return true;
}

}  // namespace

std::string SecretRules::redact(std::string_view text, std::vector<SecretHit>& hits) const {
  return redact(text, hits, Accept());
}

std::string SecretRules::redact(std::string_view text, std::vector<SecretHit>& hits,
                                const Accept& accept) const {
  std::string current(text);
  std::string next;
  for (const Compiled& rule : rules_) {
    SecretHit hit;
    hit.rule = rule.name;
    bool changed = false;
    for (const auto& re : rule.patterns) {
      std::int64_t matches = 0;
      const bool replaced = replaceAll(*re, rule.name, rule.setting, rule.around, current,
                                       matches, hit.lines, accept ? &accept : nullptr, next);
      hit.matches += matches;
      if (replaced && next != current) {
        changed = true;
        current.swap(next);
      }
    }
    if (!changed) continue;
    // The patterns of one rule never remove a line feed (setting values
    // stay on their line), so their lines count in the same text.
    std::sort(hit.lines.begin(), hit.lines.end());
    hit.lines.erase(std::unique(hit.lines.begin(), hit.lines.end()), hit.lines.end());
    hits.push_back(std::move(hit));
  }
  return current;
}

namespace {

// The matches of one pattern in `text` that would change it, up to `stopAt`.
std::size_t changingMatches(const RE2& re, bool setting, bool around, std::string_view text,
                            std::size_t stopAt) {
  std::size_t n = 0;
  if (stopAt == 0) return n;
  std::string replacement;
  forEachMatch(re, setting, around, text,
               [&](std::size_t, std::size_t, std::string_view match,
                   const re2::StringPiece* groups) {
                 replacement.clear();
                 appendReplacement(replacement, groups, setting, around);
                 if (replacement != match) ++n;
                 return n < stopAt;
               });
  return n;
}

}  // namespace

std::size_t SecretRules::count(std::string_view text, std::size_t stopAt) const {
  std::size_t n = 0;
  for (const Compiled& rule : rules_) {
    for (const auto& re : rule.patterns) {
      n += changingMatches(*re, rule.setting, rule.around, text, stopAt - n);
      if (n >= stopAt) return n;
    }
  }
  return n;
}

std::vector<std::string> SecretRules::matching(std::string_view text) const {
  std::vector<std::string> names;
  const re2::StringPiece piece(text.data(), text.size());
  for (const Compiled& rule : rules_) {
    for (const auto& re : rule.patterns) {
      if (re->Match(piece, 0, piece.size(), RE2::UNANCHORED, nullptr, 0) &&
          changingMatches(*re, rule.setting, rule.around, text, 1) > 0) {
        names.push_back(rule.name);
        break;
      }
    }
  }
  return names;
}

std::string privateKeyBlockPattern() {
  // The label is capital letters and blanks ending in "PRIVATE KEY"; "[\s\S]"
  // takes any byte, line feeds included; "*?" stops at the nearest end line.
  // Key material stands between (code that names the two lines holds none).
  return "-----BEGIN [A-Z ]*PRIVATE KEY-----[\\s\\S]{0,200}?[A-Za-z0-9+/]{32}[\\s\\S]*?"
         "-----END [A-Z ]*PRIVATE KEY-----";
}

std::string wordBounded(std::initializer_list<std::string_view> bodies) {
  std::string out = "\\b(?:";
  bool first = true;
  for (const std::string_view body : bodies) {
    if (!first) out += '|';
    first = false;
    out += body;
  }
  out += ")\\b";
  return out;
}

std::vector<SecretRuleDefinition> snapshotTokenRules() {
  const auto one = [](std::string name, std::string pattern) {
    return SecretRuleDefinition{std::move(name), {std::move(pattern)}, false};
  };
  return {
      one("private-key-block", privateKeyBlockPattern()),
      one("slack-session-token", wordBounded({token::kSlackSessionToken})),
      one("slack-session-cookie", wordBounded({token::kSlackSessionCookie})),
      one("slack-token", wordBounded({token::kSlackClassic})),
      one("slack-app-token", wordBounded({token::kSlackApp})),
      one("github-token", wordBounded({token::kGitHubClassic})),
      one("github-fine-pat", wordBounded({token::kGitHubFinePat})),
      one("anthropic-key", wordBounded({token::kAnthropic})),
      one("openai-key", wordBounded({token::kOpenAI})),
      one("stripe-secret", wordBounded({token::kStripeLive})),
      one("stripe-test-secret", wordBounded({token::kStripeTest})),
      one("stripe-webhook", wordBounded({token::kStripeWebhook})),
      one("atlassian-token", wordBounded({token::kAtlassian})),
      one("gitlab-token", wordBounded({token::kGitLab})),
      one("aws-access-key", wordBounded({token::kAWSAccessKey})),
      one("op-service-account", wordBounded({token::kOnePassword})),
  };
}

std::vector<std::string> secretSettingPatterns(const SettingSyntax& syntax) {
  const std::string words = "(?:" + syntax.words + ")";
  // A bare name, or one in double quotes (TOML quoted keys, JSON members).
  const std::string bare = "[\\w.-]*" + words + "[\\w.-]*";
  const std::string quoted = "\"[^\"\\r\\n]*" + words + "[^\"\\r\\n]*\"";
  const std::string name = "(?:" + quoted + "|" + bare + ")";
  // A double-quoted text with backslash escapes, a single-quoted one; a
  // quote left open runs to the end of the line rather than stop at a blank.
  const std::string closedQuotes = "\"(?:[^\"\\\\\\r\\n]|\\\\[^\\r\\n])*\"|'[^'\\r\\n]*'";
  const std::string openQuotes = "\"[^\\r\\n]*|'[^\\r\\n]*";
  // TOML multi-line strings, tried before the quotes above would take their
  // first two quote marks for an empty text.
  const std::string multiLine = "\"\"\"[\\s\\S]*?\"\"\"|'''[\\s\\S]*?'''";
  // "Bearer <token>", "Basic <base64>": the scheme alone is no secret.
  const std::string scheme = "(?:bearer|basic|token|bot|digest)[ \\t]+[^\\s\"']+";
  // Braces without "=" hold no TOML table: "TOKEN={abc}" is a value.
  const std::string braces = "\\{[^=\\r\\n]*\\}";
  const std::string sep = syntax.colon ? "[:=]" : "=";
  const std::string start = "(?im)^([ \\t]*(?:export[ \\t]+)?" + name + "[ \\t]*" + sep;

  std::vector<std::string> out;
  // A value that opens a table is left for the inline-table pattern, which
  // takes its members one by one; the TOML stays a table.
  out.push_back(start + "[ \\t]*)(?:" + multiLine + "|" + closedQuotes + "|" + openQuotes + "|" +
                scheme + "|\\[[^\\r\\n]*\\]|" + braces + "|[^\\s{\\[]\\S*)");
  out.push_back("(?i)(" + quoted + "[ \\t]*:[ \\t]*)(?:" + closedQuotes + "|[^\\s,{}\\[\\]\"]+)");
  out.push_back("(?i)([{,][ \\t]*" + name + "[ \\t]*=[ \\t]*)(?:" + closedQuotes +
                "|[^\\s,{}\\[\\]\"']+)");
  // The value indented on the next line. A line that is a key of its own
  // ("user: x", "db:") starts a nested mapping, which stays.
  out.push_back(start + "[ \\t]*\\r?\\n[ \\t]+)(?:" + closedQuotes +
                "|[^\\s#\"'{\\[-](?:[^:\\r\\n]|:[^\\s])*?)[ \\t]*\\r?$");
  return out;
}

bool isSecretReference(std::string_view value) {
  return value.starts_with("${") || value.starts_with("op://") ||
         value.starts_with("keychain:") ||
         (value.size() > 1 && value[0] == '$' &&
          ((value[1] >= 'A' && value[1] <= 'Z') || (value[1] >= 'a' && value[1] <= 'z') ||
           value[1] == '_'));
}

}  // namespace ostrivel::secrets
