#pragma once
// Inside the shell core: the thread-safe hub (main-thread queue and the
// ordered outboxes of every page) and the core that owns windows and
// handlers. Not for users of the shell.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/backend.h"

namespace twk::shell::detail {

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  explicit Hub(Backend& backend) : backend_(backend) {}
  bool post(std::function<void()> fn);
  void drain();
  void end();  // no more work runs; what is queued is dropped
  bool ended() const;

  // Pages: each web view has one current page (its generation). Items for
  // another generation are dropped.
  void open_page(std::uint64_t webview, std::uint64_t generation);
  void close_page(std::uint64_t webview);
  bool page_alive(std::uint64_t webview, std::uint64_t generation) const;
  // Queues one message (a JSON array text) for the page, in order.
  bool deliver(std::uint64_t webview, std::uint64_t generation, std::string item);

  Responder make_responder(std::uint64_t webview, std::uint64_t generation, std::uint64_t call, std::string key);
  Channel make_channel(std::uint64_t webview, std::uint64_t generation, std::uint64_t id);

  // Runs a script in a web view's page; set by the core, main thread only.
  std::function<void(std::uint64_t webview, const std::string& script)> run_script;

 private:
  void flush(std::uint64_t webview);
  struct Outbox {
    std::uint64_t generation = 0;
    std::vector<std::string> items;
    bool flush_posted = false;
  };
  Backend& backend_;
  mutable std::mutex m_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false, ended_ = false;
  std::unordered_map<std::uint64_t, Outbox> outboxes_;
};

struct Reply {
  std::weak_ptr<Hub> hub;
  std::uint64_t webview = 0, generation = 0, call = 0;
  std::string key;
  std::atomic<bool> answered{false};
  void answer(bool ok, json::Value value);
  ~Reply();
};

class Core;

class WindowRecord final : public WindowHost {
 public:
  WindowRecord(Core& core, std::string label, std::uint64_t webview) : core(core), label(std::move(label)), webview(webview) {}
  void page_message(std::string_view text) override;
  void page_committed(std::string url) override;
  void page_loaded(std::string url) override;
  void page_failed(std::string url) override;
  bool allow_navigation(const std::string& url) override;
  void close_requested() override;
  void focus_changed(bool focused) override;
  void resized(PhysicalSize size) override;
  void scale_changed() override;
  void destroyed() override;

  Core& core;
  std::string label;
  std::uint64_t webview;
  std::uint64_t generation = 0;
  std::string committed_url;
  std::string token;
  NavigationPolicy navigation;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;  // event -> page listener ids
  // Events emitted for this window before its page listened to them
  // (App::EventDelivery::HeldUntilListened), oldest first.
  std::map<std::string, std::vector<json::Value>, std::less<>> held_events;
  std::unique_ptr<WindowImpl> impl;
};

class Core {
 public:
  Core(App& app, AppConfig config);

  enum class Phase { Built, Running, Stopping, Ended };

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // Runs `f` (returning an expected<…, ShellError>) on the main thread and
  // waits for it: the blocking form, for the main thread itself and for
  // threads that are not runtime workers. Coroutines await shell::on_main
  // (shell/core/main_thread.h) instead; a wait from a worker is reported.
  template <class F>
  auto on_main(F f) -> decltype(f()) {
    using R = decltype(f());
    if (on_main_thread()) return f();
    report_blocking_wait();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    if (!hub->post([promise, &f] { promise->set_value(f()); })) return R(unexpected(loop_not_running()));
    promise.reset();
    try {
      return future.get();
    } catch (const std::future_error&) {
      return R(unexpected(loop_not_running()));
    }
  }
  template <class F>
  auto with_window(std::string_view label, F f) {
    using R = decltype(f(std::declval<WindowRecord&>()));
    return on_main([&]() -> R {
      auto it = windows.find(label);
      if (it == windows.end()) return R(unexpected(window_not_found(label)));
      return f(*it->second);
    });
  }
  static ShellError loop_not_running();
  // A runtime worker waits for the main thread: a diagnostic line.
  static void report_blocking_wait();

  expected<Window, ShellError> create_window(WindowSpec window_spec);
  void request_close(const std::string& label);
  // Ends the hub and destroys every window without window events.
  void teardown();
  void window_destroyed(WindowRecord& record);
  void fire(WindowEvent& event);
  void fire(RunEvent& event);
  void handle_exit_request(std::optional<int> code);
  void handle_message(WindowRecord& record, std::string_view text);
  void emit_on_main(const std::string& event, const json::Value& payload);
  bool deliver_event(WindowRecord& record, std::string_view event, const json::Value& payload);
  PageResponse serve(const std::string& uri) const;
  std::string content_security_policy(std::string_view key) const;

  App& app;
  AppConfig config;
  StateRegistry state;
  std::vector<Plugin> plugins;
  SetupHook setup;
  CommandHandler commands;
  WindowEventHandler window_handler;
  RunEventHandler run_handler;
  std::unique_ptr<Backend> backend;
  std::shared_ptr<Hub> hub;
  std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<Phase> phase{Phase::Built};
  int exit_code = 0;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows;
  std::uint64_t next_webview = 1;
  std::string bridge_digest;  // "'sha256-…'" of the injected bridge

  std::mutex listeners_m;
  std::map<std::uint64_t, std::pair<std::string, std::function<void(const json::Value&)>>> native_listeners;
  std::uint64_t next_listener = 1;

 private:
  bool handle_builtin(WindowRecord& record, std::string_view module, std::string_view op, CommandRequest& req);
};

// One diagnostic line on stderr, "оболочка: {text}".
void diagnostic(std::string_view text);

// The bridge script (shell/bridge/bridge.js), a function expression taking
// (token, label).
extern const std::string_view kBridgeSource;

}  // namespace twk::shell::detail
