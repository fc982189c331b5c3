#pragma once
// A program's page commands, declared in one table. An entry names the
// command, the windows that may call it, how it runs and its body; a
// plug-in's operations and the shell's own modules' operations are declared
// the same way. From the same declarations come the windows' grants, the
// dispatch of every call and the dispatcher's own caller check.
#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/json.h"
#include "base/result.h"
#include "shell/core/access.h"
#include "shell/core/app.h"
#include "shell/core/command.h"

namespace twk::shell {

// How a command's body runs. Every body first reads its arguments and takes
// the managed state it needs on the delivering (main) thread, then hands back
// what to run; the dispatcher checks the caller between the two, so a
// malformed call gets the shell's argument error from any window.
enum class RunMode {
  Task,       // started on the program's runtime; answered when it ends
  Direct,     // runs to its end on the delivering thread; answered before the dispatcher returns
  Responder,  // takes the call's responder and answers through it later
  Shell,      // one of the shell's own modules' operations: the shell serves it
};

// One window, or one family of windows, that may call a command: a label or
// a label glob ("server-*"). Its own pages may call; with `remote_pages`
// ("http://127.0.0.1:*") pages at those addresses in it too.
struct WindowCaller {
  std::string_view window;
  std::string_view remote_pages = {};
  constexpr bool operator==(const WindowCaller&) const = default;
};

// The windows a command is granted to (none: served, but granted to no page).
class Callers {
 public:
  static constexpr std::size_t kMost = 4;

  constexpr Callers() = default;
  constexpr explicit Callers(WindowCaller one) : items_{one}, count_(1) {}
  constexpr explicit Callers(std::string_view window, std::string_view remote_pages = {})
      : Callers(WindowCaller{window, remote_pages}) {}

  constexpr std::span<const WindowCaller> items() const { return {items_.data(), count_}; }
  constexpr bool empty() const { return count_ == 0; }
  constexpr bool has(const WindowCaller& caller) const {
    for (std::size_t i = 0; i < count_; ++i)
      if (items_[i] == caller) return true;
    return false;
  }

  friend constexpr Callers operator|(Callers a, const Callers& b) {
    for (const WindowCaller& caller : b.items()) {
      if (a.has(caller)) continue;
      if (a.count_ == kMost) throw "too many callers for one command";
      a.items_[a.count_++] = caller;
    }
    return a;
  }
  // Whether every caller of `some` is one of `set`.
  friend constexpr bool includes(const Callers& set, const Callers& some) {
    for (const WindowCaller& caller : some.items())
      if (!set.has(caller)) return false;
    return true;
  }
  friend constexpr bool operator==(const Callers& a, const Callers& b) { return includes(a, b) && includes(b, a); }

 private:
  std::array<WindowCaller, kMost> items_{};
  std::size_t count_ = 0;
};

// Whether the request comes from one of `callers`: its window's label, and
// the page it came from (the program's own, or one of the caller's remote
// pages).
bool admits(const Callers& callers, const CommandRequest& request);

// Who refuses a window outside an entry's callers.
enum class CallerCheck {
  Dispatcher,      // the window grants, and the dispatcher again after the arguments are read
  GrantsOnly,      // the window grants alone: any window they let through is served
  DispatcherOnly,  // granted to no window; where a program's grants let a call through, the dispatcher checks it
};

// What a body answers: the value, or the JSON value that rejects the call.
using Answer = expected<json::Value, json::Value>;
// What a body hands back once its arguments are read, or the shell's
// argument (or state) error.
using TaskOperation = expected<asio::awaitable<Answer>, ShellError>;
using DirectRun = std::move_only_function<Answer()>;
using DirectOperation = expected<DirectRun, ShellError>;
using ResponderRun = std::move_only_function<void(Responder)>;
using ResponderOperation = expected<ResponderRun, ShellError>;
using TaskStart = TaskOperation (*)(CommandRequest&);
using DirectStart = DirectOperation (*)(CommandRequest&);
using ResponderStart = ResponderOperation (*)(CommandRequest&);

// One command, one operation of a plug-in or one operation of the shell's
// own modules: its name, the windows that may call it, and its body.
struct CommandEntry {
  std::string_view name;
  RunMode mode = RunMode::Task;
  Callers callers = {};
  CallerCheck check = CallerCheck::Dispatcher;
  TaskStart task = nullptr;            // RunMode::Task
  DirectStart direct = nullptr;        // RunMode::Direct
  ResponderStart responder = nullptr;  // RunMode::Responder

  // False for a command not built into this program yet: it is granted (the
  // pages call it) and answers the shell's command-not-found.
  constexpr bool served() const {
    return mode == RunMode::Shell || task != nullptr || direct != nullptr || responder != nullptr;
  }
  // Whether the windows' grants name it.
  constexpr bool granted() const { return !callers.empty() && check != CallerCheck::DispatcherOnly; }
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
// An operation of the shell's own module (declared under the module's name
// as a plug-in's are): the shell serves it, the declaration grants it.
constexpr CommandEntry shell_operation(std::string_view op, Callers callers) {
  return {op, RunMode::Shell, callers, CallerCheck::GrantsOnly, nullptr, nullptr, nullptr};
}

// What a caller the dispatcher refuses gets, from its window's label.
using Refusal = json::Value (*)(std::string_view label);
// Starts a RunMode::Task body on the program's runtime and answers the
// request when it ends.
using TaskRunner = void (*)(CommandRequest& request, asio::awaitable<Answer> operation);

struct Dispatch {
  Refusal refuse = nullptr;        // nothing: the shell's not-allowed text
  TaskRunner run_task = nullptr;   // nothing: Task entries answer not-implemented
};

// Takes the request (true; it is answered now, later through its responder,
// or when its task ends) or leaves it to the shell's command-not-found answer
// (false: not in the table, or not built yet). A caller outside a checked
// entry's callers gets the refusal once the arguments are read, and the body
// does not run.
bool dispatch_command(std::span<const CommandEntry> table, CommandRequest& request, const Dispatch& dispatch);

// A plug-in's page operations (or a shell module's), declared as commands
// are: the windows' grants of "plugin:{plugin}|{name}" are made from them,
// and `plugin_operations` serves them as the plug-in's command handler.
struct PluginOperations {
  std::string_view plugin;
  std::span<const CommandEntry> operations;
  Refusal refuse = nullptr;  // for the dispatcher's check; nothing: the program's own refusal
};
CommandHandler plugin_operations(PluginOperations declared, Dispatch dispatch);

// Two entries with one name: the name, or nothing when every name is unique.
std::optional<std::string_view> duplicate_name(std::span<const CommandEntry> table);

// Several parts' commands in one table, each part's in turn; two entries
// with one name are refused ("команда «{name}» задана дважды").
expected<std::vector<CommandEntry>, std::string> join_commands(
    std::initializer_list<std::span<const CommandEntry>> parts);

// Whether `module` is one of the shell's own modules, and whether the shell
// serves its operation `op`.
bool is_shell_module(std::string_view module);
bool serves_shell_operation(std::string_view module, std::string_view op);
// Every operation the shell serves, "{module}|{op}".
std::vector<std::string> shell_operations();

// Everything a program's pages may call: its windows (labels, or label
// globs of window families), its own commands, and its plug-ins' and the
// shell modules' operations.
struct Declarations {
  std::span<const std::string_view> windows;
  std::span<const CommandEntry> commands;
  std::span<const PluginOperations> plugins;
};

// Refuses two entries (or two operations of one plug-in) with one name, a
// caller that is none of the program's windows, a shell module's operation
// the shell does not serve and a plug-in that is declared twice.
expected<void, std::string> check_declarations(const Declarations& declared);

// The windows' grants of every granted entry. The program's own commands get
// none when the table does not check them (their handler does).
void grant_declarations(AccessTable& access, const Declarations& declared);

}  // namespace twk::shell
