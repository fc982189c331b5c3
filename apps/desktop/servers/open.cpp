// server_open: from a saved server to its agent's page in a window.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "apps/desktop/agent_client/agent_client.h"
#include "apps/desktop/appearance/appearance_file.h"
#include "apps/desktop/keys/device_key.h"
#include "apps/desktop/servers/active.h"
#include "apps/desktop/servers/agent_listener.h"
#include "apps/desktop/servers/open_server.h"
#include "apps/desktop/servers/saved_server.h"
#include "apps/desktop/servers/servers.h"
#include "apps/desktop/servers/window.h"
#include "apps/desktop/stores/secrets.h"
#include "base/compiler.h"
#include "base/text.h"
#include "shell/core/main_thread.h"
#include "shell/core/url.h"

namespace twk::desktop {
namespace {

constexpr shell::LogicalSize kServerWindowSize{1100, 760};
constexpr shell::LogicalSize kServerWindowMinSize{360, 560};

CommandError server_failure(ServerError::Kind kind, std::string text = {}) {
  return to_command_error(ServerError{kind, std::move(text)});
}

// The entry code as a query value: everything but the unreserved
// characters percent-encoded.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex_digit(c >> 4, HexCase::Upper);
      out += hex_digit(c, HexCase::Upper);
    }
  }
  return out;
}

SecretBuffer entry_code_request(std::uint16_t port, std::string_view token) {
  SecretBuffer head("POST /api/v1/entry-code HTTP/1.1\r\nHost: 127.0.0.1:");
  head.append(std::to_string(port));
  head.append("\r\nAuthorization: Bearer ");
  head.append(token);
  head.append("\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  return head;
}

// Stores the version the agent reported when the profile records another.
// The file is written on the blocking pool; a failed save is left for the
// next opening to retry.
asio::awaitable<void> record_agent_version(ServerContext& ctx, const std::string& server_id,
                                           std::optional<std::string> version) {
  if (!version) co_return;
  auto guard = co_await ctx.servers->server_list.lock.lock();
  auto& list = ctx.servers->server_list.value;
  for (const auto& profile : list.profiles) {
    if (profile.id != server_id) continue;
    if (profile.agent_version == *version) co_return;
    ServerProfile updated = profile;
    updated.agent_version = std::move(*version);
    auto save = [&list, &updated] { return upsert_server_profile(list, std::move(updated)); };
    (void)co_await ctx.runtime->run_blocking(std::move(save));
    co_return;
  }
}

// The steps of one opening, each with the time it ended in milliseconds
// from the command's start, and the channels the opening made on the
// server, printed on standard error as one line when TWK_OPEN_TRACE is set
// in the environment (the open benchmark reads it). Off, it notes nothing.
class OpenTrace {
 public:
  OpenTrace() : on_(std::getenv("TWK_OPEN_TRACE") != nullptr), start_(std::chrono::steady_clock::now()) {}
  void mark(std::string_view step) {
    if (!on_) return;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    std::lock_guard lock(mutex_);
    char value[32];
    std::snprintf(value, sizeof value, "=%.1f", ms);
    line_ += " ";
    line_ += step;
    line_ += value;
  }
  void channels(const SshConnection& connection) {
    if (!on_) return;
    std::lock_guard lock(mutex_);
    line_ += " commands=" + std::to_string(connection.sessions_opened()) +
             " forwards=" + std::to_string(connection.forwards_opened());
  }
  StepMark marker() {
    if (!on_) return {};
    return [this](std::string_view step) { mark(step); };
  }
  ~OpenTrace() {
    if (on_) std::fprintf(stderr, "трасса открытия сервера (мс от вызова):%s\n", line_.c_str());
  }

 private:
  bool on_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::string line_;
};

struct ReachedAgent {
  std::shared_ptr<OpenServer> server;
  std::string url;
};

TWK_FRAME_ALLOCATOR_WARNING_OFF

// Logs in, opens the tunnel, checks the agent and gets an entry code. The
// access token lives only in here: it is wiped when this returns.
asio::awaitable<expected<ReachedAgent, ServerError>> reach_agent(ServerContext& ctx, const ServerProfile& profile,
                                                                  const std::string& fingerprint,
                                                                  const StoredAppearance& appearance,
                                                                  std::function<void()> on_refused,
                                                                  OpenTrace& trace) {
  auto login = co_await log_in_to_saved_server(ctx, profile, fingerprint, trace.marker());
  if (!login) co_return unexpected(std::move(login.error()));
  trace.mark("login");
  const SecretBuffer& token = login->token;
  std::shared_ptr<SshConnection> connection = std::move(login->connection);

  // The token goes only to the agent's own listener: the check tells a
  // stranger from an agent not running, looking up the agent's account on
  // the server; the proof holds each request. Every connection through the
  // tunnel, the window's later ones too, is proven to end at a socket of
  // that account's uid before its first byte.
  auto checked = co_await open_checked_agent_tunnel(connection, std::move(on_refused));
  if (!checked) co_return unexpected(std::move(checked.error()));
  trace.mark("check");
  SshTunnel& tunnel = checked->tunnel;
  const std::uint16_t port = tunnel.port();
  auto silent = [&tunnel] { return agent_request_failure(tunnel, ServerError{ServerError::Kind::AgentSilent, {}}); };

  SecretBuffer health_head = agent_health_request(port, token.view());
  auto health = co_await agent_request(port, health_head.view(), {});
  if (!health) co_return unexpected(silent());
  // The agent no longer takes this computer's token (access was recovered
  // from another computer, or revoked): only the server password mends it.
  if (refuses_device_token(health->status)) co_return unexpected(ServerError{ServerError::Kind::TokenRejected, {}});
  if (health->status != 200) co_return unexpected(silent());
  trace.mark("health");
  co_await record_agent_version(ctx, profile.id, agent_version_from_body(health->body));
  trace.mark("version");

  SecretBuffer entry_head = entry_code_request(port, token.view());
  auto entry = co_await agent_request(port, entry_head.view(), {});
  if (!entry) co_return unexpected(silent());
  auto code = entry_code_from_response(entry->status, entry->body);
  if (!code) co_return unexpected(std::move(code.error()));
  trace.mark("entry");
  trace.channels(*connection);

  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/login?code=" + percent_encode(*code) + "&" +
                    appearance_query(appearance);
  auto server = std::make_shared<OpenServer>(OpenServer{std::move(tunnel), std::move(connection)});
  co_return ReachedAgent{std::move(server), std::move(url)};
}

// Whether "main" shows the dark theme; nothing without it. Main thread.
std::optional<bool> main_window_dark(shell::App& app) {
  if (auto main = app.get_window("main"))
    if (auto theme = main->theme()) return *theme == shell::Theme::Dark;
  return std::nullopt;
}

// The port a server window may show, set once its tunnel stands; 0 until
// then: the window may go nowhere.
using WindowPort = std::shared_ptr<std::atomic<std::uint16_t>>;

shell::WindowSpec server_window_spec(shell::App& app, std::string label, WindowPort port, std::optional<bool> dark) {
  std::filesystem::path dir;
  if (auto file = app.try_state<AppearanceFile>()) dir = file->dir;
  const NativeAppearance native = load_appearance(dir, AppearanceHint{std::nullopt, dark});

  shell::WindowSpec window_spec;
  window_spec.label = std::move(label);
  window_spec.url = std::string(shell::kEmptyDocument);
  window_spec.title = "Tarnwick";
  window_spec.inner_size = kServerWindowSize;
  window_spec.min_inner_size = kServerWindowMinSize;
  window_spec.center = true;
  window_spec.visible = false;
  window_spec.decorations = false;
  window_spec.shadow = true;
  window_spec.background_color = shell::Color{native.background.r, native.background.g, native.background.b, 255};
  if (native.theme == ThemeMode::Light) window_spec.theme = shell::Theme::Light;
  if (native.theme == ThemeMode::Dark) window_spec.theme = shell::Theme::Dark;
  window_spec.zoom_hotkeys = true;
  // Form autofill stays off: WebKitGTK fills in no forms by itself, and each
  // server window keeps its website data to itself, in memory only.
  window_spec.navigation = [port = std::move(port)](const std::string& target) {
    const std::uint16_t tunnel_port = port->load();
    return tunnel_port != 0 && allow_server_navigation(tunnel_port, target);
  };
  return window_spec;
}

json::Value open_result() {
  json::Value result = json::Value::object();
  result.set("url", json::Value());
  return result;
}

}  // namespace

bool refuses_device_token(std::uint16_t status) { return status == 401 || status == 403; }

expected<std::string, ServerError> entry_code_from_response(std::uint16_t status, std::string_view body) {
  if (refuses_device_token(status)) return unexpected(ServerError{ServerError::Kind::TokenRejected, {}});
  if (status == 404) return unexpected(ServerError{ServerError::Kind::AgentTooOld, {}});
  if (status == 200)
    if (auto parsed = json::parse(body); parsed && parsed->is_object())
      if (const json::Value* code = parsed->find("code"); code && code->is_string()) return code->as_string();
  return unexpected(ServerError{ServerError::Kind::AgentSilent, {}});
}

namespace {

// What the start of an opening found on the main thread.
struct OpeningStart {
  // The server's window stood already and came forward (or failed to).
  std::optional<expected<void, shell::ShellError>> raised;
  // The empty window built for this opening, by its instance id. Nothing
  // when another opening of the server holds its label, or when the window
  // could not be built now: it is then built at the end, where that error
  // comes again and is answered.
  std::optional<std::uint64_t> prepared;
};

// Builds the server's window, hidden and empty, and remembers it as an
// opening window: its instance id, or the shell's reason why not (its label
// is taken: another opening of the server holds it). Main thread.
expected<std::uint64_t, shell::ShellError> build_empty_window(shell::App& app, const std::string& label,
                                                             const std::string& server_id,
                                                             shell::WindowSpec window_spec) {
  auto window = app.create_window(std::move(window_spec));
  if (!window) return unexpected(window.error());
  auto instance = window->instance_id();
  if (!instance) return unexpected(instance.error());
  remember_opening_server_window(app, label, server_id);
  return *instance;
}

// Destroys the empty window built for an opening that failed, if it is
// still that window and still empty. It was never shown; its destruction
// closes nothing and brings nothing back.
asio::awaitable<void> drop_prepared_window(shell::App& app, std::string label, std::uint64_t instance) {
  auto drop = [&app, label = std::move(label), instance] {
    auto window = app.get_window(label);
    if (!window || !is_opening_server_window(app, label)) return;
    if (auto id = window->instance_id(); id && *id == instance) (void)window->destroy();
  };
  (void)co_await shell::on_main(app, std::move(drop));
}

// From the profile to the agent's page in the server's window: `prepared`
// is the empty window built at the start; without one it is built once the
// agent is reached (or the opening fails there, as the shell says why).
// The caller destroys `prepared` when this fails.
asio::awaitable<CommandResult> open_in_window(ServerContext ctx, std::string server_id, std::string window_label,
                                              StoredAppearance appearance, shell::WindowSpec window_spec,
                                              WindowPort port, std::optional<std::uint64_t>& prepared,
                                              OpenTrace& trace) {
  shell::App& app = *ctx.app;
  ServerState& servers = *ctx.servers;
  std::optional<ServerProfile> profile = co_await find_server_profile(servers, server_id);
  if (!profile) co_return unexpected(server_failure(ServerError::Kind::NotFound));

  auto fingerprint = co_await trusted_fingerprint(*ctx.ssh, profile->target);
  if (!fingerprint) co_return unexpected(to_command_error(SshError::of(SshError::Kind::HostNotTrusted)));

  // A connection the window's tunnel refuses later cuts the window off at
  // once and tells "main"; the entry is attached once it stands.
  auto refusals = std::make_shared<ServerRefusalLink>(server_id);
  auto reached = co_await reach_agent(ctx, *profile, *fingerprint, appearance, refusal_hook(app, refusals), trace);
  if (!reached) co_return unexpected(to_command_error(reached.error()));
  if (!shell::Url::parse(reached->url))
    co_return unexpected(server_failure(ServerError::Kind::WindowFailed, "адрес страницы агента неверен"));

  if (!prepared) {
    // Another opening of the server held the label at the start. Its
    // window (if it still stands) refuses this one before this one's entry
    // goes anywhere near open_servers.
    auto build = [&app, window_label, server_id, window_spec] {
      return build_empty_window(app, window_label, server_id, window_spec);
    };
    auto built = co_await shell::on_main(app, std::move(build));
    if (!built) co_return unexpected(server_failure(ServerError::Kind::WindowFailed, built.error().message));
    prepared = *built;
  }

  // Registered before the window shows the page: a window that closes at
  // once finds its tunnel and closes it, so no tunnel outlives its window.
  // What was registered before is kept aside until the window stands.
  std::shared_ptr<OpenServer> server = std::move(reached->server);
  const std::uint16_t tunnel_port = server->tunnel.port();
  std::shared_ptr<OpenServer> replaced;
  {
    auto guard = co_await servers.open_servers.lock.lock();
    replaced = std::exchange(servers.open_servers.value[server_id], server);
  }
  // The empty window gets the page now, once the tunnel's port is its only
  // allowed address. Its entry is remembered in the same turn of the main
  // thread, before any event of the page can come.
  auto show_page = [&app, window_label, server_id, entry = std::weak_ptr<OpenServer>(server), port, tunnel_port,
                    instance = *prepared, url = std::move(reached->url)]() mutable -> expected<void, shell::ShellError> {
    auto window = app.get_window(window_label);
    auto id = window ? window->instance_id() : expected<std::uint64_t, shell::ShellError>(0);
    if (!window || !id || *id != instance) return unexpected(shell::window_not_found(window_label));
    port->store(tunnel_port);
    if (auto navigated = window->navigate(std::move(url)); !navigated) return unexpected(navigated.error());
    remember_server_window(app, window_label, server_id, entry);
    return {};
  };
  auto built = co_await shell::on_main(app, std::move(show_page));
  if (!built) {
    {
      auto guard = co_await servers.open_servers.lock.lock();
      auto it = servers.open_servers.value.find(server_id);
      if (it != servers.open_servers.value.end() && it->second == server) {
        if (replaced) it->second = std::move(replaced);
        else servers.open_servers.value.erase(it);
      }
    }
    co_return unexpected(server_failure(ServerError::Kind::WindowFailed, built.error().message));
  }
  // The entry this one replaced goes now: its window is cut off first.
  if (replaced) co_await cut_off_server_window(app, replaced);
  replaced.reset();
  server->cut_off = ServerWindowCutOff(app.load_blocker(*prepared));
  // Closed between the window's page and now: cut it off at once.
  bool still_open = false;
  {
    auto guard = co_await servers.open_servers.lock.lock();
    auto it = servers.open_servers.value.find(server_id);
    still_open = it != servers.open_servers.value.end() && it->second == server;
  }
  if (!still_open) {
    co_await cut_off_server_window(app, server);
  } else {
    refusals->attach(server);
    watch_server_connection(app, server, server_id);
  }
  server.reset();

  auto mark = [path = servers.active_server_path, server_id] { write_active_server(path, server_id); };
  (void)co_await ctx.runtime->run_blocking(std::move(mark));
  co_return open_result();
}

}  // namespace

asio::awaitable<CommandResult> server_open(ServerContext ctx, std::string server_id,
                                           StoredAppearance appearance) {
  OpenTrace trace;
  shell::App& app = *ctx.app;
  std::string window_label = server_window_label(server_id);

  auto dark_job = [&app] { return main_window_dark(app); };
  auto dark = co_await shell::on_main(app, std::move(dark_job));
  auto port = std::make_shared<std::atomic<std::uint16_t>>(0);
  shell::WindowSpec window_spec = server_window_spec(app, window_label, port, dark.value_or(std::nullopt));

  // A server window that stands already comes forward in place of "main".
  // Otherwise the window is built now, hidden and empty: its web process
  // starts while the server is reached, and it may load nothing until the
  // tunnel stands and the agent's page is known.
  auto start = [&app, window_label, server_id, window_spec]() mutable -> OpeningStart {
    OpeningStart out;
    if (auto existing = app.get_window(window_label)) {
      // Another opening of the server is under way.
      if (is_opening_server_window(app, window_label)) return out;
      auto shown = existing->show();
      if (shown) shown = existing->focus();
      if (shown) hide_main_window(app);
      out.raised = shown;
      return out;
    }
    if (auto built = build_empty_window(app, window_label, server_id, std::move(window_spec))) out.prepared = *built;
    return out;
  };
  auto started = co_await shell::on_main(app, std::move(start));
  if (!started) co_return unexpected(server_failure(ServerError::Kind::WindowFailed, started.error().message));
  if (started->raised) {
    if (!*started->raised)
      co_return unexpected(server_failure(ServerError::Kind::WindowFailed, started->raised->error().message));
    co_return open_result();
  }
  std::optional<std::uint64_t> prepared = started->prepared;
  trace.mark("window");
  auto opened = co_await open_in_window(ctx, server_id, window_label, std::move(appearance), std::move(window_spec),
                                        std::move(port), prepared, trace);
  trace.mark("answer");
  if (!opened && prepared) co_await drop_prepared_window(app, window_label, *prepared);
  co_return opened;
}

TWK_FRAME_ALLOCATOR_WARNING_ON

}  // namespace twk::desktop
