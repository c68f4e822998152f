#pragma once

// The names of our temporary files, ".kestrove-tmp-<pid>-<counter>", and the
// sweep of those a killed run left. A name holds the pid of the run that made
// it, so anybody can tell a temporary file of ours from the user's files, and
// one whose run is over (stale) from one whose run is still going.

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace ostrivel::base {

inline constexpr std::string_view kTempPrefix = ".kestrove-tmp-";

// The pid in a temporary file name of ours, "<kTempPrefix><pid>-<counter>"
// with both numbers in decimal without leading zeros; nullopt for any other
// name.
[[nodiscard]] std::optional<pid_t> tempNamePid(std::string_view name);

// A new temporary name of this process; never the same twice in one process.
[[nodiscard]] std::string nextTempName();

// Whether a temporary entry of `pid`, whose change time is `ctime`, belongs to
// a run that is over: `pid` is not a running process, or it is this process's
// own and the entry is older than this process (an earlier run that had the
// same pid, as every run has in a container).
[[nodiscard]] bool tempOfEndedRun(pid_t pid, const timespec& ctime);

// Unlinks from the directory open at `dirFd` every temporary file of ours
// whose run is over (`tempOfEndedRun`): regular files of one link only, so
// nothing else by such a name is touched. Best effort: what cannot be listed
// or removed stays.
void removeStaleTempFiles(int dirFd);

// `removeStaleTempFiles` of the directory open at `dirFd` and of every
// directory below it, reached without following a link.
void removeStaleTempFilesBelow(int dirFd);

// `removeStaleTempFiles` of the directory at `dir`.
void removeStaleTempFilesIn(const std::string& dir);

}  // namespace ostrivel::base
