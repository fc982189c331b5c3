#pragma once
// Who listens on the server's loopback port of the agent, and who owns the
// far end of the connections made to it. The port is free for any account
// of the server while the agent is down (a crash, its restart delay, an
// update); a secret (the access token, the server password) goes through a
// tunnel only after the check has found the agent's own system user behind
// every listener that could take the connection, and every connection of
// the tunnel is proven anew before its first byte: the very socket that
// took it on the server must be the agent's (agent_connection_proof).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "apps/desktop/servers/server_error.h"
#include "apps/desktop/ssh/client.h"
#include "apps/desktop/ssh/tunnel.h"
#include "base/result.h"

namespace twk::desktop {

enum class AgentListener {
  Agent,    // every socket that takes 127.0.0.1:7447 is the agent user's
  Nobody,   // nothing there
  Foreign,  // some socket there belongs to another account
};

// The remote listing: the agent user's uid (nothing when there is no such
// user, "person" when the name belongs to a person's account by the
// preflight's rule: then every verdict is Foreign), a separator line, then one line "kind local remote state uid inode"
// per socket, the fields as the kernel's tables write them: "L" for each
// distinct listener at the agent's port; "O" for each connection of the
// login account to 127.0.0.1 at the port (sshd's forwarding sockets of our
// tunnels among them); "P" for each server-side socket at 127.0.0.1 and the
// port whose remote end is one of the "O" sockets, in any state but
// TIME_WAIT. The listing stays as small as the login account's own
// connections to the port, whatever else the tables hold. The kernel's
// tables are no snapshot: when a reading shows an open "O" socket without
// its peer, they are read once more (the "O" sockets of the first reading
// as the second shows them, the "P" sockets of both). A table that is not
// there (no IPv6) is an empty one. With `known_uid`
// (the agent's uid, accepted earlier on the same connection) that uid is
// the first line and the account is not looked up. The script runs by
// sh_clean_command: what the login account's start files set has no say.
std::string agent_listener_script(std::optional<std::uint32_t> known_uid = {});
// The same over other tables and another agent user; `login` names the
// account whose connections are "ours" (empty: the one running it). For
// tests.
std::string agent_listener_script(std::string_view tables, std::string_view user, std::string_view login = {},
                                  std::optional<std::uint32_t> known_uid = {});
// The script of a tunnel's proof command (before it is marked): the uids
// are asked once; then each line it reads is answered with the same listing
// as above, followed by an end line. Over other tables and users for tests;
// agent_connection_proof runs it over the kernel's.
std::string agent_proof_script(std::string_view tables, std::string_view user, std::string_view login = {},
                               std::optional<std::uint32_t> known_uid = {});
// The line that ends each of its answers.
std::string_view agent_proof_end_line();

// Whose sockets are the agent's. With a recorded uid (the one an earlier
// check of the same operation learnt), only sockets of that uid are, and
// the agent user's name must still stand for it: a name that now maps to
// another uid makes every verdict Foreign. Without one, the name's uid on
// the server today is taken, as the listing reports it.
using RecordedAgentUid = std::optional<std::uint32_t>;

// Judges the listeners of a listing; an error text when it cannot be read.
// A foreign IPv6 wildcard listener beside an agent listener that holds
// 127.0.0.1 is harmless: the kernel would have refused it a dual-stack bind,
// so it takes IPv6 only.
expected<AgentListener, std::string> judge_agent_listener(std::string_view listing, RecordedAgentUid recorded = {});

// Judges a listing made while a connection to the port was open: each of
// the login account's connections that may still send (held by a program,
// ESTABLISHED or CLOSE_WAIT) is paired with the server-side socket that took
// it (local and remote swapped; an IPv4-mapped IPv6 row pairs as IPv4).
// Agent only when every such peer can hand its bytes to the agent alone: it
// belongs to the agent's uid; or it waits unaccepted (inode 0) at the
// agent's listener; or its program has let it go in a closing state, so
// nothing sent to it is read again. An ESTABLISHED connection without a
// peer in the tables is not proven. Nobody when the login account has no
// such connection. Sockets that are not our connections' peers (other
// listeners, other accounts' connections) do not matter here.
expected<AgentListener, std::string> judge_agent_connections(std::string_view listing,
                                                             RecordedAgentUid recorded = {});

// Runs the check over `connection` (by sh, as the login user: the tables are
// readable without privileges). Nobody is AgentSilent, Foreign is
// AgentImpostor, a listing that cannot be judged is AgentImpostor too; a
// failed remote command is its SSH error (Kind::Ssh). When the agent is
// found: the uid its sockets belong to (the one the connection knows, the
// recorded one, or the one learnt now), which the connection then keeps
// (SshConnection::known_account) for its later checks.
// The remote command has `deadline` (EXEC_TIMEOUT unless given).
asio::awaitable<expected<std::uint32_t, ServerError>> check_agent_listener(
    SshConnection& connection, RecordedAgentUid recorded,
    std::chrono::milliseconds deadline = std::chrono::duration_cast<std::chrono::milliseconds>(EXEC_TIMEOUT));

// The proof every connection of an agent tunnel passes before its first
// byte: the listing, asked again of one long-running sh over the tunnel's
// own SSH connection (whose account is the login account), judged by
// judge_agent_connections against `uid`.
std::shared_ptr<const ForwardProof> agent_connection_proof(RecordedAgentUid uid);

// check_agent_listener and open_agent_tunnel in one, with one command on
// the server for both: the tunnel's proof command answers the check first
// (the same listing, judged as check_agent_listener judges it, with the
// same errors and the same account kept by the connection), then proves
// every connection against the uid found. No
// connection passes its proof before the check has passed. The listener
// check is the tunnel's own first question, so it costs the server no
// command of its own.
struct CheckedAgentTunnel {
  SshTunnel tunnel;
  std::uint32_t uid = 0;  // the agent's uid, as the check found it
};
asio::awaitable<expected<CheckedAgentTunnel, ServerError>> open_checked_agent_tunnel(
    std::shared_ptr<SshConnection> connection, std::function<void()> on_refused = {});

// A tunnel to the agent whose every connection is proven first to end at a
// socket of `uid` (the one check_agent_listener found); when a proof fails,
// the connection is closed unused, the tunnel is marked (SshTunnel::refused)
// and `on_refused` runs (on the connection's owner thread: it must only post
// work elsewhere).
asio::awaitable<expected<SshTunnel, SshError>> open_agent_tunnel(std::shared_ptr<SshConnection> connection,
                                                                 std::uint32_t uid,
                                                                 std::function<void()> on_refused = {});

// A request through `tunnel` failed or was cut short: AgentImpostor when the
// tunnel refused a connection for its proof, else `otherwise`.
ServerError agent_request_failure(const SshTunnel& tunnel, ServerError otherwise);

}  // namespace twk::desktop
