#include "apps/desktop/ssh/error.h"

#include <ostream>
#include <vector>

#include "base/text.h"

namespace twk::desktop {

namespace {

struct ErrorInfo {
  std::string_view name, code, message;
};

constexpr ErrorInfo ERROR_INFO[] = {
    {"InvalidTarget", "SSH_INVALID_TARGET", "неверное поле подключения: {}"},
    {"Unreachable", "SSH_UNREACHABLE", "сервер недоступен: {}"},
    {"Timeout", "SSH_TIMEOUT", "сервер не ответил вовремя"},
    {"HostNotTrusted", "SSH_HOST_NOT_TRUSTED", "сервер ещё не подтверждён пользователем"},
    {"HostKeyMismatch", "SSH_HOST_KEY_MISMATCH", "ключ сервера изменился: ожидался {}, получен {}"},
    {"AuthFailed", "SSH_AUTH_FAILED", "неверный логин, пароль или ключ"},
    {"KeyFile", "SSH_KEY_FILE", "не удалось прочитать ключ: {}"},
    {"SessionNotFound", "SSH_SESSION_NOT_FOUND", "сессия не найдена или закрыта"},
    {"Protocol", "SSH_PROTOCOL", "ошибка SSH: {}"},
    {"HostNotFound", "SSH_HOST_NOT_FOUND", "имя сервера не найдено: {}"},
    {"NotSsh", "SSH_NOT_SSH", "на порту отвечает не SSH: {}"},
};

// The texts a variant carries, for the debugging form.
std::vector<std::string_view> carried(const SshError& e) {
  return std::visit(
      [](const auto& x) -> std::vector<std::string_view> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, SshError::InvalidTarget>) return {x.field};
        else if constexpr (std::is_same_v<T, SshError::HostKeyMismatch>) return {x.expected, x.presented};
        else if constexpr (requires { x.text; }) return {x.text};
        else return {};
      },
      e.v);
}

}  // namespace

std::string_view SshError::code() const { return ERROR_INFO[v.index()].code; }

std::string SshError::message() const {
  const std::string_view tmpl = ERROR_INFO[v.index()].message;
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, InvalidTarget>) return fill_template(tmpl, {x.field});
        else if constexpr (std::is_same_v<T, HostKeyMismatch>) return fill_template(tmpl, {x.expected, x.presented});
        else if constexpr (requires { x.text; }) return fill_template(tmpl, {x.text});
        else return std::string(tmpl);
      },
      v);
}

CommandError to_command_error(const SshError& error) { return CommandError{std::string(error.code()), error.message()}; }

std::ostream& operator<<(std::ostream& os, const SshError& e) {
  os << ERROR_INFO[e.v.index()].name;
  if (auto* m = std::get_if<SshError::HostKeyMismatch>(&e.v)) {
    return os << " { expected: \"" << m->expected << "\", presented: \"" << m->presented << "\" }";
  }
  auto texts = carried(e);
  if (!texts.empty()) os << "(\"" << texts[0] << "\")";
  return os;
}

}  // namespace twk::desktop
