#pragma once
// A backend without a display: windows are records, pages are simulated. It
// runs the whole shell core (permission checks, commands, events, channels,
// exit) so that the core can be tested quickly. The test drives a window's
// "page" through HeadlessWindow, on the main thread.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "shell/core/backend.h"

namespace twk::shell {

class HeadlessBackend;

// The one monitor a headless backend starts with.
inline const Monitor kHeadlessMonitor{"headless", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};

class HeadlessWindow final : public WindowImpl {
 public:
  HeadlessWindow(const WindowSpec& window_spec, std::string url, std::string bridge_script, WindowHost& host);
  ~HeadlessWindow() override;

  // The page side, for tests (main thread).
  void commit(std::string url);  // a new page replaces the current one
  void finish_load();
  // The page could not be loaded (as a remote page whose server went away).
  void fail_load();
  void user_close();
  void page_says(std::string_view raw);  // a raw bridge message
  // A call as the injected bridge makes it; returns the call id.
  std::uint64_t invoke(std::string_view key, json::Value args = json::Value::object());
  // Every item the native side sent to the page, in order: ["r", id, ok, v],
  // ["e", event, payload] or ["c", channel, message].
  const std::vector<json::Value>& received() const { return received_; }
  // The answer to call `id`, when one arrived: {ok, value}.
  std::optional<std::pair<bool, json::Value>> answer(std::uint64_t id) const;
  const std::string& token() const { return token_; }
  const std::string& url() const { return url_; }
  const WindowSpec& window_spec() const { return spec_; }
  bool injected() const { return !token_.empty(); }

  // WindowImpl
  void run_script(const std::string& script) override;
  void load(const std::string& url) override { commit(url); }
  // A held page is asked for (its address stays as given: the fake has no
  // loading of its own); how many times.
  void load_held() override { ++held_loads_; }
  int held_loads() const { return held_loads_; }
  void show(bool focus) override;
  void hide() override { visible_ = false; }
  void focus() override { focused_ = true; }
  void minimize() override { minimized_ = true; }
  void unminimize() override { minimized_ = false; }
  void toggle_maximize() override { maximized_ = !maximized_; }
  void start_dragging() override {}
  void block_loads() override { loads_blocked_ = true; }
  bool loads_blocked() const { return loads_blocked_; }
  void destroy() override;
  bool is_visible() const override { return visible_; }
  bool is_maximized() const override { return maximized_; }
  bool is_minimized() const override { return minimized_; }
  bool is_focused() const override { return focused_; }
  void set_title(const std::string& title) override { spec_.title = title; }
  void set_background_color(Color c) override { spec_.background_color = c; }
  Theme theme() const override { return spec_.theme.value_or(Theme::Light); }
  void set_theme(std::optional<Theme> t) override { spec_.theme = t; }
  void set_always_on_top(bool on) override { spec_.always_on_top = on; }
  expected<void, ShellError> set_icon(const RgbaImage& icon) override;
  PhysicalSize inner_size() const override { return size_; }
  PhysicalPosition outer_position() const override { return position_; }
  void set_size(PhysicalSize s) override;
  void set_inner_size(LogicalSize s) override {
    set_size({static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height)});
  }
  void set_position(PhysicalPosition p) override { position_ = p; }
  double scale_factor() const override;
  std::optional<Monitor> current_monitor() const override;

 private:
  friend class HeadlessBackend;
  WindowSpec spec_;
  WindowHost* host_;
  HeadlessBackend* backend_ = nullptr;
  std::string url_, token_;
  std::vector<json::Value> received_;
  std::uint64_t next_call_ = 1;
  int held_loads_ = 0;
  bool loads_blocked_ = false;
  bool visible_, focused_ = false, minimized_ = false, maximized_ = false, destroyed_ = false;
  PhysicalSize size_;
  PhysicalPosition position_{};
};

class HeadlessBackend final : public Backend {
 public:
  // Main thread: the window `label`, or nullptr.
  HeadlessWindow* window(std::string_view label) const;

  expected<void, ShellError> init(BackendSetup setup) override;
  void wake() override;
  void run() override;
  void quit() override { quit_ = true; }
  expected<std::unique_ptr<WindowImpl>, ShellError> create_window(const WindowSpec& window_spec, const std::string& url,
                                                                  const std::string& bridge_script, WindowHost& host) override;
  Theme system_theme() override { return Theme::Light; }
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<Monitor> monitor_from_point(double x, double y) override;
  // The one monitor's scale changes (as a display setting would change it);
  // every window is told. Main thread.
  void set_scale(double scale);
  // Serves an own page as the web view would ask for it.
  PageResponse fetch(const std::string& uri) const { return setup_.serve(uri); }

 private:
  friend class HeadlessWindow;
  BackendSetup setup_;
  std::mutex m_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool quit_ = false;
  std::map<std::string, HeadlessWindow*, std::less<>> windows_;
  Monitor monitor_ = kHeadlessMonitor;
};

}  // namespace twk::shell
