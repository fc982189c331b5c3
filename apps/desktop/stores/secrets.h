#pragma once
// The secret store's failure as a command error.
#include "apps/desktop/core/command_error.h"
#include "platform/secret_store.h"

namespace twk::desktop {

// The command error for a secret store error: SECRET_STORE_UNAVAILABLE or
// SECRET_STORE_ACCESS with the error's display text.
CommandError to_command_error(const platform::SecretStoreError& error);

}  // namespace twk::desktop
