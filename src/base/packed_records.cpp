#include "base/packed_records.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ostrivel::base {
namespace {

// The file part is appended a quarter of the budget at a time (256 KiB for a
// 1 MiB budget), between these bounds, and read back kReadWindow at a time
// (or one whole record, when longer).
constexpr std::size_t kMinWriteChunk = std::size_t{4} << 10;
constexpr std::size_t kMaxWriteChunk = std::size_t{1} << 20;
constexpr std::size_t kReadWindow = std::size_t{64} << 10;
// A budget up to this is reserved whole when the first record comes.
constexpr std::size_t kReserveWholeBudget = std::size_t{16} << 20;

// An unnamed file for the records beyond the budget, or an invalid one.
UniqueFd openSpillFile() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  return UniqueFd(::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

// Whether all of `data` went to `fd` at `offset`.
bool writeAllAt(int fd, std::string_view data, std::size_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads `size` bytes at `offset` of a list's own file into `out`.
void readAllAt(int fd, char* out, std::size_t size, std::size_t offset, const std::string& label) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      fmt::print(stderr, "ostrivel: read back {}: {}\n", label, std::strerror(err));
      std::abort();
    }
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::size_t>(n);
  }
}

}  // namespace

PackedRecords::PackedRecords(std::size_t heldBytes, std::string_view label)
    : budget_(heldBytes),
      chunk_(std::clamp(heldBytes / 4, kMinWriteChunk, kMaxWriteChunk)),
      label_(label) {}

PackedRecords::PackedRecords(const PackedRecords& o)
    : budget_(o.budget_), chunk_(o.chunk_), label_(o.label_) {
  starts_.reserve(o.size());
  held_.reserve(std::min(o.held_.size() + o.spilledBytes(), budget_));
  for (std::size_t i = 0; i < o.size(); ++i) append(o.at(i));
}

PackedRecords::PackedRecords(PackedRecords&& o) noexcept
    : budget_(o.budget_),
      chunk_(o.chunk_),
      label_(std::move(o.label_)),
      held_(std::exchange(o.held_, {})),
      starts_(std::exchange(o.starts_, {})),
      file_(std::move(o.file_)),
      fileBytes_(std::exchange(o.fileBytes_, 0)),
      pending_(std::exchange(o.pending_, {})),
      fileFailed_(std::exchange(o.fileFailed_, false)),
      window_(std::exchange(o.window_, {})),
      windowAt_(std::exchange(o.windowAt_, 0)) {}

PackedRecords& PackedRecords::operator=(const PackedRecords& o) {
  if (this != &o) *this = PackedRecords(o);
  return *this;
}

PackedRecords& PackedRecords::operator=(PackedRecords&& o) noexcept {
  if (this != &o) {
    budget_ = o.budget_;
    chunk_ = o.chunk_;
    label_ = std::move(o.label_);
    held_ = std::exchange(o.held_, {});
    starts_ = std::exchange(o.starts_, {});
    open_ = nullptr;
    file_ = std::move(o.file_);
    fileBytes_ = std::exchange(o.fileBytes_, 0);
    pending_ = std::exchange(o.pending_, {});
    fileFailed_ = std::exchange(o.fileFailed_, false);
    window_ = std::exchange(o.window_, {});
    windowAt_ = std::exchange(o.windowAt_, 0);
  }
  return *this;
}

std::string_view PackedRecords::at(std::size_t i) const {
  const std::size_t begin = starts_[i];
  const std::size_t end =
      i + 1 < starts_.size() ? starts_[i + 1] : held_.size() + fileBytes_ + pending_.size();
  if (begin < held_.size()) return std::string_view(held_).substr(begin, end - begin);
  const std::size_t at = begin - held_.size();
  const std::size_t n = end - begin;
  if (at >= fileBytes_) return std::string_view(pending_).substr(at - fileBytes_, n);
  // A record never straddles the written bytes and pending_: both end at a
  // record's end.
  if (at < windowAt_ || at + n > windowAt_ + window_.size()) {
    const std::size_t want = std::min(std::max(n, kReadWindow), fileBytes_ - at);
    if (want <= kReadWindow && window_.capacity() > 2 * kReadWindow) window_ = std::string();
    window_.resize(want);
    windowAt_ = at;
    readAllAt(file_.get(), window_.data(), want, at, label_);
  }
  return std::string_view(window_).substr(at - windowAt_, n);
}

std::string& PackedRecords::beginRecord(std::size_t n) {
  // Room for the whole budget at once: growing by doubling would hold up to
  // twice the budget (and both blocks while copying); the pages are only
  // taken as they are written.
  if (held_.capacity() == 0 && budget_ <= kReserveWholeBudget) held_.reserve(budget_);
  std::string* out = &held_;
  if (file_.valid()) {
    out = &pending_;
  } else if (!fileFailed_ && held_.size() + n > budget_) {
    file_ = openSpillFile();
    if (file_.valid()) {
      pending_.reserve(std::max(n, chunk_));
      out = &pending_;
    } else {
      fileFailed_ = true;
    }
  }
  starts_.push_back(out == &held_ ? held_.size() : held_.size() + fileBytes_ + pending_.size());
  open_ = out;
  return *out;
}

void PackedRecords::endRecord() {
  const bool toFile = open_ == &pending_;
  open_ = nullptr;
  if (!toFile || fileFailed_ || pending_.size() < chunk_) return;
  if (!writeAllAt(file_.get(), pending_, fileBytes_)) {
    // The file is full or failing: what has not gone to it stays in memory,
    // and so does everything after it.
    fileFailed_ = true;
    return;
  }
  fileBytes_ += pending_.size();
  if (pending_.capacity() > 2 * chunk_) {
    pending_ = std::string();
    pending_.reserve(chunk_);
  } else {
    pending_.clear();
  }
}

void PackedRecords::append(std::string_view packed) {
  beginRecord(packed.size()).append(packed);
  endRecord();
}

void PackedRecords::reserve(std::size_t records, std::size_t bytes) {
  starts_.reserve(records);
  held_.reserve(std::min(bytes, budget_));
}

std::size_t packedNumberBytes(std::size_t n) {
  std::size_t bytes = 1;
  for (; n >= 0x80; n >>= 7) ++bytes;
  return bytes;
}

void packNumber(std::string& out, std::size_t n) {
  while (n >= 0x80) {
    out += static_cast<char>(0x80 | (n & 0x7F));
    n >>= 7;
  }
  out += static_cast<char>(n);
}

std::size_t unpackNumber(std::string_view packed, std::size_t& pos) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(packed[pos++]);
    n |= static_cast<std::size_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  return n;
}

void packText(std::string& out, std::string_view text) {
  packNumber(out, text.size());
  out.append(text);
}

std::string_view unpackText(std::string_view packed, std::size_t& pos) {
  const std::size_t n = unpackNumber(packed, pos);
  const std::string_view text = packed.substr(pos, n);
  pos += n;
  return text;
}

std::size_t heldBytesSetting(const char* name, std::size_t otherwise) {
  const char* text = std::getenv(name);
  if (text == nullptr) return otherwise;
  const std::string_view s = text;
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return otherwise;
  return n;
}

}  // namespace ostrivel::base
