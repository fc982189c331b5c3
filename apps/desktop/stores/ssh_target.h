#pragma once
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace twk::desktop {

// Where and as whom to log in. `host` is kept exactly as the user typed it.
struct SshTarget {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  bool operator==(const SshTarget&) const = default;
};

// The name of a server independent of how its host was typed: the host
// without leading and trailing Unicode white space, ASCII letters in lower
// case, ":" and the port. "  Srv-A " with port 2222 is "srv-a:2222".
std::string host_id(const SshTarget& target);

// Reads {"host": string, "port": 0..65535, "user": string} (other keys
// skipped, a field twice an error) or the array of the three values. The
// value must come from a parse that keeps repeated keys (Duplicates::KeepAll).
expected<SshTarget, json::ParseError> read_ssh_target(const json::Value& v);

// The target as the object the files and the pages use.
json::Value ssh_target_value(const SshTarget& target);

}  // namespace twk::desktop
