#pragma once
// The exit handshake with the main page: while the page has armed the gate
// and not reported its notifications written, an exit with code 0 is held
// back and the page is told to flush.
#include <atomic>
#include <string_view>

#include "apps/desktop/core/command_error.h"
#include "base/result.h"

namespace twk::shell {
class App;
class RunEvent;
}  // namespace twk::shell

namespace twk::desktop {

// The handshake's managed state. Neither flag is ever reset.
struct ExitGate {
  std::atomic<bool> armed{false};
  std::atomic<bool> ready{false};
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
// exit passes: nobody is left to release the gate.
void on_run_event(shell::App& app, shell::RunEvent& event);

}  // namespace twk::desktop
