#pragma once

// SIGINT, SIGTERM and SIGHUP during a command that writes a harness root
// (migrate, import, build). Until the command takes the root's lock nothing
// is written yet, and a signal ends the run at once with "interrupted by
// <SIG>: nothing was written" on standard error. From then on the handler
// only notes the signal (`base::noteInterrupt`): the writer stops between
// files, or within a long copy, and the write is undone as a failed one is
// (`writeOrUndo`), the undo itself not stopped by further signals. The exit
// code is 128 plus the signal's number (130 for SIGINT, 143 for SIGTERM, 129
// for SIGHUP).

#include <string>
#include <string_view>

namespace ostrivel::cli {

// Installs the handlers for the life of the value, in their first mode
// (end at once); when it goes, any signal noted is forgotten and the
// handlers stay, ignoring what comes while the process ends.
class InterruptHandlers {
 public:
  InterruptHandlers();
  ~InterruptHandlers();
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;
};

// From here on a signal is only noted; called when the root's lock is taken.
// Nothing when no handlers are installed.
void deferInterrupts();

// The signal noted, or 0.
[[nodiscard]] int interruptSignal();

// "SIGINT", "SIGTERM", "SIGHUP".
[[nodiscard]] std::string_view signalName(int signal);

// 128 plus the signal's number.
[[nodiscard]] inline int interruptExitCode(int signal) {
  return 128 + signal;
}

}  // namespace ostrivel::cli
