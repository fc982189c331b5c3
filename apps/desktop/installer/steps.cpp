/*
 * Defines the installation steps after the upload, the scripts and file texts they send to the
 * server, and the final probe of the agent through an SSH tunnel. install_steps fixes the order:
 * upload, system user, config, services, health, device key. Each step takes the shared
 * AgentInstallContext, runs scripts as root through run_privileged or as the login user through
 * sh_exec, and reports through the InstallLog with keys that install_log_text renders. ConfigStep
 * sets agent_config_replaced once agent.toml is installed, and the agent version sits behind a
 * mutex.
 */
#include "apps/desktop/installer/steps.h"

#include <fcntl.h>

#include <initializer_list>

#include <asio.hpp>

#include "apps/desktop/installer/agent_upload.h"
#include "apps/desktop/ssh/sftp.h"
#include "apps/desktop/ssh/tunnel.h"
#include "base/compiler.h"
#include "base/async.h"
#include "base/sha256.h"
#include "base/shell_quote.h"
#include "base/text.h"

namespace twk::desktop {

namespace {

using Result = expected<void, InstallError>;

// Runs one script as root; only its failure matters.
asio::awaitable<Result> run_root(const AgentInstallContext& context, std::string_view script) {
  // The ExecOutput is dropped, and a failure keeps judge_privileged's error, so
  // SudoPasswordRequired and CommandFailed pass through unchanged.
  auto run = co_await run_privileged(context.shell, script);
  if (!run) co_return unexpected(std::move(run.error()));
  co_return Result{};
}

// The login user's home as the SFTP server reports it, without trailing "/".
std::string upload_path(std::string home) {
  while (!home.empty() && home.back() == '/') home.pop_back();
  // Example: a home of "/home/user//" becomes "/home/user", then "/home/user/" followed by the
  // upload name.
  return home + "/" + std::string(AGENT_CONFIG_UPLOAD_NAME);
}

// agent.toml holds the password hash: it travels over SFTP (or, when no
// SFTP session starts, on the standard input of a script under sh) into a
// new file of the login user that only they can read (created exclusively
// with mode 600), never on a command line, and root installs it from there
// as upload_install_script does: the login user's programs can change that
// file until root has copied it.
asio::awaitable<Result> put_agent_config(AgentInstallContext& context, const InstallLog& log) {
  const SecretBuffer text = agent_config_text(context);
  // An empty home means no SFTP session started, and no_sftp then holds the reason that the log
  // line reports.
  auto [sftp, home, no_sftp] = co_await open_sftp_at_home(*context.connection);
  UploadedFile upload;
  if (!home) {
    // No SFTP session (an external sftp-server behind a login shell that
    // greets): the file goes through sh, on standard input.
    auto sent = co_await upload_over_shell(*context.connection, AGENT_CONFIG_UPLOAD_NAME, text.view());
    if (!sent) co_return unexpected(std::move(sent.error()));
    log(upload_over_shell_line(no_sftp));
    upload = std::move(*sent);
  } else {
    upload.path = upload_path(std::move(*home));
    // On the SFTP path only the new file's inode is returned, while the path comes from the home.
    // On the shell path upload_over_shell supplies the whole UploadedFile.
    auto sent = co_await sftp_put_new_file(*context.connection, *sftp, upload.path, text.view(), {});
    if (!sent) co_return unexpected(std::move(sent.error()));
    upload.inode = std::move(*sent);
  }

  // Root installs its own copy of the upload, and only when it is the text
  // sent; the upload goes whatever happens (it holds the password hash).
  const std::string owner = fill_template("-o {} -g {} -m 0640", {AGENT_USER, AGENT_USER});
  const std::string digest = sha256_hex(text.view());
  auto installed = co_await run_root(context, upload_install_script({.upload_path = upload.path,
                                                                     .sha256 = digest,
                                                                     .size = text.view().size(),
                                                                     .install_options = owner,
                                                                     .target = AGENT_CONFIG_PATH,
                                                                     .changed_text = AGENT_CONFIG_CHANGED_TEXT,
                                                                     .upload_inode = upload.inode,
                                                                     .replaced_text = AGENT_CONFIG_REPLACED_TEXT,
                                                                     .keep_upload_on_failure = false}));
  // A failed install leaves agent_config_replaced false, so the command still restores the
  // previous token.
  if (!installed) co_return installed;
  // Set only once root has installed agent.toml with the new token's hash; from here on, a failing
  // step keeps the new token in the secret store.
  context.agent_config_replaced = true;
  co_return Result{};
}

// Counts the bytes at the end of s that start a UTF-8 sequence but lack some of its continuation
// bytes, looking back at most three bytes. Example: a string ending in E2 82 returns 2, because
// the lead needs 3 bytes and only 2 are there. A string ending in E2 82 AC returns 0, because need
// 3 is not greater than back 3.
std::size_t incomplete_utf8_tail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  // A tail made only of continuation bytes, or a string of them shorter than four bytes, reaches
  // here and cuts nothing.
  return 0;
}

}  // namespace

// Both accessors take version_mutex_, so the version can be written and read from different
// threads; agent_version returns a copy.
void AgentInstallContext::set_agent_version(std::string version) {
  std::lock_guard lock(version_mutex_);
  agent_version_ = std::move(version);
}

std::optional<std::string> AgentInstallContext::agent_version() const {
  std::lock_guard lock(version_mutex_);
  return agent_version_;
}

// ---- Texts ----------------------------------------------------------------

std::string install_log_text(const InstallLogLine& line) {
  // {name} stands for the value of that name.
  struct Text {
    std::string_view key;
    std::string_view text;
  };
  // The table is searched by the line's key; a key not in it falls back to the key followed by the
  // values in order.
  static constexpr Text kTexts[] = {
      {"download", "скачиваем агента для {arch} с {host}"},
      {"agent", "agent {arch} {version} · {kib} KB · sha256 {sha256}"},
      {"agentLocal", "agent {arch} локальный · {kib} KB · sha256 {sha256}"},
      {"uploadOverShell", "SFTP не запустился ({reason}), файл отправлен через оболочку"},
      {"uploaded", "отправлено {percent}% файла агента"},
      {"installed", "installed {path}"},
      {"userReady", "user {user} ready"},
      {"configWritten", "wrote {config} (style {style}, brand {brand}), {unit}"},
      {"servicesStarted", "systemctl enable --now {helper}, {agent}"},
      {"agentHealthy", "agent is healthy"},
      {"agentJournal", "журнал агента: {line}"},
      {"deviceKeyAdded", "device key added to authorized_keys"},
      {"keyLoginVerified", "key login and tunnel verified"},
  };
  // A name the line does not carry is replaced by an empty string.
  auto value = [&](std::string_view name) -> std::string_view {
    for (const auto& [n, v] : line.values)
      if (n == name) return v;
    return {};
  };
  for (const Text& t : kTexts) {
    if (t.key != line.key) continue;
    std::string out;
    std::string_view rest = t.text;
    // Each {name} is replaced in turn. Example: "installed {path}" with path=/opt/x gives
    // "installed /opt/x".
    for (std::size_t open; (open = rest.find('{')) != std::string_view::npos;) {
      const std::size_t close = rest.find('}', open);
      out += rest.substr(0, open);
      out += value(rest.substr(open + 1, close - open - 1));
      rest.remove_prefix(close + 1);
    }
    out += rest;
    return out;
  }
  // Example: key "foo" with values a=1 and b=2 gives "foo 1 2".
  std::string out = line.key;
  for (const auto& [name, v] : line.values) out += " " + v;
  return out;
}

// Builds a shell fragment that sets exists when getent knows the user, and sets person when the
// account looks like a login account. That is the case when the uid is 0 or at least UID_MIN (1000
// when login.defs lacks it or it is not a number), when the shell is not nologin or false, or when
// the home is under /home or /root. Example: uid 998, shell /usr/sbin/nologin, home /var/lib/x
// gives exists=1 and an empty person.
std::string person_account_test(std::string_view user) {
  // The entry's fields by the shell's own expansions, and UID_MIN by its own
  // reading: name:password:uid:gid:gecos:home:shell.
  return fill_template(
      "exists=; person=; if entry=$(/usr/bin/getent passwd {}); then exists=1; rest=${entry#*:}; rest=${rest#*:}; "
      "uid=${rest%%:*}; rest=${rest#*:}; rest=${rest#*:}; rest=${rest#*:}; home=${rest%%:*}; shell=${rest#*:}; "
      "min=; if [ -r /etc/login.defs ]; then while read -r key value rest; do "
      "if [ \"$key\" = UID_MIN ]; then min=$value; fi; done < /etc/login.defs; fi; "
      "case \"$min\" in ''|*[!0-9]*) min=1000;; esac; "
      "if [ \"$uid\" -eq 0 ] || [ \"$uid\" -ge \"$min\" ]; then person=1; fi; "
      "case \"$shell\" in */nologin|*/false) ;; *) person=1;; esac; "
      "case \"$home\" in /home/*|/root|/root/*) person=1;; esac; fi",
      {shell_quote(user)});
}

// When person is set, the script prints an error and exits 1. Otherwise it creates the system user
// only if id -u fails, makes the agent's data, config and service directories owned by that user
// with mode 0750, and makes the binary directory owned by root with mode 0755.
std::string system_user_script() {
  const std::string_view u = AGENT_USER;
  // An account of that name that is not a system account is never taken
  // over: the agent would run, and be trusted, as that person.
  return person_account_test() +
         fill_template("; if [ -n \"$person\" ]; then echo {} >&2; exit 1; fi; ",
                       {shell_quote(AGENT_ACCOUNT_TAKEN_TEXT)}) +
         fill_template(
             "id -u {} >/dev/null 2>&1 || useradd --system --home-dir /var/lib/tarnwick --no-create-home --shell "
             "/usr/sbin/nologin {};          install -d -o {} -g {} -m 0750 /var/lib/tarnwick /etc/tarnwick "
             "/srv/tarnwick && install -d -o root -g root -m 0755 /opt/tarnwick",
             {u, u, u, u});
}

// gap only pads the joins with spaces. reset-failed may fail for units never started, so its
// errors are hidden and its status is ignored with ';'. Every other command is chained with &&, so
// any failure stops the rest and fails the script.
std::string service_script() {
  const std::string gap(22, ' ');
  const std::string_view h = HELPER_UNIT, a = AGENT_UNIT;
  return fill_template(
      "systemctl daemon-reload &&{}systemctl reset-failed {} {} 2>/dev/null;{}"
      "systemctl enable {} && systemctl restart {} &&{}systemctl enable {} && systemctl restart {}",
      {gap, h, a, gap, h, h, gap, a, a});
}

// Only the token's SHA-256 is written, never the token itself. The password hash is appended from
// its own buffer instead of going through fill_template.
SecretBuffer agent_config_text(const AgentInstallContext& context) {
  const StoredAppearance& a = context.appearance;
  SecretBuffer text(fill_template(
      "# Создано Tarnwick при установке агента.\n\n[listen]\nport = {}\n\n[auth]\ntoken_sha256 = \"{}\"\n"
      "password_argon2 = \"",
      {std::to_string(AGENT_PORT), context.token_sha256}));
  text.append(context.password_hash.view());
  text.append(fill_template(
      "\"\n\n[server]\nssh_port = {}\nlogin_user = \"{}\"\n\n[appearance]\nstyle = \"{}\"\nbrand = \"{}\"\n"
      "theme = \"{}\"\nmotion = \"{}\"\nlanguage = \"{}\"\n",
      {std::to_string(context.target.port), context.target.user, appearance_enum_text(a.style),
       appearance_enum_text(a.brand), appearance_enum_text(a.theme), appearance_enum_text(a.motion),
       appearance_enum_text(a.language)}));
  return text;
}

// Runs the binary as the agent user under systemd sandboxing, writable only in the listed paths,
// and restarts it 3 s after it exits.
std::string agent_unit_text() {
  return fill_template(
      "[Unit]\nDescription=Tarnwick agent\nAfter=network-online.target\nWants=network-online.target\n\n"
      "[Service]\nType=simple\nUser={}\nGroup={}\nEnvironment=TARNWICK_CONFIG={}\nExecStart={}\n"
      "Restart=always\nRestartSec=3\nNoNewPrivileges=yes\nProtectSystem=strict\nProtectHome=yes\n"
      "PrivateTmp=yes\nPrivateDevices=yes\nProtectKernelTunables=yes\nProtectKernelModules=yes\n"
      "ProtectControlGroups=yes\nRestrictSUIDSGID=yes\nLockPersonality=yes\n"
      "ReadWritePaths=/var/lib/tarnwick /etc/tarnwick -/srv/tarnwick\n\n[Install]\nWantedBy=multi-user.target\n",
      {AGENT_USER, AGENT_USER, AGENT_CONFIG_PATH, AGENT_BINARY_PATH});
}

// Has no User= line, so systemd runs the helper as root with the same config and the --helper
// flag.
std::string helper_unit_text() {
  return fill_template(
      "[Unit]\nDescription=Tarnwick privileged helper\nAfter=network.target\n\n[Service]\nType=simple\n"
      "Environment=TARNWICK_CONFIG={}\nExecStart={} --helper\nRestart=always\nRestartSec=3\n"
      "RuntimeDirectory=tarnwick\nRuntimeDirectoryMode=0750\nProtectHome=yes\nPrivateTmp=yes\n"
      "LockPersonality=yes\nRestrictSUIDSGID=yes\n\n[Install]\nWantedBy=multi-user.target\n",
      {AGENT_CONFIG_PATH, AGENT_BINARY_PATH});
}

// Tries a plain HTTP health request to the agent's port on loopback through bash's /dev/tcp, up to
// attempts times, each limited to 2 s with a 1 s pause between tries. The first answer containing
// "status":"ok" prints HEALTHY and exits 0; otherwise the script prints UNHEALTHY and exits 1.
// Example: attempts 5 lasts at most about 15 s.
std::string health_loop_script(int attempts) {
  return fill_template(
      "for i in $(seq {}); do out=$(timeout 2 bash -c 'exec 3<>/dev/tcp/127.0.0.1/{} && printf "
      "\"GET /api/v1/health HTTP/1.0\\r\\nHost: localhost\\r\\n\\r\\n\" >&3 && cat <&3' 2>/dev/null); "
      "case \"$out\" in *'\"status\":\"ok\"'*) echo HEALTHY; exit 0;; esac; sleep 1; done; echo UNHEALTHY; exit 1",
      {std::to_string(attempts), std::to_string(AGENT_PORT)});
}

// 2>&1 keeps journalctl's own errors in the text that gets logged.
std::string journal_script() { return fill_template("journalctl -u {} -n 20 --no-pager 2>&1 | tail -n 20", {AGENT_UNIT}); }

// ---- Steps ----------------------------------------------------------------

TWK_FRAME_ALLOCATOR_WARNING_OFF

asio::awaitable<Result> SystemUserStep::run(AgentInstallContext& context, const InstallLog& log) const {
  // The script's output is not needed; the log reports the fixed agent user name.
  auto done = co_await run_privileged(context.shell, system_user_script());
  if (!done) co_return unexpected(std::move(done.error()));
  log({"userReady", {{"user", std::string(AGENT_USER)}}});
  co_return Result{};
}

asio::awaitable<Result> ConfigStep::run(AgentInstallContext& context, const InstallLog& log) const {
  // The config goes first, so agent_config_replaced is already set if writing a unit file then
  // fails.
  if (auto done = co_await put_agent_config(context, log); !done) co_return done;
  if (auto done = co_await run_root(context, write_file_script(AGENT_UNIT_PATH, agent_unit_text(), "root", "0644"));
      !done)
    co_return done;
  if (auto done =
          co_await run_root(context, write_file_script(HELPER_UNIT_PATH, helper_unit_text(), "root", "0644"));
      !done)
    co_return done;
  log({"configWritten",
       {{"config", std::string(AGENT_CONFIG_PATH)},
        {"style", std::string(appearance_enum_text(context.appearance.style))},
        {"brand", std::string(appearance_enum_text(context.appearance.brand))},
        {"unit", std::string(AGENT_UNIT_PATH)}}});
  co_return Result{};
}

asio::awaitable<Result> ServiceStep::run(AgentInstallContext& context, const InstallLog& log) const {
  auto done = co_await run_root(context, service_script());
  if (!done) co_return done;
  log({"servicesStarted", {{"helper", std::string(HELPER_UNIT)}, {"agent", std::string(AGENT_UNIT)}}});
  co_return Result{};
}

asio::awaitable<Result> HealthStep::run(AgentInstallContext& context, const InstallLog& log) const {
  // The loop runs as the login user without sudo, under EXEC_TIMEOUT rather than the privileged
  // deadline.
  auto loop = co_await sh_exec(*context.connection, health_loop_script(context.limits.health_attempts),
                               std::nullopt, EXEC_TIMEOUT);
  if (!loop) co_return unexpected(InstallError::from(std::move(loop.error())));
  // Both checks are needed because "UNHEALTHY" contains "HEALTHY".
  const bool healthy = loop->stdout.find("HEALTHY") != std::string::npos &&
                       loop->stdout.find("UNHEALTHY") == std::string::npos;
  if (healthy) {
    // The install marker is removed only after the agent has answered healthy.
    auto removed = co_await run_root(context, "rm -rf " + shell_quote(INSTALL_MARKER_PATH));
    if (!removed) co_return removed;
    log({"agentHealthy"});
    co_return Result{};
  }
  // On failure the last 20 journal lines are logged one at a time, with a trailing CR and blank
  // lines dropped. A failing journal read is ignored, and the result stays HealthCheckFailed.
  if (auto journal = co_await run_privileged(context.shell, journal_script())) {
    std::string_view rest = journal->stdout;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!trim_unicode(line).empty()) log({"agentJournal", {{"line", std::string(line)}}});
    }
  }
  co_return unexpected(InstallError::of(InstallError::Kind::HealthCheckFailed));
}

asio::awaitable<Result> DeviceKeyStep::run(AgentInstallContext& context, const InstallLog& log) const {
  auto script = authorized_keys_script(*context.device_key);
  if (!script) co_return unexpected(InstallError::of(InstallError::Kind::DeviceKey, script.error().message()));
  auto added = co_await sh_exec(*context.connection, *script, std::nullopt, EXEC_TIMEOUT);
  if (!added) co_return unexpected(InstallError::from(std::move(added.error())));
  // A nonzero status keeps the whole error output as the text, not a tail as run_privileged keeps.
  if (added->exit_status != 0u) co_return unexpected(InstallError::of(InstallError::Kind::CommandFailed, added->stderr));
  log({"deviceKeyAdded"});

  // A new connection using only the device key, checked against the fingerprint trusted at the
  // start, shows whether the key was accepted. AuthFailed becomes DeviceKeyRejected, and other
  // failures pass on as SSH errors.
  auto login = co_await connect_with_key(*context.ssh_config, context.target, context.expected_fingerprint,
                                         context.device_key);
  if (!login) {
    if (login.error().kind == SshError::Kind::AuthFailed) co_return unexpected(InstallError::of(InstallError::Kind::DeviceKeyRejected));
    co_return unexpected(InstallError::from(std::move(login.error())));
  }
  std::shared_ptr<SshConnection> key_connection = std::move(*login);
  Result outcome;
  {
    // The tunnel is scoped so it closes before close_connection; a tunnel that does not open is
    // reported as ForwardingBlocked.
    auto tunnel = co_await open_tunnel(agent_tunnel_target(key_connection));
    if (!tunnel)
      outcome = unexpected(InstallError::of(InstallError::Kind::ForwardingBlocked));
    else
      outcome = co_await probe_agent_health(tunnel->port(), context.limits.probe_timeout);
  }  // the tunnel ends here, before the key connection
  // The key connection is closed whatever the outcome.
  co_await close_connection(*key_connection);
  if (!outcome) co_return outcome;
  log({"keyLoginVerified"});
  co_return Result{};
}

TWK_FRAME_ALLOCATOR_WARNING_ON

InstallSteps install_steps(std::unique_ptr<const InstallStep> upload) {
  // The caller's upload step comes first, and this order is the order ssh_install_agent runs the
  // steps in.
  InstallSteps steps;
  steps.push_back(std::move(upload));
  steps.push_back(std::make_unique<SystemUserStep>());
  steps.push_back(std::make_unique<ConfigStep>());
  steps.push_back(std::make_unique<ServiceStep>());
  steps.push_back(std::make_unique<HealthStep>());
  steps.push_back(std::make_unique<DeviceKeyStep>());
  return steps;
}

// ---- Probe ----------------------------------------------------------------

expected<void, InstallError> judge_probe_answer(std::string_view answer, bool capped) {
  // A capped answer may end in the middle of a character, so only that incomplete tail is cut
  // before the UTF-8 check. An empty or invalid answer counts as ForwardingBlocked, and a valid
  // one without "status":"ok" counts as HealthCheckFailed.
  if (capped) answer.remove_suffix(incomplete_utf8_tail(answer));
  if (answer.empty() || !is_valid_utf8(answer)) return unexpected(InstallError::of(InstallError::Kind::ForwardingBlocked));
  if (answer.find("\"status\":\"ok\"") == std::string_view::npos)
    return unexpected(InstallError::of(InstallError::Kind::HealthCheckFailed));
  return {};
}

asio::awaitable<Result> probe_agent_health(std::uint16_t port, std::chrono::milliseconds timeout) {
  struct Answer {
    std::string bytes;
    bool capped = false;
  };
  // Yields nullopt when the connect, write or read fails; end of stream yields what was read so
  // far.
  auto exchange = [](std::uint16_t port) -> asio::awaitable<std::optional<Answer>> {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    asio::error_code ec;
    auto on_error = asio::redirect_error(asio::use_awaitable, ec);
    co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, on_error);
    if (ec) co_return std::nullopt;
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);  // asio opens sockets without close-on-exec
    co_await asio::async_write(socket, asio::buffer(DEVICE_KEY_PROBE_REQUEST), on_error);
    if (ec) co_return std::nullopt;
    Answer answer;
    char chunk[8192];
    // Keeps at most DEVICE_KEY_PROBE_ANSWER_LIMIT bytes, cutting the last chunk to fit. capped
    // records that the limit, not end of stream, ended the reading.
    while (answer.bytes.size() < DEVICE_KEY_PROBE_ANSWER_LIMIT) {
      std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), on_error);
      if (ec == asio::error::eof) co_return answer;
      if (ec) co_return std::nullopt;
      answer.bytes.append(chunk, std::min(n, DEVICE_KEY_PROBE_ANSWER_LIMIT - answer.bytes.size()));
    }
    answer.capped = true;
    co_return answer;
  };
  // The exchange runs on a strand of its own so the time limit can cancel it.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto got = co_await asio::co_spawn(
      strand, [&]() -> asio::awaitable<std::optional<std::optional<Answer>>> {
        co_return co_await with_timeout(exchange(port), timeout);
      },
      asio::use_awaitable);
  // Either level being empty, meaning no result within the time limit or a failed exchange, is
  // reported as ForwardingBlocked.
  if (!got || !*got) co_return unexpected(InstallError::of(InstallError::Kind::ForwardingBlocked));
  co_return judge_probe_answer((*got)->bytes, (*got)->capped);
}

}  // namespace twk::desktop
