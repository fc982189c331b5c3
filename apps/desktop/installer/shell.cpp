#include "apps/desktop/installer/shell.h"

#include "base/base64.h"
#include "base/shell_quote.h"
#include "base/text.h"

namespace twk::desktop {

PrivilegedCommand privileged_command(const PrivilegedShell& shell, std::string_view script) {
  PrivilegedCommand out;
  // The script marks its start: what the login shell (or sudo) prints
  // before it is not the script's output.
  const std::string marked = sh_marked_script(script);
  if (shell.is_root) {
    out.command = "sh -c " + shell_quote(marked);
    return out;
  }
  // sudo reads the password line only when it asks for one; otherwise the
  // line would be the script's input, so the script closes its input first.
  out.command = "sudo -S -p '' -- sh -c " + shell_quote("exec </dev/null; " + marked);
  out.input.emplace();
  if (shell.login_password) {
    out.input->append(shell.login_password->view());
    out.input->push_back('\n');
  }
  return out;
}

std::string error_tail(std::string_view text, std::size_t n) {
  std::string repaired = repair_utf8(text);
  std::string_view trimmed = trim_unicode(repaired);
  // Walk back over n scalar values: each starts at a byte that is not a
  // continuation byte.
  std::size_t start = trimmed.size();
  for (std::size_t kept = 0; start > 0 && kept < n;) {
    --start;
    if ((static_cast<unsigned char>(trimmed[start]) & 0xC0) != 0x80) ++kept;
  }
  return std::string(trimmed.substr(start));
}

expected<ExecOutput, InstallError> judge_privileged(const PrivilegedShell& shell,
                                                    expected<ExecOutput, SshError> run) {
  if (!run) return unexpected(InstallError::from(std::move(run.error())));
  if (!shell.is_root && !shell.login_password && run->stderr.find("password is required") != std::string::npos)
    return unexpected(InstallError::of(InstallError::Kind::SudoPasswordRequired));
  if (run->exit_status == 0u) return std::move(*run);
  return unexpected(InstallError::of(InstallError::Kind::CommandFailed, error_tail(run->stderr)));
}

asio::awaitable<expected<ExecOutput, InstallError>> run_privileged(const PrivilegedShell& shell,
                                                                   std::string_view script) {
  std::optional<expected<ExecOutput, SshError>> run;
  {
    PrivilegedCommand command = privileged_command(shell, script);
    std::optional<std::string_view> input;
    if (command.input) input = command.input->view();
    run.emplace(co_await ssh_exec(*shell.connection, command.command, input, shell.timeout));
  }  // the input copy of the password is zeroed here, also when the run is dropped
  if (*run) **run = without_login_noise(std::move(**run));
  co_return judge_privileged(shell, std::move(*run));
}

std::string write_file_script(std::string_view path, std::string_view content, std::string_view owner,
                              std::string_view mode) {
  std::string script = "tmp=$(mktemp) && printf %s ";
  script += shell_quote(base64_encode(content));
  script += " | base64 -d > \"$tmp\" && install -o ";
  script += owner;
  script += " -g ";
  script += owner;
  script += " -m ";
  script += mode;
  script += " \"$tmp\" ";
  script += shell_quote(path);
  script += " && rm -f \"$tmp\"";
  return script;
}

}  // namespace twk::desktop
