#pragma once
// Splits one fuzz input into the values a harness needs (numbers, choices,
// strings). Ours rather than clang's header, so that the clang fuzz build and
// the g++ replay of tests/fixtures/fuzz-regressions/ read an input the same
// way and the replay needs no clang. Strings come from the front of the
// input; numbers and choices from its back, so a mutation of the text seldom
// changes the choices.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrivel::fuzz {

class FuzzedData {
 public:
  FuzzedData(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // A value in [min, max], from as few bytes at the back as the range needs;
  // `min` once the input is used up.
  int ConsumeIntegralInRange(int min, int max) {
    const auto range = static_cast<std::uint64_t>(static_cast<std::int64_t>(max) - min);
    std::uint64_t value = 0;
    for (std::uint64_t seen = 0; seen < range && size_ > 0; seen = (seen << 8) | 0xFF) {
      value = (value << 8) | data_[--size_];
    }
    if (range != 0) value %= range + 1;
    return static_cast<int>(min + static_cast<std::int64_t>(value));
  }

  bool ConsumeBool() { return (ConsumeIntegralInRange(0, 255) & 1) != 0; }

  template <class T, std::size_t N>
  const T& PickValueInArray(const T (&values)[N]) {
    return values[ConsumeIntegralInRange(0, static_cast<int>(N - 1))];
  }

  // At most `max` bytes from the front, up to the first lone backslash; a
  // doubled backslash stands for one, so a string can hold any byte.
  std::string ConsumeRandomLengthString(std::size_t max) {
    std::string out;
    while (out.size() < max && size_ > 0) {
      const char c = static_cast<char>(*data_);
      ++data_;
      --size_;
      if (c == '\\' && size_ > 0) {
        const char next = static_cast<char>(*data_);
        ++data_;
        --size_;
        if (next != '\\') break;
      }
      out.push_back(c);
    }
    return out;
  }

  std::string ConsumeRemainingBytesAsString() {
    std::string out(reinterpret_cast<const char*>(data_), size_);
    data_ += size_;
    size_ = 0;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace ostrivel::fuzz
