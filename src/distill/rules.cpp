#include "distill/rules.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/strings.hpp"
#include "secrets/scanner.hpp"

namespace ostrivel::distill {

namespace {

constexpr std::string_view kSettingRule = "secret-setting";

// Rules 1 to 19: the secret rules, local user paths, local host names and
// e-mail addresses.
std::vector<secrets::SecretRuleDefinition> builtinSpecs() {
  std::vector<secrets::SecretRuleDefinition> definitions = secrets::snapshotTokenRules();
  definitions.push_back(
      {"local-user-path", {R"(/Users/[A-Za-z0-9._-]+(?:/[^\s"'`,;)]+)?)"}, false});
  definitions.push_back({"local-hostname", {R"(\b[A-Za-z0-9][A-Za-z0-9._-]*\.local\b)"}, false});
  definitions.push_back({"email", {R"((?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)"}, false});
  return definitions;
}
secrets::SecretRules compileOrDie(std::vector<secrets::SecretRuleDefinition> definitions) {
  auto rules = secrets::SecretRules::compile(std::move(definitions));
  // Fixed patterns: a failure is a fault of this file, caught by any test.
  if (!rules) std::abort();
  return std::move(*rules);
}

// Compiled on first use, so a command that never distills pays nothing.
const secrets::SecretRules& builtinRules() {
  static const secrets::SecretRules rules = compileOrDie(builtinSpecs());
  return rules;
}

const secrets::SecretRules& secretRules() {
  static const secrets::SecretRules rules = compileOrDie(secrets::snapshotTokenRules());
  return rules;
}

void addHits(std::vector<secrets::SecretHit>&& found, std::vector<RedactionHit>& hits,
             bool merge = false) {
  for (secrets::SecretHit& h : found) {
    // A shared rule of a name a rule of ours has: one hit for both.
    const auto same = merge ? std::find_if(hits.begin(), hits.end(),
                                           [&](const RedactionHit& r) { return r.rule == h.rule; })
                            : hits.end();
    if (same != hits.end()) {
      same->matches += h.matches;
      same->lines.insert(same->lines.end(), h.lines.begin(), h.lines.end());
      std::sort(same->lines.begin(), same->lines.end());
      same->lines.erase(std::unique(same->lines.begin(), same->lines.end()), same->lines.end());
      continue;
    }
    RedactionHit hit;
    hit.reason = std::string(redactionReason(h.rule));
    hit.rule = std::move(h.rule);
    hit.matches = h.matches;
    hit.lines = std::move(h.lines);
    hits.push_back(std::move(hit));
  }
}

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

Result<RuleSet> RuleSet::build(std::string_view org, const std::vector<std::string>& blocklist) {
  std::vector<secrets::SecretRuleDefinition> definitions;
  const auto add = [&](std::string_view term) {
    if (base::trimSpace(term).empty()) return;
    if (auto pattern = termPattern(term)) {
      definitions.push_back({std::string(kTermRule), {std::move(*pattern)}, false});
    }
  };
  add(org);
  for (const std::string& term : blocklist) add(term);
  RuleSet set;
  if (!definitions.empty()) {
    TRY_ASSIGN(set.terms_, secrets::SecretRules::compile(std::move(definitions)));
  }
  return set;
}

std::string RuleSet::redact(std::string_view content, std::vector<RedactionHit>& hits) const {
  std::vector<secrets::SecretHit> found;
  std::string text = builtinRules().redact(content, found);
  addHits(std::move(found), hits);
  // What the rules above miss, and every value given to a credential name,
  // by the credential matcher every command shares.
  found.clear();
  text = secrets::Scanner::shared().redact(text, found);
  for (secrets::SecretHit& h : found) {
    if (h.rule.starts_with("named-")) h.rule = std::string(kSettingRule);
  }
  addHits(std::move(found), hits, /*merge=*/true);
  if (terms_) {
    found.clear();
    text = terms_->redact(text, found);
    // Each term is a rule of its own, though all carry one name.
    addHits(std::move(found), hits);
  }
  return text;
}

std::vector<std::string> remainingSecrets(std::string_view content) {
  std::vector<std::string> names = secretRules().matching(content);
  // A secret the token rules name is not named again by the matcher.
  std::vector<secrets::SecretHit> hits;
  const std::string rest = names.empty() ? std::string() : secretRules().redact(content, hits);
  for (std::string& name :
       secrets::Scanner::shared().matching(names.empty() ? content : std::string_view(rest))) {
    names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::string> termPattern(std::string_view term) {
  std::string joined;
  std::size_t i = 0;
  while (i < term.size()) {
    if (!isAsciiAlnum(term[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < term.size() && isAsciiAlnum(term[i])) ++i;
    if (!joined.empty()) joined += R"([\s._-]+)";
    // Letters and digits need no quoting in a pattern.
    joined.append(term.substr(start, i - start));
  }
  if (joined.empty()) return std::nullopt;
  return R"((?i)\b)" + joined + R"(\b)";
}

std::vector<std::string> redactionRuleNames(const std::vector<RedactionHit>& hits) {
  std::vector<std::string> names;
  names.reserve(hits.size());
  for (const RedactionHit& h : hits) names.push_back(h.rule);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string_view redactionReason(std::string_view rule) {
  if (rule == "private-key-block") return "Matched a PEM/private-key block.";
  if (rule == "slack-session-token" || rule == "slack-session-cookie" || rule == "slack-token" ||
      rule == "slack-app-token") {
    return "Matched a Slack token pattern.";
  }
  if (rule == "github-token" || rule == "github-fine-pat") return "Matched a GitHub token pattern.";
  if (rule == "anthropic-key") return "Matched an Anthropic API key pattern.";
  if (rule == "openai-key") return "Matched an OpenAI API key pattern.";
  if (rule == "stripe-secret" || rule == "stripe-test-secret" || rule == "stripe-webhook") {
    return "Matched a Stripe secret or webhook signing secret pattern.";
  }
  if (rule == "atlassian-token") return "Matched an Atlassian token pattern.";
  if (rule == "gitlab-token") return "Matched a GitLab token pattern.";
  if (rule == "aws-access-key") return "Matched an AWS access key ID pattern.";
  if (rule == "op-service-account") return "Matched a 1Password service account token pattern.";
  if (rule == "local-user-path") {
    return "Matched a local /Users/... path that can expose usernames, project names, or company "
           "names.";
  }
  if (rule == "local-hostname") return "Matched a local .local hostname.";
  if (rule == "email") return "Matched an email address.";
  if (rule == kSettingRule) {
    return "Matched an assignment to a setting whose name looks secret-bearing, such as api key, "
           "token, secret, password, credential, cookie, or authorization.";
  }
  if (rule == kTermRule) return "Matched a user-provided org or blocklist term.";
  return "Matched a built-in redaction rule.";
}

}  // namespace ostrivel::distill
