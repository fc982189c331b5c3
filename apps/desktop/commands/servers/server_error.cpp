#include "apps/desktop/commands/servers/server_error.h"

#include <string_view>
#include <utility>

namespace twk::desktop {

CommandError server_error_to_command_error(ServerError error) {
  auto with = [&](std::string_view code, std::string_view head) {
    return CommandError{std::string(code), std::string(head) + std::exchange(error.text, {})};
  };
  using K = ServerError::Kind;
  switch (error.kind) {
    case K::NotFound: return {"SERVER_NOT_FOUND", "сервер не найден в списке"};
    case K::TokenMissing:
      return {"SERVER_TOKEN_MISSING",
              "для этого сервера нет токена доступа: подключитесь заново и введите код восстановления"};
    case K::WindowFailed: return with("SERVER_WINDOW_FAILED", "не удалось открыть окно сервера: ");
    case K::UpdateFailed: return with("SERVER_UPDATE_FAILED", "не удалось обновить агента: ");
    case K::RecoveryFailed: return with("RECOVERY_FAILED", "пароль сервера не подошёл: ");
    case K::AgentSilent: return {"SERVER_AGENT_SILENT", "агент на сервере не отвечает"};
    case K::TokenRejected: return {"SERVER_TOKEN_REJECTED", "агент не принял ключ этого устройства"};
    case K::AgentTooOld:
      return {"SERVER_AGENT_TOO_OLD", "агент на сервере слишком старый: обновите его и откройте сервер заново"};
    case K::ForgetFailed: return with("SERVER_FORGET_FAILED", "не удалось забыть открытый сервер: ");
    case K::AgentImpostor:
      return {"SERVER_AGENT_UNTRUSTED",
              "порт агента на сервере занят программой другого пользователя: токен и пароль ей не отправлены"};
  }
  return {"SERVER_NOT_FOUND", "сервер не найден в списке"};
}

}  // namespace twk::desktop
