#include "harnesssync/auto_sync.hpp"

#include <utility>

#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "harnesssync/local_state.hpp"
#include "signing/sha.hpp"

namespace ostrivel::harnesssync {
namespace {

Status decodeAutoConfig(const nlohmann::json& j, AutoConfig& cfg) {
  if (!j.is_object()) return fail("decode auto sync config: want object");
  TRY(decodeString(j, "version", cfg.Version));
  std::string updated;
  TRY(decodeString(j, "updated_at", updated));
  if (!updated.empty()) {
    TRY_ASSIGN(cfg.UpdatedAt, base::parseRFC3339(updated));
  }
  TRY(decodeBool(j, "enabled", cfg.Enabled));
  if (auto it = j.find("source"); it != j.end() && !it->is_null()) {
    TRY(decodeSyncTarget(*it, cfg.Source));
  }
  if (auto it = j.find("targets"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return fail("decode \"targets\": want list");
    cfg.Targets.clear();
    for (const auto& e : *it) {
      SyncTarget t;
      TRY(decodeSyncTarget(e, t));
      cfg.Targets.push_back(std::move(t));
    }
  }
  TRY(decodeString(j, "policy", cfg.Policy));
  if (auto it = j.find("scrub"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return fail("decode \"scrub\": want object");
    TRY(decodeString(*it, "org", cfg.Scrub.Org));
    TRY(decodeStrings(*it, "blocklist", cfg.Scrub.Blocklist));
    TRY(decodeStrings(*it, "keep_terms", cfg.Scrub.KeepTerms));
    TRY(decodeBool(*it, "has_scrub", cfg.Scrub.HasScrub));
    TRY(decodeInt(*it, "terms_count", cfg.Scrub.TermsCount));
  }
  return {};
}

Result<AutoConfig> decodeAutoFile(const std::string& path, const nlohmann::json& doc) {
  AutoConfig cfg = defaultAutoConfig();
  if (auto st = decodeAutoConfig(doc, cfg); !st) return fail(st.error().wrap("decode " + path));
  if (cfg.Version != kAutoVersion) {
    return fail("unsupported auto sync config " + base::quote(cfg.Version));
  }
  return cfg;
}

// The recipe file's bytes, without the final newline that `writeJSON` adds.
Result<std::string> encodeAutoFile(AutoConfig& cfg) {
  if (cfg.Version.empty()) cfg.Version = std::string(kAutoVersion);
  if (cfg.UpdatedAt.isZero()) cfg.UpdatedAt = base::nowUTC();
  std::string out;
  base::JsonWriter w(out);
  TRY(encodeAutoConfig(w, cfg));
  return out;
}

Result<std::string> autoPath(std::string_view hubPath) {
  TRY_ASSIGN(std::string hub, ResolveHubDir(hubPath));
  return base::joinPath(hub, kAutoFile);
}

}  // namespace

AutoConfig defaultAutoConfig() {
  AutoConfig cfg;
  cfg.Version = std::string(kAutoVersion);
  cfg.Policy = "merge";
  return cfg;
}

Result<AutoConfig> ReadAutoConfig(std::string_view hubPath) {
  TRY_ASSIGN(std::string hub, ResolveHubDir(hubPath));
  TRY_ASSIGN(auto doc, readJSON(hub, kAutoFile));
  if (!doc) return defaultAutoConfig();
  return decodeAutoFile(base::joinPath(hub, kAutoFile), *doc);
}

Result<AutoConfig> ReadRunnableAutoConfig(std::string_view hubPath) {
  TRY_ASSIGN(std::string hub, ResolveHubDir(hubPath));
  const std::string path = base::joinPath(hub, kAutoFile);
  // One read: the bytes checked are the bytes decoded.
  TRY_ASSIGN(const auto read, readHubFile(hub, kAutoFile, kMaxHubRecordBytes));
  if (!read) return defaultAutoConfig();
  const std::string& text = *read;
  auto doc = base::parseJson(text);
  if (!doc) return fail(doc.error().wrap("decode " + path));
  TRY_ASSIGN(AutoConfig cfg, decodeAutoFile(path, *doc));
  if (!cfg.Enabled) return cfg;
  TRY_ASSIGN(auto enabled, EnabledRecipeDigest(hub));
  if (!enabled) {
    return fail("auto sync recipe " + path +
                " was not enabled on this machine; check it and run `ostrivel sync auto enable` "
                "to use it");
  }
  if (*enabled != signing::sha256Hex(text)) {
    return fail("auto sync recipe " + path +
                " differs from the one enabled on this machine (it may have come from a shared "
                "hub); check it and run `ostrivel sync auto enable` to use it");
  }
  return cfg;
}

Result<AutoConfig> EnableAutoConfig(std::string_view hubPath, std::string_view source,
                                    std::string_view sourceRoot,
                                    const std::vector<std::string>& targets,
                                    const std::map<std::string, std::string>& rootOverrides,
                                    std::string_view policy, const std::string& org,
                                    const std::vector<std::string>& blocklist,
                                    const std::vector<std::string>& keepTerms) {
  TRY_ASSIGN(std::string hub, ResolveHubDir(hubPath));
  if (base::trimSpace(source).empty()) return fail("auto sync source required");
  if (!supportsTool(source)) {
    return fail("unsupported auto sync source " + base::quote(source) +
                " (try: claude-code,codex,cursor)");
  }
  if (targets.empty()) return fail("auto sync targets required");
  std::string pol(base::trimSpace(policy));
  if (pol.empty()) pol = "merge";
  if (pol != "merge" && pol != "overwrite") return fail("auto sync policy must be merge or overwrite");

  const std::string sourceKey = normalizeTool(source);
  std::string root(sourceRoot);
  if (root.empty()) {
    TRY_ASSIGN(root, DefaultRoot(sourceKey));
  }
  TRY_ASSIGN(root, cleanAbsPath(root));

  AutoConfig cfg;
  cfg.Version = std::string(kAutoVersion);
  cfg.UpdatedAt = base::nowUTC();
  cfg.Enabled = true;
  cfg.Source = {sourceKey, root};
  for (const std::string& name : targets) {
    if (!supportsTool(name)) {
      return fail("unsupported auto sync target " + base::quote(name) +
                  " (try: claude-code,codex,cursor)");
    }
    const std::string key = normalizeTool(name);
    if (key == sourceKey) return fail("auto sync target " + base::quote(key) + " matches source");
    bool seen = false;
    for (const auto& t : cfg.Targets) seen = seen || t.Tool == key;
    if (seen) continue;
    std::string targetRoot;
    if (auto it = rootOverrides.find(key); it != rootOverrides.end() && !it->second.empty()) {
      targetRoot = it->second;
    } else {
      TRY_ASSIGN(targetRoot, DefaultRoot(key));
    }
    TRY_ASSIGN(targetRoot, cleanAbsPath(targetRoot));
    cfg.Targets.push_back({key, std::move(targetRoot)});
  }
  cfg.Policy = std::move(pol);
  cfg.Scrub.Org = org;
  cfg.Scrub.Blocklist = blocklist;
  cfg.Scrub.KeepTerms = keepTerms;
  cfg.Scrub.HasScrub = !org.empty() || !blocklist.empty() || !keepTerms.empty();
  cfg.Scrub.TermsCount = static_cast<std::int64_t>(blocklist.size() + keepTerms.size());
  // The digest of what was written is kept on this machine: `sync auto run`
  // acts only on a recipe its user enabled here, never on one that arrived
  // with the hub.
  TRY_ASSIGN(std::string text, encodeAutoFile(cfg));
  TRY(writeJSON(base::joinPath(hub, kAutoFile), text));
  if (auto st = RecordEnabledRecipe(hub, signing::sha256Hex(text + "\n")); !st) {
    return fail(st.error().wrap("record enabled recipe"));
  }
  return cfg;
}

Result<AutoConfig> DisableAutoConfig(std::string_view hubPath) {
  TRY_ASSIGN(std::string hub, ResolveHubDir(hubPath));
  TRY_ASSIGN(AutoConfig cfg, ReadAutoConfig(hub));
  cfg.Enabled = false;
  cfg.UpdatedAt = base::nowUTC();
  if (cfg.Version.empty()) cfg.Version = std::string(kAutoVersion);
  TRY(WriteAutoConfig(hub, cfg));
  return cfg;
}

Status WriteAutoConfig(std::string_view hubPath, AutoConfig& cfg) {
  TRY_ASSIGN(std::string path, autoPath(hubPath));
  TRY_ASSIGN(std::string text, encodeAutoFile(cfg));
  return writeJSON(path, text);
}

Status encodeAutoConfig(base::JsonWriter& w, const AutoConfig& cfg) {
  TRY_ASSIGN(std::string updated, base::formatRFC3339(base::inUTC(cfg.UpdatedAt)));
  w.beginObject();
  w.stringMember("version", cfg.Version);
  w.stringMember("updated_at", updated);
  w.boolMember("enabled", cfg.Enabled);
  w.key("source");
  encodeSyncTarget(w, cfg.Source);
  if (!cfg.Targets.empty()) {
    w.key("targets");
    w.beginArray();
    for (const auto& t : cfg.Targets) encodeSyncTarget(w, t);
    w.endArray();
  }
  if (!cfg.Policy.empty()) w.stringMember("policy", cfg.Policy);
  w.key("scrub");
  w.beginObject();
  if (!cfg.Scrub.Org.empty()) w.stringMember("org", cfg.Scrub.Org);
  const auto list = [&](std::string_view name, const std::vector<std::string>& v) {
    if (v.empty()) return;
    w.key(name);
    w.beginArray();
    for (const auto& s : v) w.string(s);
    w.endArray();
  };
  list("blocklist", cfg.Scrub.Blocklist);
  list("keep_terms", cfg.Scrub.KeepTerms);
  w.boolMember("has_scrub", cfg.Scrub.HasScrub);
  w.integerMember("terms_count", cfg.Scrub.TermsCount);
  w.endObject();
  w.endObject();
  return {};
}

}  // namespace ostrivel::harnesssync
