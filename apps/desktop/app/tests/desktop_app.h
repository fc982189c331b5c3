#pragma once
// The desktop program's configuration and command table on a shell backend
// (headless unless told otherwise): the one way the backend's tests drive
// the application. The test body runs on a thread of its own while the main
// thread runs the event loop; the helpers below do the main-thread work for
// it (on_main) and wait for it, each with a bound (call, eventually, ended,
// and await for coroutines through the rig's await_on). Areas seed the
// managed state their commands need (server_app.h, the self-update's tests);
// harness.h adds the program's own setup over a data folder of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/use_future.hpp>

#include "apps/desktop/app/app_context.h"
#include "apps/desktop/app/command_dispatcher.h"
#include "apps/desktop/core/app_runtime.h"
#include "shell/core/app.h"
#include "shell/headless/headless_backend.h"
#include "tests/rig/app_teardown.h"
#include "tests/rig/co_run.h"
#include "tests/rig/eventually.h"
#include "tests/rig/temp_dir.h"
#include "twk_desktop_ui.h"

namespace twk::desktop::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The exit code a run ends with when the body finished and the
// application was still running.
inline constexpr int kBodyDone = 77;

inline json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, x] : members) v.set(k, x);
  return v;
}

// A page's answer: resolved (ok) or rejected, with its value.
struct PageAnswer {
  bool ok = false;
  json::Value value;
  std::string json() const { return json::write_compact(value); }
  std::string code() const {
    const json::Value* c = value.is_object() ? value.find("code") : nullptr;
    return c && c->is_string() ? c->as_string() : "(no code: " + json() + ")";
  }
  std::string message() const {
    const json::Value* m = value.is_object() ? value.find("message") : nullptr;
    return m && m->is_string() ? m->as_string() : json();
  }
};

struct DesktopAppOptions {
  std::unique_ptr<shell::Backend> backend{};  // nothing: headless
  // The program's own windows show an empty page instead of theirs, so that
  // no page script acts on its own during the test.
  bool quiet_pages = false;
  // Off: bare command names reach the dispatcher from any window, as when
  // the permissions have let a call through.
  bool check_app_commands = true;
  void (*on_window_event)(shell::App&, shell::WindowEvent&) = nullptr;
  void (*on_run_event)(shell::App&, shell::RunEvent&) = nullptr;
  shell::SetupHook setup{};  // nothing: the test seeds the managed state itself
  std::vector<shell::Plugin> plugins{};  // registered in this order
};

class DesktopApp {
 public:
  explicit DesktopApp(DesktopAppOptions options) : on_run_event_(options.on_run_event) {
    start_hidden().store(false);
    std::unique_ptr<shell::Backend> backend = std::move(options.backend);
    if (!backend) {
      auto b = std::make_unique<shell::HeadlessBackend>();
      headless = b.get();
      backend = std::move(b);
    }
    auto config = build_app_context(page_assets());
    config.access.set_check_app_commands(options.check_app_commands);
    if (options.quiet_pages)
      for (auto& window : config.windows) window.url = "quiet.html";
    shell::Builder builder(std::move(config));
    for (auto& plugin : options.plugins) builder.plugin(std::move(plugin));
    builder.backend(std::move(backend)).manage(AppRuntime{runtime}).commands(command_dispatcher);
    if (options.on_window_event) builder.on_window_event(options.on_window_event);
    if (options.setup) builder.setup(std::move(options.setup));
    auto built = builder.build();
    if (!built) throw std::runtime_error(built.error().message);
    app = std::move(*built);
    runtime->set_main_poster(app->main_poster());
  }
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  ~DesktopApp() { tear_down(); }

  // Ends the runtime and the application (rig::tear_down_app). A fixture
  // whose own members outlive the application (its data folder, its seeded
  // state) calls it from its destructor, before they go.
  void tear_down() { rig::tear_down_app(*runtime, app); }

  // Runs the loop; `body` runs on its own thread once the application is
  // ready. Returns the loop's exit code: kBodyDone when the body finished
  // with the application still running.
  int run(std::function<void()> body, std::chrono::seconds limit = 240s) {
    auto code = run_to_end(std::move(body), limit);
    EXPECT_TRUE(code) << (code ? "" : code.error().message);
    return code.value_or(-1);
  }

  // As run, with the run's own result: the code the application ended with
  // (the body may end it itself, see ended), or the error that stopped its
  // start (the body never runs then).
  expected<int, shell::ShellError> run_to_end(std::function<void()> body, std::chrono::seconds limit = 240s) {
    std::thread driver;
    auto code = app->run([&](shell::App& a, shell::RunEvent& ev) {
      if (ev.kind() == shell::RunEventKind::Ready) {
        driver = std::thread([&a, body, limit] {
          auto done = std::async(std::launch::async, body);
          if (done.wait_for(limit) != std::future_status::ready) ADD_FAILURE() << "the test body did not end in time";
          // Through the loop: once it has ended, an exit would end the
          // process. An application that is ending already keeps its code.
          a.post_main([&a] { a.exit(kBodyDone); });
          if (done.valid()) done.wait();
        });
      }
      if (on_run_event_) on_run_event_(a, ev);
    });
    if (driver.joinable()) driver.join();
    // Nothing may reach the application once its loop is gone.
    rig::stop_runtime(*runtime);
    return code;
  }

  // Waits (bounded) until the loop has ended (the main thread takes no more
  // work); false when it still runs after `limit`.
  bool ended(std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!on_main([] {})) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Ends the application with `code` from the main thread and waits until
  // its loop has ended.
  void end_with(int code) {
    on_main([this, code] { app->exit(code); });
    EXPECT_TRUE(ended()) << "the loop did not end";
  }

  // Runs `fn` on the main thread and waits for it; false once the loop ended.
  // Never from the main thread itself. A main thread that does not get to
  // it within a minute is stuck: the test ends there.
  bool on_main(std::function<void()> fn) {
    // Only the queued work owns the promise: when the loop ends with the
    // work still queued, the work is dropped and the promise breaks.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!app->post_main([fn, done = std::move(done)] {
          fn();
          done->set_value();
        }))
      return false;
    if (future.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the main thread did not take the work";
      std::abort();
    }
    try {
      future.get();
    } catch (const std::future_error&) {
      return false;  // the loop ended before it took the work
    }
    return true;
  }

  shell::HeadlessWindow* window(const std::string& label) {
    shell::HeadlessWindow* w = nullptr;
    on_main([&] { w = headless->window(label); });
    return w;
  }

  // Sends a page's call from `label` without waiting for its answer; its id,
  // or nothing when there is no such window.
  std::optional<std::uint64_t> send(const std::string& label, std::string command,
                                    json::Value args = json::Value::object()) {
    std::optional<std::uint64_t> id;
    on_main([&] {
      if (auto* w = headless->window(label)) id = w->invoke(command, std::move(args));
    });
    return id;
  }

  // A page's call from `label`, answered within `limit`.
  PageAnswer call(const std::string& label, std::string command, json::Value args = json::Value::object(),
              std::chrono::seconds limit = 120s) {
    auto id = send(label, command, std::move(args));
    if (!id) {
      ADD_FAILURE() << "no window " << label;
      return {};
    }
    std::optional<std::pair<bool, json::Value>> got;
    const auto until = std::chrono::steady_clock::now() + limit;
    bool gone = false;
    while (!got && !gone && std::chrono::steady_clock::now() < until) {
      if (!on_main([&] {
            auto* w = headless->window(label);
            gone = !w;
            if (w) got = w->answer(*id);
          }))
        break;
      if (!got) std::this_thread::sleep_for(5ms);
    }
    if (!got) {
      ADD_FAILURE() << command << " from " << label << " got no answer";
      return {};
    }
    return {got->first, std::move(got->second)};
  }

  // Waits (bounded, rig::eventually) until `cond`, checked on the main
  // thread, holds; false too once the loop has ended.
  bool eventually(std::function<bool()> cond, std::chrono::seconds limit = 30s) {
    bool gone = false;
    const bool held = rig::eventually(
        [&] {
          bool holds = false;
          gone = !on_main([&] { holds = cond(); });
          return holds || gone;
        },
        limit, 5ms);
    return held && !gone;
  }

  // Main thread: whether the page of `label` received the event `name`.
  bool received_event(const std::string& label, std::string_view name) {
    bool seen = false;
    if (auto* w = headless->window(label))
      for (const auto& item : w->received())
        seen = seen || (item.is_array() && item.items().size() == 3 && item.items()[0] == json::Value("e") &&
                        item.items()[1] == json::Value(name));
    return seen;
  }

  // Runs a coroutine on the runtime and waits (bounded) for its result.
  template <class T>
  T await(asio::awaitable<T> task, std::chrono::seconds limit = 120s) {
    return rig::await_on(runtime->make_strand(), std::move(task), limit);
  }

  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  shell::HeadlessBackend* headless = nullptr;
  std::unique_ptr<shell::App> app;

 private:
  void (*on_run_event_)(shell::App&, shell::RunEvent&) = nullptr;
};

}  // namespace twk::desktop::test
