#pragma once
// The failure of an application command, as the pages receive it.
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace twk::desktop {

// One error idiom for every area of the backend. An area has one closed error
// type with `std::string message() const` (the Russian text the user reads)
// and, declared beside it, one overload of
//
//     CommandError to_command_error(const AreaError&);
//
// that pairs the error's code with that message. A command body turns any
// area's failure into its answer with the overloaded name alone; nothing else
// converts errors for the pages.
struct CommandError {
  std::string code;     // upper snake case, e.g. "SSH_TIMEOUT"
  std::string message;  // a Russian sentence for the user
  bool operator==(const CommandError&) const = default;
};

// A command's answer, or its page error.
using CommandResult = expected<json::Value, CommandError>;

// {"code": …, "message": …}, members in that order.
json::Value command_error_value(CommandError error);

}  // namespace twk::desktop
