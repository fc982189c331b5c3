#pragma once
// Server windows: their labels, their navigation rule, what happens when
// their page has loaded and when they are destroyed, and the closing of a
// server's connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/servers/server_state.h"
#include "shell/core/app.h"

namespace twk::desktop {

inline constexpr std::string_view SERVER_WINDOW_PREFIX = "server-";
inline constexpr std::string_view SERVER_LEFT_EVENT = "server-left";
// Sent to "main" when a server window goes because its server can no
// longer be reached: {"serverId", "code", "message"}, the code being the
// connection's own SSH_ code once the connection has ended,
// SERVER_AGENT_SILENT when the page could not be loaded over a live
// connection, SERVER_AGENT_UNTRUSTED when the tunnel refused a connection
// for its proof (a stranger on the agent's port).
inline constexpr std::string_view SERVER_CUT_OFF_EVENT = "server-cut-off";

// "server-", the id with every character other than an ASCII letter or digit
// replaced by "-", then "-" and 16 hexadecimal digits of the id's SHA-256:
// ids that read alike still get windows of their own.
std::string server_window_label(std::string_view server_id);

// A server window may show only its own tunnel: http, host 127.0.0.1, the
// tunnel port given explicitly.
bool allow_server_navigation(std::uint16_t tunnel_port, const std::string& url);

// Hides "main" if there is one; failures are dropped. Main thread (or a
// thread that is not a runtime worker).
void hide_main_window(shell::App& app);

struct OpenServer;

// Remembers which server a server window shows and which entry of
// open_servers belongs to it, so that its events find them: the close task
// of a destroyed window closes that entry only, never one that a quicker
// reopening of the server put in its place. Any thread.
void remember_server_window(shell::App& app, const std::string& label, const std::string& server_id,
                            std::weak_ptr<OpenServer> entry = {});

// The server a server window of this label shows, if it is one. Any thread.
std::optional<std::string> server_shown_in_window(shell::App& app, const std::string& label);

// A server window that server_open has built empty, to have its web
// process start while the server is reached, and that has no entry of
// open_servers yet: its destruction (the opening failed) closes nothing and
// brings nothing back. remember_server_window ends this. Main thread (the
// window was just built there, and no event of it may come in between).
void remember_opening_server_window(shell::App& app, const std::string& label, const std::string& server_id);
// Whether the window of this label is such an opening window. Any thread.
bool is_opening_server_window(shell::App& app, const std::string& label);
// Whether the server window of this label shows its server's page: built
// with its entry, not left, its entry still open. Any thread.
bool server_window_shows_page(shell::App& app, const std::string& label);

// The application's window-event handler calls this for every event. For a
// server window built by server_open: a finished page load shows it in
// place of "main" (unless the application was started hidden); its
// destruction closes the server's connection and then either brings "main"
// back with "server-left" (the server was left through server_leave) or
// asks the application to exit with code 0. The destruction of an opening
// window does neither.
void on_server_window_event(shell::App& app, shell::WindowEvent& event);

// How often an open server's connection is looked at.
inline constexpr std::chrono::seconds CONNECTION_WATCH_PERIOD{1};
// While the server's entry lives, looks at its connection every period;
// once the connection has ended, or the tunnel has refused a connection
// that failed its proof, the window is cut off from the network
// (requests through the dead tunnel fail either way; this keeps them from
// ever reaching whatever takes the port later). Needs the AppRuntime state.
void watch_server_connection(shell::App& app, const std::shared_ptr<OpenServer>& server, std::string server_id,
                             std::chrono::milliseconds period = CONNECTION_WATCH_PERIOD);

// The road from a server window's tunnel to the window, laid before either
// exists: server_open gives the tunnel refusal_hook(link) as its on_refused
// and attaches the entry once it stands. A refusal then cuts the window off
// at once (as the connection watch would a moment later) and tells "main".
struct ServerRefusalLink {
  explicit ServerRefusalLink(std::string id) : server_id(std::move(id)) {}
  void attach(const std::shared_ptr<OpenServer>& entry);
  std::weak_ptr<OpenServer> entry() const;

  const std::string server_id;

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<OpenServer> entry_;
};
// The tunnel's on_refused: posts the cut-off of the attached entry, if any,
// to the runtime. Needs the AppRuntime state.
std::function<void()> refusal_hook(shell::App& app, std::shared_ptr<ServerRefusalLink> link);

// Cuts the window off as when its tunnel closes and, when it was not cut
// off already, sends SERVER_CUT_OFF_EVENT with SERVER_AGENT_UNTRUSTED to
// "main".
asio::awaitable<void> cut_off_refused_server_window(shell::App& app, std::shared_ptr<OpenServer> server,
                                                    std::string server_id);

// Cuts the server's window off from the network and resumes once that is
// done on the main thread (so before the entry's tunnel can close).
asio::awaitable<void> cut_off_server_window(shell::App& app, std::shared_ptr<OpenServer> server);

// Takes the server's entry out of open_servers, cuts its window off and
// closes its connection; an unknown id does nothing. Never fails.
asio::awaitable<void> close_server_connection(shell::App& app, ServerState& servers, std::string server_id);
// The same for one entry only: nothing when the server's entry is another
// one now (the server was opened again) or is gone.
asio::awaitable<void> close_server_connection(shell::App& app, ServerState& servers, std::string server_id,
                                              std::weak_ptr<OpenServer> entry);

}  // namespace twk::desktop
