#include "base/line_copy.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "base/interrupt.hpp"

namespace ostrivel::base {
namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 20;
// Rewritten lines are gathered up to this size before they are written.
constexpr std::size_t kFlushSize = std::size_t{1} << 20;

// One buffer for every count: fresh pages for each file would cost a page
// fault per 4 KiB.
char* copyBuffer() {
  static thread_local const std::unique_ptr<char[]> buffer(new char[kReadSize]);
  return buffer.get();
}

// Reads into `buffer` at most `size` bytes at `at`, retrying interrupted
// reads.
ssize_t preadSome(int fd, char* buffer, std::size_t size, off_t at) {
  while (true) {
    const ssize_t got = ::pread(fd, buffer, size, at);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The parts the whole lines of a piece are cut into for the threads: this
// many for each, of this many bytes at least, but always one for each.
constexpr std::size_t kPartsPerThread = 4;
constexpr std::size_t kLeastPart = std::size_t{16} << 10;

// The lines of a piece fit in a filtered line whole.
static_assert(kReadSize <= kMaxFilteredLine);

using WorkerFilters = std::function<LineFilter(std::size_t worker)>;

// How many threads this process may run at once (its CPU affinity, which a
// `taskset` narrows, rather than the machine's processors).
std::size_t usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

// Whole lines rewritten: the text, and where each line ends in it (after its
// line feed), so that the copy can gather them up to the very line it would
// have flushed after on one thread.
struct Rewritten {
  std::string text;
  std::vector<std::size_t> ends;
};

// Rewrites `lines` (whole lines, each with its line feed) into `out`.
void rewriteLines(std::string_view lines, const LineFilter& filter, Rewritten& out) {
  assert(lines.empty() || lines.back() == '\n');
  out.text.clear();
  out.ends.clear();
  // Most filters change little: room for the lines as they are, and some.
  out.text.reserve(lines.size() + lines.size() / 8);
  while (!lines.empty()) {
    const std::size_t feed = lines.find('\n');
    filter(lines.substr(0, feed), out.text);
    out.text += '\n';
    out.ends.push_back(out.text.size());
    lines.remove_prefix(feed + 1);
  }
}

// The whole lines of a piece cut into parts, each rewritten by whichever
// thread takes it first, so that a thread that meets costly lines does not
// hold up the others.
struct Batch {
  std::vector<std::string_view> parts;
  std::vector<Rewritten> out;  // by part; kept from piece to piece for its room
  std::atomic<std::size_t> next{0};

  // Rewrites with `filter` the parts no other thread took.
  void work(const LineFilter& filter) {
    for (std::size_t i = 0; (i = next.fetch_add(1, std::memory_order_relaxed)) < parts.size();) {
      rewriteLines(parts[i], filter, out[i]);
    }
  }
};

// Threads that rewrite the parts of a batch beside the caller, one filter
// each, waiting between batches. Each is joined when it is destroyed (after
// the batch it works on, if any, is done), so no thread outlives the copy
// on any way out of it; the batches and pieces they read must outlive them.
class FilterWorkers {
 public:
  // Starts up to `count` workers with the filters `fork` makes; fewer
  // when a thread cannot be started.
  FilterWorkers(const WorkerFilters& fork, std::size_t count) {
    workers_.reserve(count);
    for (std::size_t i = 1; i <= count; ++i) {
      auto worker = std::make_unique<Worker>(fork(i));
      try {
        worker->thread = std::thread([w = worker.get()] { w->run(); });
      } catch (const std::system_error&) {
        break;
      }
      workers_.push_back(std::move(worker));
    }
  }

  [[nodiscard]] std::size_t size() const { return workers_.size(); }

  // Sets every worker to the parts of `batch`.
  void start(Batch& batch) {
    for (const auto& w : workers_) {
      assert(!w->busy);
      w->batch = &batch;
      w->busy = true;
      w->go.release();
    }
  }

  // Waits for every worker to end the batch; throws again what a filter
  // threw.
  void wait() {
    std::exception_ptr failure;
    for (const auto& w : workers_) {
      assert(w->busy);
      w->done.acquire();
      w->busy = false;
      if (w->failure && !failure) failure = std::exchange(w->failure, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  struct Worker {
    explicit Worker(LineFilter f) : filter(std::move(f)) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
      if (!thread.joinable()) return;
      if (busy) done.acquire();
      stop = true;
      go.release();
      thread.join();
    }

    void run() {
      while (true) {
        go.acquire();
        if (stop) return;
        // Nothing a filter throws leaves this thread: it is thrown again on
        // the caller's.
        try {
          batch->work(filter);
        } catch (...) {
          failure = std::current_exception();
        }
        done.release();
      }
    }

    LineFilter filter;
    // Between the caller and the worker: `batch` (and what it holds),
    // `failure` and `stop` are written by one side before it releases and
    // read by the other after it acquires.
    std::binary_semaphore go{0};
    std::binary_semaphore done{0};
    Batch* batch = nullptr;
    std::exception_ptr failure;
    bool stop = false;
    bool busy = false;   // the caller's alone: a batch was handed and not waited for
    std::thread thread;  // last: started once the rest is there
  };
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace

void LineCounter::add(std::string_view piece) {
  if (piece.empty()) return;
  // memchr is the fastest scan at hand for lines of a few dozen bytes and
  // more, which is what logs hold.
  const char* p = piece.data();
  const char* const end = p + piece.size();
  while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) !=
         nullptr) {
    ++feeds_;
    ++p;
  }
  last_ = piece.back();
}

int countLinesAt(int fd, std::int64_t bytes, LineCounter& lines) {
  auto left = static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0));
  char* const buffer = copyBuffer();
  off_t at = 0;
  while (left > 0) {
    const ssize_t got = preadSome(fd, buffer, std::min(left, kReadSize), at);
    if (got < 0) return errno;
    if (got == 0) break;
    lines.add(std::string_view(buffer, static_cast<std::size_t>(got)));
    left -= static_cast<std::size_t>(got);
    at += got;
  }
  return 0;
}

Result<std::int64_t> countFileLines(const std::string& path, std::int64_t bytes) {
  TRY_ASSIGN(const int fd, openRegularFile(path));
  LineCounter lines;
  const int err = countLinesAt(fd, bytes, lines);
  ::close(fd);
  if (err != 0) return fail(pathError("read", path, err));
  return lines.lines();
}

FilteredCopy copyFilteredLines(int in, int out, std::int64_t bytes,
                               const ParallelLineFilter& filter) {
  const LineFilter& own = filter.filter;
  const WorkerFilters& fork = filter.fork;
  FilteredCopy result;
  auto left = static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0));
  std::vector<char> buffer(std::min(left, kReadSize));
  std::string pending;  // the start of a line that runs past the piece read
  std::string output;
  output.reserve(std::min(left, kFlushSize) + 64);
  // Started at the first piece with lines enough to share, and joined on
  // the way out, before the buffer their parts are read from goes.
  Batch batch;
  std::optional<FilterWorkers> workers;
  bool shared = fork != nullptr;  // whether lines may yet be shared

  const auto flush = [&]() -> bool {
    if (output.empty()) return true;
    if (const int err = writeAll(out, output); err != 0) {
      result.err = err;
      return false;
    }
    result.written += static_cast<std::int64_t>(output.size());
    output.clear();
    return true;
  };
  // Gathers whole rewritten lines, flushing after the first that fills the
  // output, as the lines rewritten one by one are.
  const auto take = [&](const Rewritten& part) -> bool {
    auto end = part.ends.begin();
    std::size_t from = 0;
    while (end != part.ends.end()) {
      assert(output.size() < kFlushSize);
      const std::size_t room = kFlushSize - output.size();
      const auto full = std::lower_bound(end, part.ends.end(), from + room);
      if (full == part.ends.end()) {
        output.append(part.text, from);
        result.lines += part.ends.end() - end;
        return true;
      }
      output.append(part.text, from, *full - from);
      result.lines += full - end + 1;
      from = *full;
      end = full + 1;
      if (!flush()) return false;
    }
    return true;
  };
  // Rewrites the whole lines `lines` (each with its line feed) on the
  // caller's thread and the workers', and gathers them in order.
  const auto rewriteShared = [&](std::string_view lines) -> bool {
    const std::size_t threads = workers->size() + 1;
    const std::size_t count =
        std::clamp(lines.size() / kLeastPart, threads, threads * kPartsPerThread);
    batch.parts.clear();
    std::size_t at = 0;
    for (std::size_t k = 1; k <= count; ++k) {
      std::size_t end = lines.size();
      if (k < count) {
        // Cut after the line feed at or past an even share.
        const std::size_t share = k * lines.size() / count;
        end = share <= at ? at : lines.find('\n', share - 1) + 1;
      }
      batch.parts.push_back(lines.substr(at, end - at));
      at = end;
    }
    if (batch.out.size() < count) batch.out.resize(count);
    batch.next.store(0, std::memory_order_relaxed);
    workers->start(batch);
    batch.work(own);
    workers->wait();
    for (std::size_t k = 0; k < count; ++k) {
      if (!take(batch.out[k])) return false;
    }
    return true;
  };
  const auto rewriteOne = [&](std::string_view line) -> bool {
    own(line, output);
    ++result.lines;
    output += '\n';
    return output.size() < kFlushSize || flush();
  };

  while (left > 0) {
    if (interruption() != 0) {
      result.err = EINTR;
      return result;
    }
    const ssize_t got = ::read(in, buffer.data(), std::min(left, buffer.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      result.err = errno;
      result.readFailed = true;
      return result;
    }
    if (got == 0) break;
    left -= static_cast<std::size_t>(got);
    std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    if (!pending.empty()) {
      const std::size_t feed = piece.find('\n');
      const std::size_t size = feed == std::string_view::npos ? piece.size() : feed;
      if (pending.size() + size > kMaxFilteredLine) {
        result.lineTooLong = true;
        return result;
      }
      pending.append(piece.substr(0, size));
      if (feed == std::string_view::npos) continue;
      piece.remove_prefix(feed + 1);
      if (!rewriteOne(pending)) return result;
      pending.clear();
    }
    // The piece now starts a line: its whole lines, then the start of one
    // that runs past it.
    const std::size_t last = piece.rfind('\n');
    const std::size_t whole = last == std::string_view::npos ? 0 : last + 1;
    std::string_view lines = piece.substr(0, whole);
    if (shared && lines.size() >= kMinParallelLines && !workers) {
      const std::size_t threads = std::min(usableCpus(), kMaxFilterThreads);
      if (threads > 1) workers.emplace(fork, threads - 1);
      shared = workers && workers->size() > 0;
    }
    if (shared && lines.size() >= kMinParallelLines) {
      if (!rewriteShared(lines)) return result;
    } else {
      while (!lines.empty()) {
        const std::size_t feed = lines.find('\n');
        if (!rewriteOne(lines.substr(0, feed))) return result;
        lines.remove_prefix(feed + 1);
      }
    }
    pending.append(piece.substr(whole));
  }
  if (!pending.empty()) {
    own(pending, output);
    ++result.lines;
  }
  flush();
  return result;
}

std::string filterLines(std::string_view text, const LineFilter& filter) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) {
      filter(text, out);
      break;
    }
    filter(text.substr(0, feed), out);
    out += '\n';
    text.remove_prefix(feed + 1);
  }
  return out;
}

}  // namespace ostrivel::base
