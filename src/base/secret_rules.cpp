#include "base/secret_rules.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <utility>

namespace ostrivel::base {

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
    for (const std::string& pattern : rule.patterns) {
      auto re = std::make_unique<RE2>(pattern, opts);
      if (!re->ok()) return fail("secret rule " + c.name + ": " + re->error());
      if (c.setting && re->NumberOfCapturingGroups() < 1) {
        return fail("secret rule " + c.name + ": setting pattern without a group");
      }
      c.patterns.push_back(std::move(re));
    }
    rules.rules_.push_back(std::move(c));
  }
  return rules;
}

namespace {

// Replaces every match of `re` in `text`; counts the matches and notes the
// line each starts on (1-based, in `text`).
std::string replaceAll(const RE2& re, bool setting, std::string_view text, std::int64_t& matches,
                       std::vector<std::int64_t>& lines) {
  const re2::StringPiece piece(text.data(), text.size());
  re2::StringPiece groups[2];
  const int want = setting ? 2 : 1;
  std::string out;
  std::size_t pos = 0;   // where the next search starts
  std::size_t kept = 0;  // text before this is in `out`
  std::size_t counted = 0;
  std::int64_t line = 1;
  while (pos <= text.size() && re.Match(piece, pos, text.size(), RE2::UNANCHORED, groups, want)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    line += std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                       text.begin() + static_cast<std::ptrdiff_t>(start), '\n');
    counted = start;
    if (lines.empty() || lines.back() != line) lines.push_back(line);
    ++matches;
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(kept, start - kept));
    if (setting) {
      out.append(groups[1].data(), groups[1].size());
      out += '"';
      out += kRedactedMarker;
      out += '"';
    } else {
      out += kRedactedMarker;
    }
    kept = end;
    // No pattern matches the empty text, but a step keeps the loop finite
    // whatever the pattern.
    pos = end > start ? end : end + 1;
  }
  if (matches == 0) return std::string(text);
  out.append(text.substr(kept));
  return out;
}

}  // namespace

std::string SecretRules::redact(std::string_view text, std::vector<SecretHit>& hits) const {
  std::string current(text);
  for (const Compiled& rule : rules_) {
    SecretHit hit;
    hit.rule = rule.name;
    bool changed = false;
    for (const auto& re : rule.patterns) {
      std::int64_t matches = 0;
      std::string next = replaceAll(*re, rule.setting, current, matches, hit.lines);
      if (matches == 0) continue;
      hit.matches += matches;
      if (next != current) {
        changed = true;
        current = std::move(next);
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

std::vector<std::string> SecretRules::matching(std::string_view text) const {
  std::vector<std::string> names;
  const re2::StringPiece piece(text.data(), text.size());
  for (const Compiled& rule : rules_) {
    for (const auto& re : rule.patterns) {
      if (re->Match(piece, 0, piece.size(), RE2::UNANCHORED, nullptr, 0)) {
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
  return "-----BEGIN [A-Z ]*PRIVATE KEY-----[\\s\\S]*?-----END [A-Z ]*PRIVATE KEY-----";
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
  const std::string sep = syntax.colon ? "[:=]" : "=";

  std::vector<std::string> out;
  // A value that opens a table is left for the inline-table pattern, which
  // takes its members one by one; the TOML stays a table.
  out.push_back("(?im)^([ \\t]*(?:export[ \\t]+)?" + name + "[ \\t]*" + sep + "[ \\t]*)(?:" +
                closedQuotes + "|" + openQuotes + "|\\[[^\\r\\n]*\\]|[^\\s{\\[]\\S*)");
  out.push_back("(?i)(" + quoted + "[ \\t]*:[ \\t]*)(?:" + closedQuotes + "|[^\\s,{}\\[\\]\"]+)");
  out.push_back("(?i)([{,][ \\t]*" + name + "[ \\t]*=[ \\t]*)(?:" + closedQuotes +
                "|[^\\s,{}\\[\\]\"']+)");
  return out;
}

}  // namespace ostrivel::base
