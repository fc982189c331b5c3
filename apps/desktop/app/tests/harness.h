#pragma once
// The desktop backend in-process on the headless shell: the program's
// configuration, setup_app, the dispatcher and on_run_event, with a data
// folder of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "apps/desktop/app/app_context.h"
#include "apps/desktop/commands/servers/server_state.h"
#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/app_update/app_update.h"
#include "apps/desktop/ssh/sessions.h"
#include "apps/desktop/app/command_dispatcher.h"
#include "apps/desktop/app/notifications_exit.h"
#include "apps/desktop/app/setup.h"
#include "apps/desktop/app/window_events.h"
#include "shell/core/app.h"
#include "shell/headless/headless_backend.h"
#include "twk_desktop_ui.h"

namespace twk::desktop::test {

using namespace std::chrono_literals;

inline std::filesystem::path temp_folder(std::string_view tag) {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("twk-app-" + std::string(tag) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

struct DesktopOptions {
  // Off: bare command names reach the dispatcher from any window, as when
  // the permissions have let a call through.
  bool check_app_commands = true;
  std::chrono::milliseconds watchdog_delay = 1h;
};

class Desktop {
 public:
  explicit Desktop(DesktopOptions options = {}) : data(temp_folder("data")) {
    start_hidden().store(false);
    auto config = build_app_context(page_assets());
    config.access.set_check_app_commands(options.check_app_commands);
    auto b = std::make_unique<shell::HeadlessBackend>();
    backend = b.get();
    shell::Builder builder(std::move(config));
    builder.backend(std::move(b)).manage(AppRuntime{runtime}).commands(command_dispatcher);
    builder.on_window_event(on_app_window_event);
    SetupOptions setup{[dir = data]() -> expected<std::filesystem::path, std::string> { return dir; },
                       options.watchdog_delay};
    builder.setup([setup](shell::App& app) { return setup_app(app, setup); });
    auto built = builder.build();
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    app = std::move(*built);
    runtime->set_main_poster(app->main_poster());
  }
  ~Desktop() {
    runtime->set_main_poster({});
    runtime->stop();
    std::filesystem::remove_all(data);
  }

  shell::HeadlessWindow& page(std::string_view label) {
    auto* w = backend->window(label);
    EXPECT_TRUE(w) << label;
    return *w;
  }

  // Runs the loop with on_run_event; `body` runs once the application is
  // ready and ends the run with an exit. Cut short after 20 s.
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
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  shell::HeadlessBackend* backend = nullptr;
  std::unique_ptr<shell::App> app;

 private:
  std::atomic<bool> gate_passes_{false};
};

inline json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, x] : members) v.set(k, x);
  return v;
}

}  // namespace twk::desktop::test
