#include "codexsync/policy.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <utility>

#include "base/path.hpp"
#include "base/secret_rules.hpp"
#include "base/strings.hpp"

namespace ostrivel::codexsync {

namespace {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view lastElement(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

bool containsAny(std::string_view s, std::initializer_list<std::string_view> words) {
  for (const std::string_view w : words) {
    if (s.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool endsWithAny(std::string_view s, std::initializer_list<std::string_view> ends) {
  for (const std::string_view e : ends) {
    if (s.ends_with(e)) return true;
  }
  return false;
}

// The sync rules. Vendor tokens first (each rule covering every kind of its
// vendor), the setting rule last, so a setting whose bare value a token
// rule already replaced is quoted by it too.
base::SecretRules buildRules() {
  using base::wordBounded;
  namespace t = base::token;
  std::vector<base::SecretRuleDefinition> definitions = {
      {"private-key-block", {base::privateKeyBlockPattern()}, false},
      {"stripe-secret", {wordBounded({t::kStripeLive, t::kStripeTest})}, false},
      {"stripe-webhook", {wordBounded({t::kStripeWebhook})}, false},
      {"anthropic-key", {wordBounded({t::kAnthropic})}, false},
      {"openai-key", {wordBounded({t::kOpenAI})}, false},
      {"github-token", {wordBounded({"(?:gh[pousr]_|github_pat_)[A-Za-z0-9_]{20,}"})}, false},
      {"slack-token",
       {wordBounded(
           {t::kSlackClassic, t::kSlackApp, t::kSlackSessionToken, t::kSlackSessionCookie})},
       false},
      {"aws-access-key", {wordBounded({t::kAWSAccessKey})}, false},
      {"op-service-account", {wordBounded({t::kOnePassword})}, false},
      {"atlassian-token", {wordBounded({t::kAtlassian})}, false},
      {"gitlab-token", {wordBounded({t::kGitLab})}, false},
      {"secret-setting",
       base::secretSettingPatterns({"api[_-]?key|token|secret|password|credential", false}), true},
  };
  auto rules = base::SecretRules::compile(std::move(definitions));
  // Fixed patterns: a failure is a fault of this file, caught by any test.
  if (!rules) std::abort();
  return std::move(*rules);
}

const base::SecretRules& syncRules() {
  static const base::SecretRules rules = buildRules();
  return rules;
}

// Compiled when the program starts, not on the first file.
[[maybe_unused]] const base::SecretRules& kCompiledAtStart = syncRules();

}  // namespace

bool skipDir(std::string_view rel) {
  const std::string lower = asciiLower(rel);
  if (lastElement(lower).starts_with('.')) return lower != ".codex";
  return lower == "sessions" || lower == "logs" || lower == "cache" || lower == "tmp";
}

std::string_view skipDirReason(std::string_view rel) {
  return lastElement(rel).starts_with('.') ? kHiddenDir : kMachineLocal;
}

Classification classify(std::string_view rel, std::int64_t size) {
  Classification c{std::string(rel), false, {}};
  if (rel.find("..") != std::string_view::npos || !base::isValidUtf8(rel)) {
    c.reason = kUnsafePath;
    return c;
  }
  if (size > kMaxSyncBytes) {
    c.reason = kTooLarge;
    return c;
  }
  const std::string lower = asciiLower(rel);
  if (containsAny(lower, {"session", "history", "auth", "token", "credential", "keychain"}) ||
      endsWithAny(lower, {".log", ".sqlite", ".db"})) {
    c.reason = kMachineLocal;
    return c;
  }
  if (lastElement(rel).starts_with('.')) {
    c.reason = kHiddenFile;
    return c;
  }
  if (rel == "AGENTS.md" || rel == "config.toml" || rel == "codex-mcp.json" ||
      rel == "SPECIALIST-AGENT-LIFECYCLE.md" || rel.starts_with("skills/") ||
      rel.starts_with("prompts/") || rel.starts_with("agent-memory/") ||
      rel.starts_with("kestrove-marketplace/plugins/")) {
    c.sync = true;
  }
  return c;
}

bool syncablePath(std::string_view rel) {
  if (rel.empty() || rel.starts_with('/') || rel.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view elem =
        rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) break;
    if (skipDir(rel.substr(0, slash))) return false;
    start = slash + 1;
  }
  return classify(rel, 0).sync;
}

ScrubResult scrubBytes(std::string_view content) {
  ScrubResult r;
  std::vector<base::SecretHit> hits;
  r.content = syncRules().redact(content, hits);
  // What the sync rules miss, by the credential rules every command shares;
  // a name already listed is not listed again.
  if (base::credentialRules().count(r.content, 1) > 0) {
    r.content = base::credentialRules().redact(r.content, hits);
  }
  r.rules.reserve(hits.size());
  for (base::SecretHit& h : hits) {
    if (std::find(r.rules.begin(), r.rules.end(), h.rule) == r.rules.end()) {
      r.rules.push_back(std::move(h.rule));
    }
  }
  return r;
}

std::vector<std::string> syncRuleNames() {
  return {"private-key-block",  "stripe-secret",   "stripe-webhook", "anthropic-key",
          "openai-key",         "github-token",    "slack-token",    "aws-access-key",
          "op-service-account", "atlassian-token", "gitlab-token",   "secret-setting"};
}

}  // namespace ostrivel::codexsync
