/*
 * Gives each ServerError its command code and Russian message. Kinds that pass on another area's
 * error (Ssh, Install, Secrets, ServerList) take that error's own command error. Every other kind
 * takes its entry and fills "{}" with the carried text. code(), message() and operator<< all go
 * through to_command_error, so they match.
 */
#include "apps/desktop/servers/server_error.h"

#include <ostream>

#include "base/text.h"

namespace twk::desktop {

namespace {

struct Entry {
  std::string_view code;
  std::string_view message;  // "{}" stands for the carried text
};

// The four passing kinds have no entry here. They reach this only when their optional is empty,
// and then fall to the not-found entry below.
Entry entry(ServerError::Kind kind) {
  using K = ServerError::Kind;
  switch (kind) {
    case K::NotFound: return {"SERVER_NOT_FOUND", "сервер не найден в списке"};
    case K::TokenMissing:
      return {"SERVER_TOKEN_MISSING",
              "для этого сервера нет токена доступа: подключитесь заново и введите код восстановления"};
    case K::WindowFailed: return {"SERVER_WINDOW_FAILED", "не удалось открыть окно сервера: {}"};
    case K::UpdateFailed: return {"SERVER_UPDATE_FAILED", "не удалось обновить агента: {}"};
    case K::RecoveryFailed: return {"RECOVERY_FAILED", "пароль сервера не подошёл: {}"};
    case K::AgentSilent: return {"SERVER_AGENT_SILENT", "агент на сервере не отвечает"};
    case K::TokenRejected: return {"SERVER_TOKEN_REJECTED", "агент не принял ключ этого устройства"};
    case K::AgentTooOld:
      return {"SERVER_AGENT_TOO_OLD", "агент на сервере слишком старый: обновите его и откройте сервер заново"};
    case K::ForgetFailed: return {"SERVER_FORGET_FAILED", "не удалось забыть открытый сервер: {}"};
    case K::AgentImpostor:
      return {"SERVER_AGENT_UNTRUSTED",
              "порт агента на сервере занят программой другого пользователя: токен и пароль ей не отправлены"};
    case K::Ssh:
    case K::Install:
    case K::Secrets:
    case K::ServerList: break;  // the passed-on error's own
  }
  // Also the value after the switch for a kind that no case returns.
  return {"SERVER_NOT_FOUND", "сервер не найден в списке"};
}

}  // namespace

// The inner error is unwrapped only when its optional is set. For example, an InstallError of kind
// Ssh that holds an SshError becomes Kind::Ssh with SSH's code; the same kind with no SshError
// stays Kind::Install.
ServerError ServerError::from(InstallError e) {
  using K = InstallError::Kind;
  if (e.kind == K::Ssh && e.ssh) return from(std::move(*e.ssh));
  if (e.kind == K::Secrets && e.secrets) return from(std::move(*e.secrets));
  if (e.kind == K::ServerList && e.server_list) return from(std::move(*e.server_list));
  return {.kind = Kind::Install, .install = std::move(e)};
}

CommandError to_command_error(const ServerError& error) {
  using K = ServerError::Kind;
  switch (error.kind) {
    case K::Ssh:
      if (error.ssh) return to_command_error(*error.ssh);
      break;
    case K::Install:
      if (error.install) return to_command_error(*error.install);
      break;
    case K::Secrets:
      if (error.secrets) return to_command_error(*error.secrets);
      break;
    case K::ServerList:
      if (error.server_list) return to_command_error(*error.server_list);
      break;
    default: break;
  }
  // For example, WindowFailed with text "x" gives SERVER_WINDOW_FAILED and "не удалось открыть
  // окно сервера: x".
  const Entry e = entry(error.kind);
  return {std::string(e.code), fill_template(e.message, {error.text})};
}

// Builds the whole command error, message included, and keeps only its code.
std::string ServerError::code() const { return to_command_error(*this).code; }

std::string ServerError::message() const { return to_command_error(*this).message; }

std::ostream& operator<<(std::ostream& os, const ServerError& e) {
  const CommandError command = to_command_error(e);
  return os << command.code << ": " << command.message;
}

}  // namespace twk::desktop
