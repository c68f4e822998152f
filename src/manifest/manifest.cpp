#include "manifest/manifest.hpp"

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"

namespace ostrivel::manifest {
namespace {

constexpr std::size_t kRecallChars = 40;

// The first of `a` and `b` that is not empty; a blank `a` counts as not empty.
std::string_view firstNonEmpty(std::string_view a, std::string_view b) {
  return a.empty() ? b : a;
}

std::string resolveOr(const LocationResolver& resolve, std::string_view kind, std::string_view id) {
  return resolve ? resolve(kind, id) : std::string();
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

std::string recallPhrase(std::string_view text) {
  const std::string_view t = base::trimSpace(text);
  std::size_t pos = 0;
  for (std::size_t n = 0; n < kRecallChars && pos < t.size(); ++n)
    pos += base::decodeRune(t, pos).len;
  return std::string(t.substr(0, pos));
}

Manifest Build(const schema::Bundle& bundle, std::string_view targetTool,
               const LocationResolver& resolve, base::Time importedAt) {
  Manifest m;
  m.ManifestVersion = kManifestVersion;
  m.SourceTool = bundle.Source.Tool;
  m.TargetTool = targetTool;
  m.ImportedAt = base::inUTC(importedAt);
  m.BundleSchema = bundle.SchemaVersion;

  auto add = [&m](std::string id, std::string_view kind, std::string name, std::string location,
                  std::string_view phraseOf, std::string behavior) {
    m.Checks.push_back(Check{std::move(id), std::string(kind), std::move(name), std::move(location),
                             recallPhrase(phraseOf), std::move(behavior)});
  };
  using base::quote;

  const schema::Identity& ident = bundle.Identity;
  if (!ident.Mission.empty()) {
    add("identity.mission", kKindIdentity, "Mission", "", ident.Mission,
        "Agent should be able to state its mission when asked.");
  }
  if (!ident.Voice.empty()) {
    add("identity.voice", kKindIdentity, "Operating voice", "", ident.Voice,
        "Agent's response style should match the imported voice.");
  }
  for (std::size_t i = 0; i < ident.Principles.size(); ++i) {
    add("principle." + std::to_string(i), kKindPrinciple, ident.Principles[i], "",
        ident.Principles[i], "Agent should cite this principle when relevant.");
  }
  for (const auto& s : bundle.Skills) {
    add(s.ID, kKindSkill, s.Name, resolveOr(resolve, kKindSkill, s.ID),
        firstNonEmpty(s.Description, s.Body),
        "Agent should invoke skill " + quote(s.Name) + " when its trigger phrase appears.");
  }
  for (const auto& mem : bundle.Memories) {
    add(mem.ID, kKindMemory, mem.Name, resolveOr(resolve, kKindMemory, mem.ID),
        firstNonEmpty(mem.Description, mem.Body),
        "Agent should recall this " + mem.Type + " memory when relevant.");
  }
  for (const auto& a : bundle.Agents) {
    add(a.ID, kKindAgent, a.Name, resolveOr(resolve, kKindAgent, a.ID), a.Description,
        "Agent " + quote(a.Name) +
            " should be invokable as a subagent (or its prompt should be accessible as a rule).");
  }
  for (const auto& am : bundle.AgentMemories) {
    add(am.ID, kKindAgentMemory, agentMemoryName(am), resolveOr(resolve, kKindAgentMemory, am.ID),
        am.Content,
        "Imported specialist agent should be able to read this agent-memory file when invoked.");
  }
  for (const auto& c : bundle.Commands) {
    add(c.ID, kKindCommand, c.Name, resolveOr(resolve, kKindCommand, c.ID), c.Body,
        "Command " + quote(c.Name) +
            " should be available as an imported command prompt or plugin command.");
  }
  for (const auto& p : bundle.Plugins) {
    add(p.ID, kKindPlugin, p.Name, resolveOr(resolve, kKindPlugin, p.ID),
        firstNonEmpty(p.Description, p.Name),
        "Plugin " + quote(p.Name) +
            " should be registered in the target plugin marketplace/config.");
  }
  for (const auto& h : bundle.Hooks) {
    add(h.ID, kKindHook, h.Name, resolveOr(resolve, kKindHook, h.ID), h.Body,
        "Hook " + quote(h.Name) + " should be configured for the " + h.Event +
            " event or documented as unsupported.");
  }
  for (const auto& s : bundle.MCPServers) {
    add(s.ID, kKindMCP, s.Name, resolveOr(resolve, kKindMCP, s.ID), "",
        "MCP server " + quote(s.Name) +
            " should be configured (env values were REDACTED — user must re-enter secrets).");
  }
  return m;
}

Manifest Build(const schema::Bundle& bundle, std::string_view targetTool,
               const LocationResolver& resolve) {
  return Build(bundle, targetTool, resolve, base::nowUTC());
}

std::string Encode(const Manifest& m) {
  std::string out;
  out.reserve(512 + m.Checks.size() * 256);
  base::JsonWriter w(out);
  w.beginObject();
  w.stringMember("manifest_version", m.ManifestVersion);
  w.stringMember("source_tool", m.SourceTool);
  w.stringMember("target_tool", m.TargetTool);
  // Only a year outside 0..9999 fails to format; the clock and RFC 3339
  // parsing never give one.
  auto when = base::formatRFC3339(base::inUTC(m.ImportedAt));
  w.stringMember("imported_at", when ? *when : std::string("0001-01-01T00:00:00Z"));
  w.stringMember("bundle_schema", m.BundleSchema);
  w.key("checks");
  if (m.Checks.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const Check& c : m.Checks) writeCheck(w, c);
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
