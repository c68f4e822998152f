#include "codexsync/policy.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "secrets/scanner.hpp"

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
  if (base::isUnsafeCopyPath(rel)) {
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

namespace {

bool startsWithAny(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return s.starts_with(p); });
}

// Whether the secret at `text[start]` is the value of a line "name = value"
// whose name holds "api" and "key" (joined directly or by one "_" or "-"),
// "token", "secret", "password" or "credential".
bool isSecretSetting(std::string_view text, std::size_t start) {
  const std::size_t feed = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
  const std::size_t from = feed == std::string_view::npos ? 0 : feed + 1;
  std::string_view before = text.substr(from, start - from);
  if (!before.empty() && (before.back() == '"' || before.back() == '\'')) before.remove_suffix(1);
  before = base::trimSpace(before);
  if (!before.ends_with('=')) return false;
  before.remove_suffix(1);
  const std::string_view name = base::trimSpace(before);
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '-';
      })) {
    return false;
  }
  const std::string lower = asciiLower(name);
  if (containsAny(lower, {"token", "secret", "password", "credential"})) return true;
  for (std::size_t at = lower.find("api"); at != std::string::npos;
       at = lower.find("api", at + 1)) {
    std::string_view rest = std::string_view(lower).substr(at + 3);
    if (rest.starts_with('_') || rest.starts_with('-')) rest.remove_prefix(1);
    if (rest.starts_with("key")) return true;
  }
  return false;
}

}  // namespace

std::string syncRedactionRule(std::string_view row, std::string_view text, std::size_t start,
                              std::size_t end) {
  const std::string_view secret = text.substr(start, end - start);
  if (row == "pem-private-key") return "private-key-block";
  if (startsWithAny(secret, {"sk_live_", "rk_live_"})) return "stripe-secret";
  if (secret.starts_with("whsec_")) return "stripe-webhook";
  if (secret.starts_with("sk-ant-")) return "anthropic-key";
  if (secret.starts_with("sk-proj-")) return "openai-key";
  if (startsWithAny(secret, {"ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_"})) {
    return "github-token";
  }
  if (startsWithAny(secret, {"xoxb-", "xoxa-", "xoxp-", "xoxr-", "xoxs-"})) return "slack-token";
  if (secret.starts_with("AKIA") && secret.size() == 20) return "aws-access-key";
  if (secret.starts_with("ops_")) return "op-service-account";
  if (isSecretSetting(text, start)) return "secret-setting";
  return std::string(row);
}

ScrubResult scrubBytes(std::string_view content) {
  ScrubResult r;
  std::vector<secrets::SecretHit> hits;
  const auto name = [&](std::string_view rule, std::string_view secret) {
    // The matcher hands over the secret's own bytes within `content`.
    const auto start = static_cast<std::size_t>(secret.data() - content.data());
    std::string named = start <= content.size() && secret.size() <= content.size() - start
                            ? syncRedactionRule(rule, content, start, start + secret.size())
                            : std::string(rule);
    if (std::find(r.rules.begin(), r.rules.end(), named) == r.rules.end()) {
      r.rules.push_back(std::move(named));
    }
    return true;
  };
  r.content = secrets::Scanner::shared().redact(content, hits, name);
  return r;
}

}  // namespace ostrivel::codexsync
