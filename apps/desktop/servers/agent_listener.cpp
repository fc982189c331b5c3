#include "apps/desktop/servers/agent_listener.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <vector>

#include "apps/desktop/agent_client/agent_client.h"
#include "apps/desktop/installer/steps.h"
#include "apps/desktop/ssh/exec.h"
#include "apps/desktop/ssh/tunnel.h"
#include "base/compiler.h"
#include "base/shell_quote.h"
#include "base/text.h"

namespace twk::desktop {
namespace {

constexpr std::string_view kSeparator = "@@tarnwick-sockets";
constexpr std::string_view kProofEnd = "@@tarnwick-proof-end";
// The uid line's word for an agent user's name that belongs to a person.
constexpr std::string_view kPersonWord = "person";

// The port as /proc/net/tcp writes it: four upper-case hex digits.
std::string port_hex(std::uint16_t port) {
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i, port >>= 4) out[static_cast<std::size_t>(i)] = hex_digit(port, HexCase::Upper);
  return out;
}

// Addresses as the kernel's tables write them.
constexpr std::string_view kLoopback4 = "0100007F";
constexpr std::string_view kAny4 = "00000000";
constexpr std::string_view kAny6 = "00000000000000000000000000000000";
constexpr std::string_view kMappedLoopback = "0000000000000000FFFF00000100007F";
// An IPv4-mapped IPv6 address: this prefix, then the IPv4 address.
constexpr std::string_view kMappedPrefix = "0000000000000000FFFF0000";

// TCP states as the tables write them.
enum TcpState : unsigned {
  kEstablished = 0x01,
  kSynReceived = 0x03,
  kCloseWait = 0x08,
  kTimeWait = 0x06,
  kListen = 0x0A,
};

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

bool all_digits(std::string_view s, std::size_t max_size) {
  if (s.empty() || s.size() > max_size) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint32_t> parse_uid(std::string_view s) {
  if (!all_digits(s, 10)) return std::nullopt;
  const unsigned long long value = std::strtoull(std::string(s).c_str(), nullptr, 10);
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool all_hex(std::string_view s) {
  for (char c : s)
    if (hex_value(c) < 0) return false;
  return !s.empty();
}

// A socket of the listing. Addresses are kept as the tables write them
// ("0100007F:1D17"); `peer_key` forms compare an IPv4-mapped IPv6 address
// as the IPv4 address it stands for.
struct SocketRow {
  std::string_view local, remote;
  unsigned state = 0;
  std::uint32_t uid = 0;
  bool owned = false;  // a program holds it (its inode is not 0)
};

std::string_view address_of(std::string_view endpoint) { return endpoint.substr(0, endpoint.find(':')); }
std::string_view port_of(std::string_view endpoint) { return endpoint.substr(endpoint.find(':') + 1); }

std::string peer_key(std::string_view endpoint) {
  std::string_view address = address_of(endpoint);
  if (address.size() == kMappedLoopback.size() && address.starts_with(kMappedPrefix))
    address.remove_prefix(kMappedPrefix.size());
  return std::string(address) + ":" + std::string(port_of(endpoint));
}

bool valid_endpoint(std::string_view endpoint) {
  const std::size_t colon = endpoint.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view address = endpoint.substr(0, colon), port = endpoint.substr(colon + 1);
  return (address.size() == 8 || address.size() == 32) && all_hex(address) && port.size() == 4 && all_hex(port);
}

struct Listing {
  std::optional<std::uint32_t> agent_uid;  // none: no agent user
  bool renamed = false;  // the agent user's name stands for another uid than the recorded one
  // The agent user's name belongs to a person (the preflight's rule): no
  // installation of ours runs as it, whoever listens.
  bool person = false;
  // Listeners taking 127.0.0.1 for sure (IPv4 loopback or wildcard, the
  // IPv4-mapped loopback), and IPv6 wildcards, which take it unless they are
  // IPv6-only; by owner.
  bool agent_v4 = false, agent_any6 = false, foreign_v4 = false, foreign_any6 = false;
  // The login account's connections to 127.0.0.1 at the port (sshd's
  // forwarding sockets among them), and the server-side sockets whose remote
  // end is one of them.
  std::vector<SocketRow> ours, peers;
};

expected<Listing, std::string> read_listing(std::string_view output, RecordedAgentUid recorded) {
  const std::size_t separator = output.find(kSeparator);
  if (separator == std::string_view::npos) return unexpected(std::string("нет ответа о сокетах"));
  Listing listing;
  const std::string_view named = trim_ascii(output.substr(0, separator));
  if (named == kPersonWord) {
    listing.person = true;
  } else if (!named.empty()) {
    listing.agent_uid = parse_uid(named);
    if (!listing.agent_uid) return unexpected(std::string("не удалось узнать пользователя агента"));
    // Compared as numbers: "0998" is 998.
    if (recorded) {
      listing.renamed = *listing.agent_uid != *recorded;
      listing.agent_uid = recorded;
    }
  }
  const std::string want_port = port_hex(AGENT_PORT);
  const std::string agent_endpoint = std::string(kLoopback4) + ":" + want_port;
  std::string_view rest = output.substr(separator + kSeparator.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto f = fields(line);
    if (f.empty()) continue;
    // kind local remote state uid inode
    const auto uid = f.size() == 6 ? parse_uid(f[4]) : std::nullopt;
    if (!uid || f[0].size() != 1 || !valid_endpoint(f[1]) || !valid_endpoint(f[2]) || f[3].size() != 2 ||
        !all_hex(f[3]) || !all_digits(f[5], 20))
      return unexpected(std::string("таблица сокетов не читается"));
    SocketRow row{f[1], f[2], static_cast<unsigned>(hex_value(f[3][0]) * 16 + hex_value(f[3][1])), *uid,
                  f[5].find_first_not_of('0') != std::string_view::npos};
    const bool agent = listing.agent_uid && row.uid == *listing.agent_uid;
    switch (f[0][0]) {
      case 'L': {
        if (row.state != kListen || port_of(row.local) != want_port) break;
        const std::string_view address = address_of(row.local);
        if (address == kLoopback4 || address == kAny4 || address == kMappedLoopback) {
          (agent ? listing.agent_v4 : listing.foreign_v4) = true;
        } else if (address == kAny6) {
          (agent ? listing.agent_any6 : listing.foreign_any6) = true;
        }
        break;
      }
      case 'O':
        if (peer_key(row.remote) == agent_endpoint) listing.ours.push_back(row);
        break;
      case 'P':
        if (peer_key(row.local) == agent_endpoint) listing.peers.push_back(row);
        break;
      default: return unexpected(std::string("таблица сокетов не читается"));
    }
  }
  return listing;
}

AgentListener listener_verdict(const Listing& l) {
  if (l.person || l.renamed || l.foreign_v4) return AgentListener::Foreign;
  // A foreign IPv6 wildcard beside an agent listener on 127.0.0.1 or the
  // IPv4 wildcard could only have been bound IPv6-only: it never takes a
  // connection to 127.0.0.1. Beside anything else it might.
  if (l.foreign_any6 && !l.agent_v4) return AgentListener::Foreign;
  if (l.agent_v4 || l.agent_any6) return AgentListener::Agent;
  return AgentListener::Nobody;
}

// Whether the server-side socket `peer` of one of our connections can hand
// what we send to nobody but the agent.
bool peer_is_agent(const Listing& l, const SocketRow& peer) {
  const bool agent_uid = l.agent_uid && peer.uid == *l.agent_uid;
  // Held by a program: by the agent's.
  if (peer.owned) return agent_uid;
  switch (peer.state) {
    case kEstablished:
    case kSynReceived:
    case kCloseWait:
      // Not accepted yet: it goes to whoever owns the listener it waits at.
      // Kernels that do not show that owner show uid 0; the listener that
      // takes 127.0.0.1 is then the one it waits at.
      return agent_uid || (peer.uid == 0 && listener_verdict(l) == AgentListener::Agent);
    default:
      // Closing, and let go by its program: nothing it receives is read
      // again (the agent leaves one so after every answer).
      return true;
  }
}

AgentListener connection_verdict(const Listing& l) {
  if (l.person || l.renamed) return AgentListener::Foreign;
  bool any = false;
  for (const SocketRow& own : l.ours) {
    // Our side has sent its last byte, or no program holds the socket (it
    // is not sshd's): nothing more of ours goes through it.
    if (!own.owned || (own.state != kEstablished && own.state != kCloseWait)) continue;
    any = true;
    const std::string local = peer_key(own.local), remote = peer_key(own.remote);
    bool paired = false;
    for (const SocketRow& peer : l.peers) {
      if (peer_key(peer.local) != remote || peer_key(peer.remote) != local) continue;
      paired = true;
      if (!peer_is_agent(l, peer)) return AgentListener::Foreign;
    }
    // Without a peer in the tables nobody is proven to read it; a peer that
    // has sent its end and is gone reads nothing more.
    if (!paired && own.state == kEstablished) return AgentListener::Foreign;
  }
  return any ? AgentListener::Agent : AgentListener::Nobody;
}

// The check's verdict on a listing: the agent's uid, or why no secret may
// go to the port.
expected<std::uint32_t, ServerError> judge_check(std::string_view output, RecordedAgentUid recorded) {
  auto listing = read_listing(output, recorded);
  if (!listing) return unexpected(ServerError{ServerError::Kind::AgentImpostor});
  const AgentListener verdict = listener_verdict(*listing);
  if (verdict == AgentListener::Foreign) return unexpected(ServerError{ServerError::Kind::AgentImpostor});
  if (verdict == AgentListener::Nobody) return unexpected(ServerError{ServerError::Kind::AgentSilent});
  // Agent: some listener belongs to agent_uid.
  return *listing->agent_uid;
}

}  // namespace

namespace {

// The listing's socket lines, read by awk itself: one process per listing,
// not two and a pipe (each proof question pays for it). "L" lines: each
// distinct listener at the port (address, owner). "O" lines: the login
// account's own connections to 127.0.0.1 at the port. "P" lines: the
// server-side sockets at 127.0.0.1 and the port whose remote end is one of
// those; an IPv4-mapped address pairs as the IPv4 one. TIME_WAIT rows are
// never listed. So the listing stays as small as the login account's own
// connections to the port, whatever else the tables hold. `me` is a shell
// expression for the login account's uid.
//
// The kernel hands its tables out a few KiB per read while it walks them,
// so a reading is no snapshot: a connection that sshd opens, or whose far
// end the agent closes, while the tables are read can show one side without
// the other. When a reading shows an open connection of ours without its
// peer, the tables are read once more: the listing keeps the connections of
// ours from the first reading, as the second shows them (one that is gone
// has ended and carries nothing more), and the peers either reading shows,
// so a stranger's socket seen in either one is judged. A reading where
// every connection has its peer costs nothing more.
//
// A table that is not there (a kernel without IPv6) is an empty one: awk
// stops at a file it cannot open, before its END block.
std::string socket_lines(std::string_view tables, std::string_view me) {
  const std::string port = port_hex(AGENT_PORT);
  const std::string agent = std::string(kLoopback4) + ":" + port;
  const std::string listeners = "^(" + std::string(kLoopback4) + "|" + std::string(kAny4) + "|" + std::string(kAny6) +
                                "|" + std::string(kMappedLoopback) + "):" + port + "$";
  std::string awk;
  // An IPv4-mapped address as the IPv4 one it stands for.
  awk += "function ep(s) { if (s ~ /^" + std::string(kMappedPrefix) + "/) s = substr(s, 25); return s } ";
  // One row that is not a listener; `again`: of the second reading.
  awk += "function take(a, b, st, uid, ino, again,   l, r, line) { l = ep(a); r = ep(b); ";
  awk += "if (r == \"" + agent + "\" && uid \"\" == me \"\") { line = a \" \" b \" \" st \" \" uid \" \" ino; ";
  awk += "if (again) { if (l in row) again_row[l] = line; return } ";
  awk += "if (!(l in row)) ours[++n] = l; row[l] = line; if (st == \"01\" && ino ~ /[1-9]/) alive[l] = 1; return } ";
  awk += "if (l == \"" + agent + "\") { line = \"P \" a \" \" b \" \" st \" \" uid \" \" ino; ";
  awk += "if (!(line in listed)) { listed[line] = 1; peer[r] = peer[r] line \"\\n\" } } } ";
  awk += "FNR == 1 || $4 == \"06\" { next } ";
  awk += "$4 == \"0A\" { if ($2 ~ /" + listeners + "/ && !seen[$2 \" \" $8]++) print \"L\", $2, $3, $4, $8, $10; next } ";
  awk += "{ take($2, $3, $4, $8, $10, 0) } ";
  awk += "END { for (l in alive) if (!(l in peer)) reread = 1; ";
  awk += "if (reread) for (i = 1; i < ARGC; i++) { f = ARGV[i]; head = 1; ";
  awk += "while ((getline line < f) > 0) { if (head) { head = 0; continue } ";
  awk += "split(line, x); if (x[4] != \"06\" && x[4] != \"0A\") take(x[2], x[3], x[4], x[8], x[10], 1) } close(f) } ";
  awk += "for (i = 1; i <= n; i++) { l = ours[i]; if (!reread) print \"O\", row[l]; ";
  awk += "else if (l in again_row) print \"O\", again_row[l] } ";
  awk += "for (k in peer) if (k in row) printf \"%s\", peer[k] }";
  // Only the tables that are there; none at all is read from /dev/null,
  // never from the proof command's questions.
  return fill_template("set --; for table in {}; do [ -r \"$table\" ] && set -- \"$@\" \"$table\"; done; "
                       "awk -v me=\"{}\" '{}' \"$@\" </dev/null 2>/dev/null",
                       {tables, me, awk});
}

// The kernel's tables of TCP sockets.
constexpr std::string_view kKernelTables = "/proc/net/tcp /proc/net/tcp6";

// The shell's words that set $me to the login account's uid (or another
// account's, for tests) and $uid to the agent user's: nothing when there is
// no such user, "person" when the name belongs to a person (the preflight's
// own rule, which tells a person's account from the system account the
// installation makes). A uid this connection has accepted already is taken
// as it is, without a lookup.
std::string uids(std::string_view user, std::string_view login, std::optional<std::uint32_t> known) {
  const std::string me = fill_template("me=$(/usr/bin/id -u {})", {login.empty() ? std::string() : shell_quote(login)});
  if (known) return "uid=" + std::to_string(*known) + "; " + me;
  return fill_template("uid=; {}; if [ -n \"$person\" ]; then uid={}; fi; {}",
                       {person_account_test(user), kPersonWord, me});
}

}  // namespace

std::string agent_proof_script(std::string_view tables, std::string_view user, std::string_view login,
                               std::optional<std::uint32_t> known_uid) {
  // Two short processes on the server before the first question (one when
  // the uid is known), one per question.
  return fill_template("{}; while read -r _; do printf '%s\\n{}\\n' \"$uid\"; {}; echo {}; done",
                       {uids(user, login, known_uid), kSeparator, socket_lines(tables, "$me"), kProofEnd});
}

std::string_view agent_proof_end_line() { return kProofEnd; }

std::string agent_listener_script(std::optional<std::uint32_t> known_uid) {
  return agent_listener_script(kKernelTables, AGENT_USER, {}, known_uid);
}

std::string agent_listener_script(std::string_view tables, std::string_view user, std::string_view login,
                                  std::optional<std::uint32_t> known_uid) {
  return fill_template("{}; printf '%s\\n{}\\n' \"$uid\"; {}",
                       {uids(user, login, known_uid), kSeparator, socket_lines(tables, "$me")});
}

expected<AgentListener, std::string> judge_agent_listener(std::string_view listing, RecordedAgentUid recorded) {
  auto read = read_listing(listing, recorded);
  if (!read) return unexpected(std::move(read.error()));
  return listener_verdict(*read);
}

expected<AgentListener, std::string> judge_agent_connections(std::string_view listing, RecordedAgentUid recorded) {
  auto read = read_listing(listing, recorded);
  if (!read) return unexpected(std::move(read.error()));
  return connection_verdict(*read);
}

TWK_FRAME_ALLOCATOR_WARNING_OFF
asio::awaitable<expected<std::uint32_t, ServerError>> check_agent_listener(SshConnection& connection,
                                                                          RecordedAgentUid recorded,
                                                                          std::chrono::milliseconds deadline) {
  // The account accepted earlier on this connection is not looked up again.
  const std::optional<std::uint32_t> known = connection.known_account(AGENT_USER);
  const std::string script = agent_listener_script(known);
  auto run = co_await sh_run_clean(connection, script, deadline);
  if (!run) co_return unexpected(ServerError::from(std::move(run.error())));
  auto found = judge_check(run->stdout, known ? known : recorded);
  if (found) connection.remember_account(std::string(AGENT_USER), *found);
  co_return found;
}
TWK_FRAME_ALLOCATOR_WARNING_ON

namespace {

// The proof whose judge holds connections to `uid` (a uid_t, or -1 while
// none is known: then no connection passes).
std::shared_ptr<const ForwardProof> proof_against(std::shared_ptr<const std::atomic<std::int64_t>> uid,
                                                  std::optional<std::uint32_t> known) {
  auto p = std::make_shared<ForwardProof>();
  p->command = sh_clean_command(agent_proof_script(kKernelTables, AGENT_USER, {}, known));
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
  p->command = sh_clean_command(agent_proof_script(kKernelTables, AGENT_USER, {}, uid));
  p->end_line = std::string(kProofEnd);
  p->judge = [uid](std::string_view answer) {
    auto verdict = judge_agent_connections(answer, uid);
    return verdict && *verdict == AgentListener::Agent;
  };
  return p;
}

TWK_FRAME_ALLOCATOR_WARNING_OFF
asio::awaitable<expected<CheckedAgentTunnel, ServerError>> open_checked_agent_tunnel(
    std::shared_ptr<SshConnection> connection, std::function<void()> on_refused) {
  auto uid = std::make_shared<std::atomic<std::int64_t>>(-1);
  // The account accepted earlier on this connection is not looked up again.
  const std::optional<std::uint32_t> known = connection->known_account(AGENT_USER);
  TunnelOptions options;
  options.proof = proof_against(uid, known);
  options.on_refused = std::move(on_refused);
  const std::shared_ptr<SshConnection> link = connection;
  auto tunnel = co_await open_tunnel(agent_tunnel_target(std::move(connection)), std::move(options));
  if (!tunnel) co_return unexpected(ServerError::from(std::move(tunnel.error())));
  // The check, asked of the proof command before any connection.
  auto listing = co_await tunnel->ask_proof();
  if (!listing) co_return unexpected(ServerError::from(std::move(listing.error())));
  auto found = judge_check(*listing, known);
  if (!found) co_return unexpected(std::move(found.error()));
  link->remember_account(std::string(AGENT_USER), *found);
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

}  // namespace twk::desktop
