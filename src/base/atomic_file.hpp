#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ostrivel::base {

class TextSink;

// Replaces `path` with `content` so that the file is never seen half-written:
// the bytes go to a temporary file in the same directory, are flushed to disk,
// and the temporary file is renamed over `path`. A file that exists keeps its
// permission bits (and, where the process may set them, its owner and group);
// a new one gets `mode` less the umask. A symbolic link at `path` is
// replaced, never written through. On failure the old file is left as it was
// and the temporary file is removed. The temporary file has a name of ours
// (`nextTempName`), and those a killed run left in the directory are removed
// first (`removeStaleTempFiles`), so none stays behind for good.
[[nodiscard]] Status writeFileAtomic(const std::string& path, std::string_view content, mode_t mode);

// How long `writeOutputFile` waits for a process to open a named pipe for
// reading.
inline constexpr std::chrono::milliseconds kPipeReaderWait{60'000};

// Writes `content` to `path`, a file the user named for a command's output
// (a bundle, a report, a sealed file), into whatever stands there:
// - nothing, or a regular file: replaced as `writeFileAtomic` does (a new
//   file gets `mode` less the umask, an existing one keeps its mode);
// - a symbolic link: the chain is followed to its end, which is then written
//   by these same rules, so the link stays a link; a dangling link gets the
//   file it names, created in that file's directory when the directory
//   exists. A link kept by the kernel (/dev/stdout, /proc/self/fd/N) is
//   written through as the kernel resolves it, a regular file there being
//   truncated and rewritten in place, since only its open descriptor names it;
// - a named pipe, a device or any other special file: opened for writing,
//   never created or truncated, and written into. A named pipe is waited on
//   until a process opens it for reading, as a shell redirection does, but at
//   most `readerWait`; then the write fails ("open <path>: no reader on the
//   named pipe") rather than hang a command nobody is listening to;
// - a directory: "open <path>: is a directory".
// Other errors are the system's: "open/write/rename <path>: ...".
[[nodiscard]] Status writeOutputFile(const std::string& path, std::string_view content, mode_t mode,
                                     std::chrono::milliseconds readerWait = kPipeReaderWait);

// `writeOutputFile` with the content produced piece by piece: `produce`
// appends to the sink's buffer and flushes when it likes, and each piece is
// written as it comes (what is left in the buffer when `produce` returns is
// written then), so the content is never held whole. An error `produce`
// returns abandons the write and is returned as it stands: a file replaced
// atomically keeps its old content, while a pipe or device keeps the pieces it
// was already given.
[[nodiscard]] Status writeOutputStream(const std::string& path,
                                       const std::function<Status(TextSink&)>& produce, mode_t mode,
                                       std::chrono::milliseconds readerWait = kPipeReaderWait);

}  // namespace ostrivel::base
