#pragma once
// The desktop program's configuration on a shell backend (headless unless
// told otherwise), with the dispatcher, the server windows' event handler
// and the server and SSH state over a data folder of its own. The test body
// runs on a thread of its own while the main thread runs the event loop;
// the helpers below do the main-thread work for it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include <asio/use_future.hpp>

#include "apps/desktop/app/app_context.h"
#include "apps/desktop/commands/servers/server_state.h"
#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/app/command_dispatcher.h"
#include "apps/desktop/appearance/appearance_file.h"
#include "apps/desktop/commands/servers/servers.h"
#include "apps/desktop/commands/servers/window.h"
#include "platform/memory_secret_store.h"
#include "shell/core/app.h"
#include "shell/headless/headless_backend.h"
#include "tests/rig/co_run.h"
#include "twk_desktop_ui.h"

namespace twk::desktop::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The exit code a run ends with when the body finished and the
// application was still running.
inline constexpr int kBodyDone = 77;

inline fs::path temp_folder(std::string_view tag) {
  std::random_device rd;
  auto dir = fs::temp_directory_path() / ("twk-servers-" + std::string(tag) + "-" + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

inline json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, x] : members) v.set(k, x);
  return v;
}

struct Answer {
  bool ok = false;
  json::Value value;
};

// What a test's application starts with.
struct ServerSeed {
  std::shared_ptr<platform::SecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  std::vector<ServerProfile> profiles;
  HostKeyMap known_hosts;
  std::unique_ptr<shell::Backend> backend;  // nothing: headless
  // The program's own windows show an empty page instead of theirs, so
  // that no page script acts on its own during the test.
  bool quiet_pages = false;
};

class ServerApp {
 public:
  using Seed = ServerSeed;
  ServerApp() : ServerApp(Seed{}) {}
  explicit ServerApp(Seed seed) : data(temp_folder("data")), secrets(seed.secrets) {
    start_hidden().store(false);
    const bool headless_backend = !seed.backend;
    std::unique_ptr<shell::Backend> backend = std::move(seed.backend);
    if (headless_backend) {
      auto b = std::make_unique<shell::HeadlessBackend>();
      headless = b.get();
      backend = std::move(b);
    }
    auto config = build_app_context(page_assets());
    if (seed.quiet_pages)
      for (auto& window : config.windows) window.url = "quiet.html";
    shell::Builder builder(std::move(config));
    builder.backend(std::move(backend)).manage(AppRuntime{runtime}).commands(command_dispatcher);
    builder.on_window_event(on_server_window_event);
    auto built = builder.build();
    if (!built) throw std::runtime_error(built.error().message);
    app = std::move(*built);
    runtime->set_main_poster(app->main_poster());

    ServerListRecord list{data / "servers.json", std::move(seed.profiles)};
    app->manage(AppearanceFile{data});
    app->emplace<SshState>(std::make_shared<const SshClientConfig>(),
                           KnownHostsRecord{data / "known_hosts.json", std::move(seed.known_hosts)});
    app->emplace<ServerState>(data / "active-server", secrets, std::move(list));
    servers = app->try_state<ServerState>();
    ssh = app->try_state<SshState>();
  }

  ~ServerApp() {
    runtime->set_main_poster({});
    runtime->stop();
    app.reset();
    fs::remove_all(data);
  }

  // Runs the loop; `body` runs on its own thread once the application is
  // ready. Returns the loop's exit code: kBodyDone when the body finished
  // with the application still running.
  int run(std::function<void()> body, std::chrono::seconds limit = 240s) {
    std::thread driver;
    auto code = app->run([&](shell::App& a, shell::RunEvent& ev) {
      if (ev.kind() != shell::RunEventKind::Ready) return;
      driver = std::thread([this, &a, body, limit] {
        auto done = std::async(std::launch::async, body);
        if (done.wait_for(limit) != std::future_status::ready) ADD_FAILURE() << "the test body did not end in time";
        // Through the loop: once it has ended, an exit would end the process.
        a.post_main([&a] { a.exit(kBodyDone); });
        if (done.valid()) done.wait();
      });
    });
    if (driver.joinable()) driver.join();
    // Nothing may reach the application once its loop is gone.
    runtime->set_main_poster({});
    runtime->stop();
    EXPECT_TRUE(code) << (code ? "" : code.error().message);
    return code.value_or(-1);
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

  // A page's call from `label`, answered within `limit`.
  Answer call(const std::string& label, std::string command, json::Value args = json::Value::object(),
              std::chrono::seconds limit = 120s) {
    std::uint64_t id = 0;
    bool present = false;
    on_main([&] {
      if (auto* w = headless->window(label)) {
        present = true;
        id = w->invoke(command, std::move(args));
      }
    });
    if (!present) {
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
            if (w) got = w->answer(id);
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

  // Waits (bounded) until `cond`, checked on the main thread, holds.
  bool eventually(std::function<bool()> cond, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      bool holds = false;
      if (!on_main([&] { holds = cond(); })) return false;
      if (holds) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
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

  std::size_t open_server_count() {
    return await([](ServerState& s) -> asio::awaitable<std::size_t> {
      auto guard = co_await s.open_servers.lock.lock();
      co_return s.open_servers.value.size();
    }(*servers));
  }

  ServerContext context() { return *server_context(*app); }

  fs::path data;
  std::shared_ptr<platform::SecretStore> secrets;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  shell::HeadlessBackend* headless = nullptr;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<ServerState> servers;
  std::shared_ptr<SshState> ssh;
};

inline std::string error_code(const Answer& a) {
  const json::Value* code = a.value.is_object() ? a.value.find("code") : nullptr;
  return code && code->is_string() ? code->as_string() : "(no code: " + json::write_compact(a.value) + ")";
}

inline std::string error_message(const Answer& a) {
  const json::Value* m = a.value.is_object() ? a.value.find("message") : nullptr;
  return m && m->is_string() ? m->as_string() : json::write_compact(a.value);
}

// A listed server on `host` as an installation records it.
inline ServerProfile profile(std::string host, std::uint16_t port = 22, std::string version = "0.4.3") {
  SshTarget target{std::move(host), port, "root"};
  return ServerProfile{host_id(target), target, 1700000000, std::move(version)};
}

}  // namespace twk::desktop::test
