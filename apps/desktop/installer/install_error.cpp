/*
 * Maps each InstallError to a CommandError code and message. Kinds of its own take a code and a
 * message template from a fixed table, with the carried text put in place of the placeholder.
 * Passed-on kinds return the code and message of the error they wrap. code(), message() and the
 * stream form all go through to_command_error.
 */
#include "apps/desktop/installer/install_error.h"

#include <ostream>

#include "base/text.h"

namespace twk::desktop {

namespace {

struct Entry {
  const char* code;
  const char* message;  // "{}" stands for the carried text
};

// The passed-on kinds fall through to an empty pair here. to_command_error never asks for them,
// because its own switch handles those kinds first.
Entry entry(InstallError::Kind kind) {
  using K = InstallError::Kind;
  switch (kind) {
    case K::Ssh:
    case K::Secrets:
    case K::ServerList: break;  // the passed-on error's own
    case K::UnsupportedArch: return {"INSTALL_UNSUPPORTED_ARCH", "архитектура сервера не поддерживается: {}"};
    case K::AgentDownload: return {"INSTALL_AGENT_DOWNLOAD_FAILED", "не удалось получить агента с сайта: {}"};
    case K::ChecksumMismatch: return {"INSTALL_CHECKSUM_MISMATCH", "файл агента повреждён при передаче"};
    case K::SudoPasswordRequired:
      return {"INSTALL_SUDO_PASSWORD_REQUIRED", "для sudo нужен пароль, а вход выполнен по ключу"};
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

CommandError to_command_error(const InstallError& error) {
  using K = InstallError::Kind;
  switch (error.kind) {
    case K::Ssh:
      if (error.ssh) return to_command_error(*error.ssh);
      break;
    case K::Secrets:
      if (error.secrets) return to_command_error(*error.secrets);
      break;
    case K::ServerList:
      if (error.server_list) return to_command_error(*error.server_list);
      break;
    default: {
      const Entry e = entry(error.kind);
      // For a template without {}, such as ChecksumMismatch's, the carried text has no place to
      // appear.
      return {e.code, fill_template(e.message, {error.text})};
    }
  }
  // Reached only when a passed-on kind lacks its wrapped error, e.g. Kind::Ssh with ssh empty,
  // which yields an empty code and message.
  return {"", ""};  // a passed-on kind without its error
}

// Each call builds the whole CommandError, so asking for both code() and message() runs the
// mapping twice.
std::string InstallError::code() const { return to_command_error(*this).code; }

std::string InstallError::message() const { return to_command_error(*this).message; }

std::ostream& operator<<(std::ostream& os, const InstallError& e) {
  const CommandError command = to_command_error(e);
  return os << command.code << ": " << command.message;
}

}  // namespace twk::desktop
