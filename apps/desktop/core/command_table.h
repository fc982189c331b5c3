#pragma once
// The application's commands, in one table. Each area owns its commands: the
// name, the windows that may call it, how it runs, how its arguments are read
// and its body. An area hands them over as a span of CommandEntry; the app
// assembly joins the areas' spans into the one table from which both the
// dispatcher and the windows' grants are made.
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

namespace twk::desktop {

// How a command's body runs. Every body first reads its arguments and takes
// the managed state it needs on the delivering (main) thread, then hands back
// what to run; the dispatcher checks the caller between the two, so a
// malformed call gets the shell's argument error from any window.
enum class RunMode {
  Task,       // started on the runtime; answered when it ends
  Direct,     // runs to its end on the delivering thread; answered before the dispatcher returns
  Responder,  // takes the call's responder and answers through it later (a native dialog's callback)
};

// The windows a command is granted to.
enum class Callers : unsigned {
  None = 0,                // no window: served, but granted to no page
  Main = 1,                // the main window's own pages
  TrayPanel = 2,           // the tray panel's own pages
  ServerWindows = 4,       // server windows: their own pages and the agent's pages on 127.0.0.1
  NotificationCards = 8,   // the notification-card overlay's own pages
};
constexpr Callers operator|(Callers a, Callers b) {
  return static_cast<Callers>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool includes(Callers set, Callers one) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0;
}

// The windows' labels (server windows: the prefix of every one).
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayPanelWindow = "tray-panel";
inline constexpr std::string_view kServerWindowPrefix = "server-";
inline constexpr std::string_view kNotificationCardsWindow = "kvr-notification-cards";

// Whether the window labelled `label` is one of `callers`.
bool calls_from(Callers callers, std::string_view label);

// Who refuses a window outside an entry's callers.
enum class CallerCheck {
  Dispatcher,  // the window grants, and the dispatcher again after the arguments are read
  GrantsOnly,  // the window grants alone: any window they let through is served
};

// What a body answers: the value, or the JSON value that rejects the call
// (a CommandError object or the shell's text).
using Answer = expected<json::Value, json::Value>;
// What a body hands back once its arguments are read, or the shell's
// argument (or state) error.
using TaskOperation = expected<asio::awaitable<Answer>, shell::ShellError>;
using DirectRun = std::move_only_function<Answer()>;
using DirectOperation = expected<DirectRun, shell::ShellError>;
using ResponderRun = std::move_only_function<void(shell::Responder)>;
using ResponderOperation = expected<ResponderRun, shell::ShellError>;
using TaskStart = TaskOperation (*)(shell::CommandRequest&);
using DirectStart = DirectOperation (*)(shell::CommandRequest&);
using ResponderStart = ResponderOperation (*)(shell::CommandRequest&);

// One command, or one operation of a plug-in: its name, the windows that
// may call it, and its body.
struct CommandEntry {
  std::string_view name;
  RunMode mode = RunMode::Task;
  Callers callers = Callers::Main;
  CallerCheck check = CallerCheck::Dispatcher;
  TaskStart task = nullptr;            // RunMode::Task
  DirectStart direct = nullptr;        // RunMode::Direct
  ResponderStart responder = nullptr;  // RunMode::Responder

  // False for a command not built into this program yet: it is granted (the
  // pages call it) and answers the shell's command-not-found.
  constexpr bool served() const { return task != nullptr || direct != nullptr || responder != nullptr; }
};

constexpr CommandEntry task_command(std::string_view name, Callers callers, TaskStart start,
                                    CallerCheck check = CallerCheck::Dispatcher) {
  return {name, RunMode::Task, callers, check, start, nullptr, nullptr};
}
constexpr CommandEntry direct_command(std::string_view name, Callers callers, DirectStart start,
                                      CallerCheck check = CallerCheck::Dispatcher) {
  return {name, RunMode::Direct, callers, check, nullptr, start, nullptr};
}
constexpr CommandEntry responder_command(std::string_view name, Callers callers, ResponderStart start,
                                         CallerCheck check = CallerCheck::Dispatcher) {
  return {name, RunMode::Responder, callers, check, nullptr, nullptr, start};
}
constexpr CommandEntry unbuilt_command(std::string_view name, RunMode mode, Callers callers,
                                       CallerCheck check = CallerCheck::Dispatcher) {
  return {name, mode, callers, check, nullptr, nullptr, nullptr};
}

// What a caller the dispatcher refuses gets, from its window's label.
using Refusal = json::Value (*)(std::string_view label);

// The application commands' refusal: COMMAND_NOT_FOR_PAGE.
json::Value not_for_page(std::string_view label);

// Takes the request (true; it is answered now, later through its responder,
// or when its task ends on the runtime registered as AppRuntime) or leaves
// it to the shell's command-not-found answer (false: not in the table, or
// not built yet). A caller outside a checked entry's callers gets `refuse`
// once the arguments are read, and the body does not run.
bool dispatch_command(std::span<const CommandEntry> table, shell::CommandRequest& request,
                      Refusal refuse = not_for_page);

// A plug-in's page operations, declared as commands are: the windows' grants
// of "plugin:{plugin}|{name}" are made from them, and `plugin_operations`
// serves them as the plug-in's command handler.
struct PluginOperations {
  std::string_view plugin;
  std::span<const CommandEntry> operations;
  Refusal refuse = nullptr;  // for CallerCheck::Dispatcher operations; nothing: not_for_page
};
shell::CommandHandler plugin_operations(PluginOperations declared);

// Two entries (or two plug-in operations) with one name: the name, or
// nothing when every name is unique.
std::optional<std::string_view> duplicate_name(std::span<const CommandEntry> table);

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
