// The API of the shell: App, Window and Builder over the core.
#include "shell/core/app.h"

#include <cxxabi.h>

#include <cstdlib>

#include "shell/core/detail.h"
#include "shell/core/main_thread.h"

namespace twk::shell {

// Demangles through the C++ ABI. If that fails, the raw name is used. std::free releases the
// malloc'd buffer and accepts null.
std::string type_name(const std::type_info& t) {
  int status = 0;
  char* s = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && s ? s : t.name();
  std::free(s);
  return out;
}

// Names the requested state type in readable form in the error.
ShellError state_not_managed(const std::type_info& t) {
  return {ErrorKind::StateNotManaged, "state not managed for " + type_name(t)};
}

namespace detail {
ShellError loop_ended() { return Core::loop_not_running(); }
}  // namespace detail

// ---- App ---------------------------------------------------------------------

App::~App() {
  // The hub is created only by Builder::build, so an App whose core has no hub skips teardown.
  if (core_ && core_->hub) core_->teardown();
}

const AppConfig& App::config() const { return core_->config; }
StateRegistry& App::state_registry() const { return core_->state; }

expected<int, ShellError> App::run(RunEventHandler handler) {
  auto& c = *core_;
  // Runs only from the Built phase and on the thread that build recorded. A second call finds the
  // phase already moved on and fails.
  if (c.phase != detail::Core::Phase::Built || !c.on_main_thread())
    return unexpected(ShellError{ErrorKind::Startup, "run() must be called once, on the thread that built the app"});
  c.run_handler = std::move(handler);
  // Running is set before the windows and the setup hook, so an exit they request on the main
  // thread is handled at once rather than posted.
  c.phase = detail::Core::Phase::Running;
  for (const auto& window_spec : c.config.windows) {
    auto w = c.create_window(window_spec);
    if (!w) {
      // A window that cannot be made ends the run before setup. The phase becomes Ended, the core
      // is torn down, and the error names the window's label.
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
  // The loop is entered only if the phase is still Running after the Ready event, so a Ready
  // handler that moved the phase on skips the loop entirely.
  if (c.phase == detail::Core::Phase::Running) c.backend->run();
  // Once the loop returns, the order is: Stopping (exit requests are now ignored), end the hub,
  // fire Exit with the stored exit code, then Ended and teardown.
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
  // On the main thread while Running, the request is handled at once. From another thread, or
  // before run, it is posted to the hub to run on the main thread.
  if (c.on_main_thread() && c.phase == detail::Core::Phase::Running) return c.handle_exit_request(code);
  c.hub->post([&c, code] { c.handle_exit_request(code); });
}

// Returns whatever the hub's post reports.
bool App::post_main(std::function<void()> fn) { return core_->hub->post(std::move(fn)); }

// The poster holds only a weak reference. After the hub is gone, posted functions are dropped
// instead of reaching a freed hub.
std::function<void(std::function<void()>)> App::main_poster() {
  return [hub = std::weak_ptr<detail::Hub>(core_->hub)](std::function<void()> fn) {
    if (auto h = hub.lock()) h->post(std::move(fn));
  };
}

bool App::on_main_thread() const { return core_->on_main_thread(); }

// On the main thread the event is delivered directly. Otherwise the name is copied into a
// std::string and the payload into the closure, because the view and the reference may not outlive
// the post.
void App::emit(std::string_view event, const json::Value& payload) {
  auto& c = *core_;
  if (c.on_main_thread()) return c.emit_on_main(std::string(event), payload);
  c.hub->post([&c, e = std::string(event), payload] { c.emit_on_main(e, payload); });
}

expected<void, ShellError> App::emit_to(std::string_view label, std::string_view event, const json::Value& payload,
                                        EventDelivery delivery) {
  return core_->with_window(label, [&](detail::WindowRecord& rec) -> expected<void, ShellError> {
    // Nothing is held if delivery succeeds, or if the caller asked for Now. Otherwise the payload
    // is queued under its event name.
    if (core_->deliver_event(rec, event, payload) || delivery == EventDelivery::Now) return {};
    auto& held = rec.held_events[std::string(event)];
    // The queue for one name is capped at kHeldEventsPerName. At the cap the oldest entry is
    // dropped, so the latest ones are kept.
    if (held.size() == kHeldEventsPerName) held.erase(held.begin());
    held.push_back(payload);
    return {};
  });
}

// Ids come from a counter incremented under listeners_m, so concurrent calls each get a distinct
// id.
std::uint64_t App::listen(std::string event, std::function<void(const json::Value&)> handler) {
  std::lock_guard l(core_->listeners_m);
  auto id = core_->next_listener++;
  core_->native_listeners.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

// Erasing an id that is not registered does nothing.
void App::unlisten(std::uint64_t id) {
  std::lock_guard l(core_->listeners_m);
  core_->native_listeners.erase(id);
}

expected<Window, ShellError> App::create_window(WindowSpec window_spec) { return core_->create_window(std::move(window_spec)); }

// The lookup runs on the main thread. An on_main failure is treated as no such window.
std::optional<Window> App::get_window(std::string_view label) {
  auto r = core_->on_main([&]() -> expected<bool, ShellError> { return core_->windows.contains(label); });
  if (r && *r) return Window(*this, std::string(label));
  return std::nullopt;
}

std::function<void()> App::load_blocker(std::uint64_t instance_id) {
  // Only a weak reference to the hub and a raw core pointer are captured. The core is touched only
  // after the hub is locked and found not ended.
  return [hub = std::weak_ptr<detail::Hub>(core_->hub), core = core_.get(), instance_id] {
    // The hub goes before the rest of the core: while it is there and has
    // not ended, so are the windows.
    auto alive = hub.lock();
    if (!alive || alive->ended()) return;
    auto block = [core, instance_id] {
      // Blocks loads in every window whose webview has this instance id, not just the first one.
      for (auto& [label, rec] : core->windows)
        if (rec->webview == instance_id && rec->impl) rec->impl->block_loads();
    };
    // Off the main thread the block is queued, not waited for: a caller that
    // must know it done runs the blocker inside shell::on_main.
    if (core->on_main_thread()) block();
    else alive->post(std::move(block));
  };
}

// Takes a snapshot of the labels on the main thread. If on_main fails, the result is an empty
// list.
std::vector<Window> App::windows() {
  auto r = core_->on_main([&]() -> expected<std::vector<Window>, ShellError> {
    std::vector<Window> out;
    for (auto& [label, rec] : core_->windows) out.emplace_back(*this, label);
    return out;
  });
  return r ? std::move(*r) : std::vector<Window>{};
}

expected<Theme, ShellError> App::system_theme() {
  // These backend queries all run on the main thread through on_main, and its errors are passed
  // through unchanged.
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
  // A URL that does not parse is never an own page.
  return u && shell::is_own_page(*u, core_->config.scheme);
}

// ---- Window ------------------------------------------------------------------

namespace {
using Rec = detail::WindowRecord;
}

// Each generated method runs `body` on this window's record through Core::with_window. VOID
// methods return success after the body; QUERY methods return the body's value.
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
TWK_WINDOW_VOID(load_page, r.impl->load_held())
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
  // Unlike the other setters, this returns the implementation's own result, so it can fail.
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
  // Uses emit_to's default delivery.
  return app_->emit_to(label_, event, payload);
}

// ---- Builder -----------------------------------------------------------------

Builder::Builder(AppConfig config) : app_(new App()) {
  // The core keeps a reference to its App, so the App is allocated first.
  app_->core_ = std::make_unique<detail::Core>(*app_, std::move(config));
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// Lets state be registered before build, while no thread or backend exists yet.
StateRegistry& Builder::state_before_build() { return app_->core_->state; }

Builder& Builder::plugin(Plugin plugin) {
  // Plugins accumulate in the order they are added. The other setters replace any earlier value.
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
  // build empties app_ when it succeeds, so a later call fails here.
  if (!app_) return unexpected(ShellError{ErrorKind::Startup, "the builder has been used already"});
  auto& c = *app_->core_;
  // The building thread becomes the main thread, and run must be called on it.
  c.main_thread = std::this_thread::get_id();
  // With no backend given, the GTK backend is used.
  if (!c.backend) c.backend = make_gtk_backend();
  // The hub is made before backend init, because the setup handed to init drains this hub.
  c.hub = std::make_shared<detail::Hub>(*c.backend);
  // The script goes to the first window whose webview id matches and that has an implementation.
  // If no window matches, nothing runs.
  c.hub->run_script = [&c](std::uint64_t webview, const std::string& script) {
    for (auto& [label, rec] : c.windows)
      if (rec->webview == webview && rec->impl) return rec->impl->run_script(script);
  };
  // The backend receives the config, a callback that serves own-scheme URIs through the core, and
  // one that drains the hub's queue.
  BackendSetup setup{&c.config, [&c](const std::string& uri) { return c.serve(uri); }, [&c] { c.hub->drain(); }};
  if (auto r = c.backend->init(std::move(setup)); !r) return unexpected(r.error());
  // Plugin setup hooks run in the order the plugins were added. Plugins without a hook are
  // skipped, and the first failure stops the build with the plugin's name in the error.
  for (auto& p : c.plugins) {
    if (!p.setup) continue;
    if (auto r = p.setup(*app_); !r)
      return unexpected(ShellError{ErrorKind::Startup, "плагин " + p.name + ": " + r.error()});
  }
  // Moving app_ out hands the App to the caller and leaves the builder empty.
  return std::move(app_);
}

}  // namespace twk::shell
