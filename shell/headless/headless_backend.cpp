/*
 * Runs windows as in-memory records with no display, so tests can act as each window's page.
 * HeadlessBackend::create_window builds a HeadlessWindow, points it back at the backend and files
 * it by label in windows_. destroy removes that entry only while it still names the same window,
 * then tells the host once. Traffic to the page arrives through run_script, which collects the
 * array passed to the bridge's d(...) call into received_. Traffic from the page goes through
 * page_says, and invoke wraps a call with the window's token. run sleeps on a condition variable
 * until wake, drains the setup's queued work, and repeats until quit_ is set.
 */
#include "shell/headless/headless_backend.h"

#include "shell/core/app.h"

namespace twk::shell {

namespace {
// Fallback monitor for a window that was never attached to a backend, so current_monitor still has
// something to return.
const Monitor& kMonitor = kHeadlessMonitor;
}

HeadlessWindow::HeadlessWindow(const WindowSpec& window_spec, std::string url, std::string bridge_script, WindowHost& host)
    : spec_(window_spec),
      host_(&host),
      url_(std::move(url)),
      visible_(window_spec.visible),
      size_{static_cast<std::uint32_t>(window_spec.inner_size.width), static_cast<std::uint32_t>(window_spec.inner_size.height)} {
  // The injected script ends with `)("token","label");`.
  auto call = bridge_script.rfind(")(\"");
  // Without the marker token_ stays empty, and injected() then reports false.
  if (call != std::string::npos) {
    // The token is the text between `)("` and the next quote. A script ending `)("abc","main");`
    // puts call+3 on 'a' and end on the quote after 'c', so the length is 3 and the token is
    // "abc". If no closing quote follows, end is npos and substr keeps the rest of the string.
    auto end = bridge_script.find('"', call + 3);
    token_ = bridge_script.substr(call + 3, end - call - 3);
  }
}

// destroy's destroyed_ guard makes this call a no-op after an explicit destroy, so the host hears
// destroyed() once.
HeadlessWindow::~HeadlessWindow() { destroy(); }

// received_ is cleared before the host is told, so answer() never finds a reply that was meant for
// the previous page.
void HeadlessWindow::commit(std::string url) {
  url_ = std::move(url);
  received_.clear();
  host_->page_committed(url_);
}

void HeadlessWindow::finish_load() { host_->page_loaded(url_); }
void HeadlessWindow::fail_load() { host_->page_failed(url_); }
void HeadlessWindow::user_close() { host_->close_requested(); }
void HeadlessWindow::page_says(std::string_view raw) { host_->page_message(raw); }

// Ids start at 1 and rise by one per call on this window; they are not shared across windows. The
// token is set before the other members, and the message goes through the same path as any raw
// page message.
std::uint64_t HeadlessWindow::invoke(std::string_view key, json::Value args) {
  auto id = next_call_++;
  json::Value msg = json::Value::object();
  msg.set("t", json::Value(token_));
  msg.set("id", json::Value(id));
  msg.set("cmd", json::Value(key));
  msg.set("args", std::move(args));
  page_says(json::write_compact(msg));
  return id;
}

// Linear scan over everything received. Only four-item arrays tagged "r" with this id count, the
// first such one wins, and a[2] is read as the ok flag.
std::optional<std::pair<bool, json::Value>> HeadlessWindow::answer(std::uint64_t id) const {
  for (const auto& item : received_) {
    const auto& a = item.items();
    if (a.size() == 4 && a[0] == json::Value("r") && a[1] == json::Value(id)) return std::make_pair(a[2].as_bool(), a[3]);
  }
  return std::nullopt;
}

// Expects the bridge's dispatch form and takes the text between `.d(` and the final `)`. For
// "x.d([1])", open is 1 and the size is 8, so the slice starts at 4 with length 8-1-4 = 3, giving
// "[1]".
void HeadlessWindow::run_script(const std::string& script) {
  // "window.__TWK_IPC__&&window.__TWK_IPC__.d([...])"
  auto open = script.find(".d(");
  // Any other script is ignored and leaves received_ unchanged.
  if (open == std::string::npos || !script.ends_with(")")) return;
  auto items = json::parse(std::string_view(script).substr(open + 3, script.size() - open - 4));
  // An unparsable or non-array payload is dropped whole; otherwise its items are appended in
  // order.
  if (!items || !items->is_array()) return;
  for (auto& it : items->items()) received_.push_back(std::move(it));
}

// Focus is granted only when the caller asks for it and the window's spec allows it.
void HeadlessWindow::show(bool focus) {
  visible_ = true;
  if (focus && spec_.focused) focused_ = true;
}

// Safe to call repeatedly, including from the destructor.
void HeadlessWindow::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  if (backend_) {
    auto it = backend_->windows_.find(spec_.label);
    // The identity check keeps a newer window that reuses this label from being unregistered by an
    // older one.
    if (it != backend_->windows_.end() && it->second == this) backend_->windows_.erase(it);
  }
  host_->destroyed();
}

// Checks 4 bytes per pixel. A 2x3 icon needs exactly 24 bytes, and a zero width or height is
// refused outright. On success the icon is not stored.
expected<void, ShellError> HeadlessWindow::set_icon(const RgbaImage& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != std::size_t{icon.width} * icon.height * 4)
    return unexpected(ShellError{ErrorKind::InvalidWindow, "the icon's pixels do not match its size"});
  return {};
}

// Each call notifies the host, even when the size is unchanged.
void HeadlessWindow::set_size(PhysicalSize s) {
  size_ = s;
  host_->resized(s);
}

// A window without a backend reports kHeadlessMonitor rather than nothing.
std::optional<Monitor> HeadlessWindow::current_monitor() const { return backend_ ? backend_->monitor_ : kMonitor; }

double HeadlessWindow::scale_factor() const { return backend_ ? backend_->monitor_.scale_factor : 1.0; }

// windows_ uses std::less<>, so the lookup takes a string_view without building a std::string.
HeadlessWindow* HeadlessBackend::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// Only stores the setup; it cannot fail.
expected<void, ShellError> HeadlessBackend::init(BackendSetup setup) {
  setup_ = std::move(setup);
  return {};
}

// The flag is set under the mutex so run cannot miss a wake that lands between its predicate check
// and its wait.
void HeadlessBackend::wake() {
  std::lock_guard l(m_);
  woken_ = true;
  cv_.notify_one();
}

// woken_ is a flag, not a count: several wakes before the loop wakes up collapse into a single
// drain. quit_ is checked only after a drain, so a quit requested inside drain ends the loop once
// drain returns.
void HeadlessBackend::run() {
  while (!quit_) {
    {
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return woken_; });
      woken_ = false;
    }
    setup_.drain();
  }
}

// Creation never fails here. A second window with the same label overwrites the map entry.
expected<std::unique_ptr<WindowImpl>, ShellError> HeadlessBackend::create_window(const WindowSpec& window_spec,
                                                                                const std::string& url,
                                                                                const std::string& bridge_script,
                                                                                WindowHost& host) {
  auto w = std::make_unique<HeadlessWindow>(window_spec, url, bridge_script, host);
  // The window is linked and registered before commit, so host handlers fired by page_committed
  // can already find it through window(label).
  w->backend_ = this;
  windows_[window_spec.label] = w.get();
  // An empty start is no page: no page events until an address comes.
  if (url != kEmptyDocument) w->commit(url);
  return std::unique_ptr<WindowImpl>(std::move(w));
}

// Factory returning the headless backend through the generic Backend interface.
std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

// Always exactly one monitor, the one set_scale adjusts.
std::vector<Monitor> HeadlessBackend::monitors() { return {monitor_}; }
std::optional<Monitor> HeadlessBackend::primary_monitor() { return monitor_; }

// Setting the same scale again is a no-op, so hosts are notified only on a real change.
void HeadlessBackend::set_scale(double scale) {
  if (monitor_.scale_factor == scale) return;
  monitor_.scale_factor = scale;
  // Copied first: a handler may build or destroy windows.
  std::vector<WindowHost*> hosts;
  for (const auto& [label, window] : windows_) hosts.push_back(window->host_);
  for (auto* host : hosts) host->scale_changed();
}
// Hit when b.x <= x < b.width and b.y <= y < b.height. With the default bounds (0,0,1920,1080),
// (1919,1079) hits and (1920,0) misses.
std::optional<Monitor> HeadlessBackend::monitor_from_point(double x, double y) {
  const auto& b = monitor_.bounds;
  if (x >= b.x && y >= b.y && x < b.width && y < b.height) return monitor_;
  return std::nullopt;
}

}  // namespace twk::shell
