#pragma once

// What import, migrate and build do around a write into a harness root:
// refuse an unknown target, a bundle whose free JSON (settings, plugin
// manifests) is nested deeper than the indented encoder writes (also in a dry
// run), a root the strict policy would refuse, a write the target's writer
// would refuse before writing (`checkTarget`) and what would stop the write
// part-way, found from a dry run of it (`writer::preflightWrite`: a directory
// that cannot be written, a link on the way); then take the pre-write
// snapshot and check that the disk has room for the write. The refusals come
// first, so a refused run leaves no copy of the target behind and the root as
// it was. A write that still fails part-way is undone (`writeOrUndo`).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/line_copy.hpp"
#include "cli/io.hpp"
#include "cli/root_lock.hpp"
#include "cli/tools.hpp"
#include "safewrite/guard.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::cli {

using safewrite::GuardedRoot;

// Returns the snapshot taken, or the exit code when the run must stop; the
// refusal is then printed on io.err behind `failPrefix` ("import failed: "),
// a snapshot failure behind "rollback snapshot failed: ". A snapshot taken is
// announced on io.err as "rollback snapshot: <path>"; one taken for a write
// that the disk then has no room for is removed again. `lock` is the root's,
// held. A run interrupted by a signal by now (`interruptSignal`) stops with
// nothing written and no snapshot left: "interrupted by SIGINT: nothing was
// written", exit 128 plus the signal's number.
[[nodiscard]] std::expected<GuardedRoot, int> guardAndSnapshot(
    const RootLock& lock, std::string_view to, const std::string& targetRoot,
    const schema::Bundle& bundle, writer::WritePolicy policy, bool dryRun,
    std::string_view failPrefix, Io& io);

// The check before the first byte of the write `planned` describes, and its
// snapshot (`safewrite::guardWrite`), told as `guardAndSnapshot` tells them:
// for the writes that are no bundle's (the hub's apply, Codex sync apply).
[[nodiscard]] std::expected<GuardedRoot, int> guardPlannedWrite(
    const RootLock& lock, const std::string& targetRoot, const safewrite::PlannedWrite& planned,
    std::string_view failPrefix, Io& io);

// What a write that plans for itself (the hub's apply, Codex sync apply)
// holds while it runs: the apply calls `check` with its plan just before its
// first byte, and the command ends it with `endGuardedWrite` of `guarded`.
struct PlannedWriteGuard {
  base::WriteJournal journal;
  std::optional<GuardedRoot> guarded;  // once `check` let the write go on
  std::optional<int> refused;          // the exit code of a refusal, printed
  // `guardPlannedWrite` of the write of `entries` into `targetRoot` under
  // `policy`, with a snapshot only when `writes` (a plan that writes nothing,
  // a scheduled sync with nothing new, would copy the whole root for
  // nothing); the journal is then kept on disk, for the next run to undo
  // should this one be killed. Fails when the write is refused.
  [[nodiscard]] Status check(const RootLock& lock, const std::string& targetRoot,
                             writer::WritePolicy policy,
                             const std::vector<writer::DryRunEntry>& entries, bool writes,
                             std::string_view failPrefix, Io& io);
};

// Ends the write into `guarded` that recorded its changes in `journal`
// (kept there with `safewrite::keepJournal`) and came to `written`: undoes
// it when it failed or a signal came meanwhile, told as `writeOrUndo` tells
// it, and returns 0 or the exit code.
[[nodiscard]] int endGuardedWrite(const GuardedRoot& guarded, base::WriteJournal& journal,
                                  const Status& written, std::string_view failPrefix, Io& io);

// Writes `bundle` with `writeTarget` (`root` as given, `sessionLines`,
// `privateSources`, `kept` and `degradations` passed on) and returns 0; a write
// that fails is printed behind `failPrefix` and undone from the guarded
// snapshot (`rollback::undoWrite`): what it made is removed and what it
// replaced put back, the snapshot is removed once nothing needs it, and one
// line says so ("undone: ..."), or, when the undo itself fails, how to
// restore by hand ("undo failed: ..."). Returns 1 then. A write during which
// an interrupting signal came (`interruptSignal`) is undone alike, with
// "interrupted by SIGINT: removed the N files this run wrote and put back
// the M it replaced; <root> is as it was, and its snapshot was removed" as
// its one line, and returns 128 plus the signal's number. The write keeps
// its journal in the root's `.kestrove` meanwhile (`base::WriteJournal`),
// for the next run to undo it should this one be killed; it is removed when
// the write is done or undone. A snapshot `guarded` is still sealing is
// waited for before the first change (announced then, as
// `guardAndSnapshot` announces one); should it fail, the write stops there
// with nothing written, told as "rollback snapshot failed: <error>", and
// returns 1.
[[nodiscard]] int writeOrUndo(std::string_view to, const schema::Bundle& bundle,
                              std::string_view root, writer::WritePolicy policy,
                              GuardedRoot& guarded, std::string_view failPrefix, Io& io,
                              base::ParallelLineFilter sessionLines = nullptr,
                              PrivateSources privateSources = {}, writer::KeptFiles* kept = nullptr,
                              std::vector<manifest::Degradation>* degradations = nullptr);

}  // namespace ostrivel::cli
