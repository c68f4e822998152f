/*
 * Turns an attempt to lock a root into messages and an optional lock.
 */
#include "cli/root_lock.hpp"

#include "cli/interrupts.hpp"

namespace ostrivel::cli {

std::optional<RootLock> lockWriteRoot(Io& io, std::string_view failPrefix, const std::string& dir,
                                      bool take, const RootLockOptions& options) {
  // An engaged optional, so callers testing `!lock` do not take this for failure.
  if (!take) return RootLock();
  // Set before locking, so a signal during lockRoot is only noted.
  deferInterrupts();
  safewrite::LockedRoot locked = safewrite::lockRoot(dir, options);
  for (const std::string& line : locked.lines) io.err << line << "\n";
  if (locked.refusal) io.err << failPrefix << locked.refusal->message << "\n";
  return std::move(locked.lock);
}

}  // namespace ostrivel::cli
