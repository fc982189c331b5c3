#pragma once
// The setup program's error codes. Each code is the whole error: its text is
// its name, and that text is what a failed command or run reports.
#include <string_view>

#include "base/result.h"

namespace twk::setup {

enum class SetupError {
  filesUnavailable,
  unsafePath,
  recoveryRequired,
  notInstalled,
  payloadInvalid,
  closeApplication,
  systemUnavailable,
  shortcutConflict,
  customLocation,
  anotherInstaller,
  dataRemovalUnavailable,
  dataRemovalFailed,
  unknownProduct,
  invalidAction,
  busy,
};

std::string_view error_text(SetupError e);

template <class T>
using Result = expected<T, SetupError>;

inline unexpected<SetupError> fail(SetupError e) { return unexpected<SetupError>(e); }

}  // namespace twk::setup
