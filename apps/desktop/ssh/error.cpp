/*
 * Gives each SshError kind one row, holding its debug name, its fixed code and a Russian message
 * template. code(), message(), the CommandError form and the debug stream form are all read from
 * that row, so the views of a kind cannot disagree.
 */
#include "apps/desktop/ssh/error.h"

#include <ostream>

#include "base/text.h"

namespace twk::desktop {

namespace {

struct Entry {
  std::string_view name, code, message;  // "{}" stands for a carried text
};

// A value outside the enum falls out of the switch to the Protocol row, so every value, named or
// not, gets a row.
Entry entry(SshError::Kind kind) {
  using K = SshError::Kind;
  switch (kind) {
    case K::InvalidTarget: return {"InvalidTarget", "SSH_INVALID_TARGET", "неверное поле подключения: {}"};
    case K::Unreachable: return {"Unreachable", "SSH_UNREACHABLE", "сервер недоступен: {}"};
    case K::Timeout: return {"Timeout", "SSH_TIMEOUT", "сервер не ответил вовремя"};
    case K::HostNotTrusted: return {"HostNotTrusted", "SSH_HOST_NOT_TRUSTED", "сервер ещё не подтверждён пользователем"};
    case K::HostKeyMismatch:
      return {"HostKeyMismatch", "SSH_HOST_KEY_MISMATCH", "ключ сервера изменился: ожидался {}, получен {}"};
    case K::AuthFailed: return {"AuthFailed", "SSH_AUTH_FAILED", "неверный логин, пароль или ключ"};
    case K::KeyFile: return {"KeyFile", "SSH_KEY_FILE", "не удалось прочитать ключ: {}"};
    case K::SessionNotFound: return {"SessionNotFound", "SSH_SESSION_NOT_FOUND", "сессия не найдена или закрыта"};
    case K::Protocol: break;  // below, also for a value outside the enum
  }
  return {"Protocol", "SSH_PROTOCOL", "ошибка SSH: {}"};
}

}  // namespace

std::string_view SshError::code() const { return entry(kind).code; }

// text and presented are passed as the fill for the template's placeholders; HostKeyMismatch is
// the one template with two of them.
std::string SshError::message() const { return fill_template(entry(kind).message, {text, presented}); }

CommandError to_command_error(const SshError& error) { return CommandError{std::string(error.code()), error.message()}; }

std::ostream& operator<<(std::ostream& os, const SshError& e) {
  const Entry info = entry(e.kind);
  os << info.name;
  if (e.kind == SshError::Kind::HostKeyMismatch) {
    return os << " { expected: \"" << e.text << "\", presented: \"" << e.presented << "\" }";
  }
  // Other kinds show text only when their template carries one: Timeout prints just Timeout, while
  // KeyFile prints KeyFile("...").
  if (info.message.find("{}") != std::string_view::npos) os << "(\"" << e.text << "\")";
  return os;
}

}  // namespace twk::desktop
