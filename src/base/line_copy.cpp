#include "base/line_copy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/fs.hpp"

namespace ostrivel::base {
namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 20;
// Rewritten lines are gathered up to this size before they are written.
constexpr std::size_t kFlushSize = std::size_t{1} << 20;

}  // namespace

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
      } else {
        if (pending.size() + end.size() > kMaxFilteredLine) {
          result.lineTooLong = true;
          return result;
        }
        pending.append(end);
        filter(pending, output);
        pending.clear();
      }
      output += '\n';
      if (output.size() >= kFlushSize && !flush()) return result;
    }
  }
  if (!pending.empty()) filter(pending, output);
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
