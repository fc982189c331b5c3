// server_open: from a saved server to its agent's page in a window.
#include <utility>

#include "apps/desktop/agent_client/agent_client.h"
#include "apps/desktop/appearance/appearance_file.h"
#include "apps/desktop/commands/servers/active.h"
#include "apps/desktop/commands/servers/agent_listener.h"
#include "apps/desktop/commands/servers/open_server.h"
#include "apps/desktop/commands/servers/saved_server.h"
#include "apps/desktop/commands/servers/servers.h"
#include "apps/desktop/commands/servers/window.h"
#include "apps/desktop/keys/device_key.h"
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

// Stores what the opening learnt of the agent: the version it reported when
// the profile records another, and its account's uid when the profile has
// none yet (a profile of an earlier version). A recorded uid is never
// replaced here. The file is written on the blocking pool; a failed save is
// left for the next opening to retry.
asio::awaitable<void> record_agent(ServerContext& ctx, const std::string& server_id,
                                   std::optional<std::string> version, std::optional<std::uint32_t> uid) {
  auto guard = co_await ctx.servers->server_list.lock.lock();
  auto& list = ctx.servers->server_list.value;
  for (const auto& profile : list.profiles) {
    if (profile.id != server_id) continue;
    ServerProfile updated = profile;
    if (version) updated.agent_version = std::move(*version);
    if (!updated.agent_uid) updated.agent_uid = uid;
    if (updated == profile) co_return;
    auto save = [&list, &updated] { return upsert_server_profile(list, std::move(updated)); };
    (void)co_await ctx.runtime->run_blocking(std::move(save));
    co_return;
  }
}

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
                                                                  std::function<void()> on_refused) {
  auto login = co_await log_in_to_saved_server(ctx, profile, fingerprint);
  if (!login) co_return unexpected(std::move(login.error()));
  const SecretBuffer& token = login->token;
  std::shared_ptr<SshConnection> connection = std::move(login->connection);

  // The token goes only to the agent's own listener: the check tells a
  // stranger from an agent not running (and learns the agent's uid when the
  // profile has none); the proof holds each request. Every connection
  // through the tunnel, the window's later ones too, is proven to end at a
  // socket of that uid before its first byte.
  auto checked = co_await open_checked_agent_tunnel(connection, profile.agent_uid, std::move(on_refused));
  if (!checked) co_return unexpected(std::move(checked.error()));
  SshTunnel& tunnel = checked->tunnel;
  const std::uint16_t port = tunnel.port();
  auto silent = [&tunnel] { return agent_request_failure(tunnel, ServerError{ServerError::Kind::AgentSilent, {}}); };

  SecretBuffer health_head = agent_health_request(port, token.view());
  auto health = co_await agent_request(port, health_head.view(), {});
  if (!health || health->status != 200) co_return unexpected(silent());
  co_await record_agent(ctx, profile.id, reported_agent_version(health->body), checked->uid);

  SecretBuffer entry_head = entry_code_request(port, token.view());
  auto entry = co_await agent_request(port, entry_head.view(), {});
  if (!entry) co_return unexpected(silent());
  auto code = entry_code_from_response(entry->status, entry->body);
  if (!code) co_return unexpected(std::move(code.error()));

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

shell::WindowSpec server_window_spec(shell::App& app, std::string label, std::string url, std::uint16_t port,
                                     std::optional<bool> dark) {
  std::filesystem::path dir;
  if (auto file = app.try_state<AppearanceFile>()) dir = file->dir;
  const NativeAppearance native = load_appearance(dir, AppearanceHint{std::nullopt, dark});

  shell::WindowSpec window_spec;
  window_spec.label = std::move(label);
  window_spec.url = std::move(url);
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
  window_spec.navigation = [port](const std::string& target) { return allow_server_navigation(port, target); };
  return window_spec;
}

json::Value open_result() {
  json::Value result = json::Value::object();
  result.set("url", json::Value());
  return result;
}

}  // namespace

expected<std::string, ServerError> entry_code_from_response(std::uint16_t status, std::string_view body) {
  if (status == 401) return unexpected(ServerError{ServerError::Kind::TokenRejected, {}});
  if (status == 404) return unexpected(ServerError{ServerError::Kind::AgentTooOld, {}});
  if (status == 200)
    if (auto parsed = json::parse(body); parsed && parsed->is_object())
      if (const json::Value* code = parsed->find("code"); code && code->is_string()) return code->as_string();
  return unexpected(ServerError{ServerError::Kind::AgentSilent, {}});
}

asio::awaitable<CommandResult> server_open(ServerContext ctx, std::string server_id,
                                           StoredAppearance appearance) {
  shell::App& app = *ctx.app;
  ServerState& servers = *ctx.servers;
  std::string window_label = server_window_label(server_id);

  // A server window that stands already comes forward in place of "main".
  auto raise = [&app, window_label]() -> std::optional<expected<void, shell::ShellError>> {
    auto existing = app.get_window(window_label);
    if (!existing) return std::nullopt;
    auto shown = existing->show();
    if (shown) shown = existing->focus();
    if (shown) hide_main_window(app);
    return shown;
  };
  auto raised = co_await shell::on_main(app, std::move(raise));
  if (!raised) co_return unexpected(server_failure(ServerError::Kind::WindowFailed, raised.error().message));
  if (*raised) {
    if (!**raised) co_return unexpected(server_failure(ServerError::Kind::WindowFailed, (*raised)->error().message));
    co_return open_result();
  }

  std::optional<ServerProfile> profile = co_await find_server_profile(servers, server_id);
  if (!profile) co_return unexpected(server_failure(ServerError::Kind::NotFound));

  auto fingerprint = co_await trusted_fingerprint(*ctx.ssh, profile->target);
  if (!fingerprint) co_return unexpected(to_command_error(SshError::of(SshError::Kind::HostNotTrusted)));

  // A connection the window's tunnel refuses later cuts the window off at
  // once and tells "main"; the entry is attached once it stands.
  auto refusals = std::make_shared<ServerRefusalLink>(server_id);
  auto reached = co_await reach_agent(ctx, *profile, *fingerprint, appearance, refusal_hook(app, refusals));
  if (!reached) co_return unexpected(to_command_error(reached.error()));
  if (!shell::Url::parse(reached->url))
    co_return unexpected(server_failure(ServerError::Kind::WindowFailed, "адрес страницы агента неверен"));

  // Registered before the window exists: a window that closes at once finds
  // its tunnel and closes it, so no tunnel outlives its window. What was
  // registered before is kept aside until the window stands.
  std::shared_ptr<OpenServer> server = std::move(reached->server);
  const std::uint16_t port = server->tunnel.port();
  std::shared_ptr<OpenServer> replaced;
  {
    auto guard = co_await servers.open_servers.lock.lock();
    replaced = std::exchange(servers.open_servers.value[server_id], server);
  }
  // Known before the window exists, so that its first page load finds it.
  remember_server_window(app, window_label, server_id, server);
  auto dark_job = [&app] { return main_window_dark(app); };
  auto dark = co_await shell::on_main(app, std::move(dark_job));
  // The window's instance id, or nothing when it went again at once.
  auto create = [&app, window_spec = server_window_spec(app, window_label, std::move(reached->url), port,
                                                        dark.value_or(std::nullopt))]() mutable
      -> expected<std::optional<std::uint64_t>, shell::ShellError> {
    auto window = app.create_window(std::move(window_spec));
    if (!window) return unexpected(window.error());
    auto instance = window->instance_id();
    return instance ? std::optional<std::uint64_t>(*instance) : std::nullopt;
  };
  auto built = co_await shell::on_main(app, std::move(create));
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
  if (const std::optional<std::uint64_t> instance = *built) {
    server->cut_off = ServerWindowCutOff(app.load_blocker(*instance));
    // Closed between the window's creation and now: cut it off at once.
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
  }
  server.reset();

  auto mark = [path = servers.active_server_path, server_id] { write_active_server(path, server_id); };
  (void)co_await ctx.runtime->run_blocking(std::move(mark));
  co_return open_result();
}
TWK_FRAME_ALLOCATOR_WARNING_ON

}  // namespace twk::desktop
