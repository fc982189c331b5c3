#include "apps/desktop/core/command_error.h"

#include "base/async/job.h"

namespace twk::desktop {

json::Value command_error_value(CommandError error) {
  json::Value v = json::Value::object();
  v.set("code", std::move(error.code));
  v.set("message", std::move(error.message));
  return v;
}

CommandError to_command_error(const JobDropped& error) { return {"JOB_DROPPED", error.message()}; }

}  // namespace twk::desktop
