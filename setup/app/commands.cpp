#include "setup/app/commands.h"

#include <utility>

#include "base/text.h"
#include "shell/core/error.h"
#include "setup/app/setup_run.h"
#include "setup/engine/appearance.h"
#include "setup/engine/data_folders.h"
#include "setup/engine/linux/linux_platform.h"
#include "setup/engine/records.h"

namespace twk::setup {
namespace {

constexpr std::string_view kMainWindow = "main";

json::Value code(SetupError e) { return json::Value(std::string(error_text(e))); }

// Paths become text; a name that is not UTF-8 is shown with replacement
// characters rather than refused.
std::string path_text(const path& p) { return repair_utf8(p.native()); }

void exit_program(shell::App& app) { app.exit(0); }

void setup_action(shell::CommandRequest& req, State& state, const SetupServices& services) {
  auto action = req.arg<std::string>("action");
  if (!action) return req.reject(action.error());
  if (req.label() != kMainWindow) return req.reject(code(SetupError::invalidAction));
  const std::string& a = *action;
  if (a == "minimize" || a == "ready") {
    auto window = req.window();
    auto done = a == "minimize" ? window.minimize() : window.show();
    return done ? req.resolve(nullptr) : req.reject(code(SetupError::systemUnavailable));
  }
  if (a == "launch") {
    if (state.removing || state.running.load()) return req.reject(code(SetupError::busy));
    auto launched = services.launch_app(state.product);
    if (!launched) return req.reject(code(launched.error()));
    req.resolve(nullptr);
    return exit_program(req.app());
  }
  if (a == "close") {
    if (state.running.load()) return req.reject(code(SetupError::busy));
    req.resolve(nullptr);
    return exit_program(req.app());
  }
  req.reject(code(SetupError::busy));
}

asio::awaitable<void> apply_task(shell::Responder responder, shell::App* app, std::shared_ptr<State> state,
                                 SetupServices services, Options options) {
  Product product = state->product;
  const bool remove = state->removing;
  auto job = [run = services.run_setup, product, remove, options] { return run(product, remove, options); };
  Result<void> result = fail(SetupError::systemUnavailable);
  try {
    auto ran = co_await services.runtime->run_blocking(std::move(job));
    if (ran) result = std::move(*ran);  // a dropped job stays systemUnavailable
  } catch (...) {
    // the run's job ended abnormally: systemUnavailable
  }
  state->running.store(false);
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
  if (result) responder.resolve(nullptr);
  else responder.reject(code(result.error()));
}

void setup_apply(shell::CommandRequest& req, const std::shared_ptr<State>& state, const SetupServices& services) {
  auto raw = req.arg<json::Value>("options");
  if (!raw) return req.reject(raw.error());
  auto options = read_options(*raw);
  if (!options)
    return req.reject(shell::invalid_args("setup_apply", "options", options.error().message));
  if (req.label() != kMainWindow) return req.reject(code(SetupError::invalidAction));
  if (state->running.exchange(true)) return req.reject(code(SetupError::anotherInstaller));
  services.runtime->spawn(apply_task(req.responder(), &req.app(), state, services, *options), "setup_apply");
}

}  // namespace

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
  info.set("installed", path_exists(join_path(platform.install_dir(), product.exe)));
  info.set("language", look.language);
  info.set("name", product.name);
  info.set("options", std::move(options));
  info.set("palette", look.palette);
  info.set("passive", state.passive);
  info.set("path", path_text(platform.install_dir()));
  info.set("recovery", path_exists(join_path(platform.install_dir(), kTransactionFolder)));
  info.set("removing", state.removing);
  info.set("style", product.style);
  info.set("theme", look.theme);
  info.set("version", product.version);
  return info;
}

bool invoke_handler(shell::CommandRequest& req) {
  const std::string& name = req.name();
  if (name != "setup_info" && name != "setup_action" && name != "setup_apply") return false;
  if (req.key() != name) return false;  // plug-in keys are never ours
  auto state = req.state<State>();
  auto services = req.state<SetupServices>();
  if (!state || !services) {
    req.reject(code(SetupError::systemUnavailable));
    return true;
  }
  if (name == "setup_info") {
    if (req.label() != kMainWindow) {
      req.reject(code(SetupError::invalidAction));
      return true;
    }
    auto info = setup_info(**state);
    if (info) req.resolve(std::move(*info));
    else req.reject(code(info.error()));
  } else if (name == "setup_action") {
    setup_action(req, **state, **services);
  } else {
    setup_apply(req, *state, **services);
  }
  return true;
}

void on_close_requested(shell::App& app, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  event.prevent_close();
  auto state = app.try_state<State>();
  if (state && state->running.load()) return;
  exit_program(app);
}

}  // namespace twk::setup
