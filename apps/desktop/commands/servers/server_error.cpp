/*
 * Turns a ServerError into the code and Russian text a page receives. entry() gives each kind a
 * fixed code and a message template. code() and message() both read that entry, except that
 * Kind::Ssh with an SshError uses the SshError's own code and message. to_command_error pairs the
 * two.
 */
#include "apps/desktop/commands/servers/server_error.h"

#include "base/text.h"

namespace twk::desktop {

namespace {

struct Entry {
  std::string_view code;
  std::string_view message;  // "{}" stands for the carried text
};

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
    case K::Ssh: break;  // the SshError's own
  }
  // Reached for Kind::Ssh and for any value outside the listed kinds. Both get the NotFound code
  // and message.
  return {"SERVER_NOT_FOUND", "сервер не найден в списке"};
}

}  // namespace

std::string_view ServerError::code() const {
  // Kind::Ssh with no SshError has nothing of its own, so it falls through to entry() and reads as
  // SERVER_NOT_FOUND.
  if (kind == Kind::Ssh && ssh) return ssh->code();
  return entry(kind).code;
}

std::string ServerError::message() const {
  if (kind == Kind::Ssh && ssh) return ssh->message();
  // Where the template holds "{}", the carried text takes its place.
  return fill_template(entry(kind).message, {text});
}

CommandError to_command_error(const ServerError& error) { return {std::string(error.code()), error.message()}; }

}  // namespace twk::desktop
