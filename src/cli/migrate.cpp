// The migrate command: moves a harness from one assistant to another on the
// same machine, or with --project-mcp a project's MCP file between a Cursor
// and a Claude Code project.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "cli/commands.hpp"
#include "cli/dry_run.hpp"
#include "cli/flags.hpp"
#include "cli/interrupts.hpp"
#include "cli/project_mcp.hpp"
#include "cli/root_lock.hpp"
#include "cli/target_guard.hpp"
#include "cli/tools.hpp"
#include "scrub/scrub.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::cli {
namespace {

// The targets whose writers write every carried file through
// writer::writeCarriedFile, so bytes left on disk by the reader reach the
// target. Any other writer gets them in memory.
bool copiesCarriedFiles(std::string_view to) {
  static constexpr std::array<std::string_view, 4> kTargets = {"claude-code", "codex", "cursor",
                                                               "openclaw"};
  return std::find(kTargets.begin(), kTargets.end(), to) != kTargets.end();
}

}  // namespace

int cmdMigrate(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("migrate");
  bool& projectMCP = fs.boolFlag("project-mcp", false,
                                 "migrate only Cursor/Claude Code project MCP files; --src and "
                                 "--dst must be local project directories");
  std::string& from = fs.stringFlag("from", "",
                                    "source tool (claude-code|cursor|codex|aider|continue|cline|"
                                    "goose|zed|roo|chatgpt|claude-ai|openclaw)");
  std::string& to = fs.stringFlag("to", "",
                                  "target tool (claude-code|cursor|codex|copilot|aider|continue|"
                                  "cline|goose|zed|roo|chatgpt|claude-ai|openclaw)");
  std::string& src =
      fs.stringFlag("src", "", "source harness root (defaults to the per-tool home path)");
  std::string& dst =
      fs.stringFlag("dst", "", "destination harness root (defaults to the per-tool home path)");
  std::string& policyText = fs.stringFlag(
      "policy", "strict",
      "strict|merge|overwrite: strict refuses to write into a non-empty dst, merge keeps existing "
      "files and only writes new ones, overwrite clobbers everything");
  bool& dryRun = fs.boolFlag("dry-run", false,
                             "print the list of files that WOULD be written without touching disk");
  std::string& scrubOrg = fs.stringFlag(
      "scrub-org", "",
      "if set, PII-scrubs the bundle before writing (adds this org name to the redaction "
      "blocklist)");
  bool& includeSessions = fs.boolFlag(
      "include-sessions", false,
      "include raw session/transcript files as analytics artifacts; never loaded as instructions");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);
  const InterruptHandlers interrupts;

  if (from.empty() || to.empty()) {
    io.err << "error: --from and --to required\n"
           << "example: ostrivel migrate --from claude-code --to codex\n";
    return 2;
  }
  if (from == to) {
    io.err << "error: --from and --to are the same tool (nothing to migrate)\n";
    return 2;
  }
  auto policy = writer::ParsePolicy(policyText);
  if (!policy) {
    io.err << "error: " << policy.error().message << "\n";
    return 2;
  }
  const std::string_view policyWord = writer::String(*policy);

  if (projectMCP) {
    if (includeSessions || !scrubOrg.empty()) {
      io.err << "--project-mcp cannot be combined with --include-sessions or --scrub-org\n";
      return 2;
    }
    const auto lock =
        lockWriteRoot(io, "project MCP migration failed: ", dst, !dryRun && !dst.empty());
    if (!lock) return 1;
    if (auto m = migrateProjectMCP(from, to, src, dst, *policy, dryRun, io.out); !m) {
      io.err << "project MCP migration failed: " << m.error().message << "\n";
      return 1;
    }
    return 0;
  }

  // Nothing here reads session bytes, so they stay on disk and the writer
  // copies them (through the scrub below, line by line, with --scrub-org):
  // holding hundreds of megabytes of logs costs more in page faults than the
  // copy itself. Their lines are counted as they are copied, not read twice.
  // The supporting files of skills stay on disk as well when nothing reads
  // their bytes before the writer copies them: no scrub, and a target whose
  // writer copies them with writer::writeCarriedFile.
  const bool carriedOnDisk = scrubOrg.empty() && copiesCarriedFiles(to);
  // A mistyped --src is no empty harness: nothing is carried from it.
  if (const ToolEntry* source = findTool(from); source != nullptr && source->reader != nullptr) {
    if (auto r = checkSourceRoot(defaultRootForTarget(from, src)); !r) {
      io.err << "migrate read failed: " << r.error().message << "\n";
      return 1;
    }
  }
  auto bundle = readTargetWithOptions(from, src, includeSessions,
                                      carriedOnDisk ? reader::SessionContent::kCarriedOnDisk
                                                    : reader::SessionContent::kOnDiskUncounted);
  if (!bundle) {
    io.err << "migrate read failed: " << bundle.error().message << "\n";
    return 1;
  }
  schema::Bundle& b = *bundle;
  io.err << fmt::format(
      "read {}: {} skills, {} memories, {} agents, {} agent memories, {} commands, {} plugins, {} "
      "hooks, {} mcp servers\n",
      from, b.Skills.size(), b.Memories.size(), b.Agents.size(), b.AgentMemories.size(),
      b.Commands.size(), b.Plugins.size(), b.Hooks.size(), b.MCPServers.size());
  if (!b.Analytics.Sessions.empty()) {
    io.err << fmt::format("session analytics: {} files, {} bytes\n", b.Analytics.Sessions.size(),
                          b.Analytics.SessionStats.Bytes);
  }

  // The session files are no part of what the bundle scrub walks: they are
  // scrubbed by the same rules line by line as the writer copies them, on
  // as many threads as it copies them with, one scrubber each (the first
  // is the caller's).
  using Scrubbers = std::vector<std::unique_ptr<scrub::LineScrubber>>;
  std::shared_ptr<Scrubbers> sessionScrub;
  if (!scrubOrg.empty()) {
    scrub::ScrubOptions options;
    options.Org = scrubOrg;
    options.Mode = "auto";
    if (!b.Analytics.Sessions.empty()) {
      sessionScrub = std::make_shared<Scrubbers>();
      sessionScrub->push_back(std::make_unique<scrub::LineScrubber>(options));
    }
    const scrub::Report report = scrub::Run(b, std::move(options));
    io.err << fmt::format("scrub: {} findings ({} redacted, {} dropped) \u2014 org={}\n",
                          report.Findings, report.Redactions, report.Dropped, scrubOrg);
  }
  base::ParallelLineFilter sessionLines;
  if (sessionScrub) {
    scrub::LineScrubber* first = sessionScrub->front().get();
    sessionLines = base::ParallelLineFilter(
        [sessionScrub, first](std::string_view line, std::string& out) { first->Scrub(line, out); },
        // Called on the writer's thread only: the list grows there.
        [sessionScrub](std::size_t worker) -> base::LineFilter {
          Scrubbers& all = *sessionScrub;
          while (all.size() <= worker) all.push_back(all.front()->Clone());
          scrub::LineScrubber* own = all[worker].get();
          return [sessionScrub, own](std::string_view line, std::string& out) {
            own->Scrub(line, out);
          };
        });
  }

  const std::string targetRoot = defaultRootForTarget(to, dst);

  const auto lock = lockWriteRoot(io, "migrate write failed: ", targetRoot, !dryRun);
  if (!lock) return 1;
  auto snapshot =
      guardAndSnapshot(*lock, to, targetRoot, b, *policy, dryRun, "migrate write failed: ", io);
  if (!snapshot) return snapshot.error();

  std::vector<writer::DryRunEntry> entries;
  writer::KeptFiles kept;
  std::vector<manifest::Degradation> degradations;
  if (dryRun) {
    if (auto w = writeTarget(to, b, dst, *policy, false, true, &entries, nullptr, nullptr, {},
                             &kept, &degradations);
        !w) {
      io.err << "migrate write failed: " << w.error().message << "\n";
      return 1;
    }
  } else if (const int code = writeOrUndo(to, b, dst, *policy, *snapshot,
                                          "migrate write failed: ", io, std::move(sessionLines),
                                          privateSourcesOf(from, b, src), &kept, &degradations);
             code != 0) {
    return code;
  }
  io.err << notCarriedLine(to, degradations, b);
  if (sessionScrub && !dryRun) {
    std::int64_t redacted = 0;
    for (const auto& s : *sessionScrub) redacted += s->Redactions();
    io.err << fmt::format("scrub: session files: {} redacted\n", redacted);
  }

  if (dryRun) {
    io.out << fmt::format("DRY RUN \u2014 would migrate {} \u2192 {} ({} files, policy={})\n\n",
                          from, to, entries.size(), policyWord);
    printDryRunEntries(io.out, entries, dst, false);
    printDryRunTotals(io.out, entries);
    return 0;
  }
  io.out << fmt::format("migrated {} \u2192 {} at {} (policy={})\n", from, to,
                        dst.empty() ? std::string("<per-tool default>") : dst, policyWord);
  if (snapshot->snapshot) io.out << "rollback snapshot: " << *snapshot->snapshot << "\n";
  printKeptDiffering(io.err, kept);
  if (!b.Warnings.empty()) {
    io.err << "warnings:\n";
    for (const auto& w : b.Warnings) io.err << "  - " << w << "\n";
  }
  return 0;
}

}  // namespace ostrivel::cli
