#include "shell/core/app.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "shell/core/detail.h"
#include "shell/core/page_assets.h"

namespace twk::shell {

std::string type_name(const std::type_info& t) {
  int status = 0;
  char* s = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && s ? s : t.name();
  std::free(s);
  return out;
}

ShellError state_not_managed(const std::type_info& t) {
  return {ErrorKind::StateNotManaged, "state not managed for " + type_name(t)};
}

namespace detail {

namespace {

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string random_token() {
  std::random_device rd;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i)
    for (unsigned v = rd(), n = 0; n < 8; ++n, v >>= 4) out += kHex[v & 15];
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void diagnostic(std::string_view text) { std::fprintf(stderr, "оболочка: %.*s\n", static_cast<int>(text.size()), text.data()); }

json::Value theme_value(Theme t) { return json::Value(t == Theme::Dark ? "dark" : "light"); }

}  // namespace

Core::Core(App& app, AppConfig cfg) : app(app), config(std::move(cfg)) {
  bridge_digest = csp_hash_source(kBridgeSource);
}

ShellError Core::loop_not_running() { return {ErrorKind::LoopNotRunning, "the event loop is not running"}; }

std::string Core::content_security_policy(std::string_view key) const {
  if (config.csp.empty()) return {};
  std::vector<std::string> digests;
  if (config.inject_bridge) digests.push_back(bridge_digest);
  if (config.pages)
    for (auto& d : config.pages->page_digests(key)) digests.push_back(std::move(d));
  std::string extra;
  for (const auto& d : digests) extra += " " + d;
  // Split into directives, add the digests to script-src (made from
  // default-src when the policy has no script-src of its own).
  std::vector<std::string> directives;
  std::string_view rest = config.csp;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    auto part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) directives.emplace_back(part);
  }
  auto named = [&](std::string_view name) {
    return std::find_if(directives.begin(), directives.end(), [&](const std::string& d) {
      return d == name || d.starts_with(std::string(name) + " ");
    });
  };
  if (auto s = named("script-src"); s != directives.end()) {
    *s += extra;
  } else if (auto d = named("default-src"); d != directives.end()) {
    directives.push_back("script-src" + d->substr(std::string_view("default-src").size()) + extra);
  }
  std::string out;
  for (const auto& d : directives) out += (out.empty() ? "" : "; ") + d;
  return out;
}

PageResponse Core::serve(const std::string& uri) const {
  PageResponse r;
  auto url = Url::parse(uri);
  std::string key = url ? percent_decode(url->path) : std::string();
  if (key == "/") key = "/index.html";
  std::optional<std::string> body;
  if (url && is_own_page(*url, config.scheme) && config.pages && key.find('\0') == std::string::npos)
    body = config.pages->get(key);
  if (!body) {
    r.status = 404;
    r.mime = "text/plain";
    r.body = "not found";
    return r;
  }
  r.mime = mime_type_for(key);
  r.body = std::move(*body);
  if (auto csp = content_security_policy(key); !csp.empty()) r.headers.emplace_back("Content-Security-Policy", csp);
  return r;
}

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
    if (phase == Phase::Stopping || phase == Phase::Ended) return unexpected(loop_not_running());
    if (window_spec.label.empty()) return unexpected(ShellError{ErrorKind::InvalidWindow, "a window needs a label"});
    if (windows.contains(window_spec.label))
      return unexpected(ShellError{ErrorKind::DuplicateLabel,
                                   "a window with the label `" + window_spec.label + "` already exists"});
    std::string url;
    if (window_spec.url.find("://") != std::string::npos) {
      auto u = Url::parse(window_spec.url);
      if (!u || u->scheme != "http" || u->host != "127.0.0.1")
        return unexpected(ShellError{ErrorKind::InvalidWindow,
                                     "a window may show only own pages or http://127.0.0.1 pages, not " + window_spec.url});
      url = window_spec.url;
    } else {
      url = app.own_page_url(window_spec.url);
    }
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
    if (config.inject_bridge)
      script = "(" + std::string(kBridgeSource) + ")(" + json::write_compact(json::Value(record->token)) + "," +
               json::write_compact(json::Value(window_spec.label)) + ");";
    if (!window_spec.icon) window_spec.icon = config.default_icon;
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
  it = windows.find(label);  // a handler may have destroyed it
  if (it != windows.end()) it->second->impl->destroy();
}

void Core::window_destroyed(WindowRecord& record) {
  auto it = windows.find(record.label);
  if (it == windows.end() || it->second.get() != &record) return;
  auto owned = std::move(it->second);
  windows.erase(it);
  hub->close_page(owned->webview);
  WindowEvent ev(WindowEventKind::Destroyed, owned->label);
  fire(ev);
  // The backend may still be inside this window's callbacks: free it later.
  hub->post([owned = std::shared_ptr<WindowRecord>(std::move(owned))] {});
  if (windows.empty() && phase == Phase::Running) hub->post([this] { handle_exit_request(std::nullopt); });
}

bool Core::deliver_event(WindowRecord& record, std::string_view event, const json::Value& payload) {
  auto it = record.listeners.find(event);
  if (it == record.listeners.end() || it->second.empty()) return false;
  json::Array item{json::Value("e"), json::Value(event), payload};
  return hub->deliver(record.webview, record.generation, json::write_compact(json::Value(std::move(item))));
}

void Core::emit_on_main(const std::string& event, const json::Value& payload) {
  for (auto& [label, rec] : windows) deliver_event(*rec, event, payload);
  std::vector<std::function<void(const json::Value&)>> handlers;
  {
    std::lock_guard l(listeners_m);
    for (auto& [id, l] : native_listeners)
      if (l.first == event) handlers.push_back(l.second);
  }
  for (auto& h : handlers) h(payload);
}

void Core::handle_message(WindowRecord& record, std::string_view text) {
  if (text.size() > kMaxBridgeMessage) {
    diagnostic("слишком большое сообщение моста в окне «" + record.label + "» отброшено");
    return;
  }
  // The bridge writes its token first: a message that does not begin with
  // this window's token is dropped before anything else of it is read.
  const std::string head = "{\"t\":\"" + record.token + "\",";
  if (record.token.empty() || !text.starts_with(head)) {
    diagnostic("сообщение без метки моста в окне «" + record.label + "» отброшено");
    return;
  }
  auto parsed = json::parse(text);
  const json::Value* token = parsed && parsed->is_object() ? parsed->find("t") : nullptr;
  if (!token || !token->is_string() || token->as_string() != record.token) {
    diagnostic("сообщение без метки моста в окне «" + record.label + "» отброшено");
    return;
  }
  const json::Value* id = parsed->find("id");
  const json::Value* cmd = parsed->find("cmd");
  if (!id || !id->get_uint64() || !cmd || !cmd->is_string()) {
    diagnostic("неполное сообщение моста в окне «" + record.label + "» отброшено");
    return;
  }
  const std::string key = cmd->as_string();
  Responder responder = hub->make_responder(record.webview, record.generation, *id->get_uint64(), key);
  json::Value args = json::Value::object();
  if (json::Value* a = parsed->find("args")) args = std::move(*a);
  parsed = json::Value();

  std::string name = key, module;
  if (key.starts_with("plugin:")) {
    auto bar = key.find('|');
    module = key.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    name = bar == std::string::npos ? std::string() : key.substr(bar + 1);
  }
  // The request owns the arguments from here on, so they are wiped however
  // the call ends.
  CommandRequest req(app, key, name, record.label, record.committed_url, std::move(args), responder, hub,
                     record.webview, record.generation);
  Caller caller{record.label, record.label, record.committed_url};
  if (!config.access.allows(key, caller, config.scheme)) return responder.reject(not_allowed(key));
  if (!req.args().is_object()) return responder.reject(invalid_args(key, "args", "expected an object"));
  if (key.starts_with("plugin:") && name.empty()) return responder.reject(command_not_found(key));

  static constexpr std::string_view kBuiltins[] = {"app",  "event",     "image", "menu",  "path",
                                                   "resources", "tray", "webview", "window"};
  if (!module.empty() && std::find(std::begin(kBuiltins), std::end(kBuiltins), module) != std::end(kBuiltins)) {
    if (!handle_builtin(record, module, name, req)) responder.reject(not_implemented(key));
    return;
  }
  bool served = false;
  if (module.empty()) {
    served = commands && commands(req);
  } else {
    auto p = std::find_if(plugins.begin(), plugins.end(), [&](const Plugin& p) { return p.name == module; });
    served = p != plugins.end() && p->commands && p->commands(req);
  }
  if (!served) responder.reject(command_not_found(key));
}

bool Core::handle_builtin(WindowRecord& record, std::string_view module, std::string_view op, CommandRequest& req) {
  auto fail = [&](const ShellError& e) { req.reject(e); };
  auto event_arg = [&](std::string_view key) -> std::optional<std::string> {
    auto e = req.arg<std::string>(key);
    if (!e) return fail(e.error()), std::nullopt;
    if (!valid_event_name(*e))
      return fail(invalid_args(req.key(), key, "event names use letters, digits, '-', '/', ':' and '_'")), std::nullopt;
    return *e;
  };
  if (module == "event") {
    if (op == "listen" || op == "unlisten") {
      auto ev = event_arg("event");
      if (!ev) return true;
      auto id = req.arg<std::uint64_t>(op == "listen" ? "handler" : "eventId");
      if (!id) return fail(id.error()), true;
      if (op == "listen") {
        record.listeners[*ev].insert(*id);
      } else if (auto it = record.listeners.find(*ev); it != record.listeners.end()) {
        it->second.erase(*id);
        if (it->second.empty()) record.listeners.erase(it);
      }
      req.resolve(op == "listen" ? json::Value(*id) : json::Value());
      return true;
    }
    if (op == "emit" || op == "emit_to") {
      std::optional<std::string> target;
      if (op == "emit_to") {
        auto t = req.arg<std::string>("target");
        if (!t) return fail(t.error()), true;
        target = *t;
      }
      auto ev = event_arg("event");
      if (!ev) return true;
      auto payload = req.optional_arg<json::Value>("payload");
      if (!payload) return fail(payload.error()), true;
      json::Value p = payload->value_or(json::Value());
      if (!target) {
        emit_on_main(*ev, p);
        req.resolve(json::Value());
        return true;
      }
      auto it = windows.find(*target);
      if (it == windows.end()) return fail(window_not_found(*target)), true;
      deliver_event(*it->second, *ev, p);
      req.resolve(json::Value());
      return true;
    }
    return false;
  }
  if (module == "app") {
    if (op == "name") return req.resolve(json::Value(config.identity.product_name)), true;
    if (op == "version") return req.resolve(json::Value(config.identity.version)), true;
    if (op == "identifier") return req.resolve(json::Value(config.identity.identifier)), true;
    return false;
  }
  if (module != "window") return false;
  WindowImpl& w = *record.impl;
  const std::string label = record.label;
  if (op == "show") return w.show(true), req.resolve(json::Value()), true;
  if (op == "hide") return w.hide(), req.resolve(json::Value()), true;
  if (op == "minimize") return w.minimize(), req.resolve(json::Value()), true;
  if (op == "unminimize") return w.unminimize(), req.resolve(json::Value()), true;
  if (op == "set_focus") return w.focus(), req.resolve(json::Value()), true;
  if (op == "toggle_maximize" || op == "internal_toggle_maximize")
    return w.toggle_maximize(), req.resolve(json::Value()), true;
  if (op == "start_dragging") return w.start_dragging(), req.resolve(json::Value()), true;
  if (op == "is_maximized") return req.resolve(json::Value(w.is_maximized())), true;
  if (op == "is_minimized") return req.resolve(json::Value(w.is_minimized())), true;
  if (op == "is_visible") return req.resolve(json::Value(w.is_visible())), true;
  if (op == "is_focused") return req.resolve(json::Value(w.is_focused())), true;
  if (op == "theme") return req.resolve(theme_value(w.theme())), true;
  if (op == "scale_factor") return req.resolve(json::Value(w.scale_factor())), true;
  if (op == "inner_size") {
    auto s = w.inner_size();
    json::Value v = json::Value::object();
    v.set("width", json::Value(s.width));
    v.set("height", json::Value(s.height));
    return req.resolve(std::move(v)), true;
  }
  if (op == "set_theme") {
    auto t = req.optional_arg<std::string>("theme");
    if (!t) return fail(t.error()), true;
    if (*t && **t != "light" && **t != "dark")
      return fail(invalid_args(req.key(), "theme", "expected \"light\", \"dark\" or null")), true;
    w.set_theme(!*t ? std::nullopt : std::optional<Theme>(**t == "dark" ? Theme::Dark : Theme::Light));
    return req.resolve(json::Value()), true;
  }
  if (op == "close") {
    // Answer first: the page may be gone once the window closes.
    req.resolve(json::Value());
    hub->post([this, label] { request_close(label); });
    return true;
  }
  return false;
}

// ---- WindowRecord ------------------------------------------------------------

void WindowRecord::page_message(std::string_view text) { core.handle_message(*this, text); }

void WindowRecord::page_committed(std::string url) {
  committed_url = std::move(url);
  ++generation;
  listeners.clear();
  core.hub->open_page(webview, generation);
}

void WindowRecord::page_loaded(std::string url) {
  WindowEvent ev(WindowEventKind::PageLoadFinished, label, std::move(url));
  core.fire(ev);
}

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
  core.deliver_event(*this, "twk://resize", payload);
  WindowEvent ev(WindowEventKind::Resized, label, {}, size);
  core.fire(ev);
}

void WindowRecord::destroyed() { core.window_destroyed(*this); }

}  // namespace detail

// ---- App ---------------------------------------------------------------------

App::~App() {
  if (core_ && core_->hub) core_->teardown();
}

const AppConfig& App::config() const { return core_->config; }
StateRegistry& App::state_registry() const { return core_->state; }

expected<int, ShellError> App::run(RunEventHandler handler) {
  auto& c = *core_;
  if (c.phase != detail::Core::Phase::Built || !c.on_main_thread())
    return unexpected(ShellError{ErrorKind::Startup, "run() must be called once, on the thread that built the app"});
  c.run_handler = std::move(handler);
  c.phase = detail::Core::Phase::Running;
  for (const auto& window_spec : c.config.windows) {
    auto w = c.create_window(window_spec);
    if (!w) {
      c.phase = detail::Core::Phase::Ended;
      c.teardown();
      return unexpected(ShellError{ErrorKind::Startup, "окно «" + window_spec.label + "»: " + w.error().message});
    }
  }
  if (c.setup) {
    auto r = c.setup(*this);
    if (!r) {
      c.phase = detail::Core::Phase::Ended;
      c.teardown();
      return unexpected(ShellError{ErrorKind::Startup, r.error()});
    }
  }
  RunEvent ready(RunEventKind::Ready, std::nullopt);
  c.fire(ready);
  if (c.phase == detail::Core::Phase::Running) c.backend->run();
  c.phase = detail::Core::Phase::Stopping;
  c.hub->end();
  RunEvent exit(RunEventKind::Exit, c.exit_code);
  c.fire(exit);
  c.phase = detail::Core::Phase::Ended;
  c.teardown();
  return c.exit_code;
}

void App::exit(int code) { request_exit(code); }

void App::request_exit(std::optional<int> code) {
  auto& c = *core_;
  // After the loop has ended nothing is left to hold the exit back.
  if (c.phase == detail::Core::Phase::Ended) std::_Exit(0);
  if (c.phase == detail::Core::Phase::Stopping) return;  // the loop is ending already
  if (c.on_main_thread() && c.phase == detail::Core::Phase::Running) return c.handle_exit_request(code);
  c.hub->post([&c, code] { c.handle_exit_request(code); });
}

bool App::post_main(std::function<void()> fn) { return core_->hub->post(std::move(fn)); }

std::function<void(std::function<void()>)> App::main_poster() {
  return [hub = std::weak_ptr<detail::Hub>(core_->hub)](std::function<void()> fn) {
    if (auto h = hub.lock()) h->post(std::move(fn));
  };
}

bool App::on_main_thread() const { return core_->on_main_thread(); }

void App::emit(std::string_view event, const json::Value& payload) {
  auto& c = *core_;
  if (c.on_main_thread()) return c.emit_on_main(std::string(event), payload);
  c.hub->post([&c, e = std::string(event), payload] { c.emit_on_main(e, payload); });
}

expected<void, ShellError> App::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  return core_->with_window(label, [&](detail::WindowRecord& rec) -> expected<void, ShellError> {
    core_->deliver_event(rec, event, payload);
    return {};
  });
}

std::uint64_t App::listen(std::string event, std::function<void(const json::Value&)> handler) {
  std::lock_guard l(core_->listeners_m);
  auto id = core_->next_listener++;
  core_->native_listeners.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

void App::unlisten(std::uint64_t id) {
  std::lock_guard l(core_->listeners_m);
  core_->native_listeners.erase(id);
}

expected<Window, ShellError> App::create_window(WindowSpec window_spec) { return core_->create_window(std::move(window_spec)); }

std::optional<Window> App::get_window(std::string_view label) {
  auto r = core_->on_main([&]() -> expected<bool, ShellError> { return core_->windows.contains(label); });
  if (r && *r) return Window(*this, std::string(label));
  return std::nullopt;
}

std::function<void()> App::load_blocker(std::uint64_t instance_id) {
  return [hub = std::weak_ptr<detail::Hub>(core_->hub), core = core_.get(), instance_id] {
    // The hub goes before the rest of the core: while it is there and has
    // not ended, so are the windows.
    auto alive = hub.lock();
    if (!alive || alive->ended()) return;
    (void)core->on_main([&]() -> expected<void, ShellError> {
      for (auto& [label, rec] : core->windows)
        if (rec->webview == instance_id && rec->impl) rec->impl->block_loads();
      return {};
    });
  };
}

std::vector<Window> App::windows() {
  auto r = core_->on_main([&]() -> expected<std::vector<Window>, ShellError> {
    std::vector<Window> out;
    for (auto& [label, rec] : core_->windows) out.emplace_back(*this, label);
    return out;
  });
  return r ? std::move(*r) : std::vector<Window>{};
}

expected<Theme, ShellError> App::system_theme() {
  return core_->on_main([&]() -> expected<Theme, ShellError> { return core_->backend->system_theme(); });
}

expected<std::optional<Monitor>, ShellError> App::primary_monitor() {
  return core_->on_main([&]() -> expected<std::optional<Monitor>, ShellError> { return core_->backend->primary_monitor(); });
}

expected<std::optional<Monitor>, ShellError> App::monitor_from_point(double x, double y) {
  return core_->on_main(
      [&]() -> expected<std::optional<Monitor>, ShellError> { return core_->backend->monitor_from_point(x, y); });
}

expected<std::vector<Monitor>, ShellError> App::monitors() {
  return core_->on_main([&]() -> expected<std::vector<Monitor>, ShellError> { return core_->backend->monitors(); });
}

std::string App::own_page_url(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  return core_->config.scheme + "://localhost/" + std::string(path);
}

bool App::is_own_page(std::string_view url) const {
  auto u = Url::parse(url);
  return u && shell::is_own_page(*u, core_->config.scheme);
}

// ---- Window ------------------------------------------------------------------

namespace {
using Rec = detail::WindowRecord;
}

#define TWK_WINDOW_VOID(fn, body)                                                                      \
  expected<void, ShellError> Window::fn() const {                                                      \
    return app_->core().with_window(label_, [&](Rec& r) -> expected<void, ShellError> { body; return {}; }); \
  }
#define TWK_WINDOW_QUERY(T, fn, body)                                                                   \
  expected<T, ShellError> Window::fn() const {                                                          \
    return app_->core().with_window(label_, [&](Rec& r) -> expected<T, ShellError> { return body; });  \
  }

TWK_WINDOW_VOID(show, r.impl->show(true))
TWK_WINDOW_VOID(show_without_focus, r.impl->show(false))
TWK_WINDOW_VOID(hide, r.impl->hide())
TWK_WINDOW_VOID(focus, r.impl->focus())
TWK_WINDOW_VOID(minimize, r.impl->minimize())
TWK_WINDOW_VOID(unminimize, r.impl->unminimize())
TWK_WINDOW_VOID(toggle_maximize, r.impl->toggle_maximize())
TWK_WINDOW_VOID(close, r.core.request_close(r.label))
TWK_WINDOW_VOID(destroy, r.impl->destroy())
TWK_WINDOW_VOID(block_loads, r.impl->block_loads())
TWK_WINDOW_QUERY(std::uint64_t, instance_id, r.webview)
TWK_WINDOW_QUERY(bool, is_visible, r.impl->is_visible())
TWK_WINDOW_QUERY(bool, is_maximized, r.impl->is_maximized())
TWK_WINDOW_QUERY(bool, is_minimized, r.impl->is_minimized())
TWK_WINDOW_QUERY(bool, is_focused, r.impl->is_focused())
TWK_WINDOW_QUERY(std::string, url, r.committed_url)
TWK_WINDOW_QUERY(Theme, theme, r.impl->theme())
TWK_WINDOW_QUERY(PhysicalSize, inner_size, r.impl->inner_size())
TWK_WINDOW_QUERY(PhysicalPosition, outer_position, r.impl->outer_position())
TWK_WINDOW_QUERY(double, scale_factor, r.impl->scale_factor())
TWK_WINDOW_QUERY(std::optional<Monitor>, current_monitor, r.impl->current_monitor())
#undef TWK_WINDOW_VOID
#undef TWK_WINDOW_QUERY

expected<void, ShellError> Window::navigate(std::string url) const {
  return app_->core().with_window(label_, [&](Rec& r) -> expected<void, ShellError> {
    std::string target = url.find("://") == std::string::npos ? app_->own_page_url(url) : url;
    if (!r.allow_navigation(target))
      return unexpected(ShellError{ErrorKind::InvalidWindow, "navigation to " + target + " is not allowed"});
    r.impl->load(target);
    return {};
  });
}

expected<void, ShellError> Window::set_title(std::string title) const {
  return app_->core().with_window(label_, [&](Rec& r) -> expected<void, ShellError> {
    r.impl->set_title(title);
    return {};
  });
}

expected<void, ShellError> Window::set_background_color(Color color) const {
  return app_->core().with_window(label_, [&](Rec& r) -> expected<void, ShellError> {
    r.impl->set_background_color(color);
    return {};
  });
}

expected<void, ShellError> Window::set_theme(std::optional<Theme> theme) const {
  return app_->core().with_window(label_, [&](Rec& r) -> expected<void, ShellError> {
    r.impl->set_theme(theme);
    return {};
  });
}

expected<void, ShellError> Window::set_always_on_top(bool on) const {
  return app_->core().with_window(label_, [&](Rec& r) -> expected<void, ShellError> {
    r.impl->set_always_on_top(on);
    return {};
  });
}

expected<void, ShellError> Window::set_icon(RgbaImage icon) const {
  return app_->core().with_window(label_, [&](Rec& r) { return r.impl->set_icon(icon); });
}

expected<void, ShellError> Window::set_size(PhysicalSize size) const {
  return app_->core().with_window(label_, [&](Rec& r) -> expected<void, ShellError> {
    r.impl->set_size(size);
    return {};
  });
}

expected<void, ShellError> Window::set_inner_size(LogicalSize size) const {
  return app_->core().with_window(label_, [&](Rec& r) -> expected<void, ShellError> {
    r.impl->set_inner_size(size);
    return {};
  });
}

expected<void, ShellError> Window::set_position(PhysicalPosition position) const {
  return app_->core().with_window(label_, [&](Rec& r) -> expected<void, ShellError> {
    r.impl->set_position(position);
    return {};
  });
}

expected<void, ShellError> Window::emit(std::string_view event, const json::Value& payload) const {
  return app_->emit_to(label_, event, payload);
}

// ---- Builder -----------------------------------------------------------------

Builder::Builder(AppConfig config) : app_(new App()) {
  app_->core_ = std::make_unique<detail::Core>(*app_, std::move(config));
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

StateRegistry& Builder::state_before_build() { return app_->core_->state; }

Builder& Builder::plugin(Plugin plugin) {
  app_->core_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  app_->core_->setup = std::move(hook);
  return *this;
}
Builder& Builder::commands(CommandHandler handler) {
  app_->core_->commands = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  app_->core_->window_handler = std::move(handler);
  return *this;
}
Builder& Builder::backend(std::unique_ptr<Backend> backend) {
  app_->core_->backend = std::move(backend);
  return *this;
}

expected<std::unique_ptr<App>, ShellError> Builder::build() {
  if (!app_) return unexpected(ShellError{ErrorKind::Startup, "the builder has been used already"});
  auto& c = *app_->core_;
  c.main_thread = std::this_thread::get_id();
  if (!c.backend) c.backend = make_gtk_backend();
  c.hub = std::make_shared<detail::Hub>(*c.backend);
  c.hub->run_script = [&c](std::uint64_t webview, const std::string& script) {
    for (auto& [label, rec] : c.windows)
      if (rec->webview == webview && rec->impl) return rec->impl->run_script(script);
  };
  BackendSetup setup{&c.config, [&c](const std::string& uri) { return c.serve(uri); }, [&c] { c.hub->drain(); }};
  if (auto r = c.backend->init(std::move(setup)); !r) return unexpected(r.error());
  for (auto& p : c.plugins) {
    if (!p.setup) continue;
    if (auto r = p.setup(*app_); !r)
      return unexpected(ShellError{ErrorKind::Startup, "плагин " + p.name + ": " + r.error()});
  }
  return std::move(app_);
}

}  // namespace twk::shell
