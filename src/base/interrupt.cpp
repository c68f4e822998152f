/*
 * Keeps the first signal noted and a count of holds, which hide the signal from `interruption`
 * without losing it.
 */
#include "base/interrupt.hpp"

#include <csignal>

namespace ostrivel::base {
namespace {

volatile std::sig_atomic_t gSignal = 0;
// A count and not a flag, so the end of an inner hold leaves the outer one in force.
int gHeld = 0;

constexpr std::string_view kInterrupted = "interrupted";

}  // namespace

void noteInterrupt(int signal) noexcept {
  if (gSignal == 0) gSignal = signal;
}

int interruption() noexcept {
  return gHeld > 0 ? 0 : static_cast<int>(gSignal);
}

int noted() noexcept {
  return static_cast<int>(gSignal);
}

void resetInterrupts() noexcept {
  gSignal = 0;
  gHeld = 0;
}

Error interruptedError() {
  return Error(std::string(kInterrupted));
}

HoldInterrupts::HoldInterrupts() noexcept {
  ++gHeld;
}

HoldInterrupts::~HoldInterrupts() {
  --gHeld;
}

}  // namespace ostrivel::base
