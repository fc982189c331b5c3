#include "apps/desktop/commands/servers/agent_listener.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "apps/desktop/agent_client/agent_client.h"
#include "apps/desktop/installer/steps.h"
#include "apps/desktop/update_client/version.h"
#include "apps/desktop/ssh/tunnel.h"
#include "base/compiler.h"
#include "base/shell_quote.h"
#include "base/text.h"

namespace twk::desktop {
namespace {

constexpr std::string_view kSeparator = "@@tarnwick-sockets";
constexpr std::string_view kProofEnd = "@@tarnwick-proof-end";

// The port as /proc/net/tcp writes it: four upper-case hex digits.
std::string port_hex(std::uint16_t port) {
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i, port >>= 4) out[static_cast<std::size_t>(i)] = hex_digit(port, HexCase::Upper);
  return out;
}

// The local addresses (as the kernel's tables write them) of sockets that
// take, or have taken, a connection to 127.0.0.1.
constexpr std::string_view kLoopback4 = "0100007F";
constexpr std::string_view kAny4 = "00000000";
constexpr std::string_view kAny6 = "00000000000000000000000000000000";
constexpr std::string_view kMappedLoopback = "0000000000000000FFFF00000100007F";

// TCP states in the tables: LISTEN, and the states of a connection that a
// listener has taken (or is taking) and whose socket still has its owner.
// TIME_WAIT and the closing states of a socket its program let go of carry
// uid 0 and no owner: they are never listed.
constexpr std::string_view kListen = "0A";
constexpr std::string_view kConnectionStates[] = {"01", "03", "08"};  // ESTABLISHED, SYN_RECV, CLOSE_WAIT

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

struct Listing {
  std::string agent_uid;  // empty: no agent user
  bool renamed = false;   // the agent user's name stands for another uid than the recorded one
  // Listeners taking 127.0.0.1 for sure (IPv4 loopback or wildcard, the
  // IPv4-mapped loopback), and IPv6 wildcards, which take it unless they are
  // IPv6-only; by owner.
  bool agent_v4 = false, agent_any6 = false, foreign_v4 = false, foreign_any6 = false;
  // Connections taken at the port, by owner.
  int agent_connections = 0, foreign_connections = 0;
};

expected<Listing, std::string> read_listing(std::string_view output, RecordedAgentUid recorded) {
  const std::size_t separator = output.find(kSeparator);
  if (separator == std::string_view::npos) return unexpected(std::string("нет ответа о сокетах"));
  Listing listing;
  const std::string_view named = trim_ascii(output.substr(0, separator));
  if (!named.empty() && (!all_digits(named) || std::strtoull(std::string(named).c_str(), nullptr, 10) > 0xFFFFFFFFull))
    return unexpected(std::string("не удалось узнать пользователя агента"));
  listing.agent_uid = std::string(named);
  if (recorded && !named.empty()) {
    // Compared as numbers: "0998" is 998.
    listing.renamed = std::strtoull(listing.agent_uid.c_str(), nullptr, 10) != *recorded;
    listing.agent_uid = std::to_string(*recorded);
  }
  const std::string want_port = port_hex(AGENT_PORT);
  std::string_view rest = output.substr(separator + kSeparator.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto f = fields(line);
    if (f.empty()) continue;
    // address:port state uid
    if (f.size() != 3) return unexpected(std::string("таблица сокетов не читается"));
    const std::size_t colon = f[0].find(':');
    if (colon == std::string_view::npos || f[0].substr(colon + 1) != want_port) continue;
    const std::string_view address = f[0].substr(0, colon);
    if (!all_digits(f[2])) return unexpected(std::string("таблица сокетов не читается"));
    const bool agent = !listing.agent_uid.empty() &&
                       std::strtoull(std::string(f[2]).c_str(), nullptr, 10) ==
                           std::strtoull(listing.agent_uid.c_str(), nullptr, 10);
    if (f[1] == kListen) {
      if (address == kLoopback4 || address == kAny4 || address == kMappedLoopback) {
        (agent ? listing.agent_v4 : listing.foreign_v4) = true;
      } else if (address == kAny6) {
        (agent ? listing.agent_any6 : listing.foreign_any6) = true;
      }
    } else if (std::find(std::begin(kConnectionStates), std::end(kConnectionStates), f[1]) !=
                   std::end(kConnectionStates) &&
               (address == kLoopback4 || address == kMappedLoopback)) {
      ++(agent ? listing.agent_connections : listing.foreign_connections);
    }
  }
  return listing;
}

AgentListener listener_verdict(const Listing& l) {
  if (l.renamed || l.foreign_v4) return AgentListener::Foreign;
  // A foreign IPv6 wildcard beside an agent listener on 127.0.0.1 or the
  // IPv4 wildcard could only have been bound IPv6-only: it never takes a
  // connection to 127.0.0.1. Beside anything else it might.
  if (l.foreign_any6 && !l.agent_v4) return AgentListener::Foreign;
  if (l.agent_v4 || l.agent_any6) return AgentListener::Agent;
  return AgentListener::Nobody;
}

// The check's verdict on a listing: the agent's uid, or why no secret may
// go to the port.
expected<std::uint32_t, ServerError> judge_check(std::string_view output, RecordedAgentUid recorded) {
  auto listing = read_listing(output, recorded);
  if (!listing) return unexpected(ServerError{ServerError::Kind::AgentImpostor});
  const AgentListener verdict = listener_verdict(*listing);
  if (verdict == AgentListener::Foreign) return unexpected(ServerError{ServerError::Kind::AgentImpostor});
  if (verdict == AgentListener::Nobody) return unexpected(ServerError{ServerError::Kind::AgentSilent});
  // Agent: some socket belongs to agent_uid, which is a number.
  return static_cast<std::uint32_t>(std::strtoull(listing->agent_uid.c_str(), nullptr, 10));
}

}  // namespace

namespace {

// The listing's socket lines: one per distinct socket (address, state,
// owner) that matters, so it stays small whatever else the tables hold.
// awk reads the tables itself: one process per listing, not two and a
// pipe (each proof question pays for it). A table that cannot be read
// ends the reading there: the sockets not listed make no proof pass.
std::string socket_lines(std::string_view tables) {
  return fill_template(
      "awk '($4 == \"0A\" || $4 == \"01\" || $4 == \"03\" || $4 == \"08\") && "
      "$2 ~ /^({}|{}|{}|{}):{}$/ && !seen[$2 \" \" $4 \" \" $8]++ {print $2, $4, $8}' {} 2>/dev/null",
      {kLoopback4, kAny4, kAny6, kMappedLoopback, port_hex(AGENT_PORT), tables});
}

// The kernel's tables of TCP sockets.
constexpr std::string_view kKernelTables = "/proc/net/tcp /proc/net/tcp6";

}  // namespace

std::string agent_proof_script(std::string_view tables, std::string_view user) {
  // Two short processes on the server per question.
  return fill_template("uid=$(id -u {} 2>/dev/null); while read -r _; do printf '%s\\n{}\\n' \"$uid\"; {}; echo {}; done",
                       {user, kSeparator, socket_lines(tables), kProofEnd});
}

std::string_view agent_proof_end_line() { return kProofEnd; }

std::string agent_listener_script() { return agent_listener_script(kKernelTables, AGENT_USER); }

std::string agent_listener_script(std::string_view tables, std::string_view user) {
  return fill_template("id -u {} 2>/dev/null; echo {}; {}", {user, kSeparator, socket_lines(tables)});
}

expected<AgentListener, std::string> judge_agent_listener(std::string_view listing, RecordedAgentUid recorded) {
  auto read = read_listing(listing, recorded);
  if (!read) return unexpected(std::move(read.error()));
  return listener_verdict(*read);
}

expected<AgentListener, std::string> judge_agent_connections(std::string_view listing, RecordedAgentUid recorded) {
  auto read = read_listing(listing, recorded);
  if (!read) return unexpected(std::move(read.error()));
  if (listener_verdict(*read) == AgentListener::Foreign || read->foreign_connections > 0)
    return AgentListener::Foreign;
  return read->agent_connections > 0 ? AgentListener::Agent : AgentListener::Nobody;
}

asio::awaitable<expected<std::uint32_t, ServerError>> check_agent_listener(SshConnection& connection,
                                                                          RecordedAgentUid recorded) {
  auto run = co_await sh_run(connection, agent_listener_script());
  if (!run) co_return unexpected(ServerError::from(std::move(run.error())));
  co_return judge_check(run->stdout, recorded);
}

namespace {

// The proof whose judge holds connections to `uid` (a uid_t, or -1 while
// none is known: then no connection passes).
std::shared_ptr<const ForwardProof> proof_against(std::shared_ptr<const std::atomic<std::int64_t>> uid) {
  auto p = std::make_shared<ForwardProof>();
  p->command = sh_command(sh_marked_script(agent_proof_script(kKernelTables, AGENT_USER)));
  p->end_line = std::string(kProofEnd);
  p->judge = [uid = std::move(uid)](std::string_view answer) {
    const std::int64_t known = uid->load();
    if (known < 0) return false;
    auto verdict = judge_agent_connections(answer, static_cast<std::uint32_t>(known));
    return verdict && *verdict == AgentListener::Agent;
  };
  return p;
}

}  // namespace

std::shared_ptr<const ForwardProof> agent_connection_proof(RecordedAgentUid uid) {
  auto p = std::make_shared<ForwardProof>();
  p->command = sh_command(sh_marked_script(agent_proof_script(kKernelTables, AGENT_USER)));
  p->end_line = std::string(kProofEnd);
  p->judge = [uid](std::string_view answer) {
    auto verdict = judge_agent_connections(answer, uid);
    return verdict && *verdict == AgentListener::Agent;
  };
  return p;
}

TWK_FRAME_ALLOCATOR_WARNING_OFF
asio::awaitable<expected<CheckedAgentTunnel, ServerError>> open_checked_agent_tunnel(
    std::shared_ptr<SshConnection> connection, RecordedAgentUid recorded, std::function<void()> on_refused) {
  auto uid = std::make_shared<std::atomic<std::int64_t>>(-1);
  TunnelOptions options;
  options.proof = proof_against(uid);
  options.on_refused = std::move(on_refused);
  auto tunnel = co_await open_tunnel(agent_tunnel_target(std::move(connection)), std::move(options));
  if (!tunnel) co_return unexpected(ServerError::from(std::move(tunnel.error())));
  // The check, asked of the proof command before any connection.
  auto listing = co_await tunnel->ask_proof();
  if (!listing) co_return unexpected(ServerError::from(std::move(listing.error())));
  auto found = judge_check(*listing, recorded);
  if (!found) co_return unexpected(std::move(found.error()));
  uid->store(*found);
  co_return CheckedAgentTunnel{std::move(*tunnel), *found};
}
TWK_FRAME_ALLOCATOR_WARNING_ON

asio::awaitable<expected<SshTunnel, SshError>> open_agent_tunnel(std::shared_ptr<SshConnection> connection,
                                                                 std::uint32_t uid, std::function<void()> on_refused) {
  TunnelOptions options;
  options.proof = agent_connection_proof(uid);
  options.on_refused = std::move(on_refused);
  co_return co_await open_tunnel(agent_tunnel_target(std::move(connection)), std::move(options));
}

ServerError agent_request_failure(const SshTunnel& tunnel, ServerError otherwise) {
  if (tunnel.refused()) return ServerError{ServerError::Kind::AgentImpostor, {}};
  return otherwise;
}

std::optional<std::string> reported_agent_version(std::string_view body) {
  auto version = agent_version_from_body(body);
  if (!version || !parse_version(*version)) return std::nullopt;
  return version;
}

}  // namespace twk::desktop
