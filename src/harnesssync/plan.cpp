#include "harnesssync/plan.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "secrets/literal_index.hpp"
#include "base/path.hpp"
#include "secrets/secret_text.hpp"
#include "base/strings.hpp"
#include "base/temp_name.hpp"
#include "base/treewalk.hpp"
#include "base/unique_fd.hpp"
#include "harnesssync/hub.hpp"
#include "harnesssync/live_values.hpp"
#include "layout/cursor.hpp"
#include "secrets/restore.hpp"
#include "signing/sha.hpp"
#include "writer/claude_code.hpp"
#include "writer/codex.hpp"
#include "writer/cursor.hpp"
#include "writer/file_writer.hpp"
#include "writer/manifest_parts.hpp"

namespace ostrivel::harnesssync {
namespace {

constexpr std::string_view kImportManifest = "kestrove-manifest.json";

// The scratch directory of one plan, removed with everything in it when the
// plan ends, however it ends but by a kill. It carries a temporary name of
// ours, with the pid of its run, so that the next plan removes one whose run
// was killed.
class ScratchDir {
 public:
  static Result<ScratchDir> make() {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
    removeStale(base);
    for (int attempt = 0;; ++attempt) {
      std::string path = base::joinPath(base, base::nextTempName());
      if (::mkdir(path.c_str(), 0700) == 0) return ScratchDir(std::move(path));
      if (errno != EEXIST || attempt == 100) return fail(base::pathError("mkdir", path, errno));
    }
  }
  ScratchDir(ScratchDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  explicit ScratchDir(std::string p) : path_(std::move(p)) {}

  // Removes the scratch directories in `base` of runs that are over. Others'
  // that this user may not remove stay.
  static void removeStale(const std::string& base) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(base, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const auto pid = base::tempNamePid(name);
      struct stat st {};
      if (!pid || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
          !base::tempOfEndedRun(*pid, st.st_ctim)) {
        continue;
      }
      std::error_code removed;
      std::filesystem::remove_all(it->path(), removed);
    }
  }

  std::string path_;
};

std::string toUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Status seedRenderRootForPlan(const std::string& renderRoot, std::string_view targetTool,
                             const std::string& targetRoot) {
  if (normalizeTool(targetTool) != kCodex) return {};
  const std::string src = base::joinPath(targetRoot, "config.toml");
  TRY_ASSIGN(base::FileInfo info, base::statPath(src));
  if (!info.exists) return {};
  auto bytes = base::readFile(src);
  if (!bytes) return fail(bytes.error().wrap("read target config.toml"));
  TRY(makeDirAll(renderRoot, 0755));
  return base::writeFileAtomic(base::joinPath(renderRoot, "config.toml"), *bytes, 0644);
}

// What the last apply into a root left at each path it wrote: the digest of
// the rendered bytes, by root-relative path. A file that still holds exactly
// those bytes is ours to replace under merge (nobody changed it since); one
// whose bytes differ was changed by someone and stays a conflict. The record
// lives in the root's `.kestrove`, which snapshots and restores leave out,
// one per target tool; a stale or foreign record only ever matches a file
// that holds what we wrote, so it can never let a user's edit be replaced.
constexpr std::string_view kAppliedRecordVersion = "ostrivel.harness-sync-applied.v1";
constexpr std::int64_t kAppliedRecordMaxBytes = 64 * 1024 * 1024;

std::string appliedRecordRel(std::string_view key) {
  return ".kestrove/harness-sync-" + std::string(key) + ".json";
}

using AppliedRecord = std::unordered_map<std::string, std::string>;

// The record of `key` in `root`; empty when there is none or it cannot be
// used (unreadable, not ours, another version), which makes every changed
// file a conflict as before.
AppliedRecord readAppliedRecord(const std::string& root, std::string_view key) {
  AppliedRecord record;
  auto content =
      base::readRegularFile(base::joinPath(root, appliedRecordRel(key)), kAppliedRecordMaxBytes);
  if (!content || !*content) return record;
  auto json = base::parseJson((*content)->data);
  if (!json || !json->is_object()) return record;
  const auto version = json->find("version");
  const auto tool = json->find("tool");
  const auto files = json->find("files");
  if (version == json->end() || *version != kAppliedRecordVersion || tool == json->end() ||
      *tool != key || files == json->end() || !files->is_object()) {
    return record;
  }
  for (const auto& [rel, digest] : files->items()) {
    if (digest.is_string()) record.emplace(rel, digest.get<std::string>());
  }
  return record;
}

// A file of the plan whose bytes are not the writer's: its path relative to
// the root and its bytes.
struct RenderedFile {
  std::string path, bytes;
};

// The platform file the writer rendered at `renderRoot`/`unmodeled.File`
// with each of its servers given the members of the target's server of the
// same name that it lacks and the bundle's server does not model; nullopt
// when the writer rendered no such file or it takes nothing.
Result<std::optional<RenderedFile>> keepUnmodeledMembers(const std::string& renderRoot,
                                                         const UnmodeledMembers& unmodeled) {
  if (unmodeled.Servers.empty()) return std::optional<RenderedFile>();
  const std::string path = base::joinPath(renderRoot, unmodeled.File);
  TRY_ASSIGN(const base::FileInfo info, base::lstatPath(path));
  if (!info.exists) return std::optional<RenderedFile>();
  TRY_ASSIGN(const std::string text, base::readFile(path));
  TRY_ASSIGN(nlohmann::json doc, base::parseJson(text));
  const auto servers = doc.find(layout::kCursorMcpServersKey);
  if (servers == doc.end() || !servers->is_object()) return std::optional<RenderedFile>();
  bool took = false;
  for (auto server = servers->begin(); server != servers->end(); ++server) {
    const auto own = unmodeled.Servers.find(server.key());
    if (own == unmodeled.Servers.end() || !server->is_object()) continue;
    for (auto m = own->begin(); m != own->end(); ++m) {
      took = server->emplace(m.key(), *m).second || took;
    }
  }
  if (!took) return std::optional<RenderedFile>();
  TRY_ASSIGN(std::string bytes, base::encodeJson(doc, /*indent=*/true));
  return std::optional<RenderedFile>(RenderedFile{unmodeled.File, std::move(bytes)});
}

// What a plan learned that its apply needs and the plan does not show.
struct RenderFacts {
  // The import manifest the writer rendered (empty when it rendered none).
  std::string manifest;
  // Every compared file but the import manifest: path and digest of the
  // rendered bytes, for the record of this apply.
  std::vector<std::pair<std::string, std::string>> digests;
  // The files planned as writes over what our last apply left there: path,
  // the digest found there, and the rendered bytes to put in its place.
  struct Ours {
    std::string path, digest, bytes;
  };
  std::vector<Ours> ours;
  // The platform file rendered with what the target's own servers hold
  // besides what the writer writes, which the apply writes itself.
  std::optional<RenderedFile> platform;
  // The bundle as it was rendered, for an apply to write the same.
  schema::Bundle bundle;
  // Its servers carry a value kept from a file only its owner may read.
  bool privateServers = false;
};

}  // namespace

bool isVolatileGeneratedFile(std::string_view rel) { return rel == kImportManifest; }

bool shouldSkipPlatformConfig(std::string_view sourceTool, std::string_view targetTool) {
  return normalizeTool(sourceTool) != normalizeTool(targetTool);
}

bool isPlatformConfigPath(std::string_view targetTool, std::string_view rel) {
  const std::string key = normalizeTool(targetTool);
  if (key == kClaudeCode) return rel == "settings.json";
  if (key == kCodex) return rel == "config.toml" || rel == "codex-mcp.json";
  if (key == kCursor) return rel == "mcp.json" || rel == ".cursor/mcp.json";
  return false;
}

std::string syncClass(std::string_view rel, std::string_view sourceTool,
                      std::string_view targetTool) {
  if (normalizeTool(sourceTool) == normalizeTool(targetTool)) return "exact";
  const std::string upper = toUpperAscii(rel);
  if (upper.find("NOT-PORTED") != std::string::npos ||
      upper.find("EQUIVALENCE") != std::string::npos) {
    return "lossy";
  }
  if (base::toLowerAscii(rel).find("mcp") != std::string::npos) return "manual-auth-required";
  return "translated";
}

std::string renderRootForTarget(const std::string& tempDir, std::string_view targetTool,
                                const std::string& targetRoot) {
  if (normalizeTool(targetTool) == kCursor && base::baseName(targetRoot) == ".cursor") {
    return base::joinPath(tempDir, ".cursor");
  }
  return tempDir;
}

std::string normalizeRenderedPlanBytes(std::string bytes, std::string_view rel,
                                       std::string_view renderRoot, std::string_view targetRoot,
                                       std::string_view targetTool) {
  if (normalizeTool(targetTool) != kCodex || rel != "config.toml" || renderRoot.empty()) {
    return bytes;
  }
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = bytes.find(renderRoot, pos);
    if (hit == std::string::npos) break;
    out.append(bytes, pos, hit - pos);
    out.append(targetRoot);
    pos = hit + renderRoot.size();
  }
  out.append(bytes, pos, std::string::npos);
  return out;
}

Status WriteTool(std::string_view tool, const schema::Bundle& bundle, const std::string& root,
                 writer::WritePolicy policy, bool skipPlatformConfig, bool dryRun,
                 std::vector<writer::DryRunEntry>* dryRunEntries, bool privateServers,
                 std::vector<manifest::Degradation>* degradations, base::WriteJournal* journal) {
  writer::WriteOptions opts;
  opts.Journal = journal;
  opts.Degradations = degradations;
  opts.Policy = policy;
  opts.PrivateServers = privateServers;
  opts.SkipPlatformConfig = skipPlatformConfig;
  opts.DryRun = dryRun;
  opts.DryRunEntries = dryRunEntries;
  const std::string key = normalizeTool(tool);
  if (key == kClaudeCode) return writer::WriteClaudeCode(bundle, root, opts);
  if (key == kCodex) return writer::WriteCodex(bundle, root, opts);
  if (key == kCursor) return writer::WriteCursor(bundle, root, opts);
  return fail("unsupported sync target " + base::quote(tool));
}

namespace {

void appendReason(PlanEntry& entry, const std::string& note) {
  entry.Reason = entry.Reason.empty() ? note : entry.Reason + "; " + note;
}

std::string keptNote(const std::vector<std::string_view>& places) {
  std::string note = "kept the target's live values: ";
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (i > 0) note += ", ";
    note += places[i];
  }
  return note;
}

// The class and reason of a platform configuration file whose redacted
// values were kept from the target; those to fill in are plan warnings.
void noteLiveValues(PlanEntry& entry, const LiveValues& live) {
  entry.Class = "manual-auth-required";
  if (live.Kept.empty()) return;
  appendReason(entry, keptNote({live.Kept.begin(), live.Kept.end()}));
}

// The texts that took the target's lines back, told in the rendered files
// that hold them: a file holds a text when every line the text took stands
// in it. One pass over each file whatever the number of texts.
class KeptTextFinder {
 public:
  explicit KeptTextFinder(const std::vector<KeptText>& texts) : texts_(texts) {
    for (std::size_t t = 0; t < texts.size(); ++t) {
      for (const std::string& line : texts[t].Lines) {
        index_.add(line);
        owner_.push_back(t);
      }
    }
  }

  // The locations of the texts `rendered` holds, in the order found.
  [[nodiscard]] std::vector<std::string_view> in(std::string_view rendered) const {
    std::vector<std::string_view> out;
    if (owner_.empty()) return out;
    std::vector<bool> hit(owner_.size(), false);
    bool any = false;
    index_.scan(rendered, [&](std::size_t word) {
      hit[word] = any = true;
      return false;
    });
    if (!any) return out;
    std::size_t word = 0;
    for (const KeptText& text : texts_) {
      bool all = true;
      for (const std::string& line : text.Lines) {
        // The index takes any letter case.
        all = all && hit[word] && rendered.find(line) != std::string_view::npos;
        ++word;
      }
      if (all) out.push_back(text.Location);
    }
    return out;
  }

 private:
  const std::vector<KeptText>& texts_;
  secrets::LiteralIndex index_;
  std::vector<std::size_t> owner_;  // the text of each word of the index
};

// The plan warning of a rendered file that holds placeholders, naming its
// lines that do; "" when none does.
std::string placeholderWarning(std::string_view rel, std::string_view rendered) {
  if (!secrets::holdsRedactionPlaceholder(rendered)) return "";
  std::vector<std::size_t> lines;
  std::size_t number = 0;
  for (const std::string_view line : base::splitNewline(rendered)) {
    ++number;
    if (secrets::holdsRedactionPlaceholder(line)) lines.push_back(number);
  }
  return fmt::format("{} {}: {}", rel, secrets::lineList(lines),
                     lines.size() == 1
                         ? "a value redacted in the hub that the target has none for stays a "
                           "placeholder; fill it in"
                         : "values redacted in the hub that the target has none for stay "
                           "placeholders; fill them in");
}

// `PlanHub`, also keeping what an apply needs in `facts` when given.
Result<Plan> planHub(std::string_view hubPath, std::string_view targetTool,
                     std::string_view targetRoot, RenderFacts* facts) {
  TRY_ASSIGN(auto hub, ReadHub(hubPath));
  const HubManifest& manifest = hub.first;
  schema::Bundle& bundle = hub.second;
  if (!supportsTool(targetTool)) {
    return fail("unsupported sync target " + base::quote(targetTool) +
                " (try: claude-code,codex,cursor)");
  }
  const std::string key = normalizeTool(targetTool);
  std::string root(targetRoot);
  if (root.empty()) {
    TRY_ASSIGN(root, DefaultRoot(key));
  }
  TRY_ASSIGN(root, cleanAbsPath(root));

  TRY_ASSIGN(ScratchDir scratch, ScratchDir::make());
  const std::string renderRoot = renderRootForTarget(scratch.path(), key, root);
  TRY(seedRenderRootForPlan(renderRoot, key, root));
  const bool skipPlatform = shouldSkipPlatformConfig(manifest.Source.Tool, key);
  // Only a same-tool push writes the platform configuration, where a
  // redacted value would replace one the target uses.
  LiveValues live;
  if (!skipPlatform) {
    TRY_ASSIGN(live, keepTargetLiveValues(bundle, key, root));
  }
  std::vector<manifest::Degradation> degradations;
  TRY(WriteTool(key, bundle, renderRoot, writer::WritePolicy::Overwrite, skipPlatform, false,
                nullptr, live.Private, &degradations));
  TRY_ASSIGN(std::optional<RenderedFile> platform,
             keepUnmodeledMembers(renderRoot, live.Unmodeled));

  Plan plan;
  plan.Source = manifest.Source;
  plan.Target = {key, root};
  plan.Warnings = bundle.Warnings;
  plan.Warnings.insert(plan.Warnings.end(), live.FillIn.begin(), live.FillIn.end());
  // What the hub holds that the target's writer has no place for.
  if (std::string left = writer::notCarriedSummary(degradations, bundle); !left.empty()) {
    plan.Warnings.push_back("not carried into " + key + ": " + std::move(left));
  }
  const AppliedRecord applied = readAppliedRecord(root, key);
  const KeptTextFinder keptTexts(live.KeptInTexts);
  // The warnings of the texts left holding placeholders, one per file.
  std::vector<std::string> fillIn;

  base::TreeVisitor visitor;
  visitor.visit = [&](const base::TreeEntry& e, const Error* walkError) -> Result<base::TreeStep> {
    if (walkError != nullptr) return fail(*walkError);
    if (e.type == base::FileType::Directory) return base::TreeStep::Continue;
    if (e.type != base::FileType::Regular) return base::TreeStep::Continue;
    const std::string& rel = e.rel;
    if (skipPlatform && isPlatformConfigPath(key, rel)) return base::TreeStep::Continue;
    std::string rendered;
    if (platform && rel == platform->path) {
      rendered = platform->bytes;
    } else {
      TRY_ASSIGN(rendered, base::readFile(e.path));
    }
    rendered = normalizeRenderedPlanBytes(std::move(rendered), rel, renderRoot, root, key);
    if (facts != nullptr && isVolatileGeneratedFile(rel)) facts->manifest = rendered;
    PlanEntry entry;
    entry.Path = rel;
    entry.Class = syncClass(rel, manifest.Source.Tool, key);
    entry.Bytes = static_cast<std::int64_t>(rendered.size());
    const std::string targetPath = base::joinPath(root, rel);
    if (isVolatileGeneratedFile(rel)) {
      auto info = base::lstatPath(targetPath);
      if (!info) return fail(info.error().wrap("stat target " + rel));
      if (info->exists) {
        entry.Action = "skip";
        entry.Reason = "generated metadata refreshed on apply";
      } else {
        entry.Action = "write";
      }
    } else {
      auto info = base::lstatPath(targetPath);
      if (!info) return fail(info.error().wrap("read target " + rel));
      const std::string renderedDigest = signing::sha256Hex(rendered);
      if (facts != nullptr) facts->digests.emplace_back(rel, renderedDigest);
      if (!info->exists) {
        entry.Action = "write";
      } else {
        // Read through no link: a link in the target is compared as what it
        // is, never followed out of the root.
        auto content = base::readRegularFile(targetPath);
        if (!content) return fail(content.error().wrap("read target " + rel));
        if (!*content) return fail(Error("not a regular file").wrap("read target " + rel));
        const std::string targetDigest = signing::sha256Hex((*content)->data);
        const auto last = applied.find(rel);
        if (targetDigest == renderedDigest) {
          entry.Action = "skip";
          entry.Reason = "up to date";
        } else if (last != applied.end() && last->second == targetDigest) {
          entry.Action = "write";
          entry.Reason = "unchanged since the last sync wrote it";
          if (facts != nullptr) facts->ours.push_back({rel, targetDigest, rendered});
        } else {
          entry.Action = "conflict";
          entry.Reason = "target differs";
        }
      }
    }
    if (isPlatformConfigPath(key, rel)) {
      if (!live.Kept.empty() || !live.FillIn.empty()) noteLiveValues(entry, live);
    } else if (!skipPlatform && !isVolatileGeneratedFile(rel)) {
      // A same-tool push: say which texts took the target's own lines back,
      // and which placeholders stay for want of a live value.
      if (const auto kept = keptTexts.in(rendered); !kept.empty()) {
        appendReason(entry, keptNote(kept));
      }
      if (std::string warning = placeholderWarning(rel, rendered); !warning.empty()) {
        fillIn.push_back(std::move(warning));
      }
    }
    ++plan.Generated;
    plan.TotalBytes += entry.Bytes;
    if (entry.Action == "write") {
      ++plan.Writes;
    } else if (entry.Action == "skip") {
      ++plan.Skips;
    } else {
      ++plan.Conflicts;
    }
    plan.Entries.push_back(std::move(entry));
    return base::TreeStep::Continue;
  };
  TRY(base::walkFileTree(renderRoot, visitor));
  std::sort(plan.Entries.begin(), plan.Entries.end(),
            [](const PlanEntry& a, const PlanEntry& b) { return a.Path < b.Path; });
  // Each begins with its file's path: in the order of the entries.
  std::sort(fillIn.begin(), fillIn.end());
  plan.Warnings.insert(plan.Warnings.end(), std::make_move_iterator(fillIn.begin()),
                       std::make_move_iterator(fillIn.end()));
  if (facts != nullptr) {
    facts->bundle = std::move(bundle);
    facts->privateServers = live.Private;
    facts->platform = std::move(platform);
  }
  return plan;
}

// Records what this apply left at each compared path, replacing the record
// of the apply before.
Status writeAppliedRecord(const std::string& root, std::string_view key,
                          std::vector<std::pair<std::string, std::string>> digests,
                          base::WriteJournal* journal) {
  std::sort(digests.begin(), digests.end());
  std::string text;
  {
    base::JsonWriter w(text);
    w.beginObject();
    w.stringMember("version", kAppliedRecordVersion);
    w.stringMember("tool", key);
    w.key("files");
    w.beginObject();
    for (const auto& [rel, digest] : digests) w.stringMember(rel, digest);
    w.endObject();
    w.endObject();
  }
  text.push_back('\n');
  writer::WriteOptions opts;
  opts.Policy = writer::WritePolicy::Overwrite;
  opts.Journal = journal;
  writer::TargetRoot target(root, opts);
  return writer::replaceFile(target, appliedRecordRel(key), text, 0600);
}

// Takes the group and other bits off each platform configuration file of
// the plan that is in `root`: it carries values kept from a file only its
// owner may read, though the file was there readable by more (the writer
// keeps a replaced file's bits, and an earlier push may have left the Codex
// sidecar so when it held no secret). Read through no link.
Status keepOwnerOnly(const Plan& plan) {
  for (const PlanEntry& e : plan.Entries) {
    if (!isPlatformConfigPath(plan.Target.Tool, e.Path)) continue;
    const std::string path = base::joinPath(plan.Target.Root, e.Path);
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) continue;
      return fail(base::pathError("open", path, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(base::pathError("stat", path, errno));
    if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) continue;
    if (::fchmod(fd.get(), st.st_mode & 0700) != 0) {
      return fail(base::pathError("chmod", path, errno));
    }
  }
  return {};
}

}  // namespace

std::vector<writer::DryRunEntry> plannedWrites(const Plan& plan) {
  std::vector<writer::DryRunEntry> out;
  out.reserve(plan.Entries.size() + 1);
  std::int64_t recordBytes = 256;
  for (const PlanEntry& e : plan.Entries) {
    writer::DryRunEntry d;
    d.Path = base::joinPath(plan.Target.Root, e.Path);
    // A file up to date is left as it is and takes no room; the
    // directories on its way are opened all the same.
    const bool kept = e.Action == "skip" && !isVolatileGeneratedFile(e.Path);
    d.Bytes = kept ? 0 : e.Bytes;
    out.push_back(std::move(d));
    recordBytes += static_cast<std::int64_t>(e.Path.size()) + 80;
  }
  writer::DryRunEntry record;
  record.Path = base::joinPath(plan.Target.Root, appliedRecordRel(plan.Target.Tool));
  record.Bytes = recordBytes;
  out.push_back(std::move(record));
  return out;
}

Result<Plan> PlanHub(std::string_view hubPath, std::string_view targetTool,
                     std::string_view targetRoot) {
  return planHub(hubPath, targetTool, targetRoot, nullptr);
}

Result<ApplyReport> ApplyHub(std::string_view hubPath, std::string_view targetTool,
                             std::string_view targetRoot, writer::WritePolicy policy,
                             const std::function<Status(const Plan&)>& beforeWrite,
                             base::WriteJournal* journal) {
  if (policy != writer::WritePolicy::Merge && policy != writer::WritePolicy::Overwrite) {
    return fail("sync apply-hub requires policy merge or overwrite");
  }
  RenderFacts facts;
  TRY_ASSIGN(Plan plan, planHub(hubPath, targetTool, targetRoot, &facts));
  const std::string& renderedManifest = facts.manifest;
  const schema::Bundle& bundle = facts.bundle;
  if (plan.Conflicts > 0 && policy == writer::WritePolicy::Merge) {
    return fail(std::to_string(plan.Conflicts) +
                " conflicts; run sync plan-hub, then rerun apply-hub with --policy overwrite after "
                "review");
  }
  const bool skipPlatform = shouldSkipPlatformConfig(plan.Source.Tool, plan.Target.Tool);
  if (plan.Target.Tool == kCodex) {
    writer::WriteOptions opts;
    opts.Policy = policy;
    opts.SkipPlatformConfig = skipPlatform;
    TRY(writer::CheckCodexTarget(bundle, plan.Target.Root, opts));
  }
  if (beforeWrite) TRY(beforeWrite(plan));
  // Under merge the writer keeps every existing file, so what our last apply
  // left unchanged is put in its new form first; the writer then finds it up
  // to date. Each is checked again just before, so a file changed since the
  // plan is left as it is.
  if (policy == writer::WritePolicy::Merge && !facts.ours.empty()) {
    writer::WriteOptions opts;
    opts.Policy = writer::WritePolicy::Overwrite;
    opts.Journal = journal;
    writer::TargetRoot target(plan.Target.Root, opts);
    for (const auto& f : facts.ours) {
      auto now = base::readRegularFile(base::joinPath(plan.Target.Root, f.path));
      if (!now || !*now || signing::sha256Hex((*now)->data) != f.digest) continue;
      TRY(writer::replaceFile(target, f.path, f.bytes, (*now)->info.mode & 07777));
    }
  }
  // A platform file of the plan's own bytes is written here, under the same
  // policy, not as the writer would render it.
  TRY(WriteTool(plan.Target.Tool, bundle, plan.Target.Root, policy,
                skipPlatform || facts.platform.has_value(), false, nullptr, facts.privateServers,
                nullptr, journal));
  if (facts.platform) {
    writer::WriteOptions opts;
    opts.Policy = policy;
    opts.Journal = journal;
    writer::TargetRoot target(plan.Target.Root, opts);
    TRY(writer::writeFileWithPolicy(target, facts.platform->path, facts.platform->bytes));
  }
  // Under merge the writer keeps an import manifest already in the root, which
  // would then describe an earlier import: it is replaced by the one of this
  // write, so that verify checks what is there now.
  if (policy == writer::WritePolicy::Merge && !renderedManifest.empty()) {
    const bool hadManifest = std::any_of(plan.Entries.begin(), plan.Entries.end(),
                                         [](const PlanEntry& e) {
                                           return isVolatileGeneratedFile(e.Path) &&
                                                  e.Action == "skip";
                                         });
    if (hadManifest) {
      writer::WriteOptions opts;
      opts.Policy = writer::WritePolicy::Overwrite;
      opts.Journal = journal;
      writer::TargetRoot target(plan.Target.Root, opts);
      TRY(writer::replaceFile(target, kImportManifest, renderedManifest));
    }
  }
  if (facts.privateServers) TRY(keepOwnerOnly(plan));
  TRY(writeAppliedRecord(plan.Target.Root, plan.Target.Tool, std::move(facts.digests), journal));
  ApplyReport report;
  report.Applied = plan.Writes + (policy == writer::WritePolicy::Overwrite ? plan.Conflicts : 0);
  report.Plan = std::move(plan);
  return report;
}

void encodePlan(base::JsonWriter& w, const Plan& p) {
  w.beginObject();
  w.key("source");
  encodeSyncTarget(w, p.Source);
  w.key("target");
  encodeSyncTarget(w, p.Target);
  w.key("entries");
  if (p.Entries.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& e : p.Entries) {
      w.beginObject();
      w.stringMember("path", e.Path);
      w.stringMember("action", e.Action);
      w.stringMember("class", e.Class);
      w.integerMember("bytes", e.Bytes);
      if (!e.Reason.empty()) w.stringMember("reason", e.Reason);
      w.endObject();
    }
    w.endArray();
  }
  w.integerMember("writes", p.Writes);
  w.integerMember("skips", p.Skips);
  w.integerMember("conflicts", p.Conflicts);
  if (!p.Warnings.empty()) {
    w.key("warnings");
    w.beginArray();
    for (const auto& s : p.Warnings) w.string(s);
    w.endArray();
  }
  w.integerMember("generated", p.Generated);
  w.integerMember("total_bytes", p.TotalBytes);
  w.endObject();
}

void encodeApplyReport(base::JsonWriter& w, const ApplyReport& r) {
  w.beginObject();
  w.key("plan");
  encodePlan(w, r.Plan);
  w.integerMember("applied", r.Applied);
  w.endObject();
}

}  // namespace ostrivel::harnesssync
