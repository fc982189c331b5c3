#pragma once
// The application's commands, in one table. Each area owns its commands: the
// name, the windows that may call it, how it runs, how its arguments are read
// and its body. An area hands them over as a span of CommandEntry; the app
// assembly joins the areas' spans into the one table from which both the
// dispatcher and the windows' grants are made. The table itself is the
// shell's (shell/core/command_table.h); here are this program's windows as
// callers, its refusal and its runtime for tasks.
#include <concepts>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "apps/desktop/core/command_error.h"
#include "base/json.h"
#include "base/result.h"
#include "base/secret_buffer.h"
#include "shell/core/app.h"
#include "shell/core/command.h"
#include "shell/core/command_table.h"

namespace twk::desktop {

using shell::CallerCheck;
using shell::CommandEntry;
using shell::RunMode;

// The windows' labels (server windows: the prefix of every one, and the glob
// that names them all).
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayPanelWindow = "tray-panel";
inline constexpr std::string_view kServerWindowPrefix = "server-";
inline constexpr std::string_view kServerWindows = "server-*";
inline constexpr std::string_view kNotificationCardsWindow = "kvr-notification-cards";
// The agent's pages that server windows show, through their tunnels.
inline constexpr std::string_view kAgentPages = "http://127.0.0.1:*";

// Every window of the program, as commands name their callers.
inline constexpr std::string_view kAppWindows[] = {kMainWindow, kTrayPanelWindow, kServerWindows,
                                                   kNotificationCardsWindow};

// The windows a command is granted to, by name.
struct Callers : shell::Callers {
  constexpr Callers() = default;
  constexpr Callers(shell::Callers set) : shell::Callers(set) {}

  static const Callers None;               // no window: served, but granted to no page
  static const Callers Main;               // the main window's own pages
  static const Callers TrayPanel;          // the tray panel's own pages
  static const Callers ServerWindows;      // server windows: their own pages and the agent's pages on 127.0.0.1
  static const Callers NotificationCards;  // the notification-card overlay's own pages
};
inline constexpr Callers Callers::None{};
inline constexpr Callers Callers::Main{shell::Callers(kMainWindow)};
inline constexpr Callers Callers::TrayPanel{shell::Callers(kTrayPanelWindow)};
inline constexpr Callers Callers::ServerWindows{shell::Callers(kServerWindows, kAgentPages)};
inline constexpr Callers Callers::NotificationCards{shell::Callers(kNotificationCardsWindow)};

using shell::Answer;
using shell::DirectOperation;
using shell::DirectRun;
using shell::DirectStart;
using shell::ResponderOperation;
using shell::ResponderRun;
using shell::ResponderStart;
using shell::TaskOperation;
using shell::TaskStart;

using shell::direct_command;
using shell::responder_command;
using shell::task_command;
using shell::unbuilt_command;

using shell::Refusal;

// The application commands' refusal: COMMAND_NOT_FOR_PAGE.
json::Value not_for_page(std::string_view label);

// Starts a Task body on the runtime registered as AppRuntime.
void run_app_task(shell::CommandRequest& request, asio::awaitable<Answer> operation);

// Takes the request (true; it is answered now, later through its responder,
// or when its task ends on the runtime registered as AppRuntime) or leaves
// it to the shell's command-not-found answer (false: not in the table, or
// not built yet). A caller outside a checked entry's callers gets `refuse`
// once the arguments are read, and the body does not run.
bool dispatch_command(std::span<const CommandEntry> table, shell::CommandRequest& request,
                      Refusal refuse = not_for_page);

// A plug-in's page operations: the windows' grants of
// "plugin:{plugin}|{name}" are made from them, and `plugin_operations`
// serves them as the plug-in's command handler (refusing with not_for_page
// where the plug-in names no refusal of its own).
using shell::PluginOperations;
shell::CommandHandler plugin_operations(PluginOperations declared);

using shell::duplicate_name;

// ---- What the areas' bodies share ---------------------------------------------

json::Value shell_error_value(const shell::ShellError& error);
Answer answer_of(expected<json::Value, CommandError> result);
// An area's own error becomes the page error here, at the command boundary.
template <class AreaError>
  requires requires(const AreaError& e) {
    { to_command_error(e) } -> std::same_as<CommandError>;
  }
Answer answer_of(expected<json::Value, AreaError> result) {
  if (result) return std::move(*result);
  return answer_of(expected<json::Value, CommandError>(unexpected(to_command_error(result.error()))));
}
Answer null_or_error(expected<void, CommandError> result);
asio::awaitable<Answer> answer_task(asio::awaitable<expected<json::Value, CommandError>> operation);
// An operation that ends in an area's own error.
template <class AreaError>
  requires requires(const AreaError& e) {
    { to_command_error(e) } -> std::same_as<CommandError>;
  }
asio::awaitable<Answer> answer_task(asio::awaitable<expected<json::Value, AreaError>> operation) {
  co_return answer_of(co_await std::move(operation));
}

// An argument read in place (arguments may hold secrets: no copy of them is
// made) with one of our own readers; its failure is the shell's argument
// error naming the command and the key.
template <class Reader>
auto read_arg(const shell::CommandRequest& request, std::string_view key, Reader reader)
    -> expected<typename std::invoke_result_t<Reader, const json::Value&>::value_type, shell::ShellError> {
  const json::Value* value = request.args().is_object() ? request.args().find(key) : nullptr;
  if (value == nullptr) return unexpected(request.arg<json::Value>(key).error());
  auto read = reader(*value);
  if (!read) return unexpected(shell::invalid_args(request.key(), key, read.error().message));
  return std::move(*read);
}

// A text argument that is a secret, taken straight into a SecretBuffer.
expected<SecretBuffer, shell::ShellError> secret_arg(const shell::CommandRequest& request, std::string_view key);

// The managed state a body needs, or the shell's error as the answer.
template <class State, class Body>
asio::awaitable<Answer> with_state(shell::App& app, Body body) {
  auto state = app.state<State>();
  if (!state) co_return unexpected(shell_error_value(state.error()));
  co_return answer_of(co_await body(**state));
}

}  // namespace twk::desktop
