#pragma once
// The setup window's side of its page: the managed state, the three
// commands (setup_info, setup_action, setup_apply) and the close handler.
#include <atomic>
#include <functional>
#include <memory>

#include "base/async/runtime.h"
#include "base/json.h"
#include "setup/engine/error.h"
#include "setup/engine/product.h"
#include "shell/core/app.h"
#include "shell/core/command_table.h"

namespace twk::setup {

struct State {
  Product product;
  bool removing = false;
  bool passive = false;  // never with removing
  bool restart = false;  // never with removing
  std::atomic<bool> running{false};

  State(Product p, bool removing_, bool passive_, bool restart_)
      : product(std::move(p)), removing(removing_), passive(passive_), restart(restart_) {}
  State(State&& other) noexcept
      : product(std::move(other.product)),
        removing(other.removing),
        passive(other.passive),
        restart(other.restart),
        running(other.running.load()) {}
};

// What the commands run; the real ones by default, others in tests.
struct SetupServices {
  std::shared_ptr<Runtime> runtime;  // runs setup_apply's task and its blocking job
  std::function<Result<void>(const Product&, bool remove, std::optional<Options>)> run_setup;
  std::function<Result<void>(const Product&)> launch_app;
};
SetupServices real_setup_services(std::shared_ptr<Runtime> runtime);

// The answer of setup_info for a product: the probe, the appearance and the
// data folders; members in ascending order of their names.
Result<json::Value> setup_info(const State& state);

// Everything the page may call: the window "main", the three commands and
// the shell's own operations it uses.
shell::Declarations setup_declarations();

// The command handler: true when it took the command.
bool invoke_handler(shell::CommandRequest& request);

// Turns every close request into an exit request, or ignores it during a
// run; the shell's own closing never happens.
void on_close_requested(shell::App& app, shell::WindowEvent& event);

}  // namespace twk::setup
