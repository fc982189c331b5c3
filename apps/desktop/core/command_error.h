#pragma once
// The failure of an application command, as the pages receive it.
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace twk {
struct JobDropped;
}

namespace twk::desktop {

struct CommandError {
  std::string code;     // upper snake case, e.g. "SSH_TIMEOUT"
  std::string message;  // a Russian sentence for the user
  bool operator==(const CommandError&) const = default;
};

// {"code": …, "message": …}, members in that order.
json::Value command_error_value(CommandError error);

// A blocking job the runtime dropped unrun (the program is ending):
// JOB_DROPPED.
CommandError to_command_error(const JobDropped& error);

// Application commands of the main window start with this: any other caller
// gets COMMAND_NOT_FOR_PAGE.
expected<void, CommandError> check_page(std::string_view label);

}  // namespace twk::desktop
