#pragma once
// The preflight: ten read-only checks of a server before the agent is
// installed, normally run as one remote script whose output is cut into one
// section per check at marker lines, otherwise one remote run per check.
// The results carry message keys and parameters, never text for the user.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "apps/desktop/ssh/client.h"
#include "apps/desktop/ssh/sessions.h"
#include "base/json.h"
#include "base/result.h"

namespace twk::desktop {

// Printed by the script in front of each check's exit status; it ends that
// check's section of the output.
inline constexpr std::string_view PREFLIGHT_MARKER = "@@tarnwick-check:";

enum class CheckStatus { Pass, Warn, Fail };  // only Fail blocks installation

// "pass", "warn", "fail".
std::string_view check_status_text(CheckStatus status);

struct PreflightCheck {
  std::string_view id;
  CheckStatus status = CheckStatus::Pass;
  std::string_view message_key;
  std::map<std::string, std::string> params;  // byte order of the keys
  bool operator==(const PreflightCheck&) const = default;
};

struct PreflightReport {
  std::vector<PreflightCheck> checks;  // one per probe, in probe order
  bool can_install = false;            // no check failed
};

// One check: a fixed remote command and the evaluation of its output.
class PreflightProbe {
 public:
  virtual ~PreflightProbe() = default;
  virtual std::string_view id() const = 0;
  virtual std::string_view command() const = 0;
  virtual PreflightCheck evaluate(const ExecOutput& output) const = 0;
};

using PreflightProbes = std::vector<std::shared_ptr<const PreflightProbe>>;

// The ten checks in their order: os, arch, privileges, disk, memory,
// systemd, internet, time, storage, existingAgent.
const PreflightProbes& preflight_probes();

// Each probe's command followed by a line that prints a line feed, the
// marker and the command's exit status.
std::string build_preflight_script(const PreflightProbes& probes);

// The sections of the script's standard output, one per marker line; each
// carries the exit status that its marker line reports, when it parses.
// Lines after the last marker are dropped.
std::vector<ExecOutput> split_preflight_output(std::string_view output);

// Runs one remote command: ssh_run on a connection, or a stand-in in tests.
using PreflightRunner = std::function<asio::awaitable<expected<ExecOutput, SshError>>(std::string_view command)>;

// Runs the script once and evaluates its sections; when the run fails or the
// sections do not match the probes one to one, runs each probe's command on
// its own, in order. A failed separate run makes that check fail with
// "commandFailed" and the SSH error code as param "code"; the other checks
// go on. Once a run has timed out (the script's or a check's own) the server
// is taken for frozen: every check not yet run fails at once with that
// run's error, so the report comes within one run's limit. Always one check
// per probe.
asio::awaitable<PreflightReport> run_preflight(const PreflightProbes& probes, PreflightRunner run);

// A login without a password (by key) cannot answer sudo's password prompt:
// "sudo with a password" then fails the privileges check, with
// "privileges.sudoPasswordKeyLogin".
void judge_for_login(PreflightReport& report, bool password_login);

// The ten checks over an SSH connection, each run by sh whatever the login
// shell, its output read after the run's start line; each run under `limit`.
asio::awaitable<PreflightReport> run_preflight_over(SshConnection& connection,
                                                    std::chrono::milliseconds limit = EXEC_TIMEOUT);

// {"checks": [{"id", "status", "messageKey", "params"}...], "canInstall"}.
json::Value preflight_report_value(const PreflightReport& report);

// The main window's command: the checks over the connection of a session
// that ssh_connect opened; the report as {"checks", "canInstall"}, always
// with ten checks (a session whose connection has ended gives ten failed
// ones). Fails only for an unknown or expired session (SessionNotFound); the
// session stays open.
asio::awaitable<expected<json::Value, SshError>> ssh_run_preflight(std::string session_id, SshState& state);

}  // namespace twk::desktop
