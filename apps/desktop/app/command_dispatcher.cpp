#include "apps/desktop/app/command_dispatcher.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "apps/desktop/app/app_state.h"
#include "apps/desktop/app/install_host.h"
#include "apps/desktop/app/notifications_exit.h"
#include "apps/desktop/app/platform_plugins.h"
#include "apps/desktop/app/setup.h"
#include "apps/desktop/app_update/app_update.h"
#include "apps/desktop/app_update/app_update_install.h"
#include "apps/desktop/appearance/appearance_commands.h"
#include "apps/desktop/appearance/appearance_file.h"
#include "apps/desktop/commands/agent_version.h"
#include "apps/desktop/commands/servers/servers.h"
#include "apps/desktop/commands/servers/update.h"
#include "apps/desktop/commands/ssh.h"
#include "apps/desktop/core/command_error.h"
#include "apps/desktop/preflight/preflight.h"
#include "apps/desktop/stores/known_hosts.h"
#include "apps/desktop/stores/server_list.h"
#include "apps/desktop/stores/ssh_target.h"
#include "apps/desktop/update_client/agent_upload.h"
#include "base/secret_buffer.h"
#include "shell/core/app.h"

namespace twk::desktop {
namespace {

using shell::CommandRequest;
using shell::ShellError;

// What a body answers: the value, or the JSON value that rejects the call
// (a CommandError object or a plain text).
using Answer = expected<json::Value, json::Value>;
// A task command reads its arguments on the delivering thread and hands
// back the operation to start; a direct one (synchronous or inline) answers
// before the dispatcher returns.
using TaskStart = expected<asio::awaitable<Answer>, ShellError> (*)(CommandRequest&);
using DirectBody = Answer (*)(CommandRequest&);

Answer answer_of(expected<json::Value, CommandError> result) {
  if (result) return std::move(*result);
  return unexpected(command_error_value(std::move(result.error())));
}

Answer null_or_error(expected<void, CommandError> result) {
  if (result) return json::Value();
  return unexpected(command_error_value(std::move(result.error())));
}

json::Value shell_error_value(const ShellError& error) { return json::Value(error.message); }

// An argument read in place (arguments may hold secrets: no copy of them is
// made) with one of our own readers; its failure is the shell's argument
// error naming the command and the key.
template <class Reader>
auto read_arg(const CommandRequest& request, std::string_view key, Reader reader)
    -> expected<typename std::invoke_result_t<Reader, const json::Value&>::value_type, ShellError> {
  const json::Value* value = request.args().find(key);
  if (value == nullptr) return unexpected(request.arg<json::Value>(key).error());
  auto read = reader(*value);
  if (!read) return unexpected(shell::invalid_args(request.key(), key, read.error().message));
  return std::move(*read);
}

// A text argument that is a secret, taken straight into a SecretBuffer.
expected<SecretBuffer, ShellError> secret_arg(const CommandRequest& request, std::string_view key) {
  const json::Value* value = request.args().find(key);
  if (value == nullptr || !value->is_string()) return unexpected(request.arg<std::string>(key).error());
  return SecretBuffer(value->as_string());
}

asio::awaitable<JobResult<void>> run_blocking_on(std::shared_ptr<Runtime> runtime, std::function<void()> job) {
  co_return co_await runtime->run_blocking(std::move(job));
}

// ---- Task bodies ------------------------------------------------------------

// The managed state a task needs is the first thing it takes.
template <class State, class Body>
asio::awaitable<Answer> with_state(shell::App& app, Body body) {
  auto state = app.state<State>();
  if (!state) co_return unexpected(shell_error_value(state.error()));
  co_return answer_of(co_await body(**state));
}

expected<asio::awaitable<Answer>, ShellError> start_ssh_probe_host(CommandRequest& r) {
  auto target = read_arg(r, "target", read_ssh_target);
  if (!target) return unexpected(target.error());
  return with_state<SshState>(r.app(), [label = r.label(), t = std::move(*target)](SshState& s) {
    return ssh_probe_host(label, t, s);
  });
}

expected<asio::awaitable<Answer>, ShellError> start_ssh_trust_host(CommandRequest& r) {
  auto target = read_arg(r, "target", read_ssh_target);
  if (!target) return unexpected(target.error());
  auto key = read_arg(r, "hostKey", read_host_key);
  if (!key) return unexpected(key.error());
  auto runtime = r.state<AppRuntime>();
  if (!runtime) return unexpected(runtime.error());
  return with_state<SshState>(r.app(), [label = r.label(), t = std::move(*target), k = std::move(*key),
                                        rt = (*runtime)->runtime](SshState& s) {
    return ssh_trust_host(label, t, k, s, *rt);
  });
}

expected<asio::awaitable<Answer>, ShellError> start_ssh_connect(CommandRequest& r) {
  auto target = read_arg(r, "target", read_ssh_target);
  if (!target) return unexpected(target.error());
  auto auth = read_arg(r, "auth", read_ssh_auth);
  if (!auth) return unexpected(auth.error());
  return with_state<SshState>(r.app(),
                              [label = r.label(), t = std::move(*target), a = std::move(*auth)](SshState& s) mutable {
                                return ssh_connect(label, t, std::move(a), s);
                              });
}

expected<asio::awaitable<Answer>, ShellError> start_ssh_run_preflight(CommandRequest& r) {
  auto id = r.arg<std::string>("sessionId");
  if (!id) return unexpected(id.error());
  return with_state<SshState>(r.app(), [label = r.label(), id = std::move(*id)](SshState& s) {
    return ssh_run_preflight(label, id, s);
  });
}

// g++ 12 inlines asio's frame allocator into this coroutine's ramp and then
// mistakes the recycled frame's release for a mismatched delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Answer> install_agent(shell::App& app, InstallAgentArgs args) {
  auto ssh = app.state<SshState>();
  if (!ssh) co_return unexpected(shell_error_value(ssh.error()));
  auto servers = app.state<ServerState>();
  if (!servers) co_return unexpected(shell_error_value(servers.error()));
  auto runtime = app.state<AppRuntime>();
  if (!runtime) co_return unexpected(shell_error_value(runtime.error()));
  auto file = app.state<AppearanceFile>();
  if (!file) co_return unexpected(shell_error_value(file.error()));
  std::shared_ptr<Runtime> rt = (*runtime)->runtime;
  AppInstallHost host(*ssh, *servers, rt, (*file)->dir);
  BlockingRunner blocking = [rt](std::function<void()> job) { return run_blocking_on(rt, std::move(job)); };
  auto steps = install_steps(std::make_unique<UploadStep>(UpdateClient{}, std::move(blocking)));
  auto profile = co_await ssh_install_agent(host, std::move(args), std::move(steps));
  if (!profile) co_return unexpected(command_error_value(std::move(profile.error())));
  co_return server_profile_value(*profile);
}
#pragma GCC diagnostic pop

expected<asio::awaitable<Answer>, ShellError> start_ssh_install_agent(CommandRequest& r) {
  auto id = r.arg<std::string>("sessionId");
  if (!id) return unexpected(id.error());
  auto appearance = read_arg(r, "appearance", host_appearance_from_value);
  if (!appearance) return unexpected(appearance.error());
  auto password = secret_arg(r, "serverPassword");
  if (!password) return unexpected(password.error());
  auto channel = r.channel("onEvent");
  if (!channel) return unexpected(channel.error());
  InstallEventSink sink = [ch = *channel](std::string message) {
    if (auto value = json::parse(message)) ch.send(std::move(*value));
  };
  return install_agent(r.app(), InstallAgentArgs{r.label(), std::move(*id), *appearance, std::move(*password),
                                                 std::move(sink)});
}

expected<asio::awaitable<Answer>, ShellError> start_ssh_disconnect(CommandRequest& r) {
  auto id = r.arg<std::string>("sessionId");
  if (!id) return unexpected(id.error());
  return with_state<SshState>(r.app(), [label = r.label(), id = std::move(*id)](SshState& s) {
    return ssh_disconnect(label, id, s);
  });
}

// The self-update's commands: the managed state, the runtime, the running
// version, and for the install the exit through the exit gate.
struct AppUpdateTaskParts {
  std::shared_ptr<AppUpdateState> state;
  std::shared_ptr<Runtime> runtime;
  std::string current;
};

expected<AppUpdateTaskParts, ShellError> app_update_parts(CommandRequest& r) {
  auto state = r.state<AppUpdateState>();
  if (!state) return unexpected(state.error());
  auto runtime = r.state<AppRuntime>();
  if (!runtime) return unexpected(runtime.error());
  return AppUpdateTaskParts{*state, (*runtime)->runtime, r.app().config().identity.version};
}

asio::awaitable<Answer> answer_task(asio::awaitable<expected<json::Value, CommandError>> operation) {
  co_return answer_of(co_await std::move(operation));
}

expected<asio::awaitable<Answer>, ShellError> start_app_update_check(CommandRequest& r) {
  auto startup = r.optional_arg<bool>("startup");
  if (!startup) return unexpected(startup.error());
  auto parts = app_update_parts(r);
  if (!parts) return unexpected(parts.error());
  return answer_task(app_update_check(r.label(), startup->value_or(false), std::move(parts->state),
                                      std::move(parts->runtime), std::move(parts->current)));
}

expected<asio::awaitable<Answer>, ShellError> start_app_update_install(CommandRequest& r) {
  auto requested = r.arg<std::string>("requested");
  if (!requested) return unexpected(requested.error());
  auto parts = app_update_parts(r);
  if (!parts) return unexpected(parts.error());
  ExitRequest exit = [&app = r.app()] { app.exit(0); };
  return answer_task(app_update_install(r.label(), std::move(*requested), std::move(parts->state),
                                        std::move(parts->runtime), std::move(parts->current), std::move(exit)));
}

// ---- Direct bodies ----------------------------------------------------------

Answer run_app_update_later(CommandRequest& r) {
  auto state = r.state<AppUpdateState>();
  if (!state) return unexpected(shell_error_value(state.error()));
  return null_or_error(app_update_later(r.label(), **state));
}

Answer run_app_start_hidden(CommandRequest&) {
  app_start_hidden();
  return json::Value();
}

// How this process was started: "--minimized" comes from the start at
// sign-in. The tray is always taken to be there.
Answer run_tray_launch(CommandRequest&) {
  const auto args = process_arguments();
  const bool minimized = std::ranges::find(args, "--minimized") != args.end();
  return json::Value(json::Object{{"minimized", minimized}, {"trayAvailable", true}});
}

Answer run_get_appearance(CommandRequest& r) {
  auto file = r.state<AppearanceFile>();
  if (!file) return unexpected(shell_error_value(file.error()));
  return get_appearance(**file);
}

Answer run_save_appearance(CommandRequest& r) {
  auto text = r.arg<std::string>("json");
  if (!text) return unexpected(shell_error_value(text.error()));
  auto file = r.state<AppearanceFile>();
  if (!file) return unexpected(shell_error_value(file.error()));
  return null_or_error(save_appearance(**file, r.label(), *text));
}

Answer run_notifications_exit_arm(CommandRequest& r) {
  auto gate = r.state<ExitGate>();
  if (!gate) return unexpected(shell_error_value(gate.error()));
  return null_or_error(notifications_exit_arm(r.label(), **gate));
}

Answer run_notifications_exit_ready(CommandRequest& r) {
  auto gate = r.state<ExitGate>();
  if (!gate) return unexpected(shell_error_value(gate.error()));
  auto ready = notifications_exit_ready(r.label(), **gate);
  if (!ready) return null_or_error(std::move(ready));
  // Answer before the exit request: once the loop ends nothing is delivered.
  r.resolve(json::Value());
  r.app().exit(0);
  return json::Value();
}

// ---- The table ----------------------------------------------------------------

struct Entry {
  AppCommandInfo info;
  TaskStart task = nullptr;
  DirectBody direct = nullptr;
};

constexpr Entry task(std::string_view name, TaskStart start = nullptr) {
  return {{name, RunMode::Task, start != nullptr}, start, nullptr};
}
constexpr Entry synchronous(std::string_view name, DirectBody body = nullptr) {
  return {{name, RunMode::Synchronous, body != nullptr}, nullptr, body};
}
constexpr Entry inline_body(std::string_view name, DirectBody body = nullptr) {
  return {{name, RunMode::Inline, body != nullptr}, nullptr, body};
}

// Every application command with its run mode. A command without a body is
// not built into this program yet: it answers command-not-found until its
// body is added here.
constexpr std::array kEntries{
    task("ssh_probe_host", start_ssh_probe_host),
    task("ssh_trust_host", start_ssh_trust_host),
    task("ssh_connect", start_ssh_connect),
    task("ssh_run_preflight", start_ssh_run_preflight),
    task("ssh_install_agent", start_ssh_install_agent),
    task("ssh_disconnect", start_ssh_disconnect),
    task("agent_latest_version", start_agent_latest_version),
    task("servers_list", start_servers_list),
    task("server_open", start_server_open),
    task("server_recover_access", start_server_recover_access),
    task("server_close", start_server_close),
    task("server_active", start_server_active),
    task("server_leave", start_server_leave),
    task("server_forget", start_server_forget),
    task("server_update_agent", start_server_update_agent),
    task("app_update_check", start_app_update_check),
    synchronous("app_update_later", run_app_update_later),
    task("app_update_install", start_app_update_install),
    synchronous("app_start_hidden", run_app_start_hidden),
    synchronous("tray_set_menu"),
    synchronous("tray_select"),
    synchronous("tray_panel_hide"),
    synchronous("tray_launch", run_tray_launch),
    inline_body("get_appearance", run_get_appearance),
    inline_body("save_appearance", run_save_appearance),
    inline_body("notifications_exit_arm", run_notifications_exit_arm),
    inline_body("notifications_exit_ready", run_notifications_exit_ready),
    inline_body("tray_menu"),
    inline_body("tray_quit"),
    inline_body("tray_panel_resize"),
};

constexpr std::array<AppCommandInfo, kEntries.size()> kInfos = [] {
  std::array<AppCommandInfo, kEntries.size()> out{};
  for (std::size_t i = 0; i < kEntries.size(); ++i) out[i] = kEntries[i].info;
  return out;
}();

void start_task(CommandRequest& request, asio::awaitable<Answer> operation) {
  auto runtime = request.state<AppRuntime>();
  if (!runtime) return request.reject(runtime.error());
  (*runtime)->runtime->spawn(
      [](shell::Responder responder, asio::awaitable<Answer> op) -> asio::awaitable<void> {
        auto answer = co_await std::move(op);
        if (answer) responder.resolve(std::move(*answer));
        else responder.reject(std::move(answer.error()));
      }(request.responder(), std::move(operation)),
      request.name());
}

}  // namespace

std::span<const AppCommandInfo> app_commands() { return kInfos; }

bool command_dispatcher(CommandRequest& request) {
  const std::string& name = request.name();
  // Every name is 9 to 24 bytes long.
  if (name.size() < 9 || name.size() > 24) return false;
  const Entry* entry = nullptr;
  for (const auto& e : kEntries)
    if (e.info.name == name) entry = &e;
  if (entry == nullptr || !entry->info.served) return false;

  if (entry->task != nullptr) {
    auto operation = entry->task(request);
    if (!operation) request.reject(operation.error());
    else start_task(request, std::move(*operation));
    return true;
  }
  auto answer = entry->direct(request);
  if (answer) request.resolve(std::move(*answer));
  else request.reject(std::move(answer.error()));
  return true;
}

}  // namespace twk::desktop
