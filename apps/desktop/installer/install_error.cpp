#include "apps/desktop/installer/install_error.h"

#include "base/text.h"

namespace twk::desktop {

namespace {

struct Entry {
  const char* code;
  const char* message;  // "{}" stands for the carried text
};

Entry entry(InstallError::Kind kind) {
  using K = InstallError::Kind;
  switch (kind) {
    case K::Ssh: break;
    case K::UnsupportedArch: return {"INSTALL_UNSUPPORTED_ARCH", "архитектура сервера не поддерживается: {}"};
    case K::AgentDownload: return {"INSTALL_AGENT_DOWNLOAD_FAILED", "не удалось получить агента с сайта: {}"};
    case K::ChecksumMismatch: return {"INSTALL_CHECKSUM_MISMATCH", "файл агента повреждён при передаче"};
    case K::SudoPasswordRequired:
      return {"INSTALL_SUDO_PASSWORD_REQUIRED", "для sudo нужен пароль, а вход выполнен по ключу"};
    case K::SudoRefused: return {"INSTALL_SUDO_REFUSED", "у пользователя нет прав sudo: {}"};
    case K::CommandFailed: return {"INSTALL_COMMAND_FAILED", "команда на сервере завершилась с ошибкой: {}"};
    case K::HealthCheckFailed: return {"INSTALL_HEALTH_CHECK_FAILED", "агент не ответил после запуска"};
    case K::Upload: return {"INSTALL_UPLOAD_FAILED", "ошибка передачи файла: {}"};
    case K::DeviceKey:
      return {"INSTALL_DEVICE_KEY_FAILED", "не удалось подготовить ключ этого компьютера: {}"};
    case K::DeviceKeyRejected: return {"INSTALL_DEVICE_KEY_REJECTED", "сервер не принял ключ этого компьютера"};
    case K::ForwardingBlocked:
      return {"INSTALL_FORWARDING_BLOCKED", "сервер запрещает проброс портов, туннель к агенту не открылся"};
  }
  return {"", ""};
}

}  // namespace

std::string InstallError::code() const {
  if (kind == Kind::Ssh) return ssh ? std::string(ssh->code()) : std::string();
  return entry(kind).code;
}

std::string InstallError::message() const {
  if (kind == Kind::Ssh) return ssh ? ssh->message() : std::string();
  return fill_template(entry(kind).message, {text});
}

CommandError to_command_error(const InstallError& error) { return {error.code(), error.message()}; }

}  // namespace twk::desktop
