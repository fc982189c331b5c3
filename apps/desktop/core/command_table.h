#pragma once
// The application's commands, in one table. Each area owns its commands: the
// name, the windows that may call it, how it runs, how its arguments are read
// and its body. An area hands them over as a span of CommandEntry; the app
// assembly joins the areas' spans into the one table from which both the
// dispatcher and the windows' grants are made.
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

// How a command's body runs.
enum class RunMode {
  Task,         // started on the runtime; answered when it ends
  Synchronous,  // runs to its end on the delivering (main) thread
  Inline,       // part of the dispatcher, on the delivering thread
};

// The windows a command is granted to.
enum class Callers : unsigned {
  Main = 1,           // the main window's own pages
  TrayPanel = 2,      // the tray panel's own pages
  ServerWindows = 4,  // server windows: their own pages and the agent's pages on 127.0.0.1
};
constexpr Callers operator|(Callers a, Callers b) {
  return static_cast<Callers>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool includes(Callers set, Callers one) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0;
}

// What a body answers: the value, or the JSON value that rejects the call
// (a CommandError object or the shell's text).
using Answer = expected<json::Value, json::Value>;
// A task command reads its arguments on the delivering thread and hands back
// the operation to start (a bad argument is the shell's argument error); a
// direct one (synchronous or inline) answers before the dispatcher returns.
using TaskOperation = expected<asio::awaitable<Answer>, shell::ShellError>;
using TaskStart = TaskOperation (*)(shell::CommandRequest&);
using DirectBody = Answer (*)(shell::CommandRequest&);

struct CommandEntry {
  std::string_view name;
  RunMode mode = RunMode::Task;
  Callers callers = Callers::Main;
  TaskStart task = nullptr;     // RunMode::Task
  DirectBody direct = nullptr;  // RunMode::Synchronous and RunMode::Inline

  // False for a command not built into this program yet: it is granted (the
  // pages call it) and answers the shell's command-not-found.
  constexpr bool served() const { return task != nullptr || direct != nullptr; }
};

constexpr CommandEntry task_command(std::string_view name, Callers callers, TaskStart start) {
  return {name, RunMode::Task, callers, start, nullptr};
}
constexpr CommandEntry synchronous_command(std::string_view name, Callers callers, DirectBody body) {
  return {name, RunMode::Synchronous, callers, nullptr, body};
}
constexpr CommandEntry inline_command(std::string_view name, Callers callers, DirectBody body) {
  return {name, RunMode::Inline, callers, nullptr, body};
}
constexpr CommandEntry unbuilt_command(std::string_view name, RunMode mode, Callers callers) {
  return {name, mode, callers, nullptr, nullptr};
}

// Takes the request (true; it is answered now, or when its task ends on the
// runtime registered as AppRuntime) or leaves it to the shell's
// command-not-found answer (false: not in the table, or not built yet).
bool dispatch_command(std::span<const CommandEntry> table, shell::CommandRequest& request);

// ---- What the areas' bodies share ---------------------------------------------

json::Value shell_error_value(const shell::ShellError& error);
Answer answer_of(expected<json::Value, CommandError> result);
Answer null_or_error(expected<void, CommandError> result);
asio::awaitable<Answer> answer_task(asio::awaitable<expected<json::Value, CommandError>> operation);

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
