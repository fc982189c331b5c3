#pragma once
// The preflight: ten read-only checks of a server before the agent is
// installed, normally run as one remote script whose output is cut into one
// section per check at marker lines, otherwise one remote run per check.
// The results carry message keys and parameters, never text for the user.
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
// Printed by the script before its first check, on a line of its own: what
// comes before it (a greeting of the login shell without a final line feed)
// is not part of any check.
inline constexpr std::string_view PREFLIGHT_START = "@@tarnwick-preflight";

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

// A line that prints a line feed and the start line, then each probe's
// command followed by a line that prints a line feed, the marker and the
// command's exit status.
std::string build_preflight_script(const PreflightProbes& probes);

// The script's output after its start line; all of it when there is none.
std::string_view preflight_script_output(std::string_view output);

// The sections of the script's standard output, one per marker line; each
// carries the exit status that its marker line reports, when it parses.
// Lines after the last marker are dropped.
std::vector<ExecOutput> split_preflight_output(std::string_view output);

// Runs one remote command: ssh_run on a connection, or a stand-in in tests.
using PreflightRunner = std::function<asio::awaitable<expected<ExecOutput, SshError>>(std::string_view command)>;

// Runs the script once and evaluates its sections; when the run fails or the
// sections do not match the probes one to one, runs each probe's command on
// its own, in order. A failed separate run makes that check fail with
// "commandFailed" and the SSH error code as param "code". One check per
// probe; but when the session is gone (SessionNotFound) nothing more is run
// and that error is the result.
asio::awaitable<expected<PreflightReport, SshError>> run_preflight(const PreflightProbes& probes,
                                                                   PreflightRunner run);

// A login without a password (by key) cannot answer sudo's password prompt:
// "sudo with a password" then fails the privileges check, with
// "privileges.sudoPasswordKeyLogin".
void judge_for_login(PreflightReport& report, bool password_login);

// The ten checks over an SSH connection, each command run by sh whatever the
// login shell.
asio::awaitable<expected<PreflightReport, SshError>> run_preflight_over(SshConnection& connection);

// {"checks": [{"id", "status", "messageKey", "params"}...], "canInstall"}.
json::Value preflight_report_value(const PreflightReport& report);

// The main window's command: the checks over the connection of a session
// that ssh_connect opened; the report as {"checks", "canInstall"}. Fails for
// an unknown or expired session (SessionNotFound); a connection that broke
// before or during the checks fails every check still to run with its SSH
// error's code. The session stays open.
asio::awaitable<expected<json::Value, SshError>> ssh_run_preflight(std::string session_id, SshState& state);

}  // namespace twk::desktop
