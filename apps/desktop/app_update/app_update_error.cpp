/*
 * Turns an AppUpdateError into a command error code and a Russian message. For Kind::Update, the
 * code comes from the kind of the update client's error and the message from that error itself.
 * For every other kind, a table entry supplies the code and a message template, and "{}" is filled
 * with the carried text. code(), message() and the stream output all go through to_command_error.
 */
#include "apps/desktop/app_update/app_update_error.h"

#include <ostream>
#include <string_view>

#include "base/text.h"

namespace twk::desktop {

namespace {

struct Entry {
  std::string_view code;
  std::string_view message;  // "{}" stands for the carried text
};

constexpr Entry kUnknown{"APP_UPDATE_FAILED", "неизвестная ошибка обновления"};

Entry entry(AppUpdateError::Kind kind) {
  using K = AppUpdateError::Kind;
  switch (kind) {
    // to_command_error handles Update before calling here, so this case falls through to kUnknown.
    case K::Update: break;  // the update client's own message
    case K::Withdrawn: return {"APP_UPDATE_NONE", "предложенная версия больше не доступна"};
    case K::Disk: return {"APP_UPDATE_DISK", "установщик не записался: {}"};
    case K::LocalFolder: return {"APP_UPDATE_FAILED", "{}"};
    case K::JobFailed: return {"APP_UPDATE_FAILED", "фоновая задача обновления не завершилась: {}"};
    case K::NotStarted: return {"APP_UPDATE_FAILED", "установщик не запустился: {}"};
  }
  // Reached only for a value outside the listed kinds.
  return kUnknown;
}

// The self-update's code for an update client's error.
std::string_view update_code(UpdateError::Kind kind) {
  switch (kind) {
    case UpdateError::Kind::Unreachable: return "APP_UPDATE_UNREACHABLE";
    case UpdateError::Kind::Corrupted:
    // A damaged manifest and a missing platform entry share APP_UPDATE_NONE with Withdrawn.
    case UpdateError::Kind::NoArch: return "APP_UPDATE_NONE";
    case UpdateError::Kind::Checksum:
    case UpdateError::Kind::Signature: return "APP_UPDATE_UNTRUSTED";
  }
  return kUnknown.code;
}

}  // namespace

CommandError to_command_error(const AppUpdateError& error) {
  if (error.kind == AppUpdateError::Kind::Update) {
    if (error.update) return {std::string(update_code(error.update->kind)), error.update->message()};
    return {std::string(kUnknown.code), std::string(kUnknown.message)};  // the kind without its error
  }
  const Entry e = entry(error.kind);
  // For example, Disk with "No space left on device" gives APP_UPDATE_DISK and "установщик не
  // записался: No space left on device".
  return {std::string(e.code), fill_template(e.message, {error.text})};
}

// Each accessor builds the whole command error and keeps one part of it.
std::string AppUpdateError::code() const { return to_command_error(*this).code; }

std::string AppUpdateError::message() const { return to_command_error(*this).message; }

std::ostream& operator<<(std::ostream& os, const AppUpdateError& e) {
  const CommandError command = to_command_error(e);
  return os << command.code << ": " << command.message;
}

}  // namespace twk::desktop
