// Connections, host-key check, logins and remote commands against a real
// OpenSSH server on 127.0.0.1.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <asio.hpp>

#include "apps/desktop/ssh/client.h"
#include "apps/desktop/ssh/sftp.h"
#include "apps/desktop/ssh/tests/first_poll_gate.h"
#include "base/sha256.h"
#include "tests/rig/co_run.h"
#include "tests/rig/eventually.h"
#include "tests/rig/sshd_fixture.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;
using rig::co_run;

// Each target is the test user on loopback by default, at the port where the fixture's server
// listens.
SshTarget target_of(const rig::Sshd& sshd, std::string host = "127.0.0.1") {
  return SshTarget{std::move(host), sshd.port(), rig::SSHD_TEST_USER};
}

// A server with only this host key type offers no other, so a probe sees exactly that algorithm.
rig::SshdOptions only_key(const std::string& type) {
  rig::SshdOptions options;
  options.host_keys = {type};
  return options;
}

// Builds the secret from the fixture's password unless a test passes a wrong one.
SecretBuffer password(std::string_view p = rig::SSHD_TEST_PASSWORD) { return SecretBuffer(p); }

// Waits (bounded) until the server's log holds `text`.
bool log_shows(const rig::Sshd& sshd, std::string_view text, std::chrono::seconds limit = 5s) {
  // Polls every 20 ms until the text appears or the limit passes. The server writes its log on its
  // own schedule, so a line may appear after the client's result is already in.
  return rig::eventually([&] { return sshd.log().find(text) != std::string::npos; }, limit, 20ms);
}

// How many connections the server has ended before a login.
std::size_t ended_before_login(const rig::Sshd& sshd) {
  // Counts every occurrence of the server's pre-login cleanup line; each search starts one past
  // the last hit. The log is shared by the whole suite, so callers compare against a count taken
  // earlier.
  const std::string log = sshd.log();
  std::size_t n = 0;
  for (auto at = log.find("do_cleanup [preauth]"); at != std::string::npos; at = log.find("do_cleanup [preauth]", at + 1))
    ++n;
  return n;
}

class SshClient : public ::testing::Test {
 protected:
  // One server serves the whole suite; each test gets its own io_context and a default client
  // config.
  static void SetUpTestSuite() { sshd_ = new rig::Sshd(); }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }

  // Throws instead of asserting, because a fatal gtest assertion cannot be used in a function that
  // returns a value.
  std::shared_ptr<SshConnection> login() {
    auto c = co_run(io_, connect_and_authenticate(config_, target_of(*sshd_),
                                                  sshd_->host_key_fingerprint("ed25519"), password()));
    if (!c) throw std::runtime_error("login failed");
    return *c;
  }

  static rig::Sshd* sshd_;
  asio::io_context io_;
  SshClientConfig config_;
};
rig::Sshd* SshClient::sshd_ = nullptr;

// Each key type gets its own server offering only that key.
TEST(SshProbe, FingerprintIsWhatSshKeygenPrintsForEachKeyType) {
  asio::io_context io;
  for (const auto& [type, algorithm] : {std::pair{"ed25519", "ssh-ed25519"}, std::pair{"rsa", "ssh-rsa"},
                                        std::pair{"ecdsa", "ecdsa-sha2-nistp256"}}) {
    rig::Sshd sshd(only_key(type));
    auto key = co_run(io, probe_host_key(SshClientConfig{}, target_of(sshd)));
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key->algorithm, algorithm);
    EXPECT_EQ(key->fingerprint, sshd.host_key_fingerprint(type));
    // The fingerprint uses the SHA256: form and has no '=' padding, as the next check requires.
    EXPECT_TRUE(key->fingerprint.starts_with("SHA256:"));
    EXPECT_EQ(key->fingerprint.find('='), std::string::npos);
  }
}

TEST_F(SshClient, MismatchIsReportedBeforeAnyLogin) {
  // Three untrusted values are tried: a made-up fingerprint, the real one in lower case (so letter
  // case must count) and the real one with padding added.
  std::string real = sshd_->host_key_fingerprint("ed25519");
  std::string lower = real;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The count is taken before the attempts, because earlier tests' connections already wrote
  // cleanup lines.
  const std::size_t ended = ended_before_login(*sshd_);
  for (const std::string& trusted : {std::string("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), lower,
                                     real + "="}) {
    auto r = co_run(io_, connect_and_authenticate(config_, target_of(*sshd_), trusted, password()));
    ASSERT_FALSE(r.has_value());
    ASSERT_EQ(r.error().kind, SshError::Kind::HostKeyMismatch) << r.error();
    // The error carries the expected fingerprint as its text and the presented one separately.
    EXPECT_EQ(r.error().text, trusted);
    EXPECT_EQ(r.error().presented, real);
  }
  // The server saw the three connections end, never a login request.
  ASSERT_TRUE(log_shows(*sshd_, "Connection from 127.0.0.1"));
  // There must be at least three more pre-login ends than before: one for each rejected attempt.
  ASSERT_TRUE(rig::eventually([&] { return ended_before_login(*sshd_) >= ended + 3; })) << sshd_->log();
  // No login request appears anywhere in the log, so the mismatch stopped the connection before
  // the password was sent.
  EXPECT_EQ(sshd_->log().find("userauth-request"), std::string::npos);
}

TEST_F(SshClient, WrongPasswordFailsAndDisconnectsByApplication) {
  auto r = co_run(io_, connect_and_authenticate(config_, target_of(*sshd_), sshd_->host_key_fingerprint("ed25519"),
                                                password("wrong-password")));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().kind == SshError::Kind::AuthFailed) << r.error();
  // The command-level error has a fixed code and message, whatever the SSH library said.
  EXPECT_EQ(to_command_error(r.error()), (CommandError{"SSH_AUTH_FAILED", "неверный логин, пароль или ключ"}));
  EXPECT_TRUE(log_shows(*sshd_, "Failed password for twktest"));
  // Reason code 11 in the server's line is the client's own disconnect, which the SSH transport
  // standard calls "by application".
  EXPECT_TRUE(log_shows(*sshd_, ":11:"));  // "Received disconnect from …:11: …"
}

TEST_F(SshClient, PasswordAndKeysLogIn) {
  auto conn = login();
  // The remote user name shows that the login landed as the test user.
  auto who = co_run(io_, ssh_run(*conn, "id -un"));
  ASSERT_TRUE(who.has_value()) << who.error();
  EXPECT_EQ(who->stdout, "twktest\n");

  std::string fp = sshd_->host_key_fingerprint("ed25519");
  // Ed25519 as a decoded key, RSA through its key file.
  auto ed = parse_openssh_private_key(rig::Sshd::read_file(sshd_->client_key("ed25519")));
  ASSERT_TRUE(ed.has_value()) << ed.error();
  auto by_key = co_run(io_, connect_with_key(config_, target_of(*sshd_), fp,
                                             std::make_shared<const OpenSshKey>(std::move(*ed))));
  ASSERT_TRUE(by_key.has_value()) << by_key.error();

  auto by_file = co_run(io_, connect_with_auth(config_, target_of(*sshd_), fp,
                                               SshAuth{SshAuth::KeyFile{sshd_->client_key("rsa"), std::nullopt}}));
  ASSERT_TRUE(by_file.has_value()) << by_file.error();
  EXPECT_TRUE(log_shows(*sshd_, "Accepted publickey for twktest"));

  auto missing = co_run(io_, connect_with_auth(config_, target_of(*sshd_), fp,
                                               SshAuth{SshAuth::KeyFile{sshd_->dir() + "/nope", std::nullopt}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().kind == SshError::Kind::KeyFile) << missing.error();
}

// A script in sh's syntax under login shells that greet or read another
// syntax: its own outputs and status come back, the greeting does not.
TEST_F(SshClient, ScriptsRunUnderShWhateverTheLoginShellPrintsOrReads) {
  struct Case {
    const char* name;
    const char* shell;
    const char* setup;  // run as root with $H the test user's home
  };
  // Each case changes the login shell, then writes or removes a start file so that the shell
  // greets, prints on both outputs or puts its own `id` first.
  const Case cases[] = {
      {"sh", "/bin/sh", "rm -f \"$H/.bashrc\" \"$H/.config/fish/config.fish\""},
      {"bash, greeting in .bashrc", "/bin/bash", "printf 'echo \"Welcome to this host\"\\n' > \"$H/.bashrc\""},
      {"bash, greeting without a line feed", "/bin/bash", "printf 'printf \"Welcome, no line feed\"\\n' > \"$H/.bashrc\""},
      {"bash, greeting on both outputs", "/bin/bash",
       "printf 'echo Welcome; echo Notice >&2\\n' > \"$H/.bashrc\""},
      {"fish, greeting in config.fish", "/usr/bin/fish",
       "mkdir -p \"$H/.config/fish\" && echo 'echo \"Welcome to this host\"' > \"$H/.config/fish/config.fish\" && "
       "chown -R twktest \"$H/.config\""},
      {"fish, silent", "/usr/bin/fish", "rm -f \"$H/.config/fish/config.fish\""},
      {"bash, a PATH of its own in .bashrc with a stand-in `id` first", "/bin/bash",
       "mkdir -p \"$H/bin\" && printf '#!/bin/sh\\necho 4242\\n' > \"$H/bin/id\" && chmod 755 \"$H/bin/id\" && "
       "printf 'PATH=\"$HOME/bin:$PATH\"; export PATH\\n' > \"$H/.bashrc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    // The setup runs with $H set to the test user's home; a failed usermod or setup stops the
    // case.
    rig::run_capture(std::string("H=$(getent passwd twktest | cut -d: -f6) && usermod -s ") + c.shell +
                         " twktest && " + c.setup,
                     &status);
    ASSERT_EQ(status, 0);
    // A fresh login for each case, after the shell has been changed.
    auto conn = login();
    // A bash the script starts reads no ~/.bashrc either.
    auto run = co_run(io_, sh_run(*conn, "for i in 1 2; do echo \"line $i\"; done; bash -c 'echo nested'; "
                                         "echo oops >&2; exit 3"));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stdout, "line 1\nline 2\nnested\n");
    EXPECT_EQ(run->stderr, "oops\n");
    EXPECT_EQ(run->exit_status, std::optional<std::uint32_t>(3));
    // With input too, as the privileged shell hands sudo its password line.
    auto piped = co_run(io_, sh_exec(*conn, "read -r a; echo \"got $a\"", std::string_view("input\n"), 30s));
    ASSERT_TRUE(piped) << piped.error();
    EXPECT_EQ(piped->stdout, "got input\n");
    // A script that judges the server runs with the system's PATH and
    // nothing else of the login's environment, whatever the start files set.
    auto clean = co_run(io_, sh_run_clean(*conn, "echo \"$PATH\"; command -v id; id -u; echo \"[$HOME]\""));
    ASSERT_TRUE(clean) << clean.error();
    // The expected output is the system PATH, the system's `id` despite the one in ~/bin, the uid
    // line from the local `id`, and an empty HOME.
    EXPECT_EQ(clean->stdout, std::string(SYSTEM_PATH) + "\n/usr/bin/id\n" + rig::run_capture("id -u twktest") + "[]\n");
    EXPECT_EQ(clean->stderr, "");
    // Each case closes its own connection before the shell changes again.
    co_run(io_, close_connection(*conn));
  }
  // Puts the test user back on /bin/sh and removes the files the cases made, since later tests
  // share the server.
  rig::run_capture("H=$(getent passwd twktest | cut -d: -f6) && rm -rf \"$H/bin\" \"$H/.bashrc\"; usermod -s /bin/sh twktest");
}

TEST(LoginNoise, OnlyWhatFollowsTheStartLineIsKept) {
  // Everything up to and including the first whole start line is dropped. A line that only begins
  // with the marker does not count as one.
  const std::string start(SH_START_LINE);
  struct Case {
    std::string output, kept;
  };
  const Case cases[] = {
      {"\n" + start + "\nout\n", "out\n"},
      {"Welcome\n\n" + start + "\nout\n", "out\n"},
      {"Welcome, no line feed\n" + start + "\n", ""},
      {"no start line at all\n", "no start line at all\n"},  // the script never ran: all of it is kept
      {"\n" + start + "\nfirst\n" + start + "\n", "first\n" + start + "\n"},  // only the first one counts
      {start + "x\nout\n", start + "x\nout\n"},  // a line that only begins like it is no start line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(after_start_line(c.output), c.kept);
    // The same cases go through without_login_noise; only its stdout is compared, since its stderr
    // here is a different string.
    EXPECT_EQ(without_login_noise({c.output, "e\n" + c.output, 0}).stdout, c.kept);
  }
}

TEST(SshConnect, RsaKeySignsWithSha512) {
  // OpenSSH offers rsa-sha2-512 in server-sig-algs; this server accepts
  // nothing else, so an ssh-rsa (SHA-1) or rsa-sha2-256 signature fails.
  rig::SshdOptions options = only_key("ed25519");
  // The server accepts only that RSA signature for client keys. Its host key is ed25519, so the
  // host-key side is unaffected.
  options.extra_config = "PubkeyAcceptedAlgorithms rsa-sha2-512";
  rig::Sshd sshd(options);
  asio::io_context io;
  auto r = co_run(io, connect_with_auth(SshClientConfig{}, target_of(sshd), sshd.host_key_fingerprint("ed25519"),
                                        SshAuth{SshAuth::KeyFile{sshd.client_key("rsa"), std::nullopt}}));
  // Success shows that the client signed with rsa-sha2-512.
  EXPECT_TRUE(r.has_value()) << r.error();
}

TEST_F(SshClient, UnknownKeyIsRefused) {
  // A key the server does not list.
  auto other = parse_openssh_private_key(rig::Sshd::read_file(sshd_->host_key_path("ed25519")));
  ASSERT_TRUE(other.has_value()) << other.error();
  auto r = co_run(io_, connect_with_key(config_, target_of(*sshd_), sshd_->host_key_fingerprint("ed25519"),
                                        std::make_shared<const OpenSshKey>(std::move(*other))));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().kind == SshError::Kind::AuthFailed) << r.error();
}

TEST(SshConnect, StallingServersTimeOut) {
  asio::io_context io;
  SshClientConfig config;
  // One second is allowed for the connection; the bounds below allow 100 ms early and up to 5 s
  // late.
  config.connect_timeout = 1s;
  // Each stalling mode must end in Timeout near the 1 s limit instead of hanging.
  for (auto mode : {rig::StallingListener::Mode::Silent, rig::StallingListener::Mode::BannerOnly}) {
    rig::StallingListener listener(mode);
    auto start = std::chrono::steady_clock::now();
    auto r = co_run(io, probe_host_key(config, SshTarget{"127.0.0.1", listener.port(), "root"}));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().kind == SshError::Kind::Timeout) << r.error();
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
  }
}

TEST(SshConnect, LoginThatStallsTimesOut) {
  // A key the server does not list in its file, so it asks a command that
  // never answers in time.
  rig::SshdOptions options = only_key("ed25519");
  // The server runs a command that sleeps 60 s before it can judge the unlisted key, so the login
  // stalls.
  options.extra_config = "AuthorizedKeysCommand /usr/bin/sleep 60\nAuthorizedKeysCommandUser root";
  rig::Sshd sshd(options);
  auto unlisted = parse_openssh_private_key(rig::Sshd::read_file(sshd.host_key_path("ed25519")));
  ASSERT_TRUE(unlisted.has_value()) << unlisted.error();
  asio::io_context io;
  SshClientConfig config;
  // The login has 1 s. The 10 s bound shows that it did not wait for the 60 s command.
  config.login_timeout = 1s;
  auto start = std::chrono::steady_clock::now();
  auto r = co_run(io, connect_with_key(config, target_of(sshd), sshd.host_key_fingerprint("ed25519"),
                                       std::make_shared<const OpenSshKey>(std::move(*unlisted))));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().kind == SshError::Kind::Timeout) << r.error();
  EXPECT_LT(took, 10s);
}

TEST(SshConnect, ClosedPortIsUnreachableAndBadTargetNeverConnects) {
  asio::io_context io;
  // Nothing listens on the free port, so the connection fails as Unreachable.
  auto closed = co_run(io, probe_host_key(SshClientConfig{}, SshTarget{"127.0.0.1", rig::free_loopback_port(), "u"}));
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().kind == SshError::Kind::Unreachable) << closed.error();

  rig::StallingListener listener(rig::StallingListener::Mode::Silent);
  // An empty user name is rejected as InvalidTarget before any SSH exchange; the silent listener
  // would never have answered one.
  auto invalid = co_run(io, connect_and_authenticate(SshClientConfig{}, SshTarget{"127.0.0.1", listener.port(), ""},
                                                     "SHA256:x", password()));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().kind == SshError::Kind::InvalidTarget) << invalid.error();
}

TEST(SshConnect, HandshakeCutIsUnreachableOtherFailuresAreProtocol) {
  // What the peer on the port does, and what the user is told: a connection
  // reset during the handshake is the network's failure, with the system's
  // text, before or after the banner alike, and also when it comes at once,
  // before a byte has been read; a server that closes in order or answers
  // something else than SSH (an HTTP server) fails the protocol.
  enum class Peer { GreetReset, GreetClose, SilentReset, ResetAtOnce, AnswerHttp };
  struct Case {
    const char* name;
    Peer peer;
    SshError::Kind kind;
  } cases[] = {{"banner, then reset", Peer::GreetReset, SshError::Kind::Unreachable},
               {"banner, then orderly close", Peer::GreetClose, SshError::Kind::Protocol},
               {"reset before any banner", Peer::SilentReset, SshError::Kind::Unreachable},
               {"reset at once", Peer::ResetAtOnce, SshError::Kind::Unreachable},
               {"an HTTP server", Peer::AnswerHttp, SshError::Kind::Protocol}};
  asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> reset;
    auto reset_now = reset.get_future().share();
    // The handler runs for the accepted connection with its socket.
    rig::LoopbackServer server([&](int fd) {
      if (c.peer == Peer::ResetAtOnce) {
        // Once the TCP connect has completed, and before the SSH library
        // first looks at the socket.
        (void)reset_now.wait_for(10s);
        // Linger on with a zero time makes closing the socket send a reset instead of an orderly
        // end.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        return;
      }
      // The greeting cases first send a plausible server version line.
      if (c.peer == Peer::GreetReset || c.peer == Peer::GreetClose) rig::send_all(fd, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
      char buf[512];
      (void)::recv(fd, buf, sizeof buf, 0);  // the client's version line and more
      if (c.peer == Peer::AnswerHttp) {
        // A plain HTTP error reply is sent, then the write side is closed.
        rig::send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        ::shutdown(fd, SHUT_WR);
      } else if (c.peer == Peer::GreetClose) {
        ::shutdown(fd, SHUT_WR);
      } else {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
    });
    std::optional<test::FirstPollGate> gate;
    // Only the at-once case needs the gate; its callback lets the handler go ahead with the reset.
    if (c.peer == Peer::ResetAtOnce) gate.emplace(server.port(), [&] { reset.set_value(); });
    auto r = co_run(io, probe_host_key(SshClientConfig{}, SshTarget{"127.0.0.1", server.port(), "u"}));
    if (gate) {
      EXPECT_TRUE(gate->landed()) << "the reset was there at the client's first look";
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind) << r.error();
    // The system's own words, not the SSH library's wrapping of them.
    if (c.kind == SshError::Kind::Unreachable) {
      // The system's error text must come through unwrapped and name a reset or a broken pipe.
      EXPECT_FALSE(r.error().text.starts_with("Socket error")) << r.error();
      EXPECT_TRUE(r.error().text.find("reset") != std::string::npos ||
                  r.error().text.find("Broken pipe") != std::string::npos)
          << r.error();
    }
  }
}

TEST(SshConnect, NameThatDoesNotResolveIsUnreachable) {
  // ".invalid" never resolves; no connection is tried.
  asio::io_context io;
  auto r = co_run(io, probe_host_key(SshClientConfig{}, SshTarget{"no-such-server.invalid", 22, "u"}));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().kind == SshError::Kind::Unreachable) << r.error();
  // An unresolvable name gets the same command error code as a closed port.
  EXPECT_EQ(to_command_error(r.error()).code, "SSH_UNREACHABLE");
}

TEST_F(SshClient, KeyTheClientCannotTakeIsAKeyFileError) {
  auto base = parse_openssh_private_key(rig::Sshd::read_file(sshd_->host_key_path("ed25519")));
  ASSERT_TRUE(base.has_value()) << base.error();
  // A real key's data, labelled with an algorithm name the client does not take.
  OpenSshKey odd{"ssh-unknown@example.org", base->public_blob, base->private_fields, "odd"};
  auto r = co_run(io_, connect_with_key(config_, target_of(*sshd_), sshd_->host_key_fingerprint("ed25519"),
                                        std::make_shared<const OpenSshKey>(std::move(odd))));
  ASSERT_FALSE(r.has_value());
  // Reported as a key problem, not as a refused login.
  EXPECT_TRUE(r.error().kind == SshError::Kind::KeyFile) << r.error();
}

TEST(SshConnect, StalledSftpServerTimesOut) {
  // One that never starts the session, one that starts it and then answers
  // nothing.
  // sshd starts it as the test user: in /tmp itself, not in the test's
  // private temporary folder, which only root may enter.
  const std::string script = "/tmp/twk-stall-sftp-" + std::to_string(::getpid());
  {
    std::ofstream out(script);
    // The script prints a fixed reply on its output and then sleeps, keeping the subsystem
    // running.
    out << "#!/bin/sh\nprintf '\\000\\000\\000\\005\\002\\000\\000\\000\\003'\nexec sleep 600\n";
  }
  ::chmod(script.c_str(), 0755);
  // `/bin/sleep 600` never writes anything, so the session never starts.
  for (const std::string& subsystem : {std::string("/bin/sleep 600"), script}) {
    SCOPED_TRACE(subsystem);
    rig::SshdOptions options = only_key("ed25519");
    options.sftp_subsystem = subsystem;
    rig::Sshd sshd(options);
    asio::io_context io;
    auto conn = co_run(io, connect_and_authenticate(SshClientConfig{}, target_of(sshd),
                                                    sshd.host_key_fingerprint("ed25519"), password()));
    ASSERT_TRUE(conn.has_value()) << conn.error();
    // The 30 s bound on co_run only guards the test; the 1 s request timeout must fire first.
    auto sftp = co_run(io, open_sftp(**conn, 1s), 30s);
    if (subsystem == script) {
      ASSERT_TRUE(sftp.has_value()) << sftp.error();
      auto home = co_run(io, (*sftp)->realpath("."), 30s);
      ASSERT_FALSE(home.has_value());
      // The request fails with the channel's own time-out text.
      EXPECT_EQ(home.error(), "сервер SFTP не ответил вовремя");
      // The next request fails at once, because the first time-out ended the channel.
      auto later = co_run(io, (*sftp)->realpath("."), 30s);
      ASSERT_FALSE(later.has_value()) << "the channel is closed after a time-out";
    } else {
      ASSERT_FALSE(sftp.has_value());
      // A start that never received the version fails as Timeout, not Protocol.
      EXPECT_TRUE(sftp.error().kind == SshError::Kind::Timeout) << sftp.error();
    }
    EXPECT_TRUE((*conn)->is_alive()) << "only the SFTP channel ends";
  }
  std::filesystem::remove(script);
}

TEST(SshConnect, BracketedIpv6LiteralConnects) {
  rig::SshdOptions options = only_key("ed25519");
  options.listen_ipv6 = true;
  rig::Sshd sshd(options);
  asio::io_context io;
  // A bracketed IPv6 literal with spaces around it still reaches the server on ::1.
  auto conn = co_run(io, connect_and_authenticate(SshClientConfig{}, target_of(sshd, " [::1] "),
                                                  sshd.host_key_fingerprint("ed25519"), password()));
  ASSERT_TRUE(conn.has_value()) << conn.error();
  EXPECT_TRUE(log_shows(sshd, "Accepted password for twktest from ::1"));
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  // One entry for each descriptor the process has open.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Every way a connection ends gives its socket back.
TEST_F(SshClient, EndedConnectionsLeaveNoDescriptorOpen) {
  // The first round also makes what the test's io_context keeps (its
  // reactor's descriptors).
  std::size_t before = 0;
  for (int i = 0; i < 4; ++i) {
    // Round 0 creates whatever the io_context keeps for good. The baseline is taken at the start
    // of round 1, so only leaks from later rounds show.
    if (i == 1) before = open_descriptors();
    // Each round covers four endings: a closed login, a host-key mismatch, a refused password and
    // a probe.
    auto closed = login();
    co_run(io_, close_connection(*closed));
    EXPECT_FALSE(closed->is_alive());
    auto mismatch = co_run(io_, connect_and_authenticate(config_, target_of(*sshd_),
                                                         "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", password()));
    EXPECT_FALSE(mismatch.has_value());
    auto refused = co_run(io_, connect_and_authenticate(config_, target_of(*sshd_),
                                                        sshd_->host_key_fingerprint("ed25519"), password("wrong")));
    EXPECT_FALSE(refused.has_value());
    auto probed = co_run(io_, probe_host_key(config_, target_of(*sshd_)));
    EXPECT_TRUE(probed.has_value());
  }
  // The count is given time to settle; if it does not, the descriptor list is printed.
  EXPECT_TRUE(rig::eventually([&] { return open_descriptors() <= before; })) << rig::run_capture("ls -l /proc/" + std::to_string(::getpid()) + "/fd");
}

TEST_F(SshClient, IdleConnectionIsClosedAndLaterCommandsFail) {
  // Half a second without activity ends the connection.
  config_.inactivity_timeout = 500ms;
  auto conn = login();
  // The command lasts a second, twice the limit, and still succeeds.
  auto busy = co_run(io_, ssh_run(*conn, "sleep 1; echo ok"));  // a running command is activity
  ASSERT_TRUE(busy.has_value()) << busy.error();
  EXPECT_EQ(busy->stdout, "ok\n");
  // Once nothing is running, the idle limit closes the connection.
  EXPECT_TRUE(rig::eventually([&] { return !conn->is_alive(); }));
  auto r = co_run(io_, ssh_run(*conn, "true"));
  ASSERT_FALSE(r.has_value());
  // A command on a connection closed this way fails as Protocol.
  EXPECT_TRUE(r.error().kind == SshError::Kind::Protocol) << r.error();
}

TEST(SshConnect, KilledServerFailsRunningAndLaterCommands) {
  rig::Sshd sshd(only_key("ed25519"));
  asio::io_context io;
  auto conn = co_run(io, connect_and_authenticate(SshClientConfig{}, target_of(sshd),
                                                  sshd.host_key_fingerprint("ed25519"), password()));
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // Killed once the command runs, not after a guessed while.
  std::thread killer([&] {
    // Waits up to 30 s for the test user's `sleep 30` to appear, so the kill lands while the
    // command is running.
    EXPECT_TRUE(rig::eventually([] { return !rig::run_capture("pgrep -u twktest -f '^sleep 30$'").empty(); }, 30s, 20ms));
    sshd.kill();
  });
  // The command runs on this thread while the killer thread waits and then kills the server.
  auto running = co_run(io, ssh_run(**conn, "sleep 30"));
  killer.join();
  ASSERT_FALSE(running.has_value());
  EXPECT_TRUE(running.error().kind == SshError::Kind::Protocol) << running.error();
  // Commands sent after the kill fail the same way.
  auto later = co_run(io, ssh_run(**conn, "true"));
  ASSERT_FALSE(later.has_value());
  EXPECT_TRUE(later.error().kind == SshError::Kind::Protocol) << later.error();
  // An SFTP session on it cannot start either.
  auto sftp = co_run(io, open_sftp(**conn));
  ASSERT_FALSE(sftp.has_value());
  // Starting SFTP on the dead connection is also Protocol, not a time-out.
  EXPECT_TRUE(sftp.error().kind == SshError::Kind::Protocol) << sftp.error();
}

// Servers this program cannot sign in to or talk with: the program keeps its
// own sign-in methods and algorithms. A server without password sign-in
// refuses the login; one that shares no algorithm of a kind fails the
// protocol, with the SSH library's text naming the server's own list.
TEST(SshConnect, StrictServersRefuseTheLoginOrFailTheProtocol) {
  struct Case {
    const char* name;
    std::string config;
    SshError::Kind kind;
    std::string text_holds;
  };
  const Case cases[] = {
      // The fixture's own settings come first, and sshd keeps the first
      // value of a keyword: a Match block overrides them.
      {"keyboard-interactive only", "Match all\nPasswordAuthentication no\nKbdInteractiveAuthentication yes\n",
       SshError::Kind::AuthFailed, ""},
      {"aes128-gcm only", "Ciphers aes128-gcm@openssh.com\n", SshError::Kind::Protocol, "aes128-gcm@openssh.com"},
      {"hmac-sha1 only", "Ciphers aes128-ctr\nMACs hmac-sha1\n", SshError::Kind::Protocol, "hmac-sha1"},
      {"ecdh-nistp only", "KexAlgorithms ecdh-sha2-nistp256\n", SshError::Kind::Protocol, "ecdh-sha2-nistp256"},
  };
  // Each case gets its own server with the extra settings.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig::SshdOptions options = only_key("ed25519");
    options.extra_config = c.config;
    rig::Sshd sshd(options);
    asio::io_context io;
    auto conn = co_run(io, connect_and_authenticate(SshClientConfig{}, target_of(sshd),
                                                    sshd.host_key_fingerprint("ed25519"), password()));
    ASSERT_FALSE(conn.has_value());
    EXPECT_TRUE(conn.error().kind == c.kind) << conn.error();
    // An empty `text_holds` always matches, so for the sign-in case only the kind is checked.
    EXPECT_NE(conn.error().text.find(c.text_holds), std::string::npos) << conn.error();
  }
}

// ---- ssh_exec ---------------------------------------------------------------

struct ExecCase {
  const char* name;
  std::string command;
  std::optional<std::string> input;
  std::string stdout;
  std::string stderr;
  std::optional<std::uint32_t> exit_status;
};

// Names each parameter by its case in gtest's output.
void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.name; }

// The sequence the cases expect in place of invalid or cut bytes.
const std::string REPLACEMENT = "\xEF\xBF\xBD";
// Numbered lines, added until the input reaches at least 300000 bytes.
const std::string BIG_INPUT = [] {
  std::string s;
  for (int i = 0; s.size() < 300000; ++i) s += std::to_string(i) + "\n";
  return s;
}();

class SshExec : public SshClient, public ::testing::WithParamInterface<ExecCase> {};

TEST_P(SshExec, CollectsOutputsAndStatus) {
  const auto& c = GetParam();
  auto conn = login();
  std::optional<std::string_view> input;
  if (c.input) input = *c.input;
  auto r = co_run(io_, ssh_exec(*conn, c.command, input, 30s));
  ASSERT_TRUE(r.has_value()) << r.error();
  // The sizes are compared first, because EXPECT_TRUE below prints none of the megabyte of text
  // when the contents differ.
  EXPECT_EQ(r->stdout.size(), c.stdout.size());
  EXPECT_TRUE(r->stdout == c.stdout);
  EXPECT_EQ(r->stderr, c.stderr);
  EXPECT_EQ(r->exit_status, c.exit_status);
}

// Cases: 3 MiB of output is cut to its first 1 MiB, and a character cut by that cap is repaired.
// Killed by a signal gives no exit status. Empty input gives the command an end of input at once.
// The last case leaves 6 MiB of input unread and still gets its output and status.
INSTANTIATE_TEST_SUITE_P(
    Cases, SshExec,
    ::testing::Values(
        ExecCase{"capped_at_1_MiB", "head -c 3145728 /dev/zero | tr '\\0' a", {}, std::string(1048576, 'a'), "", 0},
        ExecCase{"cut_character_repaired", "head -c 1048575 /dev/zero | tr '\\0' a; printf '\\320\\266tail'", {},
                 std::string(1048575, 'a') + REPLACEMENT, "", 0},
        ExecCase{"invalid_utf8_repaired", "printf 'a\\377b'; printf '\\320' >&2", {}, "a" + REPLACEMENT + "b",
                 REPLACEMENT, 0},
        ExecCase{"stderr_only", "echo oops >&2", {}, "", "oops\n", 0},
        ExecCase{"exit_1", "echo out; exit 1", {}, "out\n", "", 1},
        ExecCase{"killed_by_signal", "kill -9 $$", {}, "", "", std::nullopt},
        ExecCase{"input_echoed", "cat", BIG_INPUT, BIG_INPUT, "", 0},
        ExecCase{"empty_input_is_end_of_file", "cat; echo done", std::string(), "done\n", "", 0},
        // A command that stops before reading its input (a script whose
        // first check failed) while much of it is still to go.
        ExecCase{"input_left_unread", "echo refused >&2; exit 3", std::string(6 << 20, 'x'), "", "refused\n", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SshClient, DeadlinesTimeOutAndDropOutput) {
  auto conn = login();
  struct Case {
    const char* command;
    std::optional<std::string_view> input;
  };
  // A command that prints and then sleeps, and a `cat` given no input; neither finishes within the
  // 700 ms limit.
  for (const auto& c : {Case{"echo early; sleep 10", std::nullopt}, Case{"cat", std::nullopt}}) {
    auto start = std::chrono::steady_clock::now();
    auto r = co_run(io_, ssh_exec(*conn, c.command, c.input, 700ms));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value()) << c.command;
    EXPECT_TRUE(r.error().kind == SshError::Kind::Timeout) << r.error();
    // The lower bound leaves room for a slightly early wake-up; the upper bound shows the command
    // itself was not awaited.
    EXPECT_GE(took, 650ms);
    EXPECT_LT(took, 5s);
  }
  // The connection still serves commands, several at once.
  std::vector<std::optional<expected<ExecOutput, SshError>>> results(4);
  for (int i = 0; i < 4; ++i) {
    // Four commands are spawned at once on the same connection, each sleeping 0.3 s.
    asio::co_spawn(
        io_, [&, i]() -> asio::awaitable<void> { results[i] = co_await ssh_run(*conn, "sleep 0.3; echo " + std::to_string(i)); },
        asio::detached);
  }
  // restart clears the stopped state left by earlier runs, so that run_one_for can run handlers
  // again.
  io_.restart();
  auto until = std::chrono::steady_clock::now() + 20s;
  auto all_done = [&] { return std::all_of(results.begin(), results.end(), [](auto& r) { return r.has_value(); }); };
  while (!all_done() && std::chrono::steady_clock::now() < until) io_.run_one_for(100ms);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(results[i] && results[i]->has_value());
    EXPECT_EQ((*results[i])->stdout, std::to_string(i) + "\n");
  }
}

TEST_F(SshClient, SftpWritesAFileInPieces) {
  auto conn = login();
  auto sftp = co_run(io_, open_sftp(*conn));
  ASSERT_TRUE(sftp.has_value()) << sftp.error();
  auto& client = **sftp;
  auto home = co_run(io_, client.realpath("."));
  ASSERT_TRUE(home.has_value()) << home.error();
  // realpath of "." is the test user's home.
  EXPECT_EQ(*home, "/home/twktest");

  std::string path = *home + "/.twk-sftp-test";
  std::string data;
  // Distinct numbers, so a piece written at the wrong offset changes the checksum.
  for (int i = 0; data.size() < 700000; ++i) data += std::to_string(i * 7919) + ",";
  auto handle = co_run(io_, client.open(path, SFTP_WRITE | SFTP_CREATE | SFTP_TRUNCATE));
  ASSERT_TRUE(handle.has_value()) << handle.error();
  // Three calls of up to 256 KiB, at 0, 262144 and 524288; each call is split into 32 KiB
  // requests.
  for (std::size_t at = 0; at < data.size(); at += 262144) {
    auto w = co_run(io_, client.write(*handle, at, std::string_view(data).substr(at, 262144)));
    ASSERT_TRUE(w.has_value()) << w.error();
  }
  auto closed = co_run(io_, client.close(*handle));
  ASSERT_TRUE(closed.has_value()) << closed.error();
  // The server computes the checksum and removes the file in the same command.
  auto sum = co_run(io_, ssh_run(*conn, "sha256sum " + path + " && rm " + path));
  ASSERT_TRUE(sum.has_value()) << sum.error();
  EXPECT_EQ(sum->stdout.substr(0, 64), sha256_hex(data));

  auto missing = co_run(io_, client.open("/nonexistent-folder/file", SFTP_WRITE | SFTP_CREATE | SFTP_TRUNCATE));
  ASSERT_FALSE(missing.has_value());
  // The server's own status text comes back as the error.
  EXPECT_EQ(missing.error(), "No such file");
}

TEST_F(SshClient, NulInCommandIsRefusedBeforeAnyTraffic) {
  auto conn = login();
  // The connection is closed first, so anything actually sent would fail with a connection error.
  co_run(io_, close_connection(*conn));
  // On a closed connection any traffic would fail differently.
  auto r = co_run(io_, ssh_run(*conn, std::string_view("echo a\0b", 8)));
  ASSERT_FALSE(r.has_value());
  // The NUL check answers before the closed connection is touched.
  EXPECT_EQ(r.error().message(), "ошибка SSH: команда содержит нулевой байт");
  auto after = co_run(io_, ssh_run(*conn, "true"));
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(after.error().kind == SshError::Kind::Protocol);
  // A real send on the closed connection fails with a different message, which shows the refusal
  // above happened before any traffic.
  EXPECT_NE(after.error().message(), r.error().message());
}

}  // namespace
}  // namespace twk::desktop
