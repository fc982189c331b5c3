#include "apps/desktop/servers/window.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "apps/desktop/servers/active.h"
#include "apps/desktop/servers/open_server.h"
#include "apps/desktop/servers/server_error.h"
#include "base/sha256.h"
#include "shell/core/main_thread.h"
#include "shell/core/url.h"

namespace twk::desktop {
namespace {

// What a server window shows: its server, and the entry of open_servers
// that server_open made for it.
struct ServerWindow {
  std::string server_id;
  std::weak_ptr<OpenServer> entry;
  bool opening = false;  // built empty by server_open, no entry yet
  bool left = false;     // its page lost its server: it goes, "main" comes back
};

// Managed state: every server window by its label. Entries stay after a
// window is gone; a label always stands for the same id, so a later window
// of that server finds its entry again (server_open remembers the new
// window's entry before the window is built; the shell frees a label and
// reports its window destroyed in one step on the main thread, so the
// destroyed window's handler still finds its own entry).
struct ServerWindows {
  std::mutex mutex;
  std::unordered_map<std::string, ServerWindow> windows;
};

std::optional<ServerWindow> server_of_window(shell::App& app, const std::string& label) {
  auto windows = app.try_state<ServerWindows>();
  if (!windows) return std::nullopt;
  std::lock_guard lock(windows->mutex);
  auto it = windows->windows.find(label);
  if (it == windows->windows.end()) return std::nullopt;
  return it->second;
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void on_server_page_load(shell::App& app, const std::string& label) {
  if (start_hidden().load()) return;
  auto window = app.get_window(label);
  if (!window || !window->show()) return;
  (void)window->focus();
  hide_main_window(app);
}

asio::awaitable<void> close_server_after_window(shell::App& app, std::shared_ptr<ServerState> servers,
                                                ServerWindow window, bool was_left) {
  co_await close_server_connection(app, *servers, std::move(window.server_id), std::move(window.entry));
  if (!was_left) app.exit(0);
}

void on_server_window_destroyed(shell::App& app, const ServerWindow& window) {
  auto servers = app.try_state<ServerState>();
  if (!servers) return;
  const bool was_left = servers->return_to_main.exchange(false);
  if (was_left) {
    if (auto main = app.get_window("main")) {
      (void)main->show();
      (void)main->focus();
    }
    (void)app.emit_to("main", SERVER_LEFT_EVENT, json::Value());
  }
  auto runtime = app.try_state<AppRuntime>();
  if (!runtime) return;
  runtime->runtime->spawn(close_server_after_window(app, std::move(servers), window, was_left),
                          "close-server-window");
}

bool same_entry(const std::weak_ptr<OpenServer>& a, const std::weak_ptr<OpenServer>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// A server window whose page can no longer reach its server (its load
// failed, its web process ended, its connection or tunnel is gone) is never
// left standing dead: it goes as a leave, and "main" comes back with the
// server list, told why (SERVER_CUT_OFF_EVENT, unless `reason` is nothing:
// told already). As on a leave from its window, the active-server file goes
// while it names this server: the next start does not reopen a server that
// was just found dead. With `entry` given,
// only while the window still shows that entry. Once per window. Main
// thread.
void leave_dead_window(shell::App& app, const std::string& label, std::optional<ServerError> reason,
                       const std::weak_ptr<OpenServer>* entry = nullptr) {
  auto windows = app.try_state<ServerWindows>();
  auto servers = app.try_state<ServerState>();
  if (!windows || !servers) return;
  std::string server_id;
  {
    std::lock_guard lock(windows->mutex);
    auto it = windows->windows.find(label);
    if (it == windows->windows.end() || it->second.opening || it->second.left) return;
    if (entry && !same_entry(it->second.entry, *entry)) return;
    it->second.left = true;
    server_id = it->second.server_id;
  }
  auto window = app.get_window(label);
  if (!window) return;
  if (reason) {
    const CommandError error = to_command_error(*reason);
    json::Value payload = json::Value::object();
    payload.set("serverId", server_id);
    payload.set("code", error.code);
    payload.set("message", error.message);
    (void)app.emit_to("main", SERVER_CUT_OFF_EVENT, payload);
  }
  // A file that cannot be removed only costs a failed reopening at the
  // next start.
  (void)remove_active_server_of(servers->active_server_path, server_id);
  servers->return_to_main.store(true);
  (void)window->close();
}

// Why a server window's page could not be loaded: the connection's own
// error once it has ended, else the agent is not answering. Not on the main
// thread: the entry never ends there.
ServerError page_failure(const std::weak_ptr<OpenServer>& watched) {
  auto server = watched.lock();
  if (server && server->connection && !server->connection->is_alive())
    return ServerError::from(server->connection->lost_error());
  return ServerError{ServerError::Kind::AgentSilent, {}};
}

// A failed page load, after the event being handled (the window is not
// closed from inside one of its own events): the window goes as a dead one,
// told why.
void leave_failed_page_later(shell::App& app, std::string label, std::weak_ptr<OpenServer> entry) {
  auto runtime = app.try_state<AppRuntime>();
  if (!runtime || !runtime->runtime) return;
  auto leave = [](shell::App& app, std::string label, std::weak_ptr<OpenServer> entry) -> asio::awaitable<void> {
    ServerError reason = page_failure(entry);
    entry.reset();
    auto job = [&app, label = std::move(label), reason = std::move(reason)] { leave_dead_window(app, label, reason); };
    (void)co_await shell::on_main(app, std::move(job));
  };
  runtime->runtime->spawn(leave(app, std::move(label), std::move(entry)), "leave-failed-server-page");
}

asio::awaitable<void> watch_connection(shell::App& app, std::weak_ptr<OpenServer> watched, std::string server_id,
                                      std::chrono::milliseconds period) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  for (;;) {
    timer.expires_after(period);
    auto [waited] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (waited) co_return;
    auto server = watched.lock();
    if (!server) co_return;  // closed: the entry's own end cut the window off
    // A connection the tunnel refused for its proof ended unused; the
    // window is cut off as when the tunnel closes (the tunnel's hook has
    // done so already, unless the refusal came before the window stood).
    if (server->tunnel.refused()) {
      co_await cut_off_refused_server_window(app, std::move(server), std::move(server_id));
      co_return;
    }
    if (!server->connection->is_alive()) {
      // The main page is told the connection's own end.
      ServerError reason = ServerError::from(server->connection->lost_error());
      const std::weak_ptr<OpenServer> entry = server;
      co_await cut_off_server_window(app, std::move(server));
      auto leave = [&app, label = server_window_label(server_id), entry, reason = std::move(reason)] {
        leave_dead_window(app, label, reason, &entry);
      };
      (void)co_await shell::on_main(app, std::move(leave));
      co_return;
    }
  }
}

}  // namespace

void watch_server_connection(shell::App& app, const std::shared_ptr<OpenServer>& server, std::string server_id,
                             std::chrono::milliseconds period) {
  auto runtime = app.try_state<AppRuntime>();
  if (!runtime) return;
  runtime->runtime->spawn(watch_connection(app, server, std::move(server_id), period), "watch-server-connection");
}

void ServerRefusalLink::attach(const std::shared_ptr<OpenServer>& entry) {
  std::lock_guard lock(mutex_);
  entry_ = entry;
}

std::weak_ptr<OpenServer> ServerRefusalLink::entry() const {
  std::lock_guard lock(mutex_);
  return entry_;
}

std::function<void()> refusal_hook(shell::App& app, std::shared_ptr<ServerRefusalLink> link) {
  auto runtime = app.try_state<AppRuntime>();
  std::weak_ptr<Runtime> weak_runtime = runtime ? runtime->runtime : nullptr;
  return [&app, weak_runtime, link = std::move(link)] {
    auto runtime = weak_runtime.lock();
    if (!runtime) return;
    // The task touches the application only while the entry lives (and
    // with it the state that holds it).
    auto cut = [](shell::App& app, std::weak_ptr<OpenServer> watched, std::string id) -> asio::awaitable<void> {
      if (auto server = watched.lock()) co_await cut_off_refused_server_window(app, std::move(server), std::move(id));
    };
    runtime->spawn(cut(app, link->entry(), link->server_id), "cut-off-refused-server");
  };
}

std::string server_window_label(std::string_view server_id) {
  std::string label(SERVER_WINDOW_PREFIX);
  for (unsigned char c : server_id) {
    if (is_ascii_alnum(c)) label += static_cast<char>(c);
    else if ((c & 0xC0) != 0x80) label += '-';  // one "-" per character, however many bytes
  }
  return label + "-" + sha256_hex(server_id).substr(0, 16);
}

bool allow_server_navigation(std::uint16_t tunnel_port, const std::string& url) {
  auto parsed = shell::Url::parse(url);
  return parsed && parsed->scheme == "http" && parsed->host == "127.0.0.1" && parsed->port == tunnel_port;
}

void hide_main_window(shell::App& app) {
  if (auto main = app.get_window("main")) (void)main->hide();
}

std::optional<std::string> server_shown_in_window(shell::App& app, const std::string& label) {
  auto window = server_of_window(app, label);
  if (!window) return std::nullopt;
  return std::move(window->server_id);
}

void remember_server_window(shell::App& app, const std::string& label, const std::string& server_id,
                            std::weak_ptr<OpenServer> entry) {
  app.emplace<ServerWindows>();
  auto windows = app.try_state<ServerWindows>();
  std::lock_guard lock(windows->mutex);
  windows->windows[label] = ServerWindow{server_id, std::move(entry), false};
}

void remember_opening_server_window(shell::App& app, const std::string& label, const std::string& server_id) {
  app.emplace<ServerWindows>();
  auto windows = app.try_state<ServerWindows>();
  std::lock_guard lock(windows->mutex);
  windows->windows[label] = ServerWindow{server_id, {}, true};
}

bool is_opening_server_window(shell::App& app, const std::string& label) {
  auto window = server_of_window(app, label);
  return window && window->opening;
}

bool server_window_shows_page(shell::App& app, const std::string& label) {
  auto window = server_of_window(app, label);
  return window && !window->opening && !window->left && !window->entry.expired();
}

namespace {

// An opening window is gone: its label stands for no window now.
void forget_opening_window(shell::App& app, const std::string& label) {
  auto windows = app.try_state<ServerWindows>();
  if (!windows) return;
  std::lock_guard lock(windows->mutex);
  if (auto it = windows->windows.find(label); it != windows->windows.end()) it->second.opening = false;
}

}  // namespace

void on_server_window_event(shell::App& app, shell::WindowEvent& event) {
  if (!event.label().starts_with(SERVER_WINDOW_PREFIX)) return;
  auto window = server_of_window(app, event.label());
  if (!window) return;
  if (event.kind() == shell::WindowEventKind::Destroyed && window->opening) {
    forget_opening_window(app, event.label());
    return;
  }
  if (window->opening) return;  // it shows no page yet
  if (event.kind() == shell::WindowEventKind::PageLoadFinished) on_server_page_load(app, event.label());
  else if (event.kind() == shell::WindowEventKind::PageLoadFailed)
    leave_failed_page_later(app, event.label(), window->entry);
  else if (event.kind() == shell::WindowEventKind::Destroyed) on_server_window_destroyed(app, *window);
}

asio::awaitable<void> cut_off_server_window(shell::App& app, std::shared_ptr<OpenServer> server) {
  // The job holds no reference of its own: the entry never ends on the main
  // thread.
  auto cut = [watched = std::weak_ptr<OpenServer>(server)] {
    if (auto entry = watched.lock()) entry->cut_off.cut();
  };
  co_await shell::on_main(app, std::move(cut));
}

asio::awaitable<void> cut_off_refused_server_window(shell::App& app, std::shared_ptr<OpenServer> server,
                                                    std::string server_id) {
  auto cut = [&app, watched = std::weak_ptr<OpenServer>(server), id = std::move(server_id)] {
    auto entry = watched.lock();
    if (!entry || !entry->cut_off.block) return;  // cut off already: its end was told otherwise
    entry->cut_off.cut();
    const CommandError error = to_command_error(ServerError{ServerError::Kind::AgentImpostor, {}});
    json::Value payload = json::Value::object();
    payload.set("serverId", id);
    payload.set("code", error.code);
    payload.set("message", error.message);
    (void)app.emit_to("main", SERVER_CUT_OFF_EVENT, payload);
    const std::weak_ptr<OpenServer> shown = entry;
    entry.reset();  // the entry never ends on the main thread
    leave_dead_window(app, server_window_label(id), std::nullopt, &shown);
  };
  co_await shell::on_main(app, std::move(cut));
}

namespace {

// Takes the entry out of open_servers (the server's entry, or only `expected`),
// then closes its connection and cuts its window off.
asio::awaitable<void> close_entry(shell::App& app, ServerState& servers, const std::string& server_id,
                                  const std::weak_ptr<OpenServer>* expected) {
  std::shared_ptr<OpenServer> entry;
  {
    auto guard = co_await servers.open_servers.lock.lock();
    auto it = servers.open_servers.value.find(server_id);
    if (it == servers.open_servers.value.end()) co_return;
    if (expected && it->second != expected->lock()) co_return;
    entry = std::move(it->second);
    servers.open_servers.value.erase(it);
  }
  co_await close_connection(*entry->connection);
  co_await cut_off_server_window(app, entry);
  entry.reset();
}

}  // namespace

asio::awaitable<void> close_server_connection(shell::App& app, ServerState& servers, std::string server_id) {
  co_await close_entry(app, servers, server_id, nullptr);
}

asio::awaitable<void> close_server_connection(shell::App& app, ServerState& servers, std::string server_id,
                                              std::weak_ptr<OpenServer> entry) {
  co_await close_entry(app, servers, server_id, &entry);
}

}  // namespace twk::desktop
