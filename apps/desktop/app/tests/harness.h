#pragma once
// The whole desktop backend in-process on the headless shell, on the shared
// harness (desktop_app.h: the body on a thread of its own, main-thread work
// through on_main): the program's configuration, setup_app over a data
// folder of its own, the dispatcher, the window-event handler and
// on_run_event (the exit gate).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "apps/desktop/app/notifications_exit.h"
#include "apps/desktop/app/setup.h"
#include "apps/desktop/app/tests/desktop_app.h"
#include "apps/desktop/app/window_events.h"
#include "apps/desktop/app_update/app_update.h"
#include "apps/desktop/servers/server_state.h"
#include "apps/desktop/ssh/sessions.h"
#include "kvr/notifications/plugin.h"

namespace twk::desktop::test {

struct DesktopOptions {
  // Off: bare command names reach the dispatcher from any window, as when
  // the permissions have let a call through.
  bool check_app_commands = true;
  std::chrono::milliseconds watchdog_delay = 1h;
  // How long a held exit waits for the main page.
  std::chrono::milliseconds exit_flush_bound = 1h;
};

class Desktop : public DesktopApp {
 public:
  explicit Desktop(DesktopOptions options = {}) : Desktop(std::make_unique<rig::TempDir>("twk-desktop-data"), options) {}
  ~Desktop() { tear_down(); }

  // Main thread: the page of the window `label`.
  shell::HeadlessWindow& page(std::string_view label) {
    auto* w = headless->window(label);
    EXPECT_TRUE(w) << label;
    return *w;
  }

  std::filesystem::path data;

 private:
  // The data folder goes last, after the application.
  Desktop(std::unique_ptr<rig::TempDir> scratch, DesktopOptions options)
      : DesktopApp(DesktopAppOptions{
            .check_app_commands = options.check_app_commands,
            .on_window_event = on_app_window_event,
            .on_run_event = on_run_event,
            .setup =
                [folder = scratch->path(), delay = options.watchdog_delay,
                 bound = options.exit_flush_bound](shell::App& app) {
                  SetupOptions setup{[folder]() -> expected<std::filesystem::path, std::string> { return folder; },
                                     delay, bound};
                  return setup_app(app, setup);
                },
            // The notification plug-in, whose overlay setup_app starts.
            .plugins = {kvr::notifications::notifications_plugin(
                {}, {.data_dir = [folder = scratch->path()]() -> expected<std::filesystem::path, std::string> {
                  return folder;
                }})}}),
        data(scratch->path()),
        scratch_(std::move(scratch)) {}

  std::unique_ptr<rig::TempDir> scratch_;
};

}  // namespace twk::desktop::test
