#pragma once

// Small text helpers of the tests: replacing and counting the occurrences of
// a text, runs of one character, and bytes from hex.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrivel::testing {

// `text` with every occurrence of `from` replaced by `to`, left to right;
// what a replacement puts in is not searched again. An empty `from` changes
// nothing.
[[nodiscard]] inline std::string replaceAll(std::string text, std::string_view from,
                                            std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// How many times `what` occurs in `text`, overlapping occurrences included.
inline std::size_t countOf(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + 1)) {
    ++n;
  }
  return n;
}

// `n` times `c`; for building credentials at run time, so that no
// token-shaped text sits in the sources.
inline std::string repeated(char c, int n) {
  return std::string(static_cast<std::size_t>(n), c);
}

// The bytes whose hex digits `hex` holds, two per byte; an odd last digit is
// ignored.
inline std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

}  // namespace ostrivel::testing
