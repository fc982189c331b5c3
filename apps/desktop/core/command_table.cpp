/*
 * Connects the shell's command machinery to this program. Task bodies run on the runtime
 * registered as AppRuntime, refusals answer COMMAND_NOT_FOR_PAGE, and results or CommandErrors
 * become page answers. dispatch_command and plugin_operations both hand run_app_task to the shell,
 * so every Task body needs AppRuntime to be registered.
 */
#include "apps/desktop/core/command_table.h"

#include "apps/desktop/core/app_runtime.h"

namespace twk::desktop {

void run_app_task(shell::CommandRequest& request, asio::awaitable<Answer> operation) {
  auto runtime = request.state<AppRuntime>();
  // Without AppRuntime the request is rejected with the shell's error, and the operation is never
  // started.
  if (!runtime) return request.reject(runtime.error());
  (*runtime)->runtime->spawn(
      [](shell::Responder responder, asio::awaitable<Answer> op) -> asio::awaitable<void> {
        // The coroutine holds both the responder and the operation, so the answer can arrive after
        // run_app_task has returned.
        auto answer = co_await std::move(op);
        if (answer) responder.resolve(std::move(*answer));
        else responder.reject(std::move(answer.error()));
      }(request.responder(), std::move(operation)),
      request.name());
}

json::Value not_for_page(std::string_view label) {
  return command_error_value(CommandError{
      "COMMAND_NOT_FOR_PAGE", "окно «" + std::string(label) + "» не может звать команды приложения"});
}

bool dispatch_command(std::span<const CommandEntry> table, shell::CommandRequest& request, Refusal refuse) {
  return shell::dispatch_command(table, request, {refuse, run_app_task});
}

shell::CommandHandler plugin_operations(PluginOperations declared) {
  return shell::plugin_operations(declared, {not_for_page, run_app_task});
}

json::Value shell_error_value(const shell::ShellError& error) { return json::Value(error.message); }

Answer answer_of(expected<json::Value, CommandError> result) {
  if (result) return std::move(*result);
  return unexpected(command_error_value(std::move(result.error())));
}

// Success answers with JSON null, and failure answers with the {"code", "message"} object.
Answer null_or_error(expected<void, CommandError> result) {
  if (result) return json::Value();
  return unexpected(command_error_value(std::move(result.error())));
}

asio::awaitable<Answer> answer_task(asio::awaitable<expected<json::Value, CommandError>> operation) {
  co_return answer_of(co_await std::move(operation));
}

expected<SecretBuffer, shell::ShellError> secret_arg(const shell::CommandRequest& request, std::string_view key) {
  const json::Value* value = request.args().is_object() ? request.args().find(key) : nullptr;
  // A missing or non-string value goes through the shell's typed reader first, so that reader's
  // own error is returned. If the reader accepts the value anyway, the answer is "expected a
  // string".
  if (value == nullptr || !value->is_string()) {
    auto typed = request.arg<std::string>(key);
    if (!typed) return unexpected(typed.error());
    return unexpected(shell::invalid_args(request.key(), key, "expected a string"));
  }
  return SecretBuffer(value->as_string());
}

}  // namespace twk::desktop
