#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ostrivel::base {

// Replaces `path` with `content` so that the file is never seen half-written:
// the bytes go to a temporary file in the same directory, are flushed to disk,
// and the temporary file is renamed over `path`. A file that exists keeps its
// permission bits; a new one gets `mode` less the umask. A symbolic link at
// `path` is replaced, never written through. On failure the old file is left
// as it was and the temporary file is removed.
[[nodiscard]] Status writeFileAtomic(const std::string& path, std::string_view content, mode_t mode);

}  // namespace ostrivel::base
