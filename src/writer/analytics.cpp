/*
 * Copies a bundle's imported session artifacts into the target's analytics directory and writes
 * statistics on them as JSON and as Markdown. The main function walks the artifacts once, writing
 * each from memory or from its source file, through the line filter if one is set, while it sums
 * the bytes the filter added and the lines. It then takes the bundle's own statistics or computes
 * them, corrects them with those sums and passes the same result to both encoders. The overload
 * taking a root builds its own target and finishes it; with the other, finishing is left to the
 * caller. A bundle without artifacts writes nothing.
 */
#include "writer/analytics.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/time.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

namespace {

// An empty table still gets its heading, whereas the JSON leaves such a table out. The map's order
// keeps the lines sorted by key.
void appendTable(std::string& out, std::string_view heading,
                 const std::map<std::string, std::int64_t>& table) {
  out += "\n## ";
  out += heading;
  out += "\n\n";
  for (const auto& [key, count] : table) out += fmt::format("- `{}`: {}\n", key, count);
}

}  // namespace

// Looks only at the last path component, so a dot in a directory name does not count: "a.b/log"
// gives "none". "x/a.tar.gz" gives "gz", ".env" gives "env", and a trailing dot as in "a." gives
// "none". Case is kept, so "LOG" and "log" are counted apart.
std::string sessionExtension(std::string_view relativePath) {
  const std::size_t slash = relativePath.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == last.size()) return "none";
  return std::string(last.substr(dot + 1));
}

schema::SessionStats computeSessionStats(const std::vector<schema::SessionArtifact>& artifacts) {
  schema::SessionStats stats;
  for (const schema::SessionArtifact& a : artifacts) {
    ++stats.Files;
    stats.Bytes += a.Bytes;
    // A negative count, the mark of an uncounted artifact, is added as it is: 10 and -1 make 9.
    // writeImportedAnalytics replaces the sum when it has counted such artifacts itself.
    stats.Lines += a.Lines;
    ++stats.ByKind[a.Kind];
    ++stats.ByExtension[sessionExtension(a.RelativePath)];
    // A zero time means unknown here, and also "not set yet" in Earliest and Latest. The file
    // stays in the counts above but must not become the earliest instant.
    if (a.ModTime.isZero()) continue;
    // Strict comparisons: of equal instants the first one stays.
    if (stats.Earliest.isZero() || a.ModTime < stats.Earliest) stats.Earliest = a.ModTime;
    if (stats.Latest.isZero() || a.ModTime > stats.Latest) stats.Latest = a.ModTime;
  }
  return stats;
}

Result<std::string> encodeSessionStats(const schema::SessionStats& stats) {
  // Both times are formatted first, so a time that cannot be formatted ends the call before any
  // JSON is built.
  TRY_ASSIGN(const std::string earliest, base::formatRFC3339(stats.Earliest));
  TRY_ASSIGN(const std::string latest, base::formatRFC3339(stats.Latest));
  std::string out;
  base::JsonWriter w(out);
  w.beginObject();
  w.integerMember("files", stats.Files);
  w.integerMember("bytes", stats.Bytes);
  if (stats.Lines != 0) w.integerMember("lines", stats.Lines);
  // The pairs hold pointers so the maps are not copied into the list.
  for (const auto& [key, table] :
       {std::pair{"by_kind", &stats.ByKind}, std::pair{"by_extension", &stats.ByExtension}}) {
    if (table->empty()) continue;
    w.key(key);
    w.beginObject();
    for (const auto& [name, count] : *table) w.integerMember(name, count);
    w.endObject();
  }
  w.stringMember("earliest", earliest);
  w.stringMember("latest", latest);
  w.endObject();
  return out;
}

std::string formatSessionTime(const base::Time& t) {
  const base::CivilTime c = base::civil(t);
  std::string zone;
  const std::time_t secs = static_cast<std::time_t>(t.unixSeconds);
  std::tm local{};
  // The zone's short name is used only if this machine's offset at that very instant equals the
  // one stored. The same time can therefore print a name on one machine and "+0100" on another,
  // and a zero offset prints "UTC" only when the local zone does not match.
  if (::localtime_r(&secs, &local) != nullptr && local.tm_gmtoff == t.offsetSeconds &&
      local.tm_zone != nullptr && *local.tm_zone != '\0') {
    zone = local.tm_zone;
  } else if (t.offsetSeconds == 0) {
    zone = "UTC";
  } else {
    // The sign is taken off before the split so that it appears once, in front: -12600 seconds are
    // 210 minutes and give "-0330", 19800 give "+0530".
    const int minutes = std::abs(t.offsetSeconds) / 60;
    zone = fmt::format("{}{:02}{:02}", t.offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, zone);
}

std::string sessionStatsMarkdown(std::string_view tool, const schema::SessionStats& stats) {
  std::string out =
      "# Imported session analytics\n\n"
      "These files were imported by Ostrivel for stats and forensic analysis only. They are not "
      "loaded as agent instructions or memories.\n\n";
  out += fmt::format("- Source tool: `{}`\n", tool);
  out += fmt::format("- Files: {}\n", stats.Files);
  out += fmt::format("- Bytes: {}\n", stats.Bytes);
  if (stats.Lines > 0) out += fmt::format("- Lines: {}\n", stats.Lines);
  if (!stats.Earliest.isZero()) {
    out += "- Earliest file mtime: " + formatSessionTime(stats.Earliest) + "\n";
  }
  if (!stats.Latest.isZero()) {
    out += "- Latest file mtime: " + formatSessionTime(stats.Latest) + "\n";
  }
  appendTable(out, "By Kind", stats.ByKind);
  appendTable(out, "By Extension", stats.ByExtension);
  return out;
}

Status writeImportedAnalytics(TargetRoot& target, const schema::Bundle& bundle) {
  const auto& artifacts = bundle.Analytics.Sessions;
  if (artifacts.empty()) return {};

  const std::string tool = bundle.Source.Tool.empty() ? "unknown" : bundle.Source.Tool;
  // The slug is used for the directory only; the Markdown report shows the tool's name as it
  // stands.
  const std::string base = std::string(kImportedAnalyticsDir) + "/" + safeSlug(tool);
  const std::string sessions = base + "/sessions/";
  const base::ParallelLineFilter& filter = target.options().SessionLines;
  // What the line filter added to the bytes of the files it wrote, so the
  // statistics describe the files as they are in the target.
  std::int64_t grown = 0;
  // The lines of every artifact, those left uncounted by the reader counted
  // as they are copied (or from their source when they are not: a file
  // kept, a dry run, a path not written), so the statistics read as if the
  // reader had counted them.
  std::int64_t allLines = 0;
  bool uncounted = false;
  const CarriedPaths paths(artifacts, &schema::SessionArtifact::RelativePath);
  for (const schema::SessionArtifact& a : artifacts) {
    // Counting needs a source file to read, so an artifact held in memory keeps the count it came
    // with.
    const bool count = a.Lines < 0 && !a.ContentPath.empty();
    uncounted = uncounted || count;
    // Stays -1 until a copy reports a count, which is how the code after the branches knows that
    // the source must still be read.
    std::int64_t lines = -1;
    const std::string rel = paths.of(a.RelativePath);
    if (rel.empty()) {
      // Not written, but counted all the same.
    } else if (!filter) {
      if (a.ContentPath.empty()) {
        TRY(writeFileWithPolicy(target, sessions + rel, a.Content, kFileMode));
      } else {
        TRY(copyFileWithPolicy(target, sessions + rel, a.ContentPath, a.Bytes, kFileMode,
                               count ? &lines : nullptr));
      }
    } else {
      bool kept = false;
      std::int64_t written = 0;
      if (a.ContentPath.empty()) {
        const std::string text = base::filterLines(a.Content, filter.filter);
        TRY_ASSIGN(kept, writeFileWithPolicy(target, sessions + rel, text, kFileMode));
        written = static_cast<std::int64_t>(text.size());
      } else {
        TRY_ASSIGN(
            kept, copyFileFilteredWithPolicy(target, sessions + rel, a.ContentPath, a.Bytes, filter,
                                             written, kFileMode, count ? &lines : nullptr));
      }
      // Kept files and dry runs leave no filtered bytes in the target, so they add nothing. A
      // source of 1000 bytes written as 1040 adds 40; a filter that shortens a file makes the sum
      // smaller.
      if (!kept && !target.dryRun()) grown += written - a.Bytes;
    }
    // A dry run that is not asked for byte counts avoids reading the source and takes zero lines
    // instead.
    if (count && lines < 0 && target.dryRun() && !target.options().CountBytes) {
      lines = 0;  // only the size of the statistics would tell
    } else if (count && lines < 0) {
      TRY_ASSIGN(lines, base::countFileLines(a.ContentPath, a.Bytes));
    }
    allLines += count ? lines : a.Lines;
  }

  // The bundle's own statistics win whenever they count any file, even when
  // they disagree with the artifacts.
  schema::SessionStats computed;
  const schema::SessionStats* stats = &bundle.Analytics.SessionStats;
  if (stats->Files == 0) {
    computed = computeSessionStats(artifacts);
    stats = &computed;
  }
  // Uncounted artifacts make a computed sum wrong and leave the reader's at -1.
  const bool fillLines = uncounted && (stats == &computed || stats->Lines < 0);
  if (grown != 0 || fillLines) {
    // The bundle is const, so its statistics are copied before they are changed. When `stats`
    // already points to `computed` there is nothing to copy.
    if (stats != &computed) computed = *stats;
    computed.Bytes += grown;
    if (fillLines) computed.Lines = allLines;
    stats = &computed;
  }
  // Encoded before either statistics file is written, so an encoding error leaves both unwritten,
  // though the session files are already in place.
  TRY_ASSIGN(const std::string json, encodeSessionStats(*stats));
  TRY(writeFileWithPolicy(target, base + "/" + std::string(kSessionStatsJson), json, kFileMode));
  TRY(writeFileWithPolicy(target, base + "/" + std::string(kSessionStatsMarkdown),
                          sessionStatsMarkdown(tool, *stats), kFileMode));
  return {};
}

Status writeImportedAnalytics(const std::string& root, const schema::Bundle& bundle,
                              const WriteOptions& opts) {
  TargetRoot target(root, opts);
  // Staging is switched on before the first write and closed by finish; if a write fails, TRY
  // returns and finish is not called.
  target.stageNewDirectories();
  TRY(writeImportedAnalytics(target, bundle));
  return target.finish();
}

}  // namespace ostrivel::writer
