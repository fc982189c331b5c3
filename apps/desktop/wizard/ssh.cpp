/*
 * Carries out the wizard's SSH commands against the shared SshState: reading the auth argument,
 * probing and trusting host keys, and opening and closing sessions. The known-hosts record ties
 * the commands together. ssh_trust_host stores a key under the target's host id, and
 * ssh_probe_host and ssh_connect read it back through trusted_fingerprint. Each command answers
 * with a JSON value, or with an error built by to_command_error.
 */
#include "apps/desktop/wizard/ssh.h"

namespace twk::desktop {

expected<SshAuth, json::ParseError> read_ssh_auth(const json::Value& v) {
  if (!v.is_object()) return unexpected(json::type_error(v, "internally tagged enum SshAuth"));
  const json::Value* method = v.find("method");
  if (method == nullptr) {
    return unexpected(json::ParseError{"missing field `method`", v.end()});
  }
  // A method that is not a string leaves name null. It then falls through to the unknown-variant
  // error at the end, the same as an unrecognized name.
  const std::string* name = method->get_string();
  // Reads one required string field. A missing field and a non-string value produce different
  // errors.
  auto string_field = [&](std::string_view key) -> expected<const std::string*, json::ParseError> {
    const json::Value* f = v.find(key);
    if (f == nullptr) return unexpected(json::ParseError{"missing field `" + std::string(key) + "`", v.end()});
    if (!f->is_string()) return unexpected(json::type_error(*f, "a string"));
    return f->get_string();
  };
  if (name != nullptr && *name == "password") {
    auto password = string_field("password");
    if (!password) return unexpected(password.error());
    return SshAuth{SshAuth::Password{SecretBuffer(**password)}};
  }
  if (name != nullptr && *name == "key") {
    auto path = string_field("path");
    if (!path) return unexpected(path.error());
    SshAuth::KeyFile file{**path, std::nullopt};
    // An absent or null passphrase means there is none. An empty string is kept as an empty
    // passphrase.
    if (const json::Value* pass = v.find("passphrase"); pass != nullptr && !pass->is_null()) {
      if (!pass->is_string()) return unexpected(json::type_error(*pass, "a string"));
      file.passphrase.emplace(pass->as_string());
    }
    return SshAuth{std::move(file)};
  }
  return unexpected(json::value_error(*method, "", "variant identifier `password` or `key`"));
}

asio::awaitable<CommandResult> ssh_probe_host(SshTarget target, SshState& state) {
  // The server's key is fetched before the trusted key is looked up, so an invalid or unreachable
  // target fails here with the SSH error.
  auto presented = co_await probe_host_key(*state.client_config, target);
  if (!presented) co_return unexpected(to_command_error(std::move(presented.error())));

  const std::optional<std::string> trusted = co_await trusted_fingerprint(state, target);
  json::Value status = json::Value::object();
  // Only fingerprints are compared. Example: a trusted "SHA256:old" against the real key gives
  // {"kind":"changed","previous":"SHA256:old"}.
  if (!trusted) {
    status.set("kind", "new");
  } else if (*trusted == presented->fingerprint) {
    status.set("kind", "known");
  } else {
    status.set("kind", "changed");
    status.set("previous", *trusted);
  }
  json::Value host_key = json::Value::object();
  host_key.set("algorithm", presented->algorithm);
  host_key.set("fingerprint", presented->fingerprint);
  json::Value result = json::Value::object();
  result.set("hostKey", std::move(host_key));
  result.set("status", std::move(status));
  co_return result;
}

asio::awaitable<CommandResult> ssh_trust_host(SshTarget target, HostKey key, SshState& state,
                                              Runtime& runtime) {
  if (auto valid = validate_target(target); !valid) co_return unexpected(to_command_error(valid.error()));
  // The lock is held through the file write, so two trusts cannot interleave their changes and
  // saves.
  auto guard = co_await state.known_hosts.lock.lock();
  auto& record = state.known_hosts.value;
  // Any key already stored under this host id is overwritten, so a later trust replaces a stale
  // key.
  record.hosts[host_id(target)] = std::move(key);
  auto save = [&record] { return save_known_hosts(record); };
  // A job the runtime dropped unrun (the program is ending) wrote nothing.
  auto ran = co_await runtime.run_blocking(std::move(save));
  expected<void, KnownHostsError> saved =
      ran ? std::move(*ran) : unexpected(KnownHostsError{KnownHostsError::Kind::Write, ran.error().message()});
  if (!saved) {
    // The key stays trusted in memory for this run even though the file
    // could not take it.
    co_return unexpected(to_command_error(SshError::of(SshError::Kind::Protocol, saved.error().message())));
  }
  co_return json::Value(nullptr);
}

asio::awaitable<CommandResult> ssh_connect(SshTarget target, SshAuth auth, SshState& state) {
  auto fingerprint = co_await trusted_fingerprint(state, target);
  // Trust is checked before anything else, target validation included, so an untrusted host never
  // gets a connection attempt.
  if (!fingerprint) co_return unexpected(to_command_error(SshError::of(SshError::Kind::HostNotTrusted)));

  std::optional<SecretBuffer> sudo_password;
  // The password is copied before auth is moved away, so the session can keep it. Key logins store
  // no password.
  if (const auto* password = std::get_if<SshAuth::Password>(&auth.method)) sudo_password = password->password;
  auto connection = co_await connect_with_auth(*state.client_config, target, std::move(*fingerprint), std::move(auth));
  if (!connection) co_return unexpected(to_command_error(std::move(connection.error())));
  // Only a connection that succeeded is registered, so a failed login uses up no session id.
  std::string id = co_await register_session(state, std::move(*connection), std::move(sudo_password));
  co_return json::Value(std::move(id));
}

asio::awaitable<CommandResult> ssh_disconnect(std::string session_id, SshState& state) {
  co_await remove_session(state, session_id);
  co_return json::Value(nullptr);
}

}  // namespace twk::desktop
