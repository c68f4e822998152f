#include "reader/claude_sessions.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/path.hpp"
#include "base/slug.hpp"
#include "base/time.hpp"

namespace ostrivel::reader {
namespace {

class SessionCollector {
 public:
  explicit SessionCollector(SessionContent content) : content_(content) {}

  // Takes the file at `entry` (relative to the harness root) when it is a
  // session file outside a memory directory.
  void take(const WalkEntry& entry) {
    const std::string& rel = entry.rel;
    if (rel.find("/memory/") != std::string::npos || !isClaudeSessionAnalyticsPath(rel)) return;
    schema::SessionArtifact artifact;
    if (content_ == SessionContent::kInMemory) {
      auto content = readWalkedFile(entry, nullptr);
      if (!content) return;
      artifact.Bytes = static_cast<std::int64_t>(content->data.size());
      artifact.Lines = countLines(content->data);
      artifact.ModTime = base::inLocalZone(content->info.mtime);
      artifact.Content = std::move(content->data);
    } else if (uncounted()) {
      std::optional<std::string> path = entryFileToOpen(entry.path, entry.type, nullptr);
      if (!path) return;
      auto info = base::probeRegularFile(*path);
      if (!info || !*info) return;
      artifact.Bytes = (*info)->size;
      artifact.Lines = -1;
      artifact.ModTime = base::inLocalZone((*info)->mtime);
      artifact.ContentPath = std::move(*path);
    } else {
      std::optional<std::string> path = entryFileToOpen(entry.path, entry.type, nullptr);
      if (!path) return;
      std::int64_t feeds = 0;
      char last = '\n';
      auto info = base::scanRegularFile(*path, [&](std::string_view chunk) {
        feeds += static_cast<std::int64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
        last = chunk.back();
      });
      if (!info || !*info) return;
      // As countLines: a last line without a line feed counts too.
      artifact.Bytes = (*info)->size;
      artifact.Lines = last == '\n' ? feeds : feeds + 1;
      artifact.ModTime = base::inLocalZone((*info)->mtime);
      artifact.ContentPath = std::move(*path);
    }
    artifact.ID = "session-" + base::safeSlugForMatch(rel);
    artifact.Kind = classifyClaudeSessionArtifact(rel);
    artifact.SourcePath = entry.path;
    artifact.RelativePath = rel;
    count(artifact);
    sessions_.push_back(std::move(artifact));
  }

  void finish(schema::Analytics& analytics) {
    std::sort(sessions_.begin(), sessions_.end(),
              [](const auto& a, const auto& b) { return a.RelativePath < b.RelativePath; });
    analytics.Sessions = std::move(sessions_);
    if (uncounted()) stats_.Lines = -1;
    analytics.SessionStats = std::move(stats_);
  }

 private:
  [[nodiscard]] bool uncounted() const {
    return content_ == SessionContent::kOnDiskUncounted ||
           content_ == SessionContent::kCarriedOnDisk;
  }

  void count(const schema::SessionArtifact& a) {
    stats_.Files += 1;
    stats_.Bytes += a.Bytes;
    stats_.Lines += a.Lines;
    stats_.ByKind[a.Kind] += 1;
    std::string ext = base::extName(a.RelativePath);
    stats_.ByExtension[ext.size() > 1 ? ext.substr(1) : std::string("none")] += 1;
    const base::Time& t = a.ModTime;
    if (t.isZero()) return;
    if (stats_.Earliest.isZero() || t < stats_.Earliest) stats_.Earliest = t;
    if (stats_.Latest.isZero() || t > stats_.Latest) stats_.Latest = t;
  }

  SessionContent content_;
  std::vector<schema::SessionArtifact> sessions_;
  schema::SessionStats stats_;
};

}  // namespace

bool isClaudeSessionAnalyticsPath(std::string_view rel) {
  if (rel == "history.jsonl") return true;
  if (rel.starts_with("sessions/")) return rel.ends_with(".json");
  if (rel.starts_with("projects/")) {
    return rel.ends_with(".jsonl") || rel.ends_with(".meta.json") ||
           rel.find("/tool-results/") != std::string_view::npos;
  }
  return false;
}

std::string classifyClaudeSessionArtifact(std::string_view rel) {
  if (rel == "history.jsonl") return "history";
  if (rel.starts_with("sessions/")) return "session_state";
  if (rel.find("/tool-results/") != std::string_view::npos) return "tool_result";
  if (rel.ends_with(".meta.json")) return "subagent_meta";
  if (rel.find("/subagents/") != std::string_view::npos) return "subagent_transcript";
  return "transcript";
}

std::int64_t countLines(std::string_view text) {
  if (text.empty()) return 0;
  const auto feeds = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? feeds : feeds + 1;
}

WalkEntry fileInfoDirEntry(const std::string& root, std::string rel, const base::FileInfo& info) {
  WalkEntry entry;
  entry.path = base::joinPath(root, rel);
  entry.rel = std::move(rel);
  entry.type = info.type;
  return entry;
}

Status readClaudeSessionAnalytics(const std::string& root, schema::Bundle& bundle,
                                  SessionContent content) {
  SessionCollector collector(content);
  for (const std::string_view top : std::array<std::string_view, 2>{"sessions", "projects"}) {
    const std::string dir = base::joinPath(root, top);
    walkTree(dir, [&](const WalkEntry& e) {
      if (e.type == base::FileType::Directory) return WalkAction::Continue;
      WalkEntry below = e;
      below.rel = std::string(top) + "/" + e.rel;
      collector.take(below);
      return WalkAction::Continue;
    });
  }
  const std::string history = base::joinPath(root, "history.jsonl");
  if (const auto info = base::lstatPath(history);
      info && info->exists && info->type != base::FileType::Directory) {
    collector.take(fileInfoDirEntry(root, "history.jsonl", *info));
  }
  collector.finish(bundle.Analytics);
  return {};
}

}  // namespace ostrivel::reader
