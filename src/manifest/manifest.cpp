#include "manifest/manifest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"

namespace ostrivel::manifest {
namespace {

// The first of `a` and `b` that is not empty; a blank `a` counts as not empty.
std::string_view firstNonEmpty(std::string_view a, std::string_view b) {
  return a.empty() ? b : a;
}

std::string resolveOr(const LocationResolver& resolve, std::string_view kind, std::string_view id) {
  return resolve ? resolve(kind, id) : std::string();
}

// The recall phrase of `text`, as a part of it.
std::string_view phraseOf(std::string_view text) {
  return base::firstRunes(base::trimSpace(text), schema::kRecallPhraseRunes);
}

// Whether every form a writer gives a one-line text keeps `r` as it is: not
// a line break or another control character (folded, or escaped in quotes),
// not a backslash or a double quote (escaped in quotes), not one of the code
// points quoting escapes besides (U+2028, U+2029, U+FFFE, U+FFFF), and valid
// UTF-8.
bool keptInEveryForm(const base::Rune& r) {
  if (!r.valid) return false;
  const char32_t c = r.cp;
  return c >= 0x20 && c != '"' && c != '\\' && !(c >= 0x7f && c <= 0x9f) && c != 0x2028 &&
         c != 0x2029 && c != 0xfffe && c != 0xffff;
}

// The phrase of a one-line text, as a part of it (see `linePhrase`).
std::string_view linePhraseOf(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    while (pos < text.size()) {
      const base::Rune r = base::decodeRune(text, pos);
      if (!keptInEveryForm(r)) break;
      pos += r.len;
    }
    const std::string_view stretch = base::trimSpace(text.substr(start, pos - start));
    if (!stretch.empty()) return base::firstRunes(stretch, schema::kRecallPhraseRunes);
    // Past the character that ended the stretch.
    if (pos < text.size()) pos += base::decodeRune(text, pos).len;
  }
  return {};
}

// The recall phrase of a memory's or command's body: the one its reader
// kept when it left the body on disk (`BodyPath` set), which is never read
// here.
template <class T>
std::string_view bodyPhrase(const T& item) {
  return item.BodyPath.empty() ? phraseOf(item.Body) : std::string_view(item.BodyPhrase);
}

// ---- The packed checks ----
// A check is kept as a byte for its behaviour sentence, its kind's index
// (into kKinds, then past them into the list's own other kinds), then its
// texts: ID, name, location, recall phrase, the sentence's text.

constexpr std::string_view kKinds[] = {kKindIdentity, kKindPrinciple,      kKindSkill,
                                       kKindMemory,   kKindAgent,          kKindAgentMemory,
                                       kKindCommand,  kKindPlugin,         kKindHook,
                                       kKindMCP,      kKindAgentLifecycle, kKindHookSmokeTest};

using base::packNumber;
using base::packText;
using base::unpackNumber;
using base::unpackText;

// The argument of an MCP check whose server carries an environment value in
// the clear, and of one whose server has no environment values; "" for a
// server whose values are all redacted.
constexpr std::string_view kEnvInClear = "clear";
constexpr std::string_view kNoEnv = "none";

std::string behaviorText(CheckList::Behavior b, std::string_view name, std::string_view arg) {
  using B = CheckList::Behavior;
  using base::quote;
  switch (b) {
    case B::kLiteral:
      return std::string(arg);
    case B::kPrinciple:
      return "Agent should cite this principle when relevant.";
    case B::kSkill:
      return "Agent should invoke skill " + quote(name) + " when its trigger phrase appears.";
    case B::kMemory:
      return "Agent should recall this " + std::string(arg) + " memory when relevant.";
    case B::kAgent:
      return "Agent " + quote(name) +
             " should be invokable as a subagent (or its prompt should be accessible as a rule).";
    case B::kAgentMemory:
      return "Imported specialist agent should be able to read this agent-memory file when "
             "invoked.";
    case B::kCommand:
      return "Command " + quote(name) +
             " should be available as an imported command prompt or plugin command.";
    case B::kPlugin:
      return "Plugin " + quote(name) +
             " should be registered in the target plugin marketplace/config.";
    case B::kHook:
      return "Hook " + quote(name) + " should be configured for the " + std::string(arg) +
             " event or documented as unsupported.";
    case B::kMCP:
      if (arg == kNoEnv) return "MCP server " + quote(name) + " should be configured.";
      if (arg == kEnvInClear) {
        return "MCP server " + quote(name) +
               " should be configured (env values were carried as the bundle held them).";
      }
      return "MCP server " + quote(name) +
             " should be configured (env values were REDACTED — user must re-enter secrets).";
  }
  return std::string(arg);
}

// "reviewer" + "reviewer/notes.md" or "notes.md" both give "reviewer/notes.md".
std::string agentMemoryName(const schema::AgentMemory& m) {
  if (m.Agent.empty()) return m.Path;
  std::string_view rest = m.Path;
  if (rest.starts_with(m.Agent)) rest.remove_prefix(m.Agent.size());
  if (rest.starts_with('/')) rest.remove_prefix(1);
  return m.Agent + "/" + std::string(rest);
}

void writeCheck(base::JsonWriter& w, const Check& c) {
  w.beginObject();
  w.stringMember("id", c.ID);
  w.stringMember("kind", c.Kind);
  if (!c.Name.empty()) w.stringMember("name", c.Name);
  if (!c.ExpectedLocation.empty()) w.stringMember("expected_location", c.ExpectedLocation);
  if (!c.RecallPhrase.empty()) w.stringMember("recall_phrase", c.RecallPhrase);
  if (!c.ExpectedBehavior.empty()) w.stringMember("expected_behavior", c.ExpectedBehavior);
  w.endObject();
}

void writeDegradation(base::JsonWriter& w, const Degradation& d) {
  w.beginObject();
  w.stringMember("kind", d.Kind);
  if (!d.Source.empty()) w.stringMember("source", d.Source);
  w.stringMember("reason", d.Reason);
  if (d.SourceCount != 0) w.integerMember("source_count", d.SourceCount);
  if (d.TargetCount != 0) w.integerMember("target_count", d.TargetCount);
  w.endObject();
}

// ---- Reading back ----

Status getString(const nlohmann::json& obj, std::string_view key, std::string& out,
                 std::string_view where) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(std::string(where) + std::string(key) + ": want string");
  out = it->get<std::string>();
  return {};
}

Status getInt(const nlohmann::json& obj, std::string_view key, std::int64_t& out,
              std::string_view where) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number()) return fail(std::string(where) + std::string(key) + ": want number");
  const double d = it->get<double>();
  // 2^63 and beyond do not fit; checked before the conversion, which would be undefined.
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0) ||
      d != static_cast<double>(static_cast<std::int64_t>(d))) {
    return fail(std::string(where) + std::string(key) + ": want integer");
  }
  out = static_cast<std::int64_t>(d);
  return {};
}

// The array member `key`, or null when it is absent or null.
Result<const nlohmann::json*> getArray(const nlohmann::json& obj, std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!it->is_array()) return fail(std::string(key) + ": want array");
  return &*it;
}

}  // namespace

namespace {

// The budget of a list built without one: OSTRIVEL_MANIFEST_HELD_BYTES (for
// tests), else kHeldBytes.
std::size_t defaultHeldBytes() {
  static const std::size_t bytes =
      base::heldBytesSetting("OSTRIVEL_MANIFEST_HELD_BYTES", CheckList::kHeldBytes);
  return bytes;
}

}  // namespace

CheckList::CheckList() : CheckList(defaultHeldBytes()) {}

CheckList::CheckList(std::size_t heldBytes) : records_(heldBytes, "manifest checks") {}

CheckList::CheckList(const CheckList& o) : records_(o.records_), otherKinds_(o.otherKinds_) {
  for (std::size_t k = 0; k < otherKinds_.size(); ++k) otherIndex_.emplace(otherKinds_[k], k);
}

CheckList::CheckList(CheckList&& o) noexcept
    : records_(std::move(o.records_)),
      otherKinds_(std::exchange(o.otherKinds_, {})),
      otherIndex_(std::exchange(o.otherIndex_, {})) {}

CheckList& CheckList::operator=(const CheckList& o) {
  if (this != &o) *this = CheckList(o);
  return *this;
}

CheckList& CheckList::operator=(CheckList&& o) noexcept {
  if (this != &o) {
    records_ = std::move(o.records_);
    otherKinds_ = std::exchange(o.otherKinds_, {});
    otherIndex_ = std::exchange(o.otherIndex_, {});
  }
  return *this;
}

std::size_t CheckList::kindIndex(std::string_view kind) {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (kKinds[i] == kind) return i;
  }
  if (const auto it = otherIndex_.find(kind); it != otherIndex_.end()) {
    return std::size(kKinds) + it->second;
  }
  const std::string& kept = otherKinds_.emplace_back(kind);
  otherIndex_.emplace(kept, otherKinds_.size() - 1);
  return std::size(kKinds) + otherKinds_.size() - 1;
}

const Check CheckList::at(std::size_t i) const {
  const std::string_view packed = records_.at(i);
  std::size_t pos = 0;
  const auto behavior = static_cast<Behavior>(packed[pos++]);
  const std::size_t kind = unpackNumber(packed, pos);
  Check c;
  c.ID = unpackText(packed, pos);
  c.Kind = kind < std::size(kKinds) ? kKinds[kind] : otherKinds_[kind - std::size(kKinds)];
  c.Name = unpackText(packed, pos);
  c.ExpectedLocation = unpackText(packed, pos);
  c.RecallPhrase = unpackText(packed, pos);
  c.ExpectedBehavior = behaviorText(behavior, c.Name, unpackText(packed, pos));
  return c;
}

std::string_view CheckList::kindAt(std::size_t i) const {
  const std::string_view packed = records_.at(i);
  std::size_t pos = 1;
  const std::size_t kind = unpackNumber(packed, pos);
  if (kind < std::size(kKinds)) return kKinds[kind];
  return otherKinds_[kind - std::size(kKinds)];
}

void CheckList::add(std::string_view id, std::string_view kind, std::string_view name,
                    std::string_view location, std::string_view phrase, Behavior behavior,
                    std::string_view arg) {
  const std::size_t k = kindIndex(kind);
  std::size_t n = 1 + base::packedNumberBytes(k);
  for (const std::string_view text : {id, name, location, phrase, arg}) {
    n += base::packedNumberBytes(text.size()) + text.size();
  }
  std::string& out = records_.beginRecord(n);
  out += static_cast<char>(behavior);
  packNumber(out, k);
  packText(out, id);
  packText(out, name);
  packText(out, location);
  packText(out, phrase);
  packText(out, arg);
  records_.endRecord();
}

void CheckList::push_back(const Check& c) {
  add(c.ID, c.Kind, c.Name, c.ExpectedLocation, c.RecallPhrase, Behavior::kLiteral,
      c.ExpectedBehavior);
}

void CheckList::reserve(std::size_t checks, std::size_t bytes) {
  records_.reserve(checks, bytes);
}

bool CheckList::operator==(const CheckList& o) const {
  if (size() != o.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    if (at(i) != o.at(i)) return false;
  }
  return true;
}

std::string recallPhrase(std::string_view text) {
  return std::string(phraseOf(text));
}

std::string linePhrase(std::string_view text) {
  return std::string(linePhraseOf(text));
}

Manifest Build(const schema::Bundle& bundle, std::string_view targetTool,
               const LocationResolver& resolve, base::Time importedAt,
               const SkillPhrase& skillPhrase) {
  Manifest m;
  m.ManifestVersion = kManifestVersion;
  m.SourceTool = bundle.Source.Tool;
  m.TargetTool = targetTool;
  m.ImportedAt = base::inUTC(importedAt);
  m.BundleSchema = bundle.SchemaVersion;

  const schema::Identity& ident = bundle.Identity;
  // Room for every check and a few that the writer adds, so the list is
  // never copied to grow; the texts are near the items' IDs and names plus a
  // location and a phrase each.
  std::size_t checks =
      (ident.Mission.empty() ? 0 : 1) + (ident.Voice.empty() ? 0 : 1) + ident.Principles.size();
  std::size_t bytes = 0;
  const auto room = [&checks, &bytes](const auto& items) {
    for (const auto& item : items) bytes += item.ID.size() + item.Name.size() + 112;
    checks += items.size();
  };
  room(bundle.Skills);
  room(bundle.Memories);
  room(bundle.Agents);
  room(bundle.Commands);
  room(bundle.Plugins);
  room(bundle.Hooks);
  room(bundle.MCPServers);
  for (const auto& am : bundle.AgentMemories) bytes += am.ID.size() + 2 * am.Path.size() + 96;
  checks += bundle.AgentMemories.size();
  m.Checks.reserve(checks + 4, bytes + 256 * (2 + ident.Principles.size()));

  using B = CheckList::Behavior;
  CheckList& out = m.Checks;
  if (!ident.Mission.empty()) {
    out.add("identity.mission", kKindIdentity, "Mission", "", phraseOf(ident.Mission), B::kLiteral,
            "Agent should be able to state its mission when asked.");
  }
  if (!ident.Voice.empty()) {
    out.add("identity.voice", kKindIdentity, "Operating voice", "", phraseOf(ident.Voice),
            B::kLiteral, "Agent's response style should match the imported voice.");
  }
  for (std::size_t i = 0; i < ident.Principles.size(); ++i) {
    out.add("principle." + std::to_string(i), kKindPrinciple, ident.Principles[i], "",
            phraseOf(ident.Principles[i]), B::kPrinciple, "");
  }
  for (const auto& s : bundle.Skills) {
    const std::optional<std::string> own = skillPhrase ? skillPhrase(s) : std::nullopt;
    const std::string_view phrase =
        own ? std::string_view(*own)
            : (s.Description.empty() ? phraseOf(s.Body) : linePhraseOf(s.Description));
    out.add(s.ID, kKindSkill, s.Name, resolveOr(resolve, kKindSkill, s.ID), phrase, B::kSkill, "");
  }
  for (const auto& mem : bundle.Memories) {
    out.add(mem.ID, kKindMemory, mem.Name, resolveOr(resolve, kKindMemory, mem.ID),
            mem.Description.empty() ? bodyPhrase(mem) : linePhraseOf(mem.Description), B::kMemory,
            mem.Type);
  }
  for (const auto& a : bundle.Agents) {
    out.add(a.ID, kKindAgent, a.Name, resolveOr(resolve, kKindAgent, a.ID),
            linePhraseOf(a.Description), B::kAgent, "");
  }
  for (const auto& am : bundle.AgentMemories) {
    out.add(am.ID, kKindAgentMemory, agentMemoryName(am),
            resolveOr(resolve, kKindAgentMemory, am.ID), phraseOf(am.Content), B::kAgentMemory, "");
  }
  for (const auto& c : bundle.Commands) {
    out.add(c.ID, kKindCommand, c.Name, resolveOr(resolve, kKindCommand, c.ID), bodyPhrase(c),
            B::kCommand, "");
  }
  for (const auto& p : bundle.Plugins) {
    out.add(p.ID, kKindPlugin, p.Name, resolveOr(resolve, kKindPlugin, p.ID),
            linePhraseOf(firstNonEmpty(p.Description, p.Name)), B::kPlugin, "");
  }
  for (const auto& h : bundle.Hooks) {
    out.add(h.ID, kKindHook, h.Name, resolveOr(resolve, kKindHook, h.ID), phraseOf(h.Body),
            B::kHook, h.Event);
  }
  for (const auto& s : bundle.MCPServers) {
    const std::string_view env =
        s.Env.empty() ? kNoEnv : (envValuesRedacted(s) ? std::string_view() : kEnvInClear);
    out.add(s.ID, kKindMCP, s.Name, resolveOr(resolve, kKindMCP, s.ID), "", B::kMCP, env);
  }
  return m;
}

namespace {

bool isVariableName(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (const char c : s) {
    if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

bool valueHidden(std::string_view v) {
  if (v.empty()) return true;
  if (v.starts_with("<REDACTED") && v.ends_with('>')) return true;
  if (v.starts_with("${") && v.ends_with('}')) return isVariableName(v.substr(2, v.size() - 3));
  return v.starts_with('$') && isVariableName(v.substr(1));
}

}  // namespace

bool envValuesRedacted(const schema::MCPServer& server) {
  for (const auto& [name, value] : server.Env) {
    if (!valueHidden(value)) return false;
  }
  return true;
}

bool envValuesRedacted(const schema::Bundle& bundle) {
  for (const auto& s : bundle.MCPServers) {
    if (!envValuesRedacted(s)) return false;
  }
  return true;
}

bool hasEnvValues(const schema::Bundle& bundle) {
  for (const auto& s : bundle.MCPServers) {
    if (!s.Env.empty()) return true;
  }
  return false;
}

std::string mcpEnvLimitation(const schema::Bundle& bundle, std::string_view configFile) {
  if (!hasEnvValues(bundle)) return {};
  if (envValuesRedacted(bundle)) {
    return fmt::format(
        "MCP env values were scrubbed to <REDACTED> during import — re-enter secrets in {} "
        "before use.",
        configFile);
  }
  return fmt::format(
      "MCP env values were carried as the bundle held them, not redacted — they stand in the "
      "clear in {}; keep it private, or scrub the bundle before importing.",
      configFile);
}

void limitMcpEnv(Manifest& m, const schema::Bundle& bundle, std::string_view configFile) {
  std::string text = mcpEnvLimitation(bundle, configFile);
  if (!text.empty()) m.Limit(std::move(text));
}

Manifest Build(const schema::Bundle& bundle, std::string_view targetTool,
               const LocationResolver& resolve, const SkillPhrase& skillPhrase) {
  return Build(bundle, targetTool, resolve, base::nowUTC(), skillPhrase);
}

Status EncodeTo(const Manifest& m, base::TextSink& sink) {
  // Only a year outside 0..9999 fails to format; the clock and RFC 3339
  // parsing never give one.
  auto when = base::formatRFC3339(base::inUTC(m.ImportedAt));
  return EncodeTo(m, sink, when ? *when : std::string("0001-01-01T00:00:00Z"));
}

Status EncodeTo(const Manifest& m, base::TextSink& sink, std::string_view importedAt) {
  base::JsonWriter w(sink.buffer());
  w.beginObject();
  w.stringMember("manifest_version", m.ManifestVersion);
  w.stringMember("source_tool", m.SourceTool);
  w.stringMember("target_tool", m.TargetTool);
  w.stringMember("imported_at", importedAt);
  w.stringMember("bundle_schema", m.BundleSchema);
  w.key("checks");
  if (m.Checks.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const Check& c : m.Checks) {
      writeCheck(w, c);
      TRY(sink.flushIfFull());
    }
    w.endArray();
  }
  if (!m.KnownDegradations.empty()) {
    w.key("known_degradations");
    w.beginArray();
    for (const Degradation& d : m.KnownDegradations) writeDegradation(w, d);
    w.endArray();
  }
  if (!m.TargetLimitations.empty()) {
    w.key("target_limitations");
    w.beginArray();
    for (const std::string& l : m.TargetLimitations) w.string(l);
    w.endArray();
  }
  w.endObject();
  return sink.flushIfFull();
}

std::string Encode(const Manifest& m) {
  std::string out;
  base::TextSink sink([&out](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  // A delivery into a string never fails.
  (void)EncodeTo(m, sink);
  (void)sink.finish();
  return out;
}

Result<Manifest> Parse(std::string_view json) {
  TRY_ASSIGN(const nlohmann::json doc, base::parseJson(json));
  if (!doc.is_object()) return fail("manifest: want object");
  Manifest m;
  TRY(getString(doc, "manifest_version", m.ManifestVersion, ""));
  TRY(getString(doc, "source_tool", m.SourceTool, ""));
  TRY(getString(doc, "target_tool", m.TargetTool, ""));
  std::string when;
  TRY(getString(doc, "imported_at", when, ""));
  if (!when.empty()) {
    auto t = base::parseRFC3339(when);
    if (!t) return fail(t.error().wrap("imported_at"));
    m.ImportedAt = *t;
  }
  TRY(getString(doc, "bundle_schema", m.BundleSchema, ""));

  TRY_ASSIGN(const nlohmann::json* checks, getArray(doc, "checks"));
  if (checks != nullptr) {
    for (const auto& item : *checks) {
      if (!item.is_object()) return fail("checks: want object");
      Check c;
      TRY(getString(item, "id", c.ID, "checks: "));
      TRY(getString(item, "kind", c.Kind, "checks: "));
      TRY(getString(item, "name", c.Name, "checks: "));
      TRY(getString(item, "expected_location", c.ExpectedLocation, "checks: "));
      TRY(getString(item, "recall_phrase", c.RecallPhrase, "checks: "));
      TRY(getString(item, "expected_behavior", c.ExpectedBehavior, "checks: "));
      m.Checks.push_back(std::move(c));
    }
  }
  TRY_ASSIGN(const nlohmann::json* degradations, getArray(doc, "known_degradations"));
  if (degradations != nullptr) {
    for (const auto& item : *degradations) {
      if (!item.is_object()) return fail("known_degradations: want object");
      Degradation d;
      TRY(getString(item, "kind", d.Kind, "known_degradations: "));
      TRY(getString(item, "source", d.Source, "known_degradations: "));
      TRY(getString(item, "reason", d.Reason, "known_degradations: "));
      TRY(getInt(item, "source_count", d.SourceCount, "known_degradations: "));
      TRY(getInt(item, "target_count", d.TargetCount, "known_degradations: "));
      m.KnownDegradations.push_back(std::move(d));
    }
  }
  TRY_ASSIGN(const nlohmann::json* limitations, getArray(doc, "target_limitations"));
  if (limitations != nullptr) {
    for (const auto& item : *limitations) {
      if (!item.is_string()) return fail("target_limitations: want string");
      m.TargetLimitations.push_back(item.get<std::string>());
    }
  }
  return m;
}

Result<Manifest> ReadManifest(const std::string& root) {
  const std::string path = base::joinPath(root, kManifestFileName);
  TRY_ASSIGN(const std::string text, base::readFile(path));
  auto m = Parse(text);
  if (!m) return fail(m.error().wrap("parse " + path));
  return m;
}

}  // namespace ostrivel::manifest
