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

  // A few bytes next to a keyword tell that it passes none of its rows'
  // gates where they hold none of the bits of those gates. Most places of a
  // full stop in prose and code are turned away so, without the reading
  // `passes` does.
  using NearBits = unsigned;
  // The bit of `gate` for a keyword of `word`, 0 where a few bytes cannot
  // tell.
  [[nodiscard]] static NearBits nearBitOf(Gate gate, std::string_view word);
  // Whether any of `bits` holds at the keyword of `size` bytes at `at`.
  [[nodiscard]] static bool passesNear(NearBits bits, std::string_view text, std::size_t at,
                                       std::size_t size);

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
