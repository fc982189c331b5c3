#pragma once
// The whole desktop backend in-process on the headless shell, on the shared
// harness: the program's configuration, setup_app over a data folder of its
// own, the dispatcher, the window-event handler and on_run_event. Its run
// drives the test from the main thread: `body` runs once the application is
// ready, and `when` and `after` go on from there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "apps/desktop/app/notifications_exit.h"
#include "apps/desktop/app/setup.h"
#include "apps/desktop/app/tests/desktop_app.h"
#include "apps/desktop/app/window_events.h"
#include "apps/desktop/app_update/app_update.h"
#include "apps/desktop/commands/servers/server_state.h"
#include "apps/desktop/ssh/sessions.h"
#include "kvr/notifications/plugin.h"

namespace twk::desktop::test {

struct DesktopOptions {
  // Off: bare command names reach the dispatcher from any window, as when
  // the permissions have let a call through.
  bool check_app_commands = true;
  std::chrono::milliseconds watchdog_delay = 1h;
};

class Desktop : public DesktopApp {
 public:
  explicit Desktop(DesktopOptions options = {}) : Desktop(std::make_unique<rig::TempDir>("twk-desktop-data"), options) {}
  ~Desktop() {
    runtime->set_main_poster({});
    runtime->stop();
    app.reset();
  }

  shell::HeadlessWindow& page(std::string_view label) {
    auto* w = headless->window(label);
    EXPECT_TRUE(w) << label;
    return *w;
  }

  // Runs the loop with on_run_event; `body` runs on the main thread once the
  // application is ready and ends the run with an exit. Cut short after 20 s.
  expected<int, shell::ShellError> run(std::function<void(Desktop&)> body) {
    std::atomic<bool> done{false};
    std::thread guard([&] {
      for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(10ms);
      if (!done) {
        ADD_FAILURE() << "the run did not end in time";
        gate_passes_ = true;
        app->exit(99);
      }
    });
    auto r = app->run([&](shell::App& a, shell::RunEvent& ev) {
      if (ev.kind() == shell::RunEventKind::Ready) body(*this);
      if (!gate_passes_) on_run_event(a, ev);
    });
    done = true;
    guard.join();
    return r;
  }

  // Re-checks `cond` on the main thread until it holds, then runs `then`;
  // after 10 s the test fails and the run ends.
  void when(std::function<bool()> cond, std::function<void()> then,
            std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 10s) {
    if (cond()) return then();
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "condition not met in time";
      gate_passes_ = true;
      return app->exit(98);
    }
    std::this_thread::sleep_for(1ms);
    app->post_main([this, cond, then, deadline] { when(cond, then, deadline); });
  }

  // Waits `d` on the main thread's queue (the loop keeps running), then runs `then`.
  void after(std::chrono::milliseconds d, std::function<void()> then) {
    auto until = std::chrono::steady_clock::now() + d;
    when([until] { return std::chrono::steady_clock::now() >= until; }, std::move(then));
  }

  std::filesystem::path data;

 private:
  // The data folder goes last, after the application.
  Desktop(std::unique_ptr<rig::TempDir> scratch, DesktopOptions options)
      : DesktopApp(DesktopAppOptions{
            .check_app_commands = options.check_app_commands,
            .on_window_event = on_app_window_event,
            .setup =
                [folder = scratch->path(), delay = options.watchdog_delay](shell::App& app) {
                  SetupOptions setup{[folder]() -> expected<std::filesystem::path, std::string> { return folder; },
                                     delay};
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
  std::atomic<bool> gate_passes_{false};
};

}  // namespace twk::desktop::test
