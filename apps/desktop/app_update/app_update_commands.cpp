/*
 * Builds the handlers of the three self-update commands and hands them to the command table. The
 * check and install handlers read their arguments first, then take the shared AppUpdateState and
 * the runtime from the request and pass both, with the running version, to coroutines run as
 * tasks. The "later" handler only needs the update state and answers at once.
 */
#include "apps/desktop/app_update/app_update_commands.h"

#include <memory>
#include <string>
#include <utility>

#include "apps/desktop/app_update/app_update.h"
#include "apps/desktop/app_update/app_update_install.h"
#include "apps/desktop/core/app_runtime.h"

namespace twk::desktop {
namespace {

using shell::CommandRequest;
using shell::ShellError;

// The managed state, the runtime and the running version.
struct AppUpdateTaskParts {
  std::shared_ptr<AppUpdateState> state;
  std::shared_ptr<Runtime> runtime;
  std::string current;
};

// AppUpdateState is looked up before AppRuntime, and the first lookup that fails supplies the
// error.
expected<AppUpdateTaskParts, ShellError> app_update_parts(CommandRequest& r) {
  auto state = r.state<AppUpdateState>();
  if (!state) return unexpected(state.error());
  auto runtime = r.state<AppRuntime>();
  if (!runtime) return unexpected(runtime.error());
  return AppUpdateTaskParts{*state, (*runtime)->runtime, r.app().config().identity.version};
}

TaskOperation start_app_update_check(CommandRequest& r) {
  // A missing argument reads as false; an argument of the wrong type fails before any state is
  // looked up.
  auto startup = r.optional_arg<bool>("startup");
  if (!startup) return unexpected(startup.error());
  auto parts = app_update_parts(r);
  if (!parts) return unexpected(parts.error());
  return answer_task(app_update_check(startup->value_or(false), std::move(parts->state),
                                      std::move(parts->runtime), std::move(parts->current)));
}

// The install ends in the application's exit, through the exit gate.
TaskOperation start_app_update_install(CommandRequest& r) {
  // Unlike "startup", "requested" is required, so a call without it fails here.
  auto requested = r.arg<std::string>("requested");
  if (!requested) return unexpected(requested.error());
  auto parts = app_update_parts(r);
  if (!parts) return unexpected(parts.error());
  // The exit is only requested: app_update_install calls it after the setup program has started.
  ExitRequest exit = [&app = r.app()] { app.exit(0); };
  return answer_task(app_update_install(std::move(*requested), std::move(parts->state),
                                        std::move(parts->runtime), std::move(parts->current), std::move(exit)));
}

DirectOperation start_app_update_later(CommandRequest& r) {
  auto state = r.state<AppUpdateState>();
  if (!state) return unexpected(state.error());
  // The closure holds its own share of the state until it runs, and answers JSON null.
  return [state = std::move(*state)]() -> Answer {
    app_update_later(*state);
    return json::Value();
  };
}

// All three commands accept only Callers::Main.
constexpr CommandEntry kCommands[] = {
    task_command("app_update_check", Callers::Main, start_app_update_check),
    direct_command("app_update_later", Callers::Main, start_app_update_later),
    task_command("app_update_install", Callers::Main, start_app_update_install),
};

}  // namespace

std::span<const CommandEntry> app_update_commands() { return kCommands; }

}  // namespace twk::desktop
