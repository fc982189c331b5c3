/*
 * Builds the page's error object from a CommandError, moving both strings out of it.
 */
#include "apps/desktop/core/command_error.h"

namespace twk::desktop {

json::Value command_error_value(CommandError error) {
  json::Value v = json::Value::object();
  v.set("code", std::move(error.code));
  v.set("message", std::move(error.message));
  return v;
}

}  // namespace twk::desktop
