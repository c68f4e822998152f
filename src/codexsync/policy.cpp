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
  if (rel.find("..") != std::string_view::npos || !base::isValidUtf8(rel) ||
      base::hasControlChar(rel)) {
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
  r.content = secrets::Scanner::shared().redact(content, hits);
  r.rules.reserve(hits.size());
  for (base::SecretHit& h : hits) r.rules.push_back(std::move(h.rule));
  return r;
}

}  // namespace ostrivel::codexsync
