/*
 * Serves the setup window's page: setup_info reports the product's installation probe, appearance
 * and data folders as one JSON object; setup_action minimizes, shows, launches or closes on the
 * delivering thread; setup_apply runs the install or removal as a blocking job on the runtime and
 * answers later through a responder. Each command first takes the managed State and SetupServices
 * through parts. State::running is the shared flag here: setup_apply sets it by exchange,
 * apply_task clears it, and setup_action and the close handler check it to refuse or ignore exits
 * during a run. invoke_handler passes the program's own commands to the table dispatcher.
 */
#include "setup/app/commands.h"

#include <sys/stat.h>

#include <utility>

#include "base/text.h"
#include "shell/core/command_table.h"
#include "shell/core/error.h"
#include "setup/app/setup_config.h"
#include "setup/app/setup_run.h"
#include "setup/engine/appearance.h"
#include "setup/engine/data_folders.h"
#include "setup/engine/linux/linux_platform.h"
#include "setup/engine/records.h"

namespace twk::setup {
namespace {

using shell::DirectOperation;
using shell::DirectRun;
using shell::ResponderOperation;
using shell::ResponderRun;

// Errors reach the page as their text inside a JSON string.
json::Value code(SetupError e) { return json::Value(std::string(error_text(e))); }

// Whether an interrupted change waits in the install folder for the next
// run's recovery: a folder (not a link) in the transaction folder's place.
// A file or a link there is only set aside by the run, nothing restored.
bool unfinished_change_waits(const path& install_dir) {
  struct stat st {};
  // lstat failing, as when nothing is there, gives false just as a non-folder does.
  const path folder = join_path(install_dir, kTransactionFolder);
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A page outside the window "main": the setup's own refusal.
json::Value refuse(std::string_view) { return code(SetupError::invalidAction); }

// The managed parts every command takes; without them the call answers
// systemUnavailable.
expected<std::pair<std::shared_ptr<State>, std::shared_ptr<SetupServices>>, shell::ShellError> parts(
    const shell::CommandRequest& req) {
  auto state = req.state<State>();
  auto services = req.state<SetupServices>();
  // Both lookups run before either is checked, and a missing one of either gives the same
  // StateNotManaged error carrying systemUnavailable's text.
  if (!state || !services) {
    const std::string unavailable(error_text(SetupError::systemUnavailable));
    return unexpected(shell::ShellError{shell::ErrorKind::StateNotManaged, unavailable});
  }
  return std::pair{std::move(*state), std::move(*services)};
}

// Paths become text; a name that is not UTF-8 is shown with replacement
// characters rather than refused.
std::string path_text(const path& p) { return repair_utf8(p.native()); }

// Every exit that the page or the close handler triggers asks the shell for code 0.
void exit_program(shell::App& app) { app.exit(0); }

DirectOperation start_setup_info(shell::CommandRequest& req) {
  auto got = parts(req);
  if (!got) return unexpected(got.error());
  // Only the state is captured; setup_info reads the installation afresh at every call.
  return DirectRun([state = got->first]() -> shell::Answer {
    auto info = setup_info(*state);
    if (!info) return unexpected(code(info.error()));
    return std::move(*info);
  });
}

DirectOperation start_setup_action(shell::CommandRequest& req) {
  auto got = parts(req);
  if (!got) return unexpected(got.error());
  // A missing or non-string "action" fails the command before its body runs.
  auto action = req.arg<std::string>("action");
  if (!action) return unexpected(action.error());
  // Runs at once, on the delivering thread: the request is still there.
  return DirectRun([&req, state = got->first, services = got->second, a = std::move(*action)]() -> shell::Answer {
    // "ready" shows the window, which the configuration creates hidden; a failed window call
    // becomes systemUnavailable.
    if (a == "minimize" || a == "ready") {
      auto window = req.window();
      auto done = a == "minimize" ? window.minimize() : window.show();
      if (!done) return unexpected(code(SetupError::systemUnavailable));
      return nullptr;
    }
    if (a == "launch") {
      // Launch is refused both during a removal and while an apply runs, whereas close below only
      // waits for a run.
      if (state->removing || state->running.load()) return unexpected(code(SetupError::busy));
      auto launched = services->launch_app(state->product);
      if (!launched) return unexpected(code(launched.error()));
      // Resolving first gives the page its answer before exit is asked for.
      req.resolve(nullptr);
      exit_program(req.app());
      return nullptr;
    }
    if (a == "close") {
      if (state->running.load()) return unexpected(code(SetupError::busy));
      req.resolve(nullptr);
      exit_program(req.app());
      return nullptr;
    }
    // Any other action string is answered busy, not invalidAction.
    return unexpected(code(SetupError::busy));
  });
}

asio::awaitable<void> apply_task(shell::Responder responder, shell::App* app, std::shared_ptr<State> state,
                                 SetupServices services, Options options) {
  Product product = state->product;
  const bool remove = state->removing;
  // The job holds copies of the product, the flag and the options, so the blocking thread never
  // touches State.
  auto job = [run = services.run_setup, product, remove, options] { return run(product, remove, options); };
  // Starts failed so that a dropped or throwing job still reports systemUnavailable.
  Result<void> result = fail(SetupError::systemUnavailable);
  try {
    auto ran = co_await services.runtime->run_blocking(std::move(job));
    if (ran) result = std::move(*ran);  // a dropped job stays systemUnavailable
  } catch (...) {
    // the run's job ended abnormally: systemUnavailable
  }
  // Cleared before any answer and before the relaunch, so a later apply is accepted and a close
  // request during the launch is no longer ignored.
  state->running.store(false);
  // A passive run that succeeded ends the program; with restart it first launches the product, and
  // a failed launch (for example notInstalled) is rejected to the page and the program stays open.
  if (result && state->passive) {
    if (state->restart) {
      auto launch = [launch_app = services.launch_app, product] { return launch_app(product); };
      Result<void> launched = fail(SetupError::systemUnavailable);
      try {
        auto ran = co_await services.runtime->run_blocking(std::move(launch));
        if (ran) launched = std::move(*ran);
      } catch (...) {
      }
      if (!launched) {
        responder.reject(code(launched.error()));
        co_return;
      }
    }
    responder.resolve(nullptr);
    exit_program(*app);
    co_return;
  }
  // A non-passive run, or a failed passive one, only answers and leaves the window open.
  if (result) responder.resolve(nullptr);
  else responder.reject(code(result.error()));
}

ResponderOperation start_setup_apply(shell::CommandRequest& req) {
  auto got = parts(req);
  if (!got) return unexpected(got.error());
  auto raw = req.arg<json::Value>("options");
  if (!raw) return unexpected(raw.error());
  auto options = read_options(*raw);
  // A malformed options object becomes an invalid-args error naming setup_apply and options,
  // before the running flag is touched.
  if (!options) return unexpected(shell::invalid_args("setup_apply", "options", options.error().message));
  return ResponderRun([app = &req.app(), state = got->first, services = got->second,
                       options = std::move(*options)](shell::Responder responder) {
    // exchange tests and sets in one atomic step, so of two overlapping applies only the first
    // proceeds and the second gets anotherInstaller.
    if (state->running.exchange(true)) return responder.reject(code(SetupError::anotherInstaller));
    // The task keeps State alive through its shared pointer and holds SetupServices by copy.
    services->runtime->spawn(apply_task(std::move(responder), app, state, *services, options), "setup_apply");
  });
}

constexpr shell::Callers kMain{kMainWindow};

// Each command reads its arguments, the dispatcher then admits the window
// "main" only (others get invalidAction), then the body runs.
constexpr shell::CommandEntry kCommands[] = {
    shell::direct_command("setup_info", kMain, start_setup_info),
    shell::direct_command("setup_action", kMain, start_setup_action),
    shell::responder_command("setup_apply", kMain, start_setup_apply),
};

// The shell's own operations the page calls.
constexpr shell::CommandEntry kEventModule[] = {
    shell::shell_operation("listen", kMain),
    shell::shell_operation("unlisten", kMain),
};
constexpr shell::CommandEntry kWindowModule[] = {
    shell::shell_operation("is_maximized", kMain),
    shell::shell_operation("toggle_maximize", kMain),
    shell::shell_operation("start_dragging", kMain),
};
constexpr shell::PluginOperations kShellModules[] = {{"event", kEventModule}, {"window", kWindowModule}};
constexpr std::string_view kWindows[] = {kMainWindow};

}  // namespace

// Binds the engine's run_setup and launch_app with the runtime shared with the caller.
SetupServices real_setup_services(std::shared_ptr<Runtime> runtime) {
  return {std::move(runtime), run_setup, launch_app};
}

Result<json::Value> setup_info(const State& state) {
  const Product& product = state.product;
  auto probe = probe_installation(product);
  if (!probe) return fail(probe.error());
  const LinuxPlatform& platform = **probe;
  const AppAppearance look = read_app_appearance(product);
  auto folders = list_data_folders(product);
  if (!folders) return fail(folders.error());

  // removeData always starts false, whatever the platform's defaults are.
  json::Value data_paths = json::Value::array();
  for (const path& folder : *folders) data_paths.push(path_text(folder));
  json::Value options = json::Value::object();
  options.set("desktop", platform.default_options().desktop);
  options.set("removeData", false);
  options.set("startMenu", platform.default_options().startMenu);

  // Members in ascending byte order of their names.
  json::Value info = json::Value::object();
  info.set("dataPaths", std::move(data_paths));
  info.set("id", product.id);
  // "installed" checks only that the program file exists in the install folder.
  info.set("installed", path_exists(join_path(platform.install_dir(), product.exe)));
  info.set("name", product.name);
  info.set("options", std::move(options));
  info.set("palette", look.palette);
  info.set("passive", state.passive);
  info.set("path", path_text(platform.install_dir()));
  // True when an interrupted change's folder waits for recovery.
  info.set("recovery", unfinished_change_waits(platform.install_dir()));
  info.set("removing", state.removing);
  info.set("style", product.style);
  info.set("theme", look.theme);
  info.set("version", product.version);
  return info;
}

shell::Declarations setup_declarations() { return {kWindows, kCommands, kShellModules}; }

bool invoke_handler(shell::CommandRequest& req) {
  if (req.key() != req.name()) return false;  // plug-in keys are never ours
  // Callers outside "main" get refuse's invalidAction answer.
  return shell::dispatch_command(kCommands, req, {.refuse = refuse});
}

void on_close_requested(shell::App& app, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  // Every close request is cancelled; the exit follows only when no run is active or no State is
  // managed, so a close during an apply does nothing.
  event.prevent_close();
  auto state = app.try_state<State>();
  if (state && state->running.load()) return;
  exit_program(app);
}

}  // namespace twk::setup
