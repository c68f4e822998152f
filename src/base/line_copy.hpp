#pragma once

// Copying a text through a per-line rewrite, streamed: the file is read in
// pieces and only the line being rewritten is held, so a log of hundreds of
// megabytes costs its longest line in memory, not its size. And counting the
// lines of a text as it is copied, so a log is not read twice.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace ostrivel::base {

// Counts lines over a text handed over in pieces: 0 for the empty text, else
// the line feeds, plus one when the text does not end with one.
class LineCounter {
 public:
  void add(std::string_view piece);
  [[nodiscard]] std::int64_t lines() const { return last_ == '\n' ? feeds_ : feeds_ + 1; }

 private:
  std::int64_t feeds_ = 0;
  char last_ = '\n';
};

// Counts into `lines` the first `bytes` bytes of the file open at `fd` (fewer
// when it ends sooner), read from offset 0 whatever the file offset (which
// is left as it is). Returns 0 or the errno of the failed read.
[[nodiscard]] int countLinesAt(int fd, std::int64_t bytes, LineCounter& lines);

// The lines (as `LineCounter` counts them) of the first `bytes` bytes of the
// regular file at `path` (fewer when it is shorter), which is opened as
// `openRegularFile` opens it. Errors: those of `openRegularFile` and
// "read <path>: ...".
[[nodiscard]] Result<std::int64_t> countFileLines(const std::string& path, std::int64_t bytes);

// Rewrites one line: `line` comes without its line feed, and what is
// appended to `out` takes its place (the line feed is put back by the
// caller). Must not append a line feed of its own.
using LineFilter = std::function<void(std::string_view line, std::string& out)>;

// A line filter that may also run on more threads than the caller's: `fork`,
// when set, makes the filter of worker `worker` (from 1 on; the caller's own
// is `filter`), which rewrites every line as `filter` does and shares no
// state with it or with any other worker's. It is called on the caller's
// thread, before the worker starts; a worker's filter may be asked for
// again by a later copy, never by two at once. Without `fork`, `filter`
// runs on the caller's thread alone.
struct ParallelLineFilter {
  LineFilter filter;
  std::function<LineFilter(std::size_t worker)> fork;

  ParallelLineFilter() = default;
  ParallelLineFilter(std::nullptr_t) {}  // NOLINT: no filter
  template <class F>
  requires(std::is_constructible_v<LineFilter, F> &&
           !std::is_same_v<std::remove_cvref_t<F>, ParallelLineFilter>)
      ParallelLineFilter(F&& f)  // NOLINT: a filter for one thread
      : filter(std::forward<F>(f)) {}
  ParallelLineFilter(LineFilter f, std::function<LineFilter(std::size_t)> more)
      : filter(std::move(f)), fork(std::move(more)) {}

  explicit operator bool() const { return filter != nullptr; }
};

// The longest line `copyFilteredLines` rewrites.
inline constexpr std::size_t kMaxFilteredLine = std::size_t{64} << 20;

struct FilteredCopy {
  int err = 0;               // 0, or the errno of the failed read or write (EINTR: interrupted)
  bool readFailed = false;   // the failed call was a read of `in`
  bool lineTooLong = false;  // a line passed `kMaxFilteredLine` (err is 0)
  std::int64_t written = 0;  // bytes written to `out`
  std::int64_t lines = 0;    // lines read and rewritten
};

// Copies the first `bytes` bytes of the file open at `in` (fewer when it
// ends sooner) to `out`, from the current offsets, each line through
// `filter`. A last line without a line feed is rewritten and written without
// one. Stops at the first failure, or at a line longer than
// `kMaxFilteredLine`, with what was written so far left in `out`.
// With `filter.fork`, the whole lines of a piece read are shared among as
// many threads as the process may run at once (at most `kMaxFilterThreads`;
// fewer than `kMinParallelLines` bytes of them stay on the caller's thread,
// and start no thread); every read and write is still made on the caller's
// thread, with the same bytes in the same order, and what comes back is the
// same. The workers end before it returns; what a filter throws is thrown
// again here.
[[nodiscard]] FilteredCopy copyFilteredLines(int in, int out, std::int64_t bytes,
                                             const ParallelLineFilter& filter);

// The most threads a filtered copy rewrites lines on, the caller's included.
inline constexpr std::size_t kMaxFilterThreads = 4;
// The fewest bytes of whole lines of a piece read that are spread over more
// than one thread.
inline constexpr std::size_t kMinParallelLines = std::size_t{64} << 10;

// `text` with each line through `filter`, as `copyFilteredLines` would write
// it.
[[nodiscard]] std::string filterLines(std::string_view text, const LineFilter& filter);

}  // namespace ostrivel::base
