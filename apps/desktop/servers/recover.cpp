// server_recover_access: a new access token for this computer in exchange
// for the server password.
#include <cstdio>
#include <utility>

#include "apps/desktop/agent_client/agent_client.h"
#include "apps/desktop/installer/install_agent.h"
#include "apps/desktop/keys/device_key.h"
#include "apps/desktop/servers/agent_listener.h"
#include "apps/desktop/servers/saved_server.h"
#include "apps/desktop/servers/servers.h"
#include "apps/desktop/ssh/tunnel.h"
#include "apps/desktop/stores/secrets.h"
#include "apps/desktop/stores/server_list.h"
#include "base/compiler.h"
#include "base/shell_quote.h"
#include "base/text.h"

namespace twk::desktop {
namespace {

constexpr std::string_view kPasswordWrong = "SERVER_PASSWORD_WRONG";

ServerError recovery_failed(std::string text) { return ServerError{ServerError::Kind::RecoveryFailed, std::move(text)}; }

// {"password":"…"} with the password as a JSON string, built in a secret
// buffer.
SecretBuffer recovery_body(std::string_view password) {
  SecretBuffer body("{\"password\":\"");
  for (char ch : password) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': body.append("\\\""); break;
      case '\\': body.append("\\\\"); break;
      case '\b': body.append("\\b"); break;
      case '\f': body.append("\\f"); break;
      case '\n': body.append("\\n"); break;
      case '\r': body.append("\\r"); break;
      case '\t': body.append("\\t"); break;
      default:
        if (c < 0x20) {
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          body.append(escaped);
        } else {
          body.push_back(ch);
        }
    }
  }
  body.append("\"}");
  return body;
}

SecretBuffer recovery_request(std::uint16_t port, std::size_t body_length) {
  SecretBuffer head("POST /api/v1/recover HTTP/1.1\r\nHost: 127.0.0.1:");
  head.append(std::to_string(port));
  head.append("\r\nContent-Type: application/json\r\nContent-Length: ");
  head.append(std::to_string(body_length));
  head.append("\r\nConnection: close\r\n\r\n");
  return head;
}

// The token goes into an Authorization header later: visible ASCII only.
bool header_safe(std::string_view token) {
  for (unsigned char c : token)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

// Sends the recovery request through the tunnel; the new token, checked.
asio::awaitable<expected<SecretBuffer, ServerError>> ask_for_token(std::uint16_t port, const SecretBuffer& password) {
  SecretBuffer body = recovery_body(password.view());
  SecretBuffer head = recovery_request(port, body.size());
  auto answer = co_await agent_request(port, head.view(), body.view());
  if (!answer) co_return unexpected(ServerError::from(std::move(answer.error())));
  // The answer holds the new token: wiped once it has been read.
  struct Wipe {
    std::string& text;
    ~Wipe() { secure_zero(text.data(), text.size()); }
  } wipe{answer->body};
  if (answer->status != 200) co_return unexpected(recovery_failed(recovery_error_code(answer->body)));
  auto token = parse_recovered_token(answer->body);
  if (!token) co_return unexpected(recovery_failed(std::move(token.error())));
  if (!header_safe(token->view()))
    co_return unexpected(recovery_failed("агент выдал токен с недопустимыми символами"));
  co_return std::move(*token);
}

}  // namespace

expected<SecretBuffer, std::string> parse_recovered_token(std::string_view body) {
  auto parsed = json::parse(body, json::ParseOptions{json::Duplicates::KeepAll});
  if (!parsed) return unexpected(parsed.error().text());
  json::RecordReader reader(*parsed, {"token"}, "struct RecoveredToken");
  if (auto shape = reader.check(); !shape) return unexpected(shape.error().text());
  auto token = reader.required("token");
  if (!token) return unexpected(token.error().text());
  json::Value& value = const_cast<json::Value&>(token->get());
  if (!value.is_string()) return unexpected(json::type_error(value, "a string").text());
  SecretBuffer out(value.as_string());
  secure_zero(value.as_string().data(), value.as_string().size());
  return out;
}

std::string recovery_error_code(std::string_view body) {
  auto parsed = json::parse(body);
  if (parsed && parsed->is_object())
    if (const json::Value* code = parsed->find("code"); code && code->is_string()) return code->as_string();
  return std::string(kPasswordWrong);
}

TWK_FRAME_ALLOCATOR_WARNING_OFF
asio::awaitable<CommandResult> server_recover_access(ServerContext ctx, std::string session_id,
                                                     std::shared_ptr<const SecretBuffer> password) {
  ServerState& servers = *ctx.servers;

  auto session = co_await get_session(*ctx.ssh, session_id);
  if (!session) co_return unexpected(to_command_error(std::move(session.error())));
  const std::shared_ptr<SshConnection> connection = (*session)->connection;
  const SshTarget target = connection->target();

  // The agent is judged first: on a server whose port is held by another
  // program (a stranger's, or one of a person's own account of the agent's
  // name) this computer's key is not added for the login and the server
  // password goes nowhere. The password then goes only through this tunnel,
  // whose every connection is proven to reach the agent's own socket.
  const std::string server_id = host_id(target);
  auto checked = co_await open_checked_agent_tunnel(connection);
  if (!checked) co_return unexpected(to_command_error(checked.error()));
  const SshTunnel& tunnel = checked->tunnel;

  auto key = co_await load_device_key(ctx);
  if (!key) co_return unexpected(to_command_error(key.error()));
  auto script = authorized_keys_script(**key);
  if (!script) co_return unexpected(to_command_error(std::move(script.error())));
  auto added = co_await sh_run(*connection, *script);
  if (!added) co_return unexpected(to_command_error(std::move(added.error())));
  if (added->exit_status != 0u)
    co_return unexpected(to_command_error(recovery_failed(std::string(trim_unicode(added->stderr)))));

  const std::uint16_t port = tunnel.port();
  auto token = co_await ask_for_token(port, *password);
  if (!token) {
    if (tunnel.refused()) co_return unexpected(to_command_error(ServerError{ServerError::Kind::AgentImpostor, {}}));
    co_return unexpected(to_command_error(token.error()));
  }

  // A job the runtime dropped unrun (the program is ending) reached
  // neither the secret store nor the file.
  auto stored_job = co_await ctx.runtime->run_blocking(
      [&] { return servers.secrets->secret_set(agent_token_secret(server_id), *token); });
  if (!stored_job) co_return unexpected(to_command_error(secret_store_dropped(stored_job.error())));
  auto& stored = *stored_job;
  if (!stored) co_return unexpected(to_command_error(stored.error()));

  // The installation's default version: the first open stores the one the
  // agent reports.
  ServerProfile profile = new_server_profile(target, std::string(DEFAULT_AGENT_VERSION));
  auto saved = co_await save_server_profile(servers, *ctx.runtime, profile);
  if (!saved) co_return unexpected(to_command_error(saved.error()));
  co_return server_profile_value(profile);
}
TWK_FRAME_ALLOCATOR_WARNING_ON

}  // namespace twk::desktop
