#pragma once
// The wizard's SSH commands of the main window: probe and trust a host key,
// log in, log out.
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "apps/desktop/core/command_error.h"
#include "apps/desktop/core/command_table.h"
#include "apps/desktop/ssh/client.h"
#include "apps/desktop/ssh/sessions.h"
#include "apps/desktop/stores/known_hosts.h"
#include "apps/desktop/stores/ssh_target.h"
#include "base/json.h"
#include "base/secret_buffer.h"

namespace twk::desktop {

// The argument `auth`: {"method": "password", "password"} or {"method":
// "key", "path", "passphrase"?}; other keys are ignored.
expected<SshAuth, json::ParseError> read_ssh_auth(const json::Value& v);

// {"hostKey": {...}, "status": {"kind": "new" | "known" | "changed", "previous"?}}
asio::awaitable<CommandResult> ssh_probe_host(SshTarget target, SshState& state);
// Stores the key as given for the target's host id; null.
// The known-hosts file is written on the runtime's blocking pool.
asio::awaitable<CommandResult> ssh_trust_host(SshTarget target, HostKey key, SshState& state,
                                              Runtime& runtime);
// Logs in with the trusted key only; the new session id.
asio::awaitable<CommandResult> ssh_connect(SshTarget target, SshAuth auth, SshState& state);
// Ends the session (an unknown id is fine); null.
asio::awaitable<CommandResult> ssh_disconnect(std::string session_id, SshState& state);

// The wizard's SSH commands (with the preflight and the installation), as the
// command table takes them.
std::span<const CommandEntry> ssh_commands();

}  // namespace twk::desktop
