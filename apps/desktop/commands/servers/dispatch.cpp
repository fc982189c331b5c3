// The server commands as the dispatcher starts them.
#include <utility>

#include "apps/desktop/commands/servers/servers.h"
#include "shell/core/error.h"

namespace twk::desktop {
// Awaits the operation and turns a failure into the command's error value through
// command_error_value; a success passes through unchanged.
asio::awaitable<CommandAnswer> command_answer(asio::awaitable<CommandResult> operation) {
  auto result = co_await std::move(operation);
  if (!result) co_return unexpected(command_error_value(std::move(result.error())));
  co_return std::move(*result);
}

namespace {

// Reads the context, then builds the operation from it.
template <class Make>
CommandStart start(shell::CommandRequest& request, Make make) {
  // A missing context fails the start at once, before make builds any operation.
  auto ctx = server_context(request.app());
  if (!ctx) return unexpected(ctx.error());
  return command_answer(make(std::move(*ctx)));
}

}  // namespace

CommandStart start_servers_list(shell::CommandRequest& r) {
  return start(r, [&](ServerContext ctx) { return servers_list(std::move(ctx), r.label()); });
}

CommandStart start_server_active(shell::CommandRequest& r) {
  return start(r, [&](ServerContext ctx) { return server_active(std::move(ctx), r.label()); });
}

// The arguments are read before the context. A missing serverId or appearance keeps the argument
// reader's own error; an unreadable appearance becomes invalid_args naming "appearance" with the
// reader's message.
CommandStart start_server_open(shell::CommandRequest& r) {
  auto id = r.arg<std::string>("serverId");
  if (!id) return unexpected(id.error());
  auto value = r.arg<json::Value>("appearance");
  if (!value) return unexpected(value.error());
  auto appearance = host_appearance_from_value(*value);
  if (!appearance) return unexpected(shell::invalid_args(r.key(), "appearance", appearance.error().message));
  return start(r, [&](ServerContext ctx) { return server_open(std::move(ctx), r.label(), *id, *appearance); });
}

CommandStart start_server_leave(shell::CommandRequest& r) {
  // server_leave takes neither the label nor any argument.
  return start(r, [](ServerContext ctx) { return server_leave(std::move(ctx)); });
}

CommandStart start_server_close(shell::CommandRequest& r) {
  auto id = r.arg<std::string>("serverId");
  if (!id) return unexpected(id.error());
  return start(r, [&](ServerContext ctx) { return server_close(std::move(ctx), r.label(), *id); });
}

CommandStart start_server_forget(shell::CommandRequest& r) {
  auto id = r.arg<std::string>("serverId");
  if (!id) return unexpected(id.error());
  return start(r, [&](ServerContext ctx) { return server_forget(std::move(ctx), r.label(), *id); });
}

CommandStart start_server_recover_access(shell::CommandRequest& r) {
  auto session = r.arg<std::string>("sessionId");
  if (!session) return unexpected(session.error());
  // Taken straight from the arguments (which the request wipes) into a
  // secret buffer, without another copy.
  const json::Value* typed = r.args().is_object() ? r.args().find("password") : nullptr;
  // For a missing or non-string password, r.arg is asked only for its standard error. Should it
  // read successfully anyway, a fixed "expected a string" error is returned.
  if (typed == nullptr || !typed->is_string()) {
    auto error = r.arg<std::string>("password");
    return unexpected(error ? shell::invalid_args(r.key(), "password", "expected a string") : error.error());
  }
  // Held by a shared pointer to const so the lambda can move it on into server_recover_access.
  auto password = std::make_shared<const SecretBuffer>(typed->as_string());
  return start(r, [&](ServerContext ctx) {
    return server_recover_access(std::move(ctx), r.label(), *session, std::move(password));
  });
}

}  // namespace twk::desktop
