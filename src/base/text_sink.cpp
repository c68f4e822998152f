/*
 * Buffers text and hands it to the callback in chunks; the first delivery error is kept and
 * returned by later flushes, which discard newly appended text.
 */
#include "base/text_sink.hpp"

#include <utility>

namespace ostrivel::base {

TextSink::TextSink(Deliver deliver, std::size_t threshold)
    : deliver_(std::move(deliver)), threshold_(threshold) {
  buffer_.reserve(threshold_ + threshold_ / 4);
}

Status TextSink::flush() {
  // failed_ tests true while no delivery has failed.
  if (!failed_) {
    buffer_.clear();
    return failed_;
  }
  if (buffer_.empty()) return {};
  if (Status s = deliver_(buffer_); !s) {
    failed_ = s;
    buffer_.clear();
    return s;
  }
  delivered_ += static_cast<std::int64_t>(buffer_.size());
  buffer_.clear();
  return {};
}

Status TextSink::flushIfFull() {
  if (failed_ && buffer_.size() < threshold_) return {};
  return flush();
}

Status TextSink::finish() { return flush(); }

}  // namespace ostrivel::base
