// The core's lifecycle: windows from creation to destruction, window and run
// events, exit requests, and event delivery to pages and native listeners.
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "base/async/runtime.h"
#include "shell/core/detail.h"
#include "shell/core/page_assets.h"

namespace twk::shell::detail {

namespace {

// Draws four values from std::random_device and writes each as eight hex digits, lowest nibble
// first, giving a 32-character lowercase token.
std::string random_token() {
  std::random_device rd;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i)
    for (unsigned v = rd(), n = 0; n < 8; ++n, v >>= 4) out += kHex[v & 15];
  return out;
}

}  // namespace

// The precision argument bounds the output, since a string_view need not end in a null character.
void diagnostic(std::string_view text) { std::fprintf(stderr, "оболочка: %.*s\n", static_cast<int>(text.size()), text.data()); }

// The bridge source is fixed, so its digest is computed once here rather than for each page.
Core::Core(App& app, AppConfig cfg) : app(app), config(std::move(cfg)) {
  bridge_digest = csp_hash_source(kBridgeSource);
}

// Only reports; the caller's wait goes ahead regardless.
void Core::report_blocking_wait() {
  if (Runtime::on_worker_thread())
    diagnostic("поток среды выполнения ждёт главный поток; работу с окнами нужно ожидать через on_main");
}

ShellError Core::loop_not_running() { return {ErrorKind::LoopNotRunning, "the event loop is not running"}; }

// The same event object passes through every plug-in in order, then the app handler, so a mark any
// of them sets is still there for the caller to read.
void Core::fire(WindowEvent& event) {
  for (auto& p : plugins)
    if (p.on_window_event) p.on_window_event(app, event);
  if (window_handler) window_handler(app, event);
}

void Core::fire(RunEvent& event) {
  for (auto& p : plugins)
    if (p.on_run_event) p.on_run_event(app, event);
  if (run_handler) run_handler(app, event);
}

// Acts only while Running, so a request made while already stopping is ignored. A missing code
// exits with 0, and the phase changes before quit so later requests fall through.
void Core::handle_exit_request(std::optional<int> code) {
  if (phase != Phase::Running) return;
  RunEvent ev(RunEventKind::ExitRequested, code);
  fire(ev);
  if (ev.exit_prevented()) return;
  exit_code = code.value_or(0);
  phase = Phase::Stopping;
  backend->quit();
}

expected<Window, ShellError> Core::create_window(WindowSpec window_spec) {
  return on_main([&]() -> expected<Window, ShellError> {
    // The checks run in this order: phase, empty label, duplicate label, then the address.
    if (phase == Phase::Stopping || phase == Phase::Ended) return unexpected(loop_not_running());
    if (window_spec.label.empty()) return unexpected(ShellError{ErrorKind::InvalidWindow, "a window needs a label"});
    if (windows.contains(window_spec.label))
      return unexpected(ShellError{ErrorKind::DuplicateLabel,
                                   "a window with the label `" + window_spec.label + "` already exists"});
    std::string url;
    if (window_spec.url == kEmptyDocument) {
      url = kEmptyDocument;  // a remote window whose address comes later
    } else if (window_spec.url.find("://") != std::string::npos) {
      auto u = Url::parse(window_spec.url);
      if (!u || u->scheme != "http" || u->host != "127.0.0.1")
        return unexpected(ShellError{ErrorKind::InvalidWindow,
                                     "a window may show only own pages or http://127.0.0.1 pages, not " + window_spec.url});
      url = window_spec.url;
    } else {
      url = app.own_page_url(window_spec.url);
    }
    // The web view number grows on every attempt, including ones that fail below.
    auto record = std::make_unique<WindowRecord>(*this, window_spec.label, next_webview++);
    record->token = random_token();
    if (window_spec.navigation) {
      record->navigation = window_spec.navigation;
    } else {
      auto start = Url::parse(url);
      std::string scheme = config.scheme;
      record->navigation = [start, scheme](const std::string& target) {
        auto t = Url::parse(target);
        if (!t || !start) return false;
        if (is_own_page(*start, scheme)) return is_own_page(*t, scheme);
        return t->scheme == start->scheme && t->host == start->host && t->port == start->port;
      };
    }
    std::string script;
    // Token and label are passed as JSON literals, so quotes in a label cannot break the call.
    if (config.inject_bridge)
      script = "(" + std::string(kBridgeSource) + ")(" + json::write_compact(json::Value(record->token)) + "," +
               json::write_compact(json::Value(window_spec.label)) + ");";
    if (!window_spec.icon) window_spec.icon = config.default_icon;
    // The page is registered before the backend builds the window and is closed again if that
    // fails.
    hub->open_page(record->webview, record->generation);
    auto impl = backend->create_window(window_spec, url, script, *record);
    if (!impl) {
      hub->close_page(record->webview);
      return unexpected(impl.error());
    }
    record->impl = std::move(*impl);
    windows.emplace(window_spec.label, std::move(record));
    return Window(app, window_spec.label);
  });
}

void Core::teardown() {
  hub->end();
  // Moving the map out leaves it empty, so any destroyed() callback during reset finds no record
  // and fires nothing.
  auto gone = std::move(windows);
  windows.clear();
  for (auto& [label, rec] : gone) rec->impl.reset();
}

void Core::request_close(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  WindowEvent ev(WindowEventKind::CloseRequested, label);
  fire(ev);
  if (ev.close_prevented()) return;
  // The record is only destroyed here; the backend's later destroyed() call removes it.
  it = windows.find(label);  // a handler may have destroyed it
  if (it != windows.end()) it->second->impl->destroy();
}

void Core::window_destroyed(WindowRecord& record) {
  auto it = windows.find(record.label);
  // Comparing pointers keeps a stale record from removing a newer window with the same label.
  if (it == windows.end() || it->second.get() != &record) return;
  auto owned = std::move(it->second);
  windows.erase(it);
  hub->close_page(owned->webview);
  WindowEvent ev(WindowEventKind::Destroyed, owned->label);
  fire(ev);
  // The backend may still be inside this window's callbacks: free it later.
  hub->post([owned = std::shared_ptr<WindowRecord>(std::move(owned))] {});
  // Closing the last window asks to exit with no code, which handlers may still prevent.
  if (windows.empty() && phase == Phase::Running) hub->post([this] { handle_exit_request(std::nullopt); });
}

bool Core::deliver_event(WindowRecord& record, std::string_view event, const json::Value& payload) {
  auto it = record.listeners.find(event);
  if (it == record.listeners.end() || it->second.empty()) return false;
  // Sent only when the page listens, as ["e", event, payload]; false otherwise.
  json::Array item{json::Value("e"), json::Value(event), payload};
  return hub->deliver(record.webview, record.generation, json::write_compact(json::Value(std::move(item))));
}

void Core::emit_on_main(const std::string& event, const json::Value& payload) {
  for (auto& [label, rec] : windows) deliver_event(*rec, event, payload);
  // Handlers are copied under the lock and run outside it, so a handler may add or remove
  // listeners.
  std::vector<std::function<void(const json::Value&)>> handlers;
  {
    std::lock_guard l(listeners_m);
    for (auto& [id, l] : native_listeners)
      if (l.first == event) handlers.push_back(l.second);
  }
  for (auto& h : handlers) h(payload);
}

// ---- WindowRecord ------------------------------------------------------------

void WindowRecord::page_message(std::string_view text) { core.handle_message(*this, text); }

void WindowRecord::page_committed(std::string url) {
  committed_url = std::move(url);
  // A new generation makes the hub drop items queued for the previous page, and the page's
  // listeners start empty.
  ++generation;
  listeners.clear();
  core.hub->open_page(webview, generation);
}

void WindowRecord::page_loaded(std::string url) {
  WindowEvent ev(WindowEventKind::PageLoadFinished, label, std::move(url));
  core.fire(ev);
}

void WindowRecord::page_failed(std::string url) {
  WindowEvent ev(WindowEventKind::PageLoadFailed, label, std::move(url));
  core.fire(ev);
}

// A window without a policy denies every navigation.
bool WindowRecord::allow_navigation(const std::string& url) { return navigation && navigation(url); }

void WindowRecord::close_requested() { core.request_close(label); }

void WindowRecord::focus_changed(bool focused) {
  WindowEvent ev(focused ? WindowEventKind::Focused : WindowEventKind::Unfocused, label);
  core.fire(ev);
}

void WindowRecord::resized(PhysicalSize size) {
  json::Value payload = json::Value::object();
  payload.set("width", json::Value(size.width));
  payload.set("height", json::Value(size.height));
  // The page gets the physical size only if it listens; native handlers always get the event.
  core.deliver_event(*this, "twk://resize", payload);
  WindowEvent ev(WindowEventKind::Resized, label, {}, size);
  core.fire(ev);
}

void WindowRecord::scale_changed() {
  WindowEvent ev(WindowEventKind::ScaleChanged, label);
  core.fire(ev);
}

void WindowRecord::destroyed() { core.window_destroyed(*this); }

}  // namespace twk::shell::detail
