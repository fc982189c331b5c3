/*
 * Runs the agent installation over an existing SSH session and sends its progress to the page's
 * event sink as JSON messages. ssh_install_agent first fetches the session and the target's
 * trusted fingerprint. It then loads or creates the device key and stores a fresh agent token
 * through the host's blocking runner. It fills one AgentInstallContext that every step reads and
 * some steps write, then runs the steps in order; each step is framed by a started event and a
 * finished or failed event. A failure before the agent config is replaced puts back the previous
 * token, and on success the profile is saved before the session is removed.
 */
#include "apps/desktop/installer/install_agent.h"

#include <cstdio>


#include "apps/desktop/installer/agent_secrets.h"
#include "base/json.h"
#include "base/sha256.h"

namespace twk::desktop {

// Each kind sets "kind" first and then only the fields that kind uses, so a StepStarted message
// carries no code or message. A Log message carries both the rendered text and the raw key and
// values, so the page can use either.
std::string install_event_json(const InstallEvent& event) {
  using K = InstallEvent::Kind;
  json::Value v = json::Value::object();
  switch (event.kind) {
    case K::StepStarted:
      v.set("kind", "stepStarted");
      v.set("stepId", event.step_id);
      break;
    case K::StepFinished:
      v.set("kind", "stepFinished");
      v.set("stepId", event.step_id);
      break;
    case K::StepFailed:
      v.set("kind", "stepFailed");
      v.set("stepId", event.step_id);
      v.set("code", event.code);
      v.set("message", event.message);
      break;
    case K::Log:
    {
      v.set("kind", "log");
      v.set("line", install_log_text(event.line));
      v.set("key", event.line.key);
      json::Value values = json::Value::object();
      // The line's name and value pairs become members of one JSON object keyed by name.
      for (const auto& [name, value] : event.line.values) values.set(name, value);
      v.set("values", std::move(values));
    }
      break;
    case K::Completed:
      v.set("kind", "completed");
      break;
  }
  return json::write_compact(v);
}

// An empty sink drops the event. Any exception the sink throws is swallowed, so reporting progress
// never changes the outcome of the install.
void send_install_event(const InstallEventSink& sink, InstallEvent event) {
  if (!sink) return;
  try {
    sink(install_event_json(event));
  } catch (...) {
    // A page that has gone away does not stop the installation.
  }
}

// The name is per host, so storing a token for one host never touches another host's token.
std::string agent_token_secret_name(const SshTarget& target) { return "agent-token:" + host_id(target); }

namespace {

// The secret store's work never ran (the program is ending and its pool has
// stopped): the store could not be reached.
InstallError store_not_reached(const JobDropped& dropped) {
  return InstallError::from(DeviceKeyError{DeviceKeyError::Kind::StoreUnavailable, dropped.message()});
}

}  // namespace

asio::awaitable<expected<ServerProfile, InstallError>> ssh_install_agent(InstallHost& host, InstallAgentArgs args,
                                                                         InstallSteps steps,
                                                                         InstallLimits limits) {
  // An unknown or expired session ends the run before anything is created or stored.
  auto session = co_await host.get_session(args.session_id);
  if (!session) co_return unexpected(InstallError::from(std::move(session.error())));
  const SshTarget target = session->target;

  // DeviceKeyStep's key login later checks the server against this fingerprint, so without a
  // trusted entry nothing further is prepared.
  auto fingerprint = co_await host.trusted_fingerprint(target);
  if (!fingerprint) co_return unexpected(InstallError::from(SshError::of(SshError::Kind::HostNotTrusted)));

  platform::SecretStore& store = host.secret_store();
  std::optional<expected<DeviceKey, DeviceKeyError>> device_key;
  // device_key is filled inside the job, so it is empty only when the job never ran. The ran check
  // catches that case before *device_key is read.
  if (auto ran = co_await host.blocking([&] { device_key.emplace(load_or_create_device_key(store, device_key_comment())); });
      !ran)
    co_return unexpected(store_not_reached(ran.error()));
  if (!*device_key) co_return unexpected(InstallError::from(std::move(device_key->error())));

  auto token = generate_agent_token();
  if (!token) co_return unexpected(InstallError::from(std::move(token.error())));
  auto password_hash = hash_server_password(args.server_password);
  // The plain password is cleared before the hash result is checked, so it is not kept even when
  // hashing fails.
  args.server_password.clear();
  if (!password_hash) co_return unexpected(InstallError::from(std::move(password_hash.error())));

  const std::string secret_name = agent_token_secret_name(target);
  std::optional<SecretBuffer> previous;
  std::optional<platform::SecretStoreError> store_error;
  // The previous token is read and the new one written in the same job, so a failed step can
  // restore the old token. A first-time host leaves previous empty, and the failure path then
  // deletes the secret instead.
  auto stored = co_await host.blocking([&] {
    if (auto got = store.secret_get(secret_name); got && *got) previous = std::move(**got);
    if (auto set = store.secret_set(secret_name, *token); !set) store_error = std::move(set.error());
  });
  if (!stored) co_return unexpected(store_not_reached(stored.error()));
  if (store_error) co_return unexpected(InstallError::from(DeviceKeyError::from(*store_error)));

  AgentInstallContext context;
  context.target = target;
  context.expected_fingerprint = std::move(*fingerprint);
  // Only the token's SHA-256 enters the context and from there agent.toml; the raw token stays in
  // the secret store.
  context.token_sha256 = sha256_hex(token->view());
  context.password_hash = std::move(*password_hash);
  context.shell.login_password = std::move(session->login_password);
  context.shell.connection = session->connection;
  // is_root makes run_privileged use sh directly instead of sudo, and only the exact user name
  // root counts.
  context.shell.is_root = target.user == "root";
  context.shell.timeout = limits.privileged_timeout;
  context.connection = session->connection;
  context.app_data_dir = host.app_data_dir();
  context.device_key = std::move(**device_key);
  context.ssh_config = host.ssh_config();
  context.appearance = args.appearance;
  context.limits = limits;

  const InstallEventSink& sink = args.on_event;
  // Steps log through this closure, which refers to args.on_event; that object lives in this
  // coroutine frame for the whole run.
  const InstallLog log = [&sink](InstallLogLine line) {
    send_install_event(sink, InstallEvent::log(std::move(line)));
  };
  // The first failing step stops the loop, and its InstallError becomes the command's error after
  // the failed event is sent.
  for (const auto& step : steps) {
    const std::string id(step->id());
    send_install_event(sink, InstallEvent::started(id));
    auto outcome = co_await step->run(context, log);
    if (outcome) {
      send_install_event(sink, InstallEvent::finished(id));
      continue;
    }
    InstallError error = std::move(outcome.error());
    send_install_event(sink, InstallEvent::failed(id, error.code(), error.message()));
    // Once agent.toml carries the new token's hash the old token is dead:
    // the new one stays so the user keeps access.
    if (!context.agent_config_replaced) {
      // Restoring is best effort: a job that never ran or a store error is only printed to stderr,
      // and the step's error is returned either way.
      std::optional<platform::SecretStoreError> restore_error;
      auto restored = co_await host.blocking([&] {
        auto restored = previous ? store.secret_set(secret_name, *previous) : store.secret_delete(secret_name);
        if (!restored) restore_error = std::move(restored.error());
      });
      std::optional<std::string> restore_failure;
      if (!restored) restore_failure = restored.error().message();
      else if (restore_error) restore_failure = restore_error->message();
      if (restore_failure)
        std::fprintf(stderr, "не удалось вернуть прежний доступ к серверу: %s\n", restore_failure->c_str());
    }
    co_return unexpected(std::move(error));
  }
  send_install_event(sink, InstallEvent::completed());

  // When no step recorded a version, the header's default is stored in the profile.
  std::string version = context.agent_version().value_or(std::string(DEFAULT_AGENT_VERSION));
  ServerProfile profile = new_server_profile(target, std::move(version));
  // The profile is saved before the session is removed, so a save failure leaves the session
  // registered.
  if (auto saved = co_await host.save_profile(profile); !saved)
    co_return unexpected(InstallError::from(saved.error()));
  co_await host.remove_session(args.session_id);
  co_return profile;
}

}  // namespace twk::desktop
