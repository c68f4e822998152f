#include "cli/root_lock.hpp"

#include "base/path.hpp"
#include "harnesssync/local_state.hpp"

namespace ostrivel::cli {

std::optional<base::FileLock> lockWriteRoot(Io& io, std::string_view failPrefix,
                                            const std::string& dir, bool take) {
  if (!take) return base::FileLock();
  const auto abs = base::absPath(base::cleanPath(dir));
  auto lock = abs ? harnesssync::LockTargetRoot(*abs) : std::unexpected(abs.error());
  if (!lock) {
    io.err << failPrefix << lock.error().message << "\n";
    return std::nullopt;
  }
  return std::move(*lock);
}

}  // namespace ostrivel::cli
