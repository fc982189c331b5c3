/*
 * Provides the desktop's SSH client on top of libssh: it checks targets, turns each SshError into
 * a code and a message, and runs remote commands. A connection starts with a TCP socket opened
 * through asio, then a nonblocking libssh session is built on that socket. A ConnectOp is posted
 * to a new SshConnectionOwner, which steps it until the handshake, the fingerprint check and at
 * most one login are done. Commands run the same way, as an ExecOp added on the owner. Every
 * libssh call made after a session is handed over runs on the owner through post, on_owner or add;
 * the coroutines here only await the outcomes those operations finish.
 */
#include "apps/desktop/ssh/client.h"

#include <fcntl.h>
#include <libssh/callbacks.h>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <ostream>

#include "apps/desktop/keys/key_file.h"
#include "apps/desktop/ssh/owner.h"
#include "base/base64.h"
#include "base/text.h"

namespace twk::desktop {

// ---- Errors ---------------------------------------------------------------

namespace {

// name is what operator<< prints, code is the stable SSH_ string, and message is a template whose
// "{}" placeholders are filled by ssh_error_message.
struct ErrorInfo {
  std::string_view name, code, message;
};

// The rows are indexed by SshError's variant index, so they must stand in the same order as its
// alternatives; a new alternative needs a row at the matching place.
constexpr ErrorInfo ERROR_INFO[] = {
    {"InvalidTarget", "SSH_INVALID_TARGET", "неверное поле подключения: {}"},
    {"Unreachable", "SSH_UNREACHABLE", "сервер недоступен: {}"},
    {"Timeout", "SSH_TIMEOUT", "сервер не ответил вовремя"},
    {"HostNotTrusted", "SSH_HOST_NOT_TRUSTED", "сервер ещё не подтверждён пользователем"},
    {"HostKeyMismatch", "SSH_HOST_KEY_MISMATCH", "ключ сервера изменился: ожидался {}, получен {}"},
    {"AuthFailed", "SSH_AUTH_FAILED", "неверный логин, пароль или ключ"},
    {"KeyFile", "SSH_KEY_FILE", "не удалось прочитать ключ: {}"},
    {"SessionNotFound", "SSH_SESSION_NOT_FOUND", "сессия не найдена или закрыта"},
    {"Protocol", "SSH_PROTOCOL", "ошибка SSH: {}"},
};

// The texts a variant carries, in the order of its message's placeholders.
std::vector<std::string_view> carried(const SshError& e) {
  // Gives InvalidTarget its field, HostKeyMismatch its expected and presented fingerprints in that
  // order, any alternative that has a text member that text, and the rest nothing.
  return std::visit(
      [](const auto& x) -> std::vector<std::string_view> {
        using T = std::decay_t<decltype(x)>;
        // Example: InvalidTarget{"port"} yields {"port"}, and Timeout yields an empty list.
        if constexpr (std::is_same_v<T, SshError::InvalidTarget>) return {x.field};
        else if constexpr (std::is_same_v<T, SshError::HostKeyMismatch>) return {x.expected, x.presented};
        else if constexpr (requires { x.text; }) return {x.text};
        else return {};
      },
      e.v);
}

}  // namespace

// Picks the row by variant index, so the code depends only on which alternative is held.
std::string_view ssh_error_code(const SshError& e) { return ERROR_INFO[e.v.index()].code; }

// Copies the template piece by piece, putting each carried text in place of the next "{}".
// HostKeyMismatch fills its first placeholder with the expected fingerprint and its second with
// the presented one; whatever follows the last placeholder is appended once the loop ends.
std::string ssh_error_message(const SshError& e) {
  std::string_view tmpl = ERROR_INFO[e.v.index()].message;
  std::string out;
  std::size_t next = 0;
  for (auto text : carried(e)) {
    auto at = tmpl.find("{}", next);
    out.append(tmpl.substr(next, at - next)).append(text);
    next = at + 2;
  }
  out.append(tmpl.substr(next));
  return out;
}

CommandError ssh_error_to_command_error(SshError e) {
  return CommandError{std::string(ssh_error_code(e)), ssh_error_message(e)};
}

// Prints the variant name and, with carried text, the first text quoted in parentheses, e.g.
// InvalidTarget("host"); HostKeyMismatch prints both fingerprints in braces, and Timeout prints
// just its name.
std::ostream& operator<<(std::ostream& os, const SshError& e) {
  os << ERROR_INFO[e.v.index()].name;
  if (auto* m = std::get_if<SshError::HostKeyMismatch>(&e.v)) {
    return os << " { expected: \"" << m->expected << "\", presented: \"" << m->presented << "\" }";
  }
  auto texts = carried(e);
  if (!texts.empty()) os << "(\"" << texts[0] << "\")";
  return os;
}

// Fails with InvalidTarget naming the first bad field, checked in the order host, port, user.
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
  // The host is trimmed first and then must be 1 to 253 bytes of ASCII letters, digits, '-', '.',
  // ':' or brackets, which admits names, IPv4 and bracketed IPv6.
  std::string_view host = trim_unicode(target.host);
  if (host.empty() || host.size() > 253 ||
      !all_of(host, [&](unsigned char c) { return alnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']'; })) {
    return unexpected(SshError{SshError::InvalidTarget{"host"}});
  }
  // Port 0 is the only port value refused.
  if (target.port == 0) return unexpected(SshError{SshError::InvalidTarget{"port"}});
  const std::string& user = target.user;
  // The user is not trimmed: it must be 1 to 32 bytes of letters, digits, '.', '_' or '-', so "
  // root" fails as "user".
  if (user.empty() || user.size() > 32 ||
      !all_of(user, [&](unsigned char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; })) {
    return unexpected(SshError{SshError::InvalidTarget{"user"}});
  }
  return {};
}

// ---- Connections ----------------------------------------------------------

SshConnection::SshConnection(std::shared_ptr<SshConnectionOwner> owner, SshTarget target)
    : owner_(std::move(owner)), target_(std::move(target)) {}

SshConnection::~SshConnection() = default;

// Alive only as long as the owner still reports its session connected.
bool SshConnection::is_alive() const { return owner_->connected(); }

namespace {

using namespace std::chrono_literals;

// libssh asks this whenever it would prompt (a key's passphrase): never.
int refuse_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

// Built once and shared by every session; being static, it outlives them all. ssh_callbacks_init
// fills in the struct's size, which libssh needs before the struct is used.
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
  // Splits on commas. Because the loop runs while start <= size, the last name is handled too:
  // "a,,b" checks "a", "", "b" and skips the empty one.
  while (start <= list.size()) {
    auto end = std::min(list.find(',', start), list.size());
    std::string name(list.substr(start, end - start));
    // Each name is tried on a throwaway session, so a name the option refuses is dropped without
    // spoiling the others.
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
  // The options are set before ssh_set_blocking(s, 0) turns the session nonblocking, so that
  // ConnectOp can step it.
  ssh_session s = ssh_new();
  int no = 0;
  unsigned int port_value = port;
  // Turns off reading of SSH config files, so only the settings given here apply.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port_value);
  ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
  // Both known-hosts files point at /dev/null; the host key is checked by fingerprint in ConnectOp
  // instead.
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  // libssh refuses a whole list for one name it does not know.
  std::string kex = known_algorithms(config.key_exchange, SSH_OPTIONS_KEY_EXCHANGE);
  std::string hostkeys = known_algorithms(config.host_key_algorithms, SSH_OPTIONS_HOSTKEYS);
  std::string ciphers = known_algorithms(config.ciphers, SSH_OPTIONS_CIPHERS_C_S);
  std::string macs = known_algorithms(config.macs, SSH_OPTIONS_HMAC_C_S);
  ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kex.c_str());
  ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, hostkeys.c_str());
  // The same filtered host-key list also limits the key types accepted for public-key login.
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

// A failed handshake: a socket that failed under libssh (reset, broken
// pipe, network gone) is the network's fault, anything else, an orderly
// close by the server included, the protocol's.
SshError handshake_error(ssh_session s) {
  // Example: "Socket error: Connection reset by peer" becomes Unreachable{"Connection reset by
  // peer"}, while "Socket error: disconnected" stays a Protocol error.
  std::string text = ssh_error_text(s);
  constexpr std::string_view kSocket = "Socket error: ";
  if (text.starts_with(kSocket) && text != "Socket error: disconnected")
    return SshError{SshError::Unreachable{text.substr(kSocket.size())}};
  return SshError{SshError::Protocol{std::move(text)}};
}

// The fingerprint is "SHA256:" followed by the unpadded base64 of the 32-byte digest, which is 43
// characters; comparisons against the expected fingerprint use this exact form.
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
  // The deadline is absolute and first bounds the whole connect; login_limit is relative and
  // starts only once the handshake is done.
  ConnectOp(SteadyTime deadline, std::chrono::milliseconds login_limit, std::optional<std::string> expected)
      : out_(std::make_shared<twk::detail::Outcome<HandshakeResult>>()),
        deadline_(deadline),
        login_limit_(login_limit),
        expected_(std::move(expected)) {}

  OwnerOutcome<HandshakeResult> outcome() const { return out_; }

  // Returns true to be stepped again after the next poll and false once the outcome is finished;
  // every finish goes through succeed or fail.
  bool step(SshConnectionOwner& owner) override {
    ssh_session s = owner.session();
    // The handshake part runs until ssh_connect stops returning SSH_AGAIN, and it runs only once,
    // because handshaken_ skips it on later steps.
    if (!handshaken_) {
      int rc = ssh_connect(s);
      if (rc == SSH_AGAIN) {
        // The connect deadline is checked only when libssh asks to wait, so a handshake that keeps
        // progressing can still end just after it.
        if (std::chrono::steady_clock::now() >= deadline_) return fail({SshError::Timeout{}});
        return true;
      }
      if (rc != SSH_OK) return fail(handshake_error(s));
      handshaken_ = true;
      owner.mark_connected();
      ssh_key key = nullptr;
      if (ssh_get_server_publickey(s, &key) != SSH_OK) {
        return fail({SshError::Protocol{"сервер не предъявил ключ"}});
      }
      observed_ = host_key_of(key);
      ssh_key_free(key);
      // Without an expected fingerprint any key is taken, which is how probe_host_key reads the
      // key. On a mismatch the session is disconnected before the error is reported.
      if (expected_ && *expected_ != observed_->fingerprint) {
        owner.disconnect();
        return fail({SshError::HostKeyMismatch{*expected_, observed_->fingerprint}});
      }
      // With no credential the operation ends here, right after the host key is read.
      if (!credential) return succeed();
      // The login gets its own limit counted from now, replacing the connect deadline that
      // deadline() reports to the owner.
      deadline_ = std::chrono::steady_clock::now() + login_limit_;
    }
    int rc;
    // The credential is either a password or an imported key; exactly one login method is tried.
    if (auto* password = std::get_if<SecretBuffer>(&*credential)) {
      rc = ssh_userauth_password(s, nullptr, password->c_str());
    } else {
      rc = ssh_userauth_publickey(s, nullptr, std::get<LoginKey>(*credential).get());
    }
    // A login still in progress is retried until the login deadline passes; after that it is
    // disconnected and reported as Timeout.
    if (rc == SSH_AUTH_AGAIN) {
      if (std::chrono::steady_clock::now() < deadline_) return true;
      owner.disconnect();
      return fail({SshError::Timeout{}});
    }
    credential.reset();  // the password copy is zeroed here
    // A success keeps the session. A libssh error is reported as Protocol with libssh's text, and
    // any other answer is disconnected and reported as AuthFailed.
    if (rc == SSH_AUTH_SUCCESS) return succeed();
    if (rc == SSH_AUTH_ERROR) return fail({SshError::Protocol{ssh_error_text(s)}});
    owner.disconnect();
    return fail({SshError::AuthFailed{}});
  }

  // Only before the handshake does this op add the socket to the poll set: POLLIN always, plus
  // POLLOUT while libssh has output waiting.
  void want(std::vector<pollfd>& fds) override {
    // Until the transport is up the owner does not poll the socket itself.
    if (handshaken_) return;
    short events = POLLIN;
    if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) events |= POLLOUT;
    fds.push_back({fd, events, 0});
  }
  std::optional<SteadyTime> deadline() const override { return deadline_; }
  // Called when the owner drops pending ops; fail also clears the credential.
  void abandon() override { fail({SshError::Protocol{"соединение закрыто"}}); }

  // The session and its socket, polled here while the handshake runs.
  ssh_session session = nullptr;
  int fd = -1;
  std::optional<Credential> credential;  // none: only the host key is wanted

 private:
  // observed_ is handed over on both success and failure, so a caller can see the presented key
  // even when the check failed.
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
  // Example: " [::1] " becomes "::1", which asio's resolver takes as an IPv6 address.
  host = trim_unicode(host);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return std::string(host);
}

// Resolves and connects a TCP socket; returns its descriptor.
asio::awaitable<expected<int, SshError>> open_socket(const std::string& host, std::uint16_t port, bool nodelay) {
  // Resolution and connection errors come back as values through as_tuple, not as exceptions, and
  // become Unreachable.
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  auto [rerr, results] = co_await resolver.async_resolve(host, std::to_string(port),
                                                         asio::experimental::as_tuple(asio::use_awaitable));
  if (rerr) co_return unexpected(SshError{SshError::Unreachable{rerr.message()}});
  if (results.empty()) co_return unexpected(SshError{SshError::Unreachable{"could not resolve to any address"}});
  asio::error_code last;
  // Endpoints are tried in the resolver's order; the first one that connects wins, and when none
  // does, the last error is reported.
  for (const auto& entry : results) {
    asio::ip::tcp::socket socket(ex);
    auto [cerr] = co_await socket.async_connect(entry.endpoint(), asio::experimental::as_tuple(asio::use_awaitable));
    if (!cerr) {
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);  // asio opens sockets without close-on-exec
      socket.set_option(asio::ip::tcp::no_delay(nodelay));
      // release hands back the raw descriptor so that the asio socket no longer closes it when it
      // goes out of scope.
      co_return socket.release();
    }
    last = cerr;
  }
  co_return unexpected(SshError{SshError::Unreachable{last.message()}});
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
  // The deadline is taken before resolving, so resolution, TCP connection and handshake together
  // share a single connect_timeout.
  auto deadline = std::chrono::steady_clock::now() + config.connect_timeout;
  std::string host = bare_host(target.host);
  auto sock = co_await with_timeout(open_socket(host, target.port, config.tcp_nodelay), config.connect_timeout);
  // An empty result from with_timeout means the socket was not ready in time; an error inside it
  // is passed on as it is.
  if (!sock) co_return unexpected(SshError{SshError::Timeout{}});
  if (!*sock) co_return unexpected(std::move(sock->error()));
  ssh_session session = new_session(config, host, target.port, target.user, **sock);
  auto owner = std::make_shared<SshConnectionOwner>(session, config);
  auto op = std::make_unique<ConnectOp>(deadline, config.login_timeout, std::move(expected_fingerprint));
  // The credential is moved into the op, which clears it once the login attempt ends.
  if (credential != nullptr) op->credential.emplace(std::move(*credential));
  op->session = session;
  op->fd = **sock;
  auto handshake = op->outcome();
  // The op is added on the owner's own thread; the outcome was taken beforehand because the op is
  // moved away here.
  owner->post([o = owner.get(), op = std::move(op)]() mutable { o->add(std::move(op)); });
  auto result = co_await await_outcome(std::move(handshake));
  if (!result.status) co_return unexpected(std::move(result.status.error()));
  co_return Transport{std::move(owner), std::move(result.observed)};
}

}  // namespace

// Connects without a credential or an expected fingerprint, reads the server's key, then
// disconnects.
asio::awaitable<expected<HostKey, SshError>> probe_host_key(const SshClientConfig& config,
                                                            const SshTarget& target) {
  if (auto v = validate_target(target); !v) co_return unexpected(std::move(v.error()));
  auto transport = co_await open_transport(config, target, std::nullopt, nullptr);
  if (!transport) co_return unexpected(std::move(transport.error()));
  // Guards the case where the handshake finished without a key having been recorded.
  if (!transport->observed) co_return unexpected(SshError{SshError::Protocol{"сервер не предъявил ключ"}});
  // Awaited, like close_connection: a runtime worker never waits for the owner.
  auto closed = on_owner<bool>(*transport->owner, [o = transport->owner.get()](OwnerOutcome<bool> out) {
    o->disconnect();
    finish(out, true);
  });
  co_await std::move(closed);
  co_return std::move(*transport->observed);
}

namespace {

// Validates first, so a bad target fails before any socket is opened.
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
  // An empty private key fails with a Protocol error; a key that cannot be imported fails as
  // KeyFile with the import error.
  if (!key) co_return unexpected(SshError{SshError::Protocol{"пустой ключ"}});
  auto imported = LoginKey::from(*key);
  if (!imported) co_return unexpected(SshError{SshError::KeyFile{imported.error()}});
  Credential login{std::move(*imported)};
  co_return co_await connect_with(config, target, std::move(expected_fingerprint), login);
}

asio::awaitable<expected<std::shared_ptr<SshConnection>, SshError>> connect_with_key(
    const SshClientConfig& config, const SshTarget& target, std::string expected_fingerprint,
    SshPrivateKey key) {
  // The key is passed on as an SshCredential holding the key variant.
  return connect_and_authenticate(config, target, std::move(expected_fingerprint), std::move(key));
}

asio::awaitable<expected<std::shared_ptr<SshConnection>, SshError>> connect_with_auth(
    const SshClientConfig& config, const SshTarget& target, std::string expected_fingerprint,
    SshAuth auth) {
  // A password is moved into the credential unchanged. A key file is read here, with its
  // passphrase when one is given, and a failure to read it becomes KeyFile.
  if (auto* password = std::get_if<SshAuth::Password>(&auth.method)) {
    Credential login{std::move(password->password)};
    co_return co_await connect_with(config, target, std::move(expected_fingerprint), login);
  }
  auto& file = std::get<SshAuth::KeyFile>(auth.method);
  auto key = read_private_key_file(file.path, file.passphrase ? &*file.passphrase : nullptr);
  if (!key) co_return unexpected(SshError{SshError::KeyFile{key.error()}});
  Credential login{std::move(*key)};
  co_return co_await connect_with(config, target, std::move(expected_fingerprint), login);
}

// Disconnects on the owner thread and resumes once that is done; the connection object itself
// stays alive.
asio::awaitable<void> close_connection(SshConnection& connection) {
  auto wait = on_owner<bool>(connection.owner(), [o = &connection.owner()](OwnerOutcome<bool> out) {
    o->disconnect();
    finish(out, true);
  });
  co_await std::move(wait);
}

// ---- Remote commands ------------------------------------------------------

namespace {

// Closes an open channel before freeing it, so a channel that was never opened is only freed.
struct ChannelDeleter {
  void operator()(ssh_channel c) const {
    if (ssh_channel_is_open(c)) ssh_channel_close(c);
    ssh_channel_free(c);
  }
};
using UniqueChannel = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelDeleter>;

class ExecOp : public OwnerOp {
 public:
  ExecOp(OwnerOutcome<expected<ExecOutput, SshError>> out, std::string command,
         std::optional<SecretBuffer> input, SteadyTime deadline)
      : out_(std::move(out)), command_(std::move(command)), input_(std::move(input)), deadline_(deadline) {}

  // Steps through Open, Request and Run; an SSH_AGAIN in any stage returns true, so the next step
  // resumes in the same stage.
  bool step(SshConnectionOwner& owner) override {
    ssh_session s = owner.session();
    // Any step after the session dropped ends with the owner's closed error, and the channel is
    // released rather than freed a second time.
    if (!owner.connected()) {
      // A disconnect has freed every channel of the session (ssh_free frees
      // the rest).
      (void)channel_.release();
      return fail(owner.closed_error());
    }
    // The deadline covers the whole command, from opening the channel to reading its last output.
    if (std::chrono::steady_clock::now() >= deadline_) return fail({SshError::Timeout{}});
    // The channel is created lazily on the first step and handed to owner.watch before it is used.
    if (!channel_) {
      channel_.reset(ssh_channel_new(s));
      if (!channel_) return fail({SshError::Protocol{ssh_error_text(s)}});
      owner.watch(channel_.get());
    }
    if (stage_ == Stage::Open) {
      int rc = ssh_channel_open_session(channel_.get());
      if (rc == SSH_AGAIN) return true;
      if (rc != SSH_OK) return fail({SshError::Protocol{ssh_error_text(s)}});
      stage_ = Stage::Request;
    }
    if (stage_ == Stage::Request) {
      int rc = ssh_channel_request_exec(channel_.get(), command_.c_str());
      if (rc == SSH_AGAIN) return true;
      // A refused request is not an error of its own: the channel then ends
      // or the deadline passes.
      if (rc != SSH_OK && !owner.connected()) return fail({SshError::Protocol{ssh_error_text(s)}});
      stage_ = Stage::Run;
    }
    // Writes the input in pieces, each no bigger than the peer's window, EXEC_INPUT_PIECE, and
    // what is left. Example: with 5000 bytes left and both limits larger, 5000 are written. A full
    // window stops the loop until a later step.
    if (input_) {
      while (sent_ < input_->size()) {
        std::size_t room = std::min<std::size_t>({ssh_channel_window_size(channel_.get()), EXEC_INPUT_PIECE,
                                                  input_->size() - sent_});
        if (room == 0) break;
        int n = ssh_channel_write(channel_.get(), input_->data() + sent_, static_cast<uint32_t>(room));
        if (n < 0) return fail({SshError::Protocol{ssh_error_text(s)}});
        sent_ += static_cast<std::size_t>(n);
        if (n == 0) break;
      }
      // End of stream is sent only after the last byte is written, and only once, since input_ is
      // reset right before.
      if (sent_ == input_->size()) {
        input_.reset();
        // SSH_AGAIN only means the queued end of stream waits for the socket.
        if (ssh_channel_send_eof(channel_.get()) == SSH_ERROR) return fail({SshError::Protocol{ssh_error_text(s)}});
      }
    }
    // Drains stdout and then stderr on every step, including while input is still being sent.
    for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
      std::string& buffer = is_stderr ? stderr_ : stdout_;
      char chunk[16384];
      for (;;) {
        int n = ssh_channel_read_nonblocking(channel_.get(), chunk, sizeof chunk, is_stderr);
        if (n == SSH_ERROR) return fail({SshError::Protocol{ssh_error_text(s)}});
        if (n <= 0) break;
        // Reading continues past EXEC_OUTPUT_LIMIT, but only the first EXEC_OUTPUT_LIMIT bytes of
        // each stream are kept and the rest is discarded.
        std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), EXEC_OUTPUT_LIMIT - buffer.size());
        buffer.append(chunk, keep);
      }
    }
    // The command is finished only after the channel has closed; until then the op keeps stepping.
    if (!ssh_channel_is_closed(channel_.get())) return true;
    // A session closed with an error fails the command even if some output has already been
    // gathered.
    if (ssh_get_status(s) & SSH_CLOSED_ERROR) return fail({SshError::Protocol{ssh_error_text(s)}});
    // Data still buffered on a closed channel sends the op round for one more read before it
    // finishes.
    if (ssh_channel_poll(channel_.get(), 0) > 0 || ssh_channel_poll(channel_.get(), 1) > 0) return true;
    // A negative status means none was received, and exit_status stays empty. Both outputs go
    // through repair_utf8 before being returned.
    int status = ssh_channel_get_exit_status(channel_.get());
    ExecOutput output{repair_utf8(stdout_), repair_utf8(stderr_), std::nullopt};
    if (status >= 0) output.exit_status = static_cast<std::uint32_t>(status);
    finish(out_, expected<ExecOutput, SshError>(std::move(output)));
    return false;
  }

  std::optional<SteadyTime> deadline() const override { return deadline_; }
  // The channel is released because freeing the session also frees it.
  void abandon() override {
    (void)channel_.release();  // the session is freed with its channels
    fail({SshError::Protocol{"соединение закрыто"}});
  }

 private:
  enum class Stage { Open, Request, Run };
  bool fail(SshError e) {
    finish(out_, expected<ExecOutput, SshError>(unexpected(std::move(e))));
    return false;
  }
  OwnerOutcome<expected<ExecOutput, SshError>> out_;
  std::string command_;
  std::optional<SecretBuffer> input_;
  std::size_t sent_ = 0;
  SteadyTime deadline_;
  UniqueChannel channel_;
  Stage stage_ = Stage::Open;
  std::string stdout_, stderr_;
};

}  // namespace

asio::awaitable<expected<ExecOutput, SshError>> ssh_exec(SshConnection& connection, std::string_view command,
                                                         std::optional<std::string_view> input,
                                                         std::chrono::milliseconds deadline) {
  // A NUL byte would cut the command short once it is passed as a C string, so it is refused up
  // front.
  if (command.find('\0') != std::string_view::npos) {
    co_return unexpected(SshError{SshError::Protocol{"команда содержит нулевой байт"}});
  }
  // The relative deadline becomes an absolute time before posting, so any wait for the owner
  // counts against it.
  auto at = std::chrono::steady_clock::now() + deadline;
  std::optional<SecretBuffer> copy;
  // The input is copied into a SecretBuffer so that it outlives the caller's view while the op
  // runs on the owner.
  if (input) copy.emplace(*input);
  auto wait = on_owner<expected<ExecOutput, SshError>>(
      connection.owner(), [o = &connection.owner(), cmd = std::string(command), copy = std::move(copy),
                           at](OwnerOutcome<expected<ExecOutput, SshError>> out) mutable {
        o->add(std::make_unique<ExecOp>(std::move(out), std::move(cmd), std::move(copy), at));
      });
  co_return co_await std::move(wait);
}

asio::awaitable<expected<ExecOutput, SshError>> ssh_run(SshConnection& connection, std::string_view command) {
  // Runs the command with no input, bounded by EXEC_TIMEOUT.
  return ssh_exec(connection, command, std::nullopt, EXEC_TIMEOUT);
}

}  // namespace twk::desktop
