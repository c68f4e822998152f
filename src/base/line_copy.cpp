#include "base/line_copy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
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

FilteredCopy copyFilteredLines(int in, int out, std::int64_t bytes, const LineFilter& filter) {
  FilteredCopy result;
  auto left = static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0));
  std::vector<char> buffer(std::min(left, kReadSize));
  std::string pending;  // the start of a line that runs past the piece read
  std::string output;
  output.reserve(std::min(left, kFlushSize) + 64);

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
    while (!piece.empty()) {
      const std::size_t feed = piece.find('\n');
      if (feed == std::string_view::npos) {
        if (pending.size() + piece.size() > kMaxFilteredLine) {
          result.lineTooLong = true;
          return result;
        }
        pending.append(piece);
        break;
      }
      const std::string_view end = piece.substr(0, feed);
      piece.remove_prefix(feed + 1);
      if (pending.empty()) {
        if (end.size() > kMaxFilteredLine) {
          result.lineTooLong = true;
          return result;
        }
        filter(end, output);
        ++result.lines;
      } else {
        if (pending.size() + end.size() > kMaxFilteredLine) {
          result.lineTooLong = true;
          return result;
        }
        pending.append(end);
        filter(pending, output);
        ++result.lines;
        pending.clear();
      }
      output += '\n';
      if (output.size() >= kFlushSize && !flush()) return result;
    }
  }
  if (!pending.empty()) {
    filter(pending, output);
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
