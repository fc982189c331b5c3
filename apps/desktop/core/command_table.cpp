#include "apps/desktop/core/command_table.h"

#include "apps/desktop/core/app_runtime.h"

namespace twk::desktop {

namespace {

void start_task(shell::CommandRequest& request, asio::awaitable<Answer> operation) {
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

bool calls_from(Callers callers, std::string_view label) {
  return (includes(callers, Callers::Main) && label == kMainWindow) ||
         (includes(callers, Callers::TrayPanel) && label == kTrayPanelWindow) ||
         (includes(callers, Callers::ServerWindows) && label.starts_with(kServerWindowPrefix)) ||
         (includes(callers, Callers::NotificationCards) && label == kNotificationCardsWindow);
}

json::Value not_for_page(std::string_view label) {
  return command_error_value(CommandError{
      "COMMAND_NOT_FOR_PAGE", "окно «" + std::string(label) + "» не может звать команды приложения"});
}

bool dispatch_command(std::span<const CommandEntry> table, shell::CommandRequest& request, Refusal refuse) {
  const CommandEntry* entry = nullptr;
  for (const auto& e : table)
    if (e.name == request.name()) entry = &e;
  if (entry == nullptr || !entry->served()) return false;

  // Arguments first: a malformed call is the shell's argument error from any window.
  auto refused = [&] {
    if (entry->check != CallerCheck::Dispatcher || calls_from(entry->callers, request.label())) return false;
    request.reject(refuse(request.label()));
    return true;
  };
  switch (entry->mode) {
    case RunMode::Task: {
      auto operation = entry->task(request);
      if (!operation) request.reject(operation.error());
      else if (!refused()) start_task(request, std::move(*operation));
      return true;
    }
    case RunMode::Direct: {
      auto run = entry->direct(request);
      if (!run) request.reject(run.error());
      else if (!refused()) {
        auto answer = (*run)();
        if (answer) request.resolve(std::move(*answer));
        else request.reject(std::move(answer.error()));
      }
      return true;
    }
    case RunMode::Responder: {
      auto run = entry->responder(request);
      if (!run) request.reject(run.error());
      else if (!refused()) (*run)(request.responder());
      return true;
    }
  }
  return false;
}

shell::CommandHandler plugin_operations(PluginOperations declared) {
  return [declared](shell::CommandRequest& request) {
    return dispatch_command(declared.operations, request, declared.refuse ? declared.refuse : not_for_page);
  };
}

std::optional<std::string_view> duplicate_name(std::span<const CommandEntry> table) {
  for (std::size_t i = 0; i < table.size(); ++i)
    for (std::size_t j = i + 1; j < table.size(); ++j)
      if (table[i].name == table[j].name) return table[i].name;
  return std::nullopt;
}

json::Value shell_error_value(const shell::ShellError& error) { return json::Value(error.message); }

Answer answer_of(expected<json::Value, CommandError> result) {
  if (result) return std::move(*result);
  return unexpected(command_error_value(std::move(result.error())));
}

Answer null_or_error(expected<void, CommandError> result) {
  if (result) return json::Value();
  return unexpected(command_error_value(std::move(result.error())));
}

asio::awaitable<Answer> answer_task(asio::awaitable<expected<json::Value, CommandError>> operation) {
  co_return answer_of(co_await std::move(operation));
}

expected<SecretBuffer, shell::ShellError> secret_arg(const shell::CommandRequest& request, std::string_view key) {
  const json::Value* value = request.args().is_object() ? request.args().find(key) : nullptr;
  if (value == nullptr || !value->is_string()) {
    auto typed = request.arg<std::string>(key);
    if (!typed) return unexpected(typed.error());
    return unexpected(shell::invalid_args(request.key(), key, "expected a string"));
  }
  return SecretBuffer(value->as_string());
}

}  // namespace twk::desktop
