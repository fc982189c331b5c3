#include "apps/desktop/app/setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "apps/desktop/core/command_table.h"
#include "apps/desktop/app/notifications_exit.h"
#include "apps/desktop/app_update/app_update.h"
#include "apps/desktop/servers/server_state.h"
#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/appearance/appearance_commands.h"
#include "apps/desktop/ssh/client.h"
#include "apps/desktop/ssh/sessions.h"
#include "apps/desktop/stores/known_hosts.h"
#include "apps/desktop/stores/server_list.h"
#include "apps/desktop/stores/store_files.h"
#include "kvr/notifications/plugin.h"
#include "platform/close_on_exec.h"
#include "platform/keyring_store.h"
#include "platform/user_folders.h"
#include "shell/core/app.h"
#include "shell/core/main_thread.h"

namespace twk::desktop {
namespace {

// The short form of a waiting time, to the tenth of a second below: "5s",
// "25.3s"; under a second "250ms".
std::string short_duration(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  const auto tenths = ms / 100;
  return std::to_string(tenths / 10) + (tenths % 10 == 0 ? "" : "." + std::to_string(tenths % 10)) + "s";
}

// The saved appearance on the main window; the window calls may fail
// without consequence.
void apply_appearance(const shell::Window& main, const std::filesystem::path& dir, std::optional<bool> dark) {
  NativeAppearance look = load_appearance(dir, AppearanceHint{std::nullopt, dark});
  main.set_background_color(shell::Color{look.background.r, look.background.g, look.background.b, 255});
  switch (look.theme) {
    case ThemeMode::System: main.set_theme(std::nullopt); break;
    case ThemeMode::Light: main.set_theme(shell::Theme::Light); break;
    case ThemeMode::Dark: main.set_theme(shell::Theme::Dark); break;
  }
}

}  // namespace

void app_start_hidden() { start_hidden().store(true, std::memory_order_relaxed); }

expected<std::filesystem::path, std::string> default_data_dir() {
  auto dir = platform::app_data_dir();
  if (!dir) return unexpected(dir.error().message);
  return *dir;
}

expected<void, std::string> setup_app(shell::App& app, const SetupOptions& options) {
  app.emplace<ExitGate>(options.exit_flush_bound);
  // The card overlay window and its loop, before any store is opened.
  if (auto overlay = kvr::notifications::start_overlay(app); !overlay) return overlay;

  auto dir = options.data_dir();
  if (!dir) return unexpected(dir.error());
  // The folder names the user's servers and logins: this user's alone. The
  // stores make it so when they first write; one made by an earlier version
  // with the usual mode is closed here.
  if (std::error_code ec; std::filesystem::is_directory(*dir, ec)) (void)::chmod(dir->c_str(), 0700);

  std::optional<shell::Window> main = app.get_window(kMainWindow);
  std::optional<bool> dark;
  if (main)
    if (auto theme = main->theme()) dark = *theme == shell::Theme::Dark;
  migrate_appearance_file(*dir, dark);
  if (main) apply_appearance(*main, *dir, dark);

  if (auto runtime = app.try_state<AppRuntime>())
    runtime->runtime->spawn(startup_watchdog(app, options.watchdog_delay), "startup-watchdog");

  app.manage(AppearanceFile{*dir});
  app.emplace<AppUpdateState>();

  auto client_config = std::make_shared<const SshClientConfig>();
  auto hosts = load_known_hosts(*dir / "known_hosts.json");
  if (!hosts) return unexpected(SshError::of(SshError::Kind::Protocol, hosts.error().message()).message());
  app.emplace<SshState>(std::move(client_config), std::move(*hosts));

  auto servers = load_server_list(*dir / "servers.json");
  if (!servers) return unexpected(servers.error().message());
  app.emplace<ServerState>(*dir / "active-server", std::make_shared<platform::KeyringStore>(), std::move(*servers));
  // The windows and their web engine exist now: what they opened without
  // close-on-exec, and what this process inherited, is not passed on.
  platform::mark_descriptors_close_on_exec();
  return {};
}

asio::awaitable<void> startup_watchdog(shell::App& app, std::chrono::milliseconds delay) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  // A start at sign-in whose page waits for a tray host: the page decides
  // once a host has come or its wait is over, so it is given until then and
  // the watchdog's own delay after it. Two looks at most: the wait is set
  // once.
  for (int look_number = 0; look_number < 2; ++look_number) {
    const bool last = look_number == 1;
    // The look at the windows is window work: awaited on the main thread.
    auto look = [&app, delay, started, last]() -> std::optional<Clock::time_point> {
      auto main = app.get_window(kMainWindow);
      if (!main) return std::nullopt;
      if (start_hidden().load(std::memory_order_relaxed)) return std::nullopt;
      if (main_closed_to_tray().load(std::memory_order_relaxed)) return std::nullopt;
      if (main->is_visible().value_or(true)) return std::nullopt;
      for (const auto& window : app.windows())
        if (window.label().starts_with(kServerWindowPrefix)) return std::nullopt;
      Clock::time_point until = started + delay;
      if (tray_host_wait_end().load(std::memory_order_relaxed) != 0)
        until = std::max(until, tray_host_wait_end_point() + delay);
      if (!last && Clock::now() < until) return until;
      // The time it really waited: a main thread busy at sign-in can make
      // the look later than planned.
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      report_line("интерфейс не показал окно за " + short_duration(waited) + ": показываем сами");
      (void)main->show_without_focus();
      return std::nullopt;
    };
    auto again = co_await shell::on_main(app, std::move(look));
    if (!again || !*again) co_return;
    timer.expires_at(**again);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace twk::desktop
