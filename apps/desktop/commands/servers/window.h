#pragma once
// Server windows: their labels, their navigation rule, what happens when
// their page has loaded and when they are destroyed, and the closing of a
// server's connection.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "apps/desktop/commands/servers/server_state.h"
#include "apps/desktop/core/app_runtime.h"
#include "shell/core/app.h"

namespace twk::desktop {

inline constexpr std::string_view SERVER_WINDOW_PREFIX = "server-";
inline constexpr std::string_view SERVER_LEFT_EVENT = "server-left";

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

// Remembers which server a server window shows, so that its events find the
// server. Any thread.
void remember_server_window(shell::App& app, const std::string& label, const std::string& server_id);

// The application's window-event handler calls this for every event. For a
// server window built by server_open: a finished page load shows it in
// place of "main" (unless the application was started hidden); its
// destruction closes the server's connection and then either brings "main"
// back with "server-left" (the server was left through server_leave) or
// asks the application to exit with code 0.
void on_server_window_event(shell::App& app, shell::WindowEvent& event);

struct OpenServer;
// How often an open server's connection is looked at.
inline constexpr std::chrono::seconds CONNECTION_WATCH_PERIOD{1};
// While the server's entry lives, looks at its connection every period;
// once the connection has ended, or the tunnel has refused a connection
// that failed its proof, the window is cut off from the network
// (requests through the dead tunnel fail either way; this keeps them from
// ever reaching whatever takes the port later). Needs the AppRuntime state.
void watch_server_connection(shell::App& app, const std::shared_ptr<OpenServer>& server,
                             std::chrono::milliseconds period = CONNECTION_WATCH_PERIOD);

// Cuts the server's window off from the network and resumes once that is
// done on the main thread (so before the entry's tunnel can close).
asio::awaitable<void> cut_off_server_window(shell::App& app, std::shared_ptr<OpenServer> server);

// Takes the server's entry out of open_servers, cuts its window off and
// closes its connection; an unknown id does nothing. Never fails.
asio::awaitable<void> close_server_connection(shell::App& app, ServerState& servers, std::string server_id);

}  // namespace twk::desktop
