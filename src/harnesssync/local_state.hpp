#pragma once

// What the hub keeps on this machine for this user, outside any hub: the
// digest of each auto-sync recipe that `sync auto enable` wrote here, and the
// lock files that keep two runs from writing one hub at once (a target root
// is locked by a flock of the root itself: `cli::lockWriteRoot`). A hub may
// be shared (a repository pulled from another machine), so nothing that
// decides what runs here is kept in it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/file_lock.hpp"

namespace ostrivel::harnesssync {

// How long a run waits for a hub another run is writing.
inline constexpr std::chrono::milliseconds kLockWait{10'000};

// $XDG_STATE_HOME/ostrivel when that is an absolute path, else
// .local/state/ostrivel in $HOME. Creates nothing. Fails when $HOME is unset
// or relative, so that the state never lands below the current directory.
[[nodiscard]] Result<std::string> LocalStateDir();

// The exclusive lock of the hub directory for the time of a write; waits up
// to `wait` for another run to end. The lock file lies in the local state
// directory, named after the directory's resolved path, so nothing is added
// to the hub. Errors: the state directory's, or "hub <dir> is in use by
// another ostrivel run (pid N); ...".
[[nodiscard]] Result<base::FileLock> LockHub(std::string_view hubDir,
                                             std::chrono::milliseconds wait = kLockWait);

// Records `digest` (of the recipe file's bytes) as the recipe this user
// enabled for the hub, replacing any earlier record.
[[nodiscard]] Status RecordEnabledRecipe(std::string_view hubDir, std::string_view digest);

// The digest recorded for the hub, or nullopt when none was.
[[nodiscard]] Result<std::optional<std::string>> EnabledRecipeDigest(std::string_view hubDir);

}  // namespace ostrivel::harnesssync
