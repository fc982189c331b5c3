#pragma once
// The exit handshake with the main page: while the page has armed the gate
// and not reported its notifications written, an exit with code 0 is held
// back and the page is told to flush.
#include <atomic>
#include <chrono>
#include <string_view>

#include "apps/desktop/core/command_error.h"
#include "base/result.h"

namespace twk::shell {
class App;
class RunEvent;
}  // namespace twk::shell

namespace twk::desktop {

// How long a held exit waits for the main page at most. The page gives its
// own flush 4 s and then reports ready; a page that stopped answering (its
// web process hung) never does, and must not keep the program from ending.
inline constexpr std::chrono::milliseconds EXIT_FLUSH_BOUND{5000};

// The handshake's managed state. No flag is ever reset.
struct ExitGate {
  ExitGate() = default;
  explicit ExitGate(std::chrono::milliseconds bound) : flush_bound(bound) {}

  std::atomic<bool> armed{false};
  std::atomic<bool> ready{false};
  // The first held exit starts the wait; once `flush_bound` has passed
  // without ready, exits pass.
  std::chrono::milliseconds flush_bound = EXIT_FLUSH_BOUND;
  std::atomic<bool> waiting{false};
  std::atomic<bool> gave_up{false};
};

inline constexpr std::string_view NOTIFICATIONS_FLUSH_EVENT = "tarnwick-notifications-flush";

// The main window's page commands: set `armed` / `ready`. The caller of
// notifications_exit_ready then asks for the exit with code 0.
void notifications_exit_arm(ExitGate& gate);
void notifications_exit_ready(ExitGate& gate);

// The application's run-event handler. An exit request with code 0 while
// the gate is armed and not ready is held back and the flush event goes to
// every window. When the event cannot reach the main page (no window, or
// its page is gone) the line "notification exit: {}" is written and the
// exit passes: nobody is left to release the gate. When the page has not
// reported ready `flush_bound` after the first held exit, the line is
// written and the program exits with code 0 all the same (on the
// application's runtime; without one the wait has no bound).
void on_run_event(shell::App& app, shell::RunEvent& event);

}  // namespace twk::desktop
