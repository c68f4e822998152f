#pragma once

// The gates of the rule table (`Gate` in `rules.hpp`), told for one text.

#include <cstddef>
#include <string_view>

#include "secrets/rules.hpp"

namespace ostrivel::secrets {

// Tells the gates for the places of keywords in one text. Asked for places
// in text order, it reads each run of name or flag characters once, however
// many keywords stand in it.
class GateReader {
 public:
  explicit GateReader(std::string_view text) : text_(text) {}

  // Whether the keyword of `size` bytes at `at` passes `gate`; true for the
  // gates that read the whole text.
  [[nodiscard]] bool passes(Gate gate, std::size_t at, std::size_t size);

  // Whether the text passes `gate`; true for the gates that read the
  // keywords' places.
  [[nodiscard]] bool textPasses(Gate gate) const;

 private:
  struct Run {
    std::size_t start = 0;
    std::size_t end = 0;  // empty until read
  };
  // The run of bytes that `in` takes around `at` (a byte it takes), from
  // `cache` when `at` stands in it.
  template <typename In>
  Run runAround(std::size_t at, Run& cache, In in) const;

  // The first line end, ":" or "=" from `at` on (the size of the text
  // when none), from the last answer when `at` lies between the place it
  // was asked for and the stop it gave: asked in text order, every byte is
  // read once.
  std::size_t stopFrom(std::size_t at);

  std::string_view text_;
  std::size_t stopAsked_ = 1;
  std::size_t stop_ = 0;
  Run nameRun_;
  // What follows `nameRun_`: whether a quote, and the byte after it and
  // blanks (NUL at the end of the text).
  bool nameQuoted_ = false;
  char nameNext_ = '\0';
  Run flagRun_;
};

}  // namespace ostrivel::secrets
