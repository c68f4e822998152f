#pragma once

// Text produced in pieces and handed on as it grows, so a large file (a
// bundle, AGENTS.md, a manifest) is never held whole in memory: producers
// append to `buffer()` and call `flushIfFull()` at convenient points; the
// buffer goes to `deliver` once it holds `threshold` bytes, and the rest at
// `finish()`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ostrivel::base {

class TextSink {
 public:
  using Deliver = std::function<Status(std::string_view)>;

  explicit TextSink(Deliver deliver, std::size_t threshold = std::size_t{1} << 20);
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // Where producers append. Valid until the sink is destroyed.
  [[nodiscard]] std::string& buffer() { return buffer_; }

  // Hands the buffer on when it holds at least the threshold. After a failed
  // delivery every later call fails with the same error and appends are
  // dropped.
  [[nodiscard]] Status flushIfFull();
  // Hands on what is left; call once at the end.
  [[nodiscard]] Status finish();

  // Bytes delivered so far plus those still in the buffer.
  [[nodiscard]] std::int64_t size() const {
    return delivered_ + static_cast<std::int64_t>(buffer_.size());
  }

 private:
  Status flush();

  Deliver deliver_;
  std::size_t threshold_;
  std::string buffer_;
  std::int64_t delivered_ = 0;
  Status failed_;
};

// A sink that only counts: what a dry run needs to know of a streamed file.
[[nodiscard]] inline TextSink::Deliver countingDelivery() {
  return [](std::string_view) -> Status { return {}; };
}

}  // namespace ostrivel::base
