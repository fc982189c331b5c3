#include "apps/desktop/app/notifications_exit.h"

#include <memory>
#include <string>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/core/command_table.h"
#include "apps/desktop/stores/store_files.h"
#include "shell/core/app.h"
#include "shell/core/main_thread.h"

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

// The end of a held exit's wait: a main page that has not reported ready by
// now will not (it hangs), and the exit goes on without it.
asio::awaitable<void> bound_exit_wait(shell::App& app, std::shared_ptr<ExitGate> gate) {
  asio::steady_timer timer(co_await asio::this_coro::executor, gate->flush_bound);
  co_await timer.async_wait(asio::use_awaitable);
  auto give_up = [&app, gate] {
    if (gate->ready.load()) return;
    gate->gave_up.exchange(true);
    report_line("notification exit: страница окна «main» не ответила");
    app.request_exit(0);
  };
  (void)co_await shell::on_main(app, std::move(give_up));
}

}  // namespace

void notifications_exit_arm(ExitGate& gate) { gate.armed.exchange(true); }

void notifications_exit_ready(ExitGate& gate) { gate.ready.exchange(true); }

void on_run_event(shell::App& app, shell::RunEvent& event) {
  if (event.kind() != shell::RunEventKind::ExitRequested || event.code() != 0) return;
  auto gate = app.try_state<ExitGate>();
  if (!gate || !gate->armed.load() || gate->ready.load() || gate->gave_up.load()) return;
  if (auto sent = send_flush(app); !sent) {
    report_line("notification exit: " + sent.error());
    return;
  }
  event.prevent_exit();
  if (!gate->waiting.exchange(true))
    if (auto runtime = app.try_state<AppRuntime>()) runtime->runtime->spawn(bound_exit_wait(app, gate), "exit-wait");
}

}  // namespace twk::desktop
