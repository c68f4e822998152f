#pragma once

// The root lock of a command that writes a harness root or an output
// directory (`safewrite::lockRoot`), with what it says on standard error.

#include <optional>
#include <string>
#include <string_view>

#include "cli/io.hpp"
#include "safewrite/root_lock.hpp"

namespace ostrivel::cli {

using safewrite::RootLock;
using safewrite::RootLockOptions;

// Takes the lock of `dir` (`safewrite::lockRoot`) and makes interrupting
// signals only noted from here on (`deferInterrupts`). On failure prints
// `failPrefix` ("migrate write failed: ") and the error ("target root <dir>
// is in use by another ostrivel run (pid N); try again when it has
// finished", "lock <dir>: ...") on io.err and gives nullopt. The lines about
// the undo of a killed run's write are printed as they are; when that undo
// failed, nullopt is given. With `take` false (a dry run, which writes
// nothing) no lock is taken, nothing is made and an empty lock is given.
[[nodiscard]] std::optional<RootLock> lockWriteRoot(Io& io, std::string_view failPrefix,
                                                    const std::string& dir, bool take = true,
                                                    const RootLockOptions& options = {});

}  // namespace ostrivel::cli
