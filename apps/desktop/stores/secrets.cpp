/*
 * Turns a secret store failure into a command error: Unavailable becomes SECRET_STORE_UNAVAILABLE,
 * and every other kind becomes SECRET_STORE_ACCESS, with the error's own message.
 */
#include "apps/desktop/stores/secrets.h"

namespace twk::desktop {

CommandError to_command_error(const platform::SecretStoreError& error) {
  const bool unavailable = error.kind == platform::SecretStoreError::Kind::Unavailable;
  return CommandError{unavailable ? "SECRET_STORE_UNAVAILABLE" : "SECRET_STORE_ACCESS", error.message()};
}

}  // namespace twk::desktop
