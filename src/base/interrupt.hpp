#pragma once

// The note that an interrupting signal (SIGINT, SIGTERM, SIGHUP) arrived,
// which long work looks at between its steps: the command line's handler
// only sets it, and a write that finds it set stops with `interruptedError`,
// so that what it did is undone like any failed write. Work that must not
// stop half-way (the undo itself) holds the note off with `HoldInterrupts`.

#include "base/error.hpp"

namespace ostrivel::base {

// Records `signal`; async-signal-safe. The first signal is kept.
void noteInterrupt(int signal) noexcept;

// The signal noted, or 0; 0 as well while a `HoldInterrupts` lives.
[[nodiscard]] int interruption() noexcept;

// The signal noted, or 0, held off or not.
[[nodiscard]] int noted() noexcept;

// Forgets the signal noted and every hold (the end of a command).
void resetInterrupts() noexcept;

// "interrupted": the error of work stopped by a signal.
[[nodiscard]] Error interruptedError();

// While one lives, `interruption` reports nothing.
class HoldInterrupts {
 public:
  HoldInterrupts() noexcept;
  ~HoldInterrupts();
  HoldInterrupts(const HoldInterrupts&) = delete;
  HoldInterrupts& operator=(const HoldInterrupts&) = delete;
};

}  // namespace ostrivel::base
