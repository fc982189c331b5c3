#pragma once
// The application on the shell: build it from configuration, plug-ins,
// managed state and handlers, then run the window event loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/core/command.h"
#include "shell/core/config.h"
#include "shell/core/error.h"
#include "shell/core/state.h"

namespace twk::shell {

class App;
class Backend;
namespace detail {
class Core;
}

enum class RunEventKind {
  Ready,          // the configured windows exist and the setup routine has run
  ExitRequested,  // someone asked to exit; a handler may hold it back
  Exit,           // the loop has ended; the process ends with code()
};

class RunEvent {
 public:
  RunEvent(RunEventKind kind, std::optional<int> code) : kind_(kind), code_(code) {}
  RunEventKind kind() const { return kind_; }
  // ExitRequested: the code asked for (nothing when none was given).
  // Exit: the code the loop ended with.
  std::optional<int> code() const { return code_; }
  // ExitRequested only: keep the loop running.
  void prevent_exit() { prevented_ = kind_ == RunEventKind::ExitRequested; }
  bool exit_prevented() const { return prevented_; }

 private:
  RunEventKind kind_;
  std::optional<int> code_;
  bool prevented_ = false;
};

enum class WindowEventKind {
  CloseRequested,    // the user or Window::close(); prevent_close() keeps the window
  PageLoadFinished,  // url(): the page that finished loading
  Focused,
  Unfocused,
  Resized,  // size(): the new inner size in physical pixels
  Destroyed,
  PageLoadFailed,  // url(): a remote page that could not be loaded, or whose web process ended
  ScaleChanged,    // the window's scale factor changed (its monitor's scale, or another monitor)
};

class WindowEvent {
 public:
  WindowEvent(WindowEventKind kind, std::string label, std::string url = {}, PhysicalSize size = {})
      : kind_(kind), label_(std::move(label)), url_(std::move(url)), size_(size) {}
  WindowEventKind kind() const { return kind_; }
  const std::string& label() const { return label_; }
  const std::string& url() const { return url_; }
  PhysicalSize size() const { return size_; }
  void prevent_close() { prevented_ = kind_ == WindowEventKind::CloseRequested; }
  bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  std::string label_, url_;
  PhysicalSize size_;
  bool prevented_ = false;
};

// True when the handler took the request (it then answers it, now or later);
// false: the shell answers with its command-not-found error.
using CommandHandler = std::function<bool(CommandRequest&)>;
using SetupHook = std::function<expected<void, std::string>(App&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;
using WindowEventHandler = std::function<void(App&, WindowEvent&)>;

struct Plugin {
  std::string name;
  SetupHook setup = {};               // at build, in registration order
  CommandHandler commands = {};       // "plugin:{name}|{op}"; the request's name() is the op
  RunEventHandler on_run_event = {};  // before the application's handler, in registration order
  WindowEventHandler on_window_event = {};
};

// A window by label. Every operation may be called from any thread: on the
// main thread it runs at once, elsewhere it is posted there and waited for.
// Coroutines on runtime workers never wait: they await shell::on_main
// (shell/core/main_thread.h) and call these inside it. An operation on a
// window that no longer exists fails with WindowNotFound.
class Window {
 public:
  Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  expected<void, ShellError> show() const;
  expected<void, ShellError> show_without_focus() const;
  expected<void, ShellError> hide() const;
  // Loads the page a window made with WindowSpec::load_when_needed (or
  // load_after) still holds back; nothing when it has none waiting.
  expected<void, ShellError> load_page() const;
  expected<void, ShellError> focus() const;
  expected<void, ShellError> minimize() const;
  expected<void, ShellError> unminimize() const;
  expected<void, ShellError> toggle_maximize() const;
  expected<void, ShellError> close() const;    // as if the user closed it: CloseRequested first
  expected<void, ShellError> destroy() const;  // at once, no CloseRequested
  // Cuts the page off from the network for good: every later load of the
  // window fails (its navigations, subresources and connections), the page
  // stays where it is. For a page whose server has gone away.
  expected<void, ShellError> block_loads() const;
  // What tells this window apart from an earlier or later one with the same
  // label; never reused within the process.
  expected<std::uint64_t, ShellError> instance_id() const;
  expected<bool, ShellError> is_visible() const;
  expected<bool, ShellError> is_maximized() const;
  expected<bool, ShellError> is_minimized() const;
  expected<bool, ShellError> is_focused() const;
  expected<std::string, ShellError> url() const;
  expected<void, ShellError> navigate(std::string url) const;  // own page path or address, as in WindowSpec
  expected<void, ShellError> set_title(std::string title) const;
  expected<void, ShellError> set_background_color(Color color) const;  // the window and its web view
  expected<Theme, ShellError> theme() const;
  expected<void, ShellError> set_theme(std::optional<Theme> theme) const;  // nothing: follow the system
  expected<void, ShellError> set_always_on_top(bool on) const;
  expected<void, ShellError> set_icon(RgbaImage icon) const;
  expected<PhysicalSize, ShellError> inner_size() const;
  expected<PhysicalPosition, ShellError> outer_position() const;
  expected<void, ShellError> set_size(PhysicalSize size) const;
  expected<void, ShellError> set_inner_size(LogicalSize size) const;
  expected<void, ShellError> set_position(PhysicalPosition position) const;
  expected<double, ShellError> scale_factor() const;
  expected<std::optional<Monitor>, ShellError> current_monitor() const;
  expected<void, ShellError> emit(std::string_view event, const json::Value& payload) const;

 private:
  App* app_;
  std::string label_;
};

class App {
 public:
  ~App();
  const AppConfig& config() const;

  // Managed state (see StateRegistry). Any thread.
  template <class T>
  bool manage(T value) {
    return state_registry().manage<T>(std::move(value));
  }
  template <class T, class... A>
  bool emplace(A&&... args) {
    return state_registry().emplace<T>(std::forward<A>(args)...);
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state_registry().try_get<T>();
  }
  template <class T>
  expected<std::shared_ptr<T>, ShellError> state() const {
    return state_registry().get<T>();
  }

  // Runs the loop on the calling (main) thread: creates the configured
  // windows, runs the setup routine, sends Ready, and returns the code of
  // the exit that ended the loop. A failing setup routine ends it at once
  // with a Startup error.
  expected<int, ShellError> run(RunEventHandler handler = {});
  // Any thread. Asks for the exit with a code; the run-event handlers may
  // hold it back. After the loop has ended, the process ends with 0 at once.
  void exit(int code);
  void request_exit(std::optional<int> code);

  // Any thread: runs `fn` on the main thread. False (and `fn` dropped) once
  // the loop has ended. Work posted before run() waits for the loop.
  bool post_main(std::function<void()> fn);
  // The poster to hand to the async runtime's set_main_poster().
  std::function<void(std::function<void()>)> main_poster();
  bool on_main_thread() const;

  // Events. emit(): every window whose page listens, and the native
  // listeners. emit_to(): the window `label` only; fails when there is none.
  // An event for a page that does not listen to it yet is dropped, or with
  // EventDelivery::HeldUntilListened kept for the window (the last
  // kHeldEventsPerName of each name, across reloads) and delivered when its
  // page first listens to it: a user's choice made while the page still
  // starts is not lost.
  enum class EventDelivery { Now, HeldUntilListened };
  static constexpr std::size_t kHeldEventsPerName = 8;
  void emit(std::string_view event, const json::Value& payload);
  expected<void, ShellError> emit_to(std::string_view label, std::string_view event, const json::Value& payload,
                                     EventDelivery delivery = EventDelivery::Now);
  // Native listeners of events that pages emit (and of emit()). Any thread;
  // the handler runs on the main thread.
  std::uint64_t listen(std::string event, std::function<void(const json::Value& payload)> handler);
  void unlisten(std::uint64_t id);

  // Windows. Any thread.
  expected<Window, ShellError> create_window(WindowSpec window_spec);
  std::optional<Window> get_window(std::string_view label);
  // A call that does Window::block_loads for the window with this instance
  // id; nothing when that window is gone, and nothing once the loop has
  // ended (the call may outlive the App). On the main thread it blocks at
  // once; from any other thread it is queued there without waiting (run it
  // inside shell::on_main to know it done).
  std::function<void()> load_blocker(std::uint64_t instance_id);
  std::vector<Window> windows();
  expected<Theme, ShellError> system_theme();
  expected<std::optional<Monitor>, ShellError> primary_monitor();
  expected<std::optional<Monitor>, ShellError> monitor_from_point(double x, double y);
  expected<std::vector<Monitor>, ShellError> monitors();

  // The address of one of the program's own pages: "{scheme}://localhost/{path}".
  std::string own_page_url(std::string_view path) const;
  bool is_own_page(std::string_view url) const;

  detail::Core& core() { return *core_; }

 private:
  friend class Builder;
  App() = default;
  StateRegistry& state_registry() const;
  std::unique_ptr<detail::Core> core_;
};

class Builder {
 public:
  explicit Builder(AppConfig config);
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(Plugin plugin);
  template <class T>
  Builder& manage(T value) {
    state_before_build().manage<T>(std::move(value));
    return *this;
  }
  // Runs on the main thread when the loop starts, after the configured
  // windows exist; an error ends run() with a Startup error.
  Builder& setup(SetupHook hook);
  Builder& commands(CommandHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  // The windowing backend; the GTK one when none is given.
  Builder& backend(std::unique_ptr<Backend> backend);

  // Initialises the backend and every plug-in, in registration order. A
  // plug-in whose setup fails fails the build with a text naming it.
  expected<std::unique_ptr<App>, ShellError> build();

 private:
  StateRegistry& state_before_build();
  std::unique_ptr<App> app_;
};

template <class T>
auto CommandRequest::state() const {
  return app_->state<T>();
}

}  // namespace twk::shell
