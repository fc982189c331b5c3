#include "apps/desktop/preflight/preflight.h"

#include <optional>

#include "apps/desktop/preflight/text_parts.h"
#include "base/shell_quote.h"
#include "base/text.h"

namespace twk::desktop {

std::string_view check_status_text(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return "pass";
    case CheckStatus::Warn: return "warn";
    case CheckStatus::Fail: return "fail";
  }
  return "fail";
}

std::string build_preflight_script(const PreflightProbes& probes) {
  std::string script;
  for (const auto& probe : probes) {
    script += probe->command();
    script += "\nprintf '\\n";
    script += PREFLIGHT_MARKER;
    script += "%s\\n' \"$?\"\n";
  }
  return script;
}

std::vector<ExecOutput> split_preflight_output(std::string_view output) {
  std::vector<ExecOutput> sections;
  std::string current;
  for (std::string_view line : preflight_text::lines(output)) {
    std::string_view trimmed = trim_unicode(line);
    if (trimmed.starts_with(PREFLIGHT_MARKER)) {
      auto status = preflight_text::parse_unsigned(trim_unicode(trimmed.substr(PREFLIGHT_MARKER.size())),
                                                   UINT32_MAX);
      ExecOutput section;
      section.stdout = std::move(current);
      if (status) section.exit_status = static_cast<std::uint32_t>(*status);
      sections.push_back(std::move(section));
      current.clear();
    } else {
      current += line;
      current += '\n';
    }
  }
  return sections;
}

asio::awaitable<PreflightReport> run_preflight(const PreflightProbes& probes, PreflightRunner run) {
  PreflightReport report;
  auto failed = [](const PreflightProbe& probe, const SshError& error) {
    return PreflightCheck{probe.id(), CheckStatus::Fail, "commandFailed", {{"code", std::string(error.code())}}};
  };
  auto script_run = co_await run(build_preflight_script(probes));
  std::vector<ExecOutput> sections;
  if (script_run) sections = split_preflight_output(script_run->stdout);
  if (script_run && sections.size() == probes.size()) {
    for (std::size_t i = 0; i < probes.size(); ++i) report.checks.push_back(probes[i]->evaluate(sections[i]));
  } else {
    // One run per check; a failed run fails its check and the others go on
    // (on a connection that has gone, each later run fails at once). A run
    // that timed out found the server frozen: the checks still to run would
    // each wait out their own limit, so they fail at once with that error.
    std::optional<SshError> frozen;
    if (!script_run && script_run.error().kind == SshError::Kind::Timeout) frozen = script_run.error();
    for (const auto& probe : probes) {
      if (frozen) {
        report.checks.push_back(failed(*probe, *frozen));
        continue;
      }
      auto single = co_await run(probe->command());
      if (!single && single.error().kind == SshError::Kind::Timeout) frozen = single.error();
      report.checks.push_back(single ? probe->evaluate(*single) : failed(*probe, single.error()));
    }
  }
  report.can_install = true;
  for (const auto& c : report.checks)
    if (c.status == CheckStatus::Fail) report.can_install = false;
  co_return report;
}

void judge_for_login(PreflightReport& report, bool password_login) {
  if (password_login) return;
  for (auto& c : report.checks) {
    // sudo asks for a password this login does not have: the install
    // would stop at its first privileged step.
    if (c.id == "privileges" && c.message_key == "privileges.sudoPassword") {
      c.status = CheckStatus::Fail;
      c.message_key = "privileges.sudoPasswordKeyLogin";
      report.can_install = false;
    }
  }
}

namespace {

// The script lives in this coroutine's frame while the command runs.
asio::awaitable<expected<ExecOutput, SshError>> run_by_sh(SshConnection& connection, std::string script,
                                                          std::chrono::milliseconds limit) {
  co_return co_await sh_exec(connection, script, std::nullopt, limit);
}

}  // namespace

asio::awaitable<PreflightReport> run_preflight_over(SshConnection& connection, std::chrono::milliseconds limit) {
  co_return co_await run_preflight(preflight_probes(), [&connection, limit](std::string_view command) {
    return run_by_sh(connection, std::string(command), limit);
  });
}

json::Value preflight_report_value(const PreflightReport& report) {
  json::Value checks = json::Value::array();
  for (const auto& c : report.checks) {
    json::Value params = json::Value::object();
    for (const auto& [key, value] : c.params) params.set(key, value);
    json::Value check = json::Value::object();
    check.set("id", c.id);
    check.set("status", check_status_text(c.status));
    check.set("messageKey", c.message_key);
    check.set("params", std::move(params));
    checks.push(std::move(check));
  }
  json::Value value = json::Value::object();
  value.set("checks", std::move(checks));
  value.set("canInstall", report.can_install);
  return value;
}

asio::awaitable<expected<json::Value, SshError>> ssh_run_preflight(std::string session_id, SshState& state) {
  // The reference keeps the session's connection for the whole run; the
  // registry's lock is not held meanwhile.
  auto session = co_await get_session(state, session_id);
  if (!session) co_return unexpected(std::move(session.error()));
  PreflightReport report = co_await run_preflight_over(*(*session)->connection);
  judge_for_login(report, (*session)->password.has_value());
  co_return preflight_report_value(report);
}

}  // namespace twk::desktop
