#pragma once
// The error of the self-update (its check, download and hand-over), with its
// codes and Russian messages.
#include <iosfwd>
#include <optional>
#include <string>

#include "apps/desktop/core/command_error.h"
#include "apps/desktop/update_client/update_error.h"

namespace twk::desktop {

struct AppUpdateError {
  enum class Kind {
    Update,       // the update client's error, passed on: APP_UPDATE_UNREACHABLE, _NONE or _UNTRUSTED
    Withdrawn,    // the requested version is not, or no longer, the update on offer: APP_UPDATE_NONE
    Disk,         // text: why the updates folder or the setup program was not written: APP_UPDATE_DISK
    LocalFolder,  // text: why the local data folder is not known: APP_UPDATE_FAILED
    JobFailed,    // text: why the blocking job did not complete: APP_UPDATE_FAILED
    NotStarted,   // text: why the setup program did not start: APP_UPDATE_FAILED
  };
  Kind kind = Kind::Withdrawn;
  std::string text = {};                             // fills the message of the kinds that carry one
  std::optional<UpdateError> update = std::nullopt;  // Kind::Update only

  static AppUpdateError from(UpdateError e) { return {.kind = Kind::Update, .update = std::move(e)}; }
  static AppUpdateError of(Kind kind, std::string text = {}) { return {.kind = kind, .text = std::move(text)}; }
  bool operator==(const AppUpdateError&) const = default;

  // "APP_UPDATE_…".
  std::string code() const;
  // The Russian message, with the carried text where the kind carries one.
  std::string message() const;
};

CommandError to_command_error(const AppUpdateError& error);
// Debugging form: the code and the message.
std::ostream& operator<<(std::ostream& os, const AppUpdateError& e);

}  // namespace twk::desktop
