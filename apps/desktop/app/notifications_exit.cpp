#include "apps/desktop/app/notifications_exit.h"

#include <string>

#include "apps/desktop/core/command_table.h"
#include "apps/desktop/stores/store_files.h"
#include "shell/core/app.h"

namespace twk::desktop {
namespace {

// Sends the flush event to every window; the error's text when the main
// page, the one that releases the gate, cannot hear it.
expected<void, std::string> send_flush(shell::App& app) {
  auto main = app.get_window(kMainWindow);
  if (!main) return unexpected(shell::window_not_found(kMainWindow).message);
  auto url = main->url();
  if (!url) return unexpected(url.error().message);
  // A page whose web process died is replaced by an empty address.
  if (!app.is_own_page(*url)) return unexpected(std::string("страница окна «main» недоступна"));
  // The main page's copy waits for its listener: a page reloaded while the
  // gate stayed armed listens a moment after it starts, and an event sent
  // in between would be lost with the exit held back for good.
  if (auto sent = app.emit_to(kMainWindow, NOTIFICATIONS_FLUSH_EVENT, json::Value(),
                              shell::App::EventDelivery::HeldUntilListened);
      !sent)
    return unexpected(sent.error().message);
  for (const auto& window : app.windows())
    if (window.label() != kMainWindow) (void)window.emit(NOTIFICATIONS_FLUSH_EVENT, json::Value());
  return {};
}

}  // namespace

void notifications_exit_arm(ExitGate& gate) { gate.armed.exchange(true); }

void notifications_exit_ready(ExitGate& gate) { gate.ready.exchange(true); }

void on_run_event(shell::App& app, shell::RunEvent& event) {
  if (event.kind() != shell::RunEventKind::ExitRequested || event.code() != 0) return;
  auto gate = app.try_state<ExitGate>();
  if (!gate || !gate->armed.load() || gate->ready.load()) return;
  if (auto sent = send_flush(app); !sent) {
    report_line("notification exit: " + sent.error());
    return;
  }
  event.prevent_exit();
}

}  // namespace twk::desktop
