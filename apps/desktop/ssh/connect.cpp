#include "apps/desktop/ssh/connect.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <libssh/callbacks.h>

#include <cerrno>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "apps/desktop/keys/key_file.h"
#include "apps/desktop/keys/login_key.h"
#include "apps/desktop/ssh/owner.h"
#include "base/base64.h"
#include "base/text.h"

namespace twk::desktop {

expected<void, SshError> validate_target(const SshTarget& target) {
  auto all_of = [](std::string_view s, auto pred) {
    for (unsigned char c : s) {
      if (!pred(c)) return false;
    }
    return true;
  };
  auto alnum = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  std::string_view host = trim_unicode(target.host);
  if (host.empty() || host.size() > 253 ||
      !all_of(host, [&](unsigned char c) { return alnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']'; })) {
    return unexpected(SshError::of(SshError::Kind::InvalidTarget, "host"));
  }
  if (target.port == 0) return unexpected(SshError::of(SshError::Kind::InvalidTarget, "port"));
  const std::string& user = target.user;
  if (user.empty() || user.size() > 32 ||
      !all_of(user, [&](unsigned char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; })) {
    return unexpected(SshError::of(SshError::Kind::InvalidTarget, "user"));
  }
  return {};
}

// ---- Connections ----------------------------------------------------------

SshConnection::SshConnection(std::shared_ptr<SshConnectionOwner> owner, SshTarget target)
    : owner_(std::move(owner)), target_(std::move(target)) {}

SshConnection::~SshConnection() = default;

bool SshConnection::is_alive() const { return owner_->connected(); }

// closed_error's texts are written before the connection is marked closed.
SshError SshConnection::lost_error() const { return owner_->closed_error(); }

unsigned SshConnection::sessions_opened() const { return owner_->sessions_opened(); }
unsigned SshConnection::forwards_opened() const { return owner_->forwards_opened(); }

std::optional<std::uint32_t> SshConnection::known_account(std::string_view name) const {
  std::lock_guard lock(accounts_mutex_);
  auto it = accounts_.find(name);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

void SshConnection::remember_account(std::string name, std::uint32_t uid) {
  std::lock_guard lock(accounts_mutex_);
  accounts_.insert_or_assign(std::move(name), uid);
}

namespace {

using namespace std::chrono_literals;

// libssh asks this whenever it would prompt (a key's passphrase): never.
int refuse_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

ssh_callbacks_struct& no_prompt_callbacks() {
  static ssh_callbacks_struct callbacks = [] {
    ssh_callbacks_struct c{};
    c.auth_function = refuse_prompt;
    ssh_callbacks_init(&c);
    return c;
  }();
  return callbacks;
}

// The names of `list` that libssh implements, in their order.
std::string known_algorithms(std::string_view list, enum ssh_options_e option) {
  std::string kept;
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = std::min(list.find(',', start), list.size());
    std::string name(list.substr(start, end - start));
    ssh_session probe = ssh_new();
    if (!name.empty() && ssh_options_set(probe, option, name.c_str()) == 0) {
      if (!kept.empty()) kept += ',';
      kept += name;
    }
    ssh_free(probe);
    start = end + 1;
  }
  return kept;
}

// A new session with the shared configuration on an already connected socket.
ssh_session new_session(const SshClientConfig& config, const std::string& host, std::uint16_t port,
                        const std::string& user, int fd) {
  ssh_session s = ssh_new();
  int no = 0;
  unsigned int port_value = port;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port_value);
  ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  // libssh refuses a whole list for one name it does not know.
  std::string kex = known_algorithms(config.key_exchange, SSH_OPTIONS_KEY_EXCHANGE);
  std::string hostkeys = known_algorithms(config.host_key_algorithms, SSH_OPTIONS_HOSTKEYS);
  std::string ciphers = known_algorithms(config.ciphers, SSH_OPTIONS_CIPHERS_C_S);
  std::string macs = known_algorithms(config.macs, SSH_OPTIONS_HMAC_C_S);
  ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kex.c_str());
  ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, hostkeys.c_str());
  ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, hostkeys.c_str());
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, ciphers.c_str());
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, ciphers.c_str());
  ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, macs.c_str());
  ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, macs.c_str());
  ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, config.compression.c_str());
  ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, config.compression.c_str());
  std::uint64_t rekey_bytes = config.rekey_bytes;
  std::uint32_t rekey_seconds = static_cast<std::uint32_t>(config.rekey_time.count());
  ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes);
  ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_seconds);
  socket_t sock = fd;
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);
  // The disconnect message's description stays libssh's own: libssh 0.10
  // puts its default in place of an empty one.
  ssh_set_callbacks(s, &no_prompt_callbacks());
  ssh_set_blocking(s, 0);
  return s;
}

// Whether `text` is the system's own text of a failed socket. libssh
// reports a socket that failed before its first turn (a reset that came at
// once, before the server's version line) with the bare text.
bool socket_failure_text(std::string_view text) {
  for (int code : {ECONNRESET, EPIPE, ECONNABORTED, ECONNREFUSED, ENETUNREACH, EHOSTUNREACH, ENETDOWN, EHOSTDOWN,
                   ETIMEDOUT, ENOTCONN}) {
    char buffer[256];
    if (text == ::strerror_r(code, buffer, sizeof buffer)) return true;
  }
  return false;
}

// A failed handshake: a socket that failed under libssh (refused, reset,
// broken pipe, network gone) is the network's, with the system's text;
// anything else, an orderly close by the server or a key exchange that
// found no common method included, is the protocol's, with libssh's text.
SshError handshake_error(ssh_session s) {
  std::string text = ssh_error_text(s);
  constexpr std::string_view kSocket = "Socket error: ";
  if (text.starts_with(kSocket) && text != "Socket error: disconnected")
    return SshError::of(SshError::Kind::Unreachable, text.substr(kSocket.size()));
  if (socket_failure_text(text)) return SshError::of(SshError::Kind::Unreachable, std::move(text));
  return SshError::of(SshError::Kind::Protocol, std::move(text));
}

HostKey host_key_of(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len);
  HostKey out;
  out.algorithm = ssh_key_type_to_char(ssh_key_type(key));
  out.fingerprint = "SHA256:" + base64_encode_unpadded(std::string_view(reinterpret_cast<char*>(hash), len));
  ssh_clean_pubkey_hash(&hash);
  return out;
}

using Credential = std::variant<SecretBuffer, LoginKey>;

// What a connect attempt yields to the awaiting coroutine.
struct HandshakeResult {
  expected<void, SshError> status;
  std::optional<HostKey> observed;
};

// Handshake with the host-key check, then (with a credential) one login.
class ConnectOp : public OwnerOp {
 public:
  ConnectOp(SteadyTime deadline, std::chrono::milliseconds login_limit, std::optional<std::string> expected)
      : out_(std::make_shared<twk::detail::Outcome<HandshakeResult>>()),
        deadline_(deadline),
        login_limit_(login_limit),
        expected_(std::move(expected)) {}

  OwnerOutcome<HandshakeResult> outcome() const { return out_; }

  bool step(SshConnectionOwner& owner) override {
    ssh_session s = owner.session();
    if (!handshaken_) {
      int rc = ssh_connect(s);
      if (rc == SSH_AGAIN) {
        if (std::chrono::steady_clock::now() >= deadline_) return fail(SshError::of(SshError::Kind::Timeout));
        return true;
      }
      if (rc != SSH_OK) return fail(handshake_error(s));
      handshaken_ = true;
      owner.mark_connected();
      ssh_key key = nullptr;
      if (ssh_get_server_publickey(s, &key) != SSH_OK) {
        return fail(SshError::of(SshError::Kind::Protocol, "сервер не предъявил ключ"));
      }
      observed_ = host_key_of(key);
      ssh_key_free(key);
      if (expected_ && *expected_ != observed_->fingerprint) {
        owner.disconnect();
        return fail(SshError::host_key_mismatch(*expected_, observed_->fingerprint));
      }
      if (!credential) return succeed();
      deadline_ = std::chrono::steady_clock::now() + login_limit_;
    }
    int rc;
    if (auto* password = std::get_if<SecretBuffer>(&*credential)) {
      rc = ssh_userauth_password(s, nullptr, password->c_str());
    } else {
      rc = ssh_userauth_publickey(s, nullptr, std::get<LoginKey>(*credential).get());
    }
    if (rc == SSH_AUTH_AGAIN) {
      if (std::chrono::steady_clock::now() < deadline_) return true;
      owner.disconnect();
      return fail(SshError::of(SshError::Kind::Timeout));
    }
    credential.reset();  // the password copy is zeroed here
    if (rc == SSH_AUTH_SUCCESS) return succeed();
    if (rc == SSH_AUTH_ERROR) return fail(SshError::of(SshError::Kind::Protocol, ssh_error_text(s)));
    // Refused (a partial success too): the server hears the disconnect first.
    owner.disconnect();
    return fail(SshError::of(SshError::Kind::AuthFailed));
  }

  void want(std::vector<pollfd>& fds) override {
    // Until the transport is up the owner does not poll the socket itself.
    if (handshaken_) return;
    short events = POLLIN;
    if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) events |= POLLOUT;
    fds.push_back({fd, events, 0});
  }
  std::optional<SteadyTime> deadline() const override { return deadline_; }
  void abandon() override { fail(SshError::of(SshError::Kind::Protocol, "соединение закрыто")); }

  // The session and its socket, polled here while the handshake runs.
  ssh_session session = nullptr;
  int fd = -1;
  std::optional<Credential> credential;  // none: only the host key is wanted

 private:
  bool succeed() {
    finish(out_, HandshakeResult{{}, observed_});
    return false;
  }
  bool fail(SshError e) {
    credential.reset();
    finish(out_, HandshakeResult{unexpected(std::move(e)), observed_});
    return false;
  }
  OwnerOutcome<HandshakeResult> out_;
  SteadyTime deadline_;  // the connect limit, then the login limit
  std::chrono::milliseconds login_limit_;
  std::optional<std::string> expected_;
  std::optional<HostKey> observed_;
  bool handshaken_ = false;
};

// The host as the resolver takes it: trimmed, brackets of an IPv6 literal off.
std::string bare_host(std::string_view host) {
  host = trim_unicode(host);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return std::string(host);
}

// Resolves and connects a TCP socket; returns its descriptor.
asio::awaitable<expected<int, SshError>> open_socket(const std::string& host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  auto [rerr, results] = co_await resolver.async_resolve(host, std::to_string(port),
                                                         asio::experimental::as_tuple(asio::use_awaitable));
  if (rerr) co_return unexpected(SshError::of(SshError::Kind::Unreachable, rerr.message()));
  if (results.empty()) co_return unexpected(SshError::of(SshError::Kind::Unreachable, "could not resolve to any address"));
  asio::error_code last;
  for (const auto& entry : results) {
    asio::ip::tcp::socket socket(ex);
    auto [cerr] = co_await socket.async_connect(entry.endpoint(), asio::experimental::as_tuple(asio::use_awaitable));
    if (!cerr) {
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);  // asio opens sockets without close-on-exec
      // Each SSH packet goes out when written: with Nagle's rule a packet
      // written while the previous one awaits its (delayed) acknowledgement
      // waits up to 40 ms, and the login's and the first commands' small
      // packets meet that on every opening.
      const int one = 1;
      ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      co_return socket.release();
    }
    last = cerr;
  }
  co_return unexpected(SshError::of(SshError::Kind::Unreachable, last.message()));
}

struct Transport {
  std::shared_ptr<SshConnectionOwner> owner;
  std::optional<HostKey> observed;
};

// Connects, runs the handshake and, with a credential, the login, all on a
// new owner thread. The connect limit covers resolution, TCP and handshake.
asio::awaitable<expected<Transport, SshError>> open_transport(
    const SshClientConfig& config, const SshTarget& target, std::optional<std::string> expected_fingerprint,
    Credential* credential) {
  auto deadline = std::chrono::steady_clock::now() + config.connect_timeout;
  std::string host = bare_host(target.host);
  auto sock = co_await with_timeout(open_socket(host, target.port), config.connect_timeout);
  if (!sock) co_return unexpected(SshError::of(SshError::Kind::Timeout));
  if (!*sock) co_return unexpected(std::move(sock->error()));
  ssh_session session = new_session(config, host, target.port, target.user, **sock);
  auto owner = std::make_shared<SshConnectionOwner>(session, config);
  auto op = std::make_unique<ConnectOp>(deadline, config.login_timeout, std::move(expected_fingerprint));
  if (credential != nullptr) op->credential.emplace(std::move(*credential));
  op->session = session;
  op->fd = **sock;
  auto handshake = op->outcome();
  owner->post([o = owner.get(), op = std::move(op)]() mutable { o->add(std::move(op)); });
  auto result = co_await await_outcome(std::move(handshake));
  if (!result.status) co_return unexpected(std::move(result.status.error()));
  co_return Transport{std::move(owner), std::move(result.observed)};
}

}  // namespace

asio::awaitable<expected<HostKey, SshError>> probe_host_key(const SshClientConfig& config,
                                                            const SshTarget& target) {
  if (auto v = validate_target(target); !v) co_return unexpected(std::move(v.error()));
  auto transport = co_await open_transport(config, target, std::nullopt, nullptr);
  if (!transport) co_return unexpected(std::move(transport.error()));
  if (!transport->observed) co_return unexpected(SshError::of(SshError::Kind::Protocol, "сервер не предъявил ключ"));
  // Awaited, like close_connection: a runtime worker never waits for the owner.
  auto closed = on_owner<bool>(*transport->owner, [o = transport->owner.get()](OwnerOutcome<bool> out) {
    o->disconnect();
    finish(out, true);
  });
  co_await std::move(closed);
  co_return std::move(*transport->observed);
}

namespace {

asio::awaitable<expected<std::shared_ptr<SshConnection>, SshError>> connect_with(
    const SshClientConfig& config, const SshTarget& target, std::string expected_fingerprint,
    Credential& credential) {
  if (auto v = validate_target(target); !v) co_return unexpected(std::move(v.error()));
  auto transport = co_await open_transport(config, target, std::move(expected_fingerprint), &credential);
  if (!transport) co_return unexpected(std::move(transport.error()));
  co_return std::make_shared<SshConnection>(std::move(transport->owner), target);
}

}  // namespace

asio::awaitable<expected<std::shared_ptr<SshConnection>, SshError>> connect_and_authenticate(
    const SshClientConfig& config, const SshTarget& target, std::string expected_fingerprint,
    SshCredential credential) {
  // Arguments are named values, never temporaries, across every co_await
  // here: g++ 12 can destroy such a temporary twice.
  if (auto* password = std::get_if<SecretBuffer>(&credential)) {
    Credential login{std::move(*password)};
    co_return co_await connect_with(config, target, std::move(expected_fingerprint), login);
  }
  const SshPrivateKey& key = std::get<SshPrivateKey>(credential);
  if (!key) co_return unexpected(SshError::of(SshError::Kind::Protocol, "пустой ключ"));
  auto imported = LoginKey::from(*key);
  if (!imported) co_return unexpected(SshError::of(SshError::Kind::KeyFile, imported.error().message()));
  Credential login{std::move(*imported)};
  co_return co_await connect_with(config, target, std::move(expected_fingerprint), login);
}

asio::awaitable<expected<std::shared_ptr<SshConnection>, SshError>> connect_with_key(
    const SshClientConfig& config, const SshTarget& target, std::string expected_fingerprint,
    SshPrivateKey key) {
  return connect_and_authenticate(config, target, std::move(expected_fingerprint), std::move(key));
}

asio::awaitable<expected<std::shared_ptr<SshConnection>, SshError>> connect_with_auth(
    const SshClientConfig& config, const SshTarget& target, std::string expected_fingerprint,
    SshAuth auth) {
  if (auto* password = std::get_if<SshAuth::Password>(&auth.method)) {
    Credential login{std::move(password->password)};
    co_return co_await connect_with(config, target, std::move(expected_fingerprint), login);
  }
  auto& file = std::get<SshAuth::KeyFile>(auth.method);
  auto key = read_private_key_file(expand_home(file.path), file.passphrase ? &*file.passphrase : nullptr);
  if (!key) co_return unexpected(SshError::of(SshError::Kind::KeyFile, key.error().message()));
  Credential login{std::move(*key)};
  co_return co_await connect_with(config, target, std::move(expected_fingerprint), login);
}

asio::awaitable<void> close_connection(SshConnection& connection) {
  auto wait = on_owner<bool>(connection.owner(), [o = &connection.owner()](OwnerOutcome<bool> out) {
    o->disconnect();
    finish(out, true);
  });
  co_await std::move(wait);
}

}  // namespace twk::desktop
