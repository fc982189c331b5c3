#pragma once
// The setup routine: managed state, the saved appearance on the main
// window, the trusted host keys and the server list, the start-up watchdog.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "apps/desktop/app/notifications_exit.h"
#include "base/result.h"

namespace twk::shell {
class App;
}

namespace twk::desktop {

using DataDirResolver = std::function<expected<std::filesystem::path, std::string>()>;

// The user's data folder of the application (platform::app_data_dir).
expected<std::filesystem::path, std::string> default_data_dir();

inline constexpr std::chrono::milliseconds STARTUP_WATCHDOG_DELAY{5000};

struct SetupOptions {
  DataDirResolver data_dir = default_data_dir;
  std::chrono::milliseconds watchdog_delay = STARTUP_WATCHDOG_DELAY;
  std::chrono::milliseconds exit_flush_bound = EXIT_FLUSH_BOUND;
};

// Runs once on the main thread when the loop starts, after the configured
// windows exist. An error ends the start (the caller ends the process).
expected<void, std::string> setup_app(shell::App& app, const SetupOptions& options = {});

// After `delay`, shows "main" (without focus) unless the page asked to stay
// hidden, "main" is visible already or a server window exists. While the page
// waits for a tray host (tray_host_wait_end), the look is made `delay` after
// that wait's end instead.
asio::awaitable<void> startup_watchdog(shell::App& app, std::chrono::milliseconds delay);

// The page command: the application stays hidden at start.
void app_start_hidden();

}  // namespace twk::desktop
