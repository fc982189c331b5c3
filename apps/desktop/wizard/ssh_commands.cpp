// The wizard's SSH commands: their arguments, their managed state and their
// entries in the command table.
#include <functional>
#include <memory>
#include <utility>

#include "apps/desktop/appearance/appearance_file.h"
#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/installer/agent_upload.h"
#include "apps/desktop/installer/install_agent.h"
#include "apps/desktop/preflight/preflight.h"
#include "apps/desktop/wizard/install_host.h"
#include "apps/desktop/wizard/ssh.h"
#include "base/compiler.h"

namespace twk::desktop {
namespace {

using shell::CommandRequest;

// Each start_ function reads and checks its arguments right away and returns the first argument
// error at once. Only after that does it build the task that runs against the managed SshState.
TaskOperation start_ssh_probe_host(CommandRequest& r) {
  auto target = read_arg(r, "target", read_ssh_target);
  if (!target) return unexpected(target.error());
  // The lambda owns the moved target, so the task does not refer back to the request.
  return with_state<SshState>(r.app(), [t = std::move(*target)](SshState& s) {
    return ssh_probe_host(t, s);
  });
}

TaskOperation start_ssh_trust_host(CommandRequest& r) {
  auto target = read_arg(r, "target", read_ssh_target);
  if (!target) return unexpected(target.error());
  auto key = read_arg(r, "hostKey", read_host_key);
  if (!key) return unexpected(key.error());
  // Fetching the runtime here means a missing AppRuntime fails the command before any task starts.
  // The lambda copies the runtime's shared pointer.
  auto runtime = r.state<AppRuntime>();
  if (!runtime) return unexpected(runtime.error());
  return with_state<SshState>(r.app(), [t = std::move(*target), k = std::move(*key),
                                        rt = (*runtime)->runtime](SshState& s) {
    return ssh_trust_host(t, k, s, *rt);
  });
}

TaskOperation start_ssh_connect(CommandRequest& r) {
  auto target = read_arg(r, "target", read_ssh_target);
  if (!target) return unexpected(target.error());
  auto auth = read_arg(r, "auth", read_ssh_auth);
  if (!auth) return unexpected(auth.error());
  return with_state<SshState>(r.app(),
                              [t = std::move(*target), a = std::move(*auth)](SshState& s) mutable {
                                return ssh_connect(t, std::move(a), s);
                              });
}

TaskOperation start_ssh_run_preflight(CommandRequest& r) {
  auto id = r.arg<std::string>("sessionId");
  if (!id) return unexpected(id.error());
  return with_state<SshState>(r.app(), [id = std::move(*id)](SshState& s) {
    return ssh_run_preflight(id, s);
  });
}

// The runtime is taken by shared pointer, so each runner built on this function holds the runtime
// for as long as the runner lives.
asio::awaitable<JobResult<void>> run_blocking_on(std::shared_ptr<Runtime> runtime, std::function<void()> job) {
  co_return co_await runtime->run_blocking(std::move(job));
}

TWK_FRAME_ALLOCATOR_WARNING_OFF
asio::awaitable<Answer> install_agent(shell::App& app, InstallAgentArgs args) {
  // Gathers the four managed states and fails with the shell error of the first one that is
  // missing. It then wires them into an AppInstallHost and the upload step, and runs the
  // installation.
  auto ssh = app.state<SshState>();
  if (!ssh) co_return unexpected(shell_error_value(ssh.error()));
  auto servers = app.state<ServerState>();
  if (!servers) co_return unexpected(shell_error_value(servers.error()));
  auto runtime = app.state<AppRuntime>();
  if (!runtime) co_return unexpected(shell_error_value(runtime.error()));
  auto file = app.state<AppearanceFile>();
  if (!file) co_return unexpected(shell_error_value(file.error()));
  std::shared_ptr<Runtime> rt = (*runtime)->runtime;
  // The host shares ownership of the states and lives in this coroutine frame for the whole
  // installation.
  AppInstallHost host(*ssh, *servers, rt, (*file)->dir);
  BlockingRunner blocking = [rt](std::function<void()> job) { return run_blocking_on(rt, std::move(job)); };
  // The upload step gets its own blocking runner, built on the same runtime that the host's
  // blocking() uses.
  auto steps = install_steps(std::make_unique<UploadStep>(UpdateClient{}, std::move(blocking)));
  auto profile = co_await ssh_install_agent(host, std::move(args), std::move(steps));
  // A failed installation becomes a command error value. A successful one answers with the saved
  // server profile as JSON.
  if (!profile) co_return unexpected(command_error_value(to_command_error(profile.error())));
  co_return server_profile_value(*profile);
}
TWK_FRAME_ALLOCATOR_WARNING_ON

TaskOperation start_ssh_install_agent(CommandRequest& r) {
  auto id = r.arg<std::string>("sessionId");
  if (!id) return unexpected(id.error());
  auto appearance = read_arg(r, "appearance", host_appearance_from_value);
  if (!appearance) return unexpected(appearance.error());
  auto password = secret_arg(r, "serverPassword");
  if (!password) return unexpected(password.error());
  auto channel = r.channel("onEvent");
  if (!channel) return unexpected(channel.error());
  // Every event message arrives as JSON text. Text that does not parse is not sent on the channel.
  InstallEventSink sink = [ch = *channel](std::string message) {
    if (auto value = json::parse(message)) ch.send(std::move(*value));
  };
  // Unlike the other commands, this one needs the whole App rather than only SshState, so it calls
  // install_agent directly instead of going through with_state.
  return install_agent(r.app(), InstallAgentArgs{std::move(*id), *appearance, std::move(*password),
                                                 std::move(sink)});
}

TaskOperation start_ssh_disconnect(CommandRequest& r) {
  auto id = r.arg<std::string>("sessionId");
  if (!id) return unexpected(id.error());
  return with_state<SshState>(r.app(), [id = std::move(*id)](SshState& s) {
    return ssh_disconnect(id, s);
  });
}

// Every entry is registered with Callers::Main and as a task command.
constexpr CommandEntry kCommands[] = {
    task_command("ssh_probe_host", Callers::Main, start_ssh_probe_host),
    task_command("ssh_trust_host", Callers::Main, start_ssh_trust_host),
    task_command("ssh_connect", Callers::Main, start_ssh_connect),
    task_command("ssh_run_preflight", Callers::Main, start_ssh_run_preflight),
    task_command("ssh_install_agent", Callers::Main, start_ssh_install_agent),
    task_command("ssh_disconnect", Callers::Main, start_ssh_disconnect),
};

}  // namespace

// The span views a static constant array, so it stays valid for the whole run.
std::span<const CommandEntry> ssh_commands() { return kCommands; }

}  // namespace twk::desktop
