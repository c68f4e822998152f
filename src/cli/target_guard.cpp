/*
 * Takes a write into a target root through refusal and snapshot, the write itself, and the commit
 * or undo. guardAndSnapshot and PlannedWriteGuard::check each describe the coming write as a
 * PlannedWrite and pass it to guardPlannedWrite, which turns a failure into a printed line and an
 * exit code. The GuardedRoot it returns has to be kept until endGuardedWrite, because finishing
 * and undoing both work from it and from the journal. Signals are polled, after a failed guard and
 * again once the writer has returned.
 */
#include "cli/target_guard.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/interrupt.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/write_journal.hpp"
#include "cli/interrupts.hpp"
#include "cli/tools.hpp"
#include "rollback/snapshot.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::cli {
namespace {

// The bundle's values of free JSON (settings, plugin manifests) go back out
// indented, into files of the target and into bundle files; one nested deeper
// than the encoder writes is refused here, before the snapshot, for every
// target alike.
Status checkNesting(const schema::Bundle& bundle) {
  // A value exactly at the limit passes; with several too deep, the first in the order checked
  // below is the one reported.
  const auto check = [](std::string_view field, const schema::JsonValue& v) -> Status {
    if (base::jsonDepth(v) <= base::kMaxIndentedJsonDepth) return {};
    return fail(fmt::format("bundle field {}: value nested deeper than {} levels", field,
                            base::kMaxIndentedJsonDepth));
  };
  TRY(check("settings.raw", bundle.Settings.Raw));
  TRY(check("settings.permissions", bundle.Settings.Permissions));
  for (const schema::Plugin& p : bundle.Plugins) TRY(check("plugins.manifest", p.Manifest));
  return {};
}

// The exit code of a run interrupted before its first byte, with its line,
// or nullopt when no signal came.
std::optional<int> stoppedBeforeWriting(Io& io) {
  const int signal = interruptSignal();
  if (signal == 0) return std::nullopt;
  io.err << "interrupted by " << signalName(signal) << ": nothing was written\n";
  return interruptExitCode(signal);
}

}  // namespace

std::expected<GuardedRoot, int> guardPlannedWrite(const RootLock& lock,
                                                  const std::string& targetRoot,
                                                  const safewrite::PlannedWrite& planned,
                                                  std::string_view failPrefix, Io& io) {
  auto guarded = safewrite::guardWrite(targetRoot, lock.madeRoot(), planned);
  if (!guarded) {
    // A signal outranks the guard's own error: its line and exit code replace the message below.
    // One that arrives after a successful guard is picked up when the write ends.
    if (auto code = stoppedBeforeWriting(io)) return std::unexpected(*code);
    io.err << (guarded.error().snapshotFailed ? std::string_view("rollback snapshot failed: ")
                                              : failPrefix)
           << guarded.error().error.message << "\n";
    return std::unexpected(1);
  }
  if (guarded->snapshot) io.err << "rollback snapshot: " << *guarded->snapshot << "\n";
  return std::move(*guarded);
}

std::expected<GuardedRoot, int> guardAndSnapshot(const RootLock& lock, std::string_view to,
                                                 const std::string& targetRoot,
                                                 const schema::Bundle& bundle,
                                                 writer::WritePolicy policy, bool dryRun,
                                                 std::string_view failPrefix, Io& io) {
  const ToolEntry* tool = findTool(to);
  if (tool == nullptr || tool->writer == nullptr) {
    io.err << failPrefix << unsupportedTargetMessage(to) << "\n";
    return std::unexpected(1);
  }
  if (auto n = checkNesting(bundle); !n) {
    io.err << failPrefix << n.error().message << "\n";
    return std::unexpected(1);
  }
  // A dry run stops here without a snapshot; the root refusals and the plan below are not
  // evaluated for it.
  if (dryRun) return GuardedRoot{targetRoot, std::nullopt, lock.madeRoot(), false, false, nullptr};

  safewrite::PlannedWrite planned;
  planned.policy = policy;
  // This lambda and the plan capture the parameters by reference, so planned must not be kept past
  // this call.
  planned.refusals = [&]() -> Status {
    writer::WriteOptions check;
    check.Policy = policy;
    TRY(writer::preflightRoot(targetRoot, check));
    return checkTarget(to, bundle, targetRoot, policy, false);
  };
  planned.freshRootBound = writer::writeSizeBound(bundle);
  planned.sealLater = true;
  // A dry run through the same writeTarget that writeOrUndo calls later, so the plan comes from
  // the code that will do the writing.
  planned.plan = [&](std::vector<writer::DryRunEntry>& entries, bool countBytes) {
    return writeTarget(to, bundle, targetRoot, policy, false, true, &entries, nullptr, nullptr, {},
                       nullptr, nullptr, countBytes);
  };
  return guardPlannedWrite(lock, targetRoot, planned, failPrefix, io);
}

Status PlannedWriteGuard::check(const RootLock& lock, const std::string& targetRoot,
                                writer::WritePolicy policy,
                                const std::vector<writer::DryRunEntry>& entries, bool writes,
                                std::string_view failPrefix, Io& io) {
  safewrite::PlannedWrite planned;
  planned.policy = policy;
  // The caller has already made its plan, so it is handed over as a copy and the byte-count flag
  // is ignored.
  planned.plan = [&entries](std::vector<writer::DryRunEntry>& out, bool) -> Status {
    out = entries;
    return {};
  };
  planned.snapshot = writes;
  auto g = guardPlannedWrite(lock, targetRoot, planned, failPrefix, io);
  if (!g) {
    // guardPlannedWrite has already printed the reason; the exit code travels in refused, and the
    // returned error just makes the apply stop.
    refused = g.error();
    return fail("refused before the first byte");
  }
  guarded = std::move(*g);
  io.err.flush();
  safewrite::keepJournal(journal, *guarded);
  return {};
}

int endGuardedWrite(const GuardedRoot& guarded, base::WriteJournal& journal, const Status& written,
                    std::string_view failPrefix, Io& io) {
  // A signal that came while the write ran undoes it, also when it had
  // just written its last file.
  const int signal = interruptSignal();
  if (written && signal == 0) {
    // A failure here comes after a complete write, so it is told as a warning and the exit code
    // stays 0.
    if (auto d = safewrite::finishWrite(guarded, journal, false); !d) {
      io.err << "warning: " << d.error().message << "\n";
    }
    return 0;
  }
  // With no signal, reaching this point means written failed, so error() may be read; after a
  // signal, written can hold success and has no error to read.
  if (signal == 0) io.err << failPrefix << written.error().message << "\n";
  const std::string stop =
      signal == 0 ? std::string("undone") : "interrupted by " + std::string(signalName(signal));
  const safewrite::UndoReport undone = safewrite::undoFailedWrite(guarded, journal);
  io.err << safewrite::undoLine(guarded, undone, stop) << "\n";
  return signal == 0 ? 1 : interruptExitCode(signal);
}

int writeOrUndo(std::string_view to, const schema::Bundle& bundle, std::string_view root,
                writer::WritePolicy policy, GuardedRoot& guarded, std::string_view failPrefix,
                Io& io, base::ParallelLineFilter sessionLines, PrivateSources privateSources,
                writer::KeptFiles* kept, std::vector<manifest::Degradation>* degradations) {
  base::WriteJournal journal;
  // A snapshot still being made whole is waited for before the write's first
  // change, and only then announced and named in the journal.
  bool settled = false;
  std::optional<Error> sealFailed;
  const std::function<Status()> settle = [&]() -> Status {
    if (!settled) {
      // Set before the attempt, so settling is tried once even when it fails; later calls repeat
      // the stored error.
      settled = true;
      // Read before settleSnapshot for the announcement below: a snapshot that was not sealing has
      // already been announced by guardPlannedWrite.
      const bool sealing = guarded.sealing != nullptr;
      if (Status s = safewrite::settleSnapshot(guarded); !s) {
        sealFailed = std::move(s.error());
      } else {
        if (sealing && guarded.snapshot) {
          io.err << "rollback snapshot: " << *guarded.snapshot << "\n";
        }
        // On disk as well, for the next run to undo should this one be killed.
        safewrite::keepJournal(journal, guarded);
      }
    }
    if (sealFailed) return std::unexpected(*sealFailed);
    return {};
  };
  // With nothing left to seal, settling runs ahead of the writer, and settled then makes the call
  // below pass no callback.
  if (!guarded.sealing) (void)settle();
  const Status written = writeTarget(to, bundle, root, policy, false, false, nullptr,
                                     std::move(sessionLines), &journal, std::move(privateSources),
                                     kept, degradations, true, settled ? nullptr : &settle);
  (void)settle();
  // Tested ahead of written: a writer stopped by settle fails as well, and endGuardedWrite would
  // report that as a failed write and try to undo it.
  if (sealFailed) {
    // The write stopped at its first change, or made none: nothing is written.
    safewrite::removeSnapshotDirs(guarded);
    if (auto code = stoppedBeforeWriting(io)) return *code;
    io.err << "rollback snapshot failed: " << sealFailed->message << "\n";
    return 1;
  }
  return endGuardedWrite(guarded, journal, written, failPrefix, io);
}

}  // namespace ostrivel::cli
