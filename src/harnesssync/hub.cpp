#include "harnesssync/hub.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "base/dir_read.hpp"
#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "reader/claude_code.hpp"
#include "reader/codex.hpp"
#include "reader/cursor.hpp"
#include "schema/bundle_json.hpp"
#include "scrub/scrub.hpp"
#include "secrets/scanner.hpp"

namespace ostrivel::harnesssync {
namespace {

Status decodeCounts(const nlohmann::json& j, Counts& c) {
  if (!j.is_object()) return fail("decode \"counts\": want object");
  TRY(decodeInt(j, "instructions", c.Instructions));
  TRY(decodeInt(j, "memories", c.Memories));
  TRY(decodeInt(j, "skills", c.Skills));
  TRY(decodeInt(j, "commands", c.Commands));
  TRY(decodeInt(j, "agents", c.Agents));
  TRY(decodeInt(j, "agent_memories", c.AgentMemories));
  TRY(decodeInt(j, "plugins", c.Plugins));
  TRY(decodeInt(j, "hooks", c.Hooks));
  TRY(decodeInt(j, "mcp_servers", c.MCPServers));
  return {};
}

Status decodeManifest(const nlohmann::json& j, HubManifest& m) {
  if (!j.is_object()) return fail("decode harness sync manifest: want object");
  TRY(decodeString(j, "version", m.Version));
  std::string created;
  TRY(decodeString(j, "created_at", created));
  if (!created.empty()) {
    TRY_ASSIGN(m.CreatedAt, base::parseRFC3339(created));
  }
  if (auto it = j.find("source"); it != j.end() && !it->is_null()) {
    TRY(decodeSyncTarget(*it, m.Source));
  }
  TRY(decodeString(j, "bundle_path", m.BundlePath));
  if (auto it = j.find("counts"); it != j.end() && !it->is_null()) {
    TRY(decodeCounts(*it, m.Counts));
  }
  if (auto it = j.find("scrub"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return fail("decode \"scrub\": want object");
    ScrubSummary s;
    TRY(decodeString(*it, "org", s.Org));
    TRY(decodeInt(*it, "findings", s.Findings));
    TRY(decodeInt(*it, "redactions", s.Redactions));
    TRY(decodeInt(*it, "dropped", s.Dropped));
    m.Scrub = std::move(s);
  }
  TRY(decodeStrings(j, "warnings", m.Warnings));
  return {};
}

void encodeWarnings(base::JsonWriter& w, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  w.key("warnings");
  w.beginArray();
  for (const auto& s : warnings) w.string(s);
  w.endArray();
}

}  // namespace

Counts countBundle(const schema::Bundle& b) {
  Counts c;
  c.Instructions = static_cast<std::int64_t>(b.Instructions.size());
  c.Memories = static_cast<std::int64_t>(b.Memories.size());
  c.Skills = static_cast<std::int64_t>(b.Skills.size());
  c.Commands = static_cast<std::int64_t>(b.Commands.size());
  c.Agents = static_cast<std::int64_t>(b.Agents.size());
  c.AgentMemories = static_cast<std::int64_t>(b.AgentMemories.size());
  c.Plugins = static_cast<std::int64_t>(b.Plugins.size());
  c.Hooks = static_cast<std::int64_t>(b.Hooks.size());
  c.MCPServers = static_cast<std::int64_t>(b.MCPServers.size());
  return c;
}

Result<schema::Bundle> ReadTool(std::string_view tool, const std::string& root) {
  const std::string key = normalizeTool(tool);
  if (key == kClaudeCode) return reader::ReadClaudeCodeWithOptions(root, false);
  if (key == kCodex) return reader::ReadCodex(root);
  if (key == kCursor) return reader::ReadCursor(root);
  return fail("unsupported sync tool " + base::quote(tool));
}

Result<HubManifest> ExportHub(std::string_view source, std::string_view sourceRoot,
                              std::string_view hubPath, const std::string& org,
                              const std::vector<std::string>& blocklist,
                              const std::vector<std::string>& keepTerms) {
  TRY_ASSIGN(std::string hub, ResolveHubDir(hubPath));
  if (!supportsTool(source)) {
    return fail("unsupported sync source " + base::quote(source) +
                " (try: claude-code,codex,cursor)");
  }
  const std::string key = normalizeTool(source);
  std::string root(sourceRoot);
  if (root.empty()) {
    TRY_ASSIGN(root, DefaultRoot(key));
  }
  TRY_ASSIGN(root, cleanAbsPath(root));
  TRY_ASSIGN(schema::Bundle bundle, ReadTool(key, root));

  std::optional<ScrubSummary> summary;
  scrub::ScrubOptions opts;
  opts.Mode = "auto";
  if (!org.empty() || !blocklist.empty() || !keepTerms.empty()) {
    opts.Org = org;
    opts.Blocklist = blocklist;
    opts.KeepTerms = keepTerms;
    const scrub::Report report = scrub::Run(bundle, std::move(opts));
    summary = ScrubSummary{org, report.Findings, report.Redactions, report.Dropped};
  } else {
    opts.CredentialsOnly = true;
    opts.Decide = [](std::string_view, std::string_view rule, std::string_view,
                     std::string_view action) {
      return action == "redact" && scrub::isCredentialRule(rule);
    };
    (void)scrub::Run(bundle, std::move(opts));
  }

  TRY(makeDirAll(hub, 0755));
  TRY_ASSIGN(std::string encoded, schema::encodeBundle(bundle, true));
  TRY(writeJSON(base::joinPath(hub, kBundleFile), encoded));

  HubManifest m;
  m.Version = std::string(kManifestVersion);
  m.CreatedAt = base::nowUTC();
  m.Source = {key, root};
  m.BundlePath = std::string(kBundleFile);
  m.Counts = countBundle(bundle);
  m.Scrub = std::move(summary);
  m.Warnings = bundle.Warnings;
  std::string out;
  base::JsonWriter w(out);
  TRY(encodeHubManifest(w, m));
  TRY(writeJSON(base::joinPath(hub, kManifestFile), out));
  return m;
}

Result<std::pair<HubManifest, schema::Bundle>> ReadHub(std::string_view hubPath) {
  TRY_ASSIGN(std::string hub, ResolveHubDir(hubPath));
  const std::string manifestPath = base::joinPath(hub, kManifestFile);
  TRY_ASSIGN(auto doc, readJSON(hub, kManifestFile));
  if (!doc) return fail(base::pathError("open", manifestPath, ENOENT));
  HubManifest m;
  if (auto st = decodeManifest(*doc, m); !st)
    return fail(st.error().wrap("decode " + manifestPath));
  if (m.Version != kManifestVersion) {
    return fail("unsupported harness sync manifest " + base::quote(m.Version));
  }
  const std::string rel = m.BundlePath.empty() ? std::string(kBundleFile) : m.BundlePath;
  const std::string bundlePath = base::cleanPath(base::joinPath(hub, rel));
  if (base::isAbsPath(rel) || !base::isWithin(hub, bundlePath) || bundlePath == hub) {
    return fail("hub bundle path " + base::quote(rel) + " lies outside the hub directory " +
                base::quote(hub));
  }
  // The hub may come from a shared repository or a copy: the bundle is read
  // only as a regular file that a link does not lead out of the hub, and
  // streamed with a limit, never from a pipe or a device.
  TRY_ASSIGN(const std::string inHub, base::relPath(hub, bundlePath));
  TRY_ASSIGN(const base::UniqueFd hubFd, base::openDir(hub));
  std::optional<base::DirFile> file;
  if (hubFd.valid()) {
    TRY_ASSIGN(file, base::openFileIn(hubFd.get(), hub, inHub, base::LinkRule::kWithinDir));
  }
  if (!file) return fail(base::pathError("open", bundlePath, ENOENT));
  const base::JsonSource source = base::dirFileSource(*file, bundlePath, kMaxHubBundleBytes);
  TRY_ASSIGN(schema::Bundle bundle,
             schema::decodeBundleSource(source, static_cast<std::size_t>(file->size)));
  return std::pair<HubManifest, schema::Bundle>(std::move(m), std::move(bundle));
}

Result<HubStatus> HubInfo(std::string_view hubPath) {
  HubStatus st;
  TRY_ASSIGN(st.HubDir, ResolveHubDir(hubPath));
  TRY_ASSIGN(st.AutoSync, ReadAutoConfig(st.HubDir));
  st.ManifestPath = base::joinPath(st.HubDir, kManifestFile);
  TRY_ASSIGN(st.Git, DetectGitStatus(st.HubDir));
  TRY_ASSIGN(base::FileInfo info, base::statPath(st.ManifestPath));
  if (!info.exists) return st;
  TRY_ASSIGN(auto hub, ReadHub(st.HubDir));
  st.Exists = true;
  st.BundleCounts = countBundle(hub.second);
  st.Manifest = std::move(hub.first);
  return st;
}

Result<InspectReport> Inspect(const std::vector<std::string>& tools,
                              const std::map<std::string, std::string>& overrides) {
  InspectReport r;
  r.CreatedAt = base::nowUTC();
  for (const std::string& name : tools) {
    InspectItem item;
    item.Tool = normalizeTool(name);
    if (auto it = overrides.find(item.Tool); it != overrides.end() && !it->second.empty()) {
      item.Root = it->second;
    } else {
      TRY_ASSIGN(item.Root, DefaultRoot(item.Tool));
    }
    auto bundle = ReadTool(item.Tool, item.Root);
    if (!bundle) {
      item.Status = "error";
      item.Error = bundle.error().message;
    } else {
      item.Counts = countBundle(*bundle);
      item.Warnings = bundle->Warnings;
      item.Status = item.Warnings.empty() ? "ok" : "ok_with_warnings";
    }
    r.Targets.push_back(std::move(item));
  }
  std::stable_sort(r.Targets.begin(), r.Targets.end(),
                   [](const InspectItem& a, const InspectItem& b) { return a.Tool < b.Tool; });
  return r;
}

void encodeCounts(base::JsonWriter& w, const Counts& c) {
  w.beginObject();
  w.integerMember("instructions", c.Instructions);
  w.integerMember("memories", c.Memories);
  w.integerMember("skills", c.Skills);
  w.integerMember("commands", c.Commands);
  w.integerMember("agents", c.Agents);
  w.integerMember("agent_memories", c.AgentMemories);
  w.integerMember("plugins", c.Plugins);
  w.integerMember("hooks", c.Hooks);
  w.integerMember("mcp_servers", c.MCPServers);
  w.endObject();
}

Status encodeHubManifest(base::JsonWriter& w, const HubManifest& m) {
  TRY_ASSIGN(std::string created, base::formatRFC3339(base::inUTC(m.CreatedAt)));
  w.beginObject();
  w.stringMember("version", m.Version);
  w.stringMember("created_at", created);
  w.key("source");
  encodeSyncTarget(w, m.Source);
  w.stringMember("bundle_path", m.BundlePath);
  w.key("counts");
  encodeCounts(w, m.Counts);
  if (m.Scrub) {
    w.key("scrub");
    w.beginObject();
    if (!m.Scrub->Org.empty()) w.stringMember("org", m.Scrub->Org);
    w.integerMember("findings", m.Scrub->Findings);
    w.integerMember("redactions", m.Scrub->Redactions);
    w.integerMember("dropped", m.Scrub->Dropped);
    w.endObject();
  }
  encodeWarnings(w, m.Warnings);
  w.endObject();
  return {};
}

Status encodeHubStatus(base::JsonWriter& w, const HubStatus& s) {
  w.beginObject();
  w.stringMember("hub_dir", s.HubDir);
  w.boolMember("exists", s.Exists);
  w.stringMember("manifest_path", s.ManifestPath);
  if (s.Manifest) {
    w.key("manifest");
    TRY(encodeHubManifest(w, *s.Manifest));
  }
  if (s.BundleCounts) {
    w.key("bundle_counts");
    encodeCounts(w, *s.BundleCounts);
  }
  w.key("auto_sync");
  TRY(encodeAutoConfig(w, s.AutoSync));
  w.key("git");
  encodeGitStatus(w, s.Git);
  w.endObject();
  return {};
}

Status encodeInspectReport(base::JsonWriter& w, const InspectReport& r) {
  TRY_ASSIGN(std::string created, base::formatRFC3339(base::inUTC(r.CreatedAt)));
  w.beginObject();
  w.stringMember("created_at", created);
  w.key("targets");
  w.beginArray();
  for (const auto& t : r.Targets) {
    w.beginObject();
    w.stringMember("tool", t.Tool);
    w.stringMember("root", t.Root);
    w.stringMember("status", t.Status);
    w.key("counts");
    encodeCounts(w, t.Counts);
    encodeWarnings(w, t.Warnings);
    if (!t.Error.empty()) w.stringMember("error", t.Error);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return {};
}

}  // namespace ostrivel::harnesssync
