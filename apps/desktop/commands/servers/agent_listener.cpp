#include "apps/desktop/commands/servers/agent_listener.h"

#include <cstdlib>
#include <vector>

#include "apps/desktop/agent_client/agent_client.h"
#include "apps/desktop/installer/steps.h"
#include "apps/desktop/update_client/version.h"
#include "apps/desktop/ssh/tunnel.h"
#include "base/shell_quote.h"
#include "base/text.h"

namespace twk::desktop {
namespace {

constexpr std::string_view kSeparator = "@@tarnwick-sockets";

// The port as /proc/net/tcp writes it: four upper-case hex digits.
std::string port_hex(std::uint16_t port) {
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i, port >>= 4) out[static_cast<std::size_t>(i)] = hex_digit(port, HexCase::Upper);
  return out;
}

// Addresses (as the kernel's tables write them) on which a listening socket
// takes a connection to 127.0.0.1: the address itself and the wildcards,
// IPv4 and IPv6 (a dual-stack socket takes IPv4 too).
bool takes_loopback(std::string_view address) {
  return address == "0100007F" || address == "00000000" || address == "00000000000000000000000000000000" ||
         address == "0000000000000000FFFF00000100007F";
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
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

}  // namespace

std::string agent_listener_script() {
  return "id -u " + std::string(AGENT_USER) + " 2>/dev/null; echo " + std::string(kSeparator) + "; grep -h ':" +
         port_hex(AGENT_PORT) + " ' /proc/net/tcp /proc/net/tcp6 2>/dev/null; true";
}

expected<AgentListener, std::string> judge_agent_listener(std::string_view output) {
  const std::size_t separator = output.find(kSeparator);
  if (separator == std::string_view::npos) return unexpected(std::string("нет ответа о сокетах"));
  const std::string_view uid_text = trim_ascii(output.substr(0, separator));
  const bool has_agent_user = all_digits(uid_text);
  if (!uid_text.empty() && !has_agent_user) return unexpected(std::string("не удалось узнать пользователя агента"));
  const std::string want_port = port_hex(AGENT_PORT);
  bool agent = false;
  std::string_view rest = output.substr(separator + kSeparator.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto f = fields(line);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    if (f.size() < 8 || f[3] != "0A") continue;
    const std::string_view local = f[1];
    const std::size_t colon = local.find(':');
    if (colon == std::string_view::npos || local.substr(colon + 1) != want_port) continue;
    if (!takes_loopback(local.substr(0, colon))) continue;
    if (!all_digits(f[7])) return unexpected(std::string("таблица сокетов не читается"));
    if (!has_agent_user || f[7] != uid_text) return AgentListener::Foreign;
    agent = true;
  }
  return agent ? AgentListener::Agent : AgentListener::Nobody;
}

asio::awaitable<expected<void, ServerError>> check_agent_listener(SshConnection& connection) {
  auto run = co_await ssh_run(connection, sh_command(agent_listener_script()));
  if (!run) co_return unexpected(ServerError::from(std::move(run.error())));
  // A cut output could hide a line: not judged.
  if (run->stdout.size() >= EXEC_OUTPUT_LIMIT) co_return unexpected(ServerError{ServerError::Kind::AgentImpostor});
  auto verdict = judge_agent_listener(run->stdout);
  if (!verdict || *verdict == AgentListener::Foreign)
    co_return unexpected(ServerError{ServerError::Kind::AgentImpostor});
  if (*verdict == AgentListener::Nobody) co_return unexpected(ServerError{ServerError::Kind::AgentSilent});
  co_return expected<void, ServerError>{};
}

std::optional<std::string> reported_agent_version(std::string_view body) {
  auto version = agent_version_from_body(body);
  if (!version || !parse_version(*version)) return std::nullopt;
  return version;
}

}  // namespace twk::desktop
