#include "cli/interrupts.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>

#include "base/interrupt.hpp"

namespace ostrivel::cli {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t gDeferred = 0;
// The command has returned: its write is whole or undone, and a signal now
// changes nothing of it, nor the exit code it chose.
volatile std::sig_atomic_t gFinished = 0;
bool gInstalled = false;

void onSignal(int signal) {
  if (gFinished != 0) return;
  if (gDeferred != 0) {
    base::noteInterrupt(signal);
    return;
  }
  // Nothing is written yet: say so and end (write and _exit are safe here).
  const char* text = signal == SIGINT    ? "interrupted by SIGINT: nothing was written\n"
                     : signal == SIGTERM ? "interrupted by SIGTERM: nothing was written\n"
                                         : "interrupted by SIGHUP: nothing was written\n";
  std::size_t len = 0;
  while (text[len] != '\0') ++len;
  (void)!::write(STDERR_FILENO, text, len);
  ::_exit(128 + signal);
}

}  // namespace

InterruptHandlers::InterruptHandlers() {
  gDeferred = 0;
  gFinished = 0;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sa.sa_flags = SA_RESTART;
  ::sigemptyset(&sa.sa_mask);
  for (const int s : kSignals) ::sigaddset(&sa.sa_mask, s);
  for (const int s : kSignals) ::sigaction(s, &sa, nullptr);
  gInstalled = true;
}

// The handlers stay: put back, the default action of a signal that comes
// while the process ends would kill a run whose write is already whole with
// the code of an interrupted one.
InterruptHandlers::~InterruptHandlers() {
  gFinished = 1;
  gInstalled = false;
  gDeferred = 0;
  base::resetInterrupts();
}

void deferInterrupts() {
  if (gInstalled) gDeferred = 1;
}

int interruptSignal() {
  return base::noted();
}

std::string_view signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace ostrivel::cli
