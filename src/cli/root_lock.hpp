#pragma once

// The lock a command holds on a harness root or an output directory for the
// time it writes there, so that two runs never write one directory at once:
// the lock the hub commands take on their target roots, kept in the local
// state directory, never in the directory itself.

#include <optional>
#include <string>
#include <string_view>

#include "base/file_lock.hpp"
#include "cli/io.hpp"

namespace ostrivel::cli {

// Takes the lock of `dir` (made absolute first), waiting a while for another
// run that holds it. On failure prints `failPrefix` ("migrate write failed: ")
// and the error ("target root <dir> is in use by another ostrivel run (pid
// N); try again when it has finished") on io.err and gives nullopt. With
// `take` false (a dry run, which writes nothing) no lock is taken and one not
// held is given.
[[nodiscard]] std::optional<base::FileLock> lockWriteRoot(Io& io, std::string_view failPrefix,
                                                          const std::string& dir,
                                                          bool take = true);

}  // namespace ostrivel::cli
