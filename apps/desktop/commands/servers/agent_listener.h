#pragma once
// Who listens on the server's loopback port of the agent. The port is free
// for any account of the server while the agent is down (a crash, its
// restart delay, an update); a secret (the access token, the server
// password) goes through a tunnel only after this check has found the agent's
// own system user behind every socket that could take the connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "apps/desktop/commands/servers/server_error.h"
#include "apps/desktop/ssh/client.h"
#include "base/result.h"

namespace twk::desktop {

enum class AgentListener {
  Agent,    // every listening socket that takes 127.0.0.1:7447 is the agent user's
  Nobody,   // nothing listens there
  Foreign,  // some socket there belongs to another account
};

// The remote script: the agent user's uid (nothing when there is no such
// user), a separator line, then the lines of /proc/net/tcp and tcp6 that
// mention the port.
std::string agent_listener_script();

// Judges the script's standard output; an error text when it cannot be read.
expected<AgentListener, std::string> judge_agent_listener(std::string_view output);

// Runs the check over `connection` (by sh, as the login user: the tables are
// readable without privileges). Nobody is AgentSilent, Foreign is
// AgentImpostor, an output that cannot be judged is AgentImpostor too; a
// failed remote command is its SSH error (Kind::Ssh).
asio::awaitable<expected<void, ServerError>> check_agent_listener(SshConnection& connection);

// The version in a health answer's body, only when it follows the version
// rule: nothing else the agent reports is stored.
std::optional<std::string> reported_agent_version(std::string_view body);

}  // namespace twk::desktop
