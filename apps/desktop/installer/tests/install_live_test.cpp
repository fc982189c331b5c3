// Whole installations into throwaway servers (this Debian machine in a
// private namespace), over the application's own SSH client, with the fake
// agent in place of the real one. The agent binary is placed by the test's
// own upload step; every other step is the product's.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "apps/desktop/agent_client/agent_client.h"
#include "apps/desktop/installer/install_agent.h"
#include "apps/desktop/keys/openssh_key.h"
#include "apps/desktop/ssh/tunnel.h"
#include "tests/rig/co_run.h"
#include "base/sha256.h"
#include "base/shell_quote.h"
#include "platform/memory_secret_store.h"
#include "tests/rig/throwaway_server.h"

namespace twk::desktop {
namespace {

namespace fs = std::filesystem;
using rig::ThrowawayServer;
using rig::UserKind;
using rig::co_run;

// A non-ASCII password with a space and digits checks that hashing into agent.toml and recovery
// keep its bytes end to end.
constexpr const char* kServerPassword = "сервер-пароль 12";
// SetUp copies the locally built agent binary to this path on the server, and RigUploadStep
// installs it from there.
constexpr const char* kStagedAgent = "/usr/local/lib/rig-fake-agent";

// Stands in for the upload step: puts the staged fake agent in place as root
// the way the real one installs the downloaded binary.
class RigUploadStep final : public InstallStep {
 public:
  // "upload" is the step id that the events and the failure tests expect for the first step.
  std::string_view id() const override { return "upload"; }
  asio::awaitable<expected<void, InstallError>> run(AgentInstallContext& context,
                                                    const InstallLog& log) const override {
    // A single privileged command creates INSTALL_MARKER_PATH, then installs the staged binary at
    // AGENT_BINARY_PATH owned by root with mode 0755. Each path is shell-quoted, and "&&" skips
    // the install when mkdir fails.
    auto done = co_await run_privileged(
        context.shell, "mkdir -p " + shell_quote(INSTALL_MARKER_PATH) + " && install -D -o root -g root -m 0755 " +
                           shell_quote(kStagedAgent) + " " + shell_quote(AGENT_BINARY_PATH));
    // An error from the privileged run ends the step with that same error. The Plain-user tests
    // expect their sudo failures in this step.
    if (!done) co_return unexpected(std::move(done.error()));
    // This log event is matched exactly, key and path value included, in
    // InstallsForEachKindOfAdministrator.
    log({"installed", {{"path", std::string(AGENT_BINARY_PATH)}}});
    co_return expected<void, InstallError>{};
  }
};

// The application's state around one login.
class LiveHost final : public InstallHost {
 public:
  LiveHost(ThrowawayServer& server, fs::path data_dir) : server_(server) {
    // save_profile writes profiles into this record, and the first test counts them after three
    // installs.
    list.path = data_dir / "servers.json";
  }

  // Logs in anew; the installation's session is this login.
  bool login(UserKind kind, bool with_password) {
    // A password login uses the rig's password for this kind of user; otherwise the rig's client
    // key file is used with no passphrase.
    SshAuth auth;
    if (with_password)
      auth.method = SshAuth::Password{*server_.password(kind)};
    else
      auth.method = SshAuth::KeyFile{server_.client_key().string(), std::nullopt};
    // target is set before connecting, so the session, the saved profile and the stored token's
    // secret name all use the same host, port and user.
    target = {server_.host(), server_.port(), ThrowawayServer::user(kind)};
    asio::io_context io;
    auto connected =
        co_run(io, connect_with_auth(*config, target, server_.host_key_fingerprint(), std::move(auth)));
    // ADD_FAILURE records the reason here because this method returns bool; callers ASSERT on that
    // result.
    if (!connected) {
      ADD_FAILURE() << "login as " << target.user << ": " << connected.error().message();
      return false;
    }
    connection = *connected;
    // The password is kept only for password logins, so after a key login the session has no sudo
    // password. UserWithoutSudoFailsAtOnce depends on this.
    password.reset();
    if (with_password) password.emplace(*server_.password(kind));
    // A new login resets removed, so a removal by an earlier install in the same test does not
    // carry over.
    removed = false;
    return true;
  }

  asio::awaitable<expected<InstallSession, SshError>> get_session(std::string_view) override {
    // Before a login, or after remove_session, there is no session to give.
    if (removed || !connection) co_return unexpected(SshError::of(SshError::Kind::SessionNotFound));
    // Every session shares this one connection, so remove_session closing it ends what the
    // installation used.
    co_return InstallSession{connection, target, password, nullptr};
  }
  asio::awaitable<std::optional<std::string>> trusted_fingerprint(const SshTarget&) override {
    co_return server_.host_key_fingerprint();
  }
  platform::SecretStore& secret_store() override { return store; }
  std::shared_ptr<const SshClientConfig> ssh_config() override { return config; }
  std::optional<fs::path> app_data_dir() override { return std::nullopt; }
  asio::awaitable<expected<void, ServerStoreError>> save_profile(ServerProfile profile) override {
    // upsert_server_profile is expected to replace a profile with the same id, so repeated
    // installs to one server keep a single entry.
    co_return upsert_server_profile(list, std::move(profile));
  }
  asio::awaitable<void> remove_session(std::string_view) override {
    // removed is set before the connection closes. The tests read it as proof that the
    // installation released the session.
    removed = true;
    co_await close_connection(*connection);
    connection.reset();
  }

  platform::MemorySecretStore store;
  std::shared_ptr<const SshClientConfig> config = std::make_shared<SshClientConfig>();
  ServerListRecord list;
  SshTarget target;
  std::shared_ptr<SshConnection> connection;
  std::optional<SecretBuffer> password;
  bool removed = false;

 private:
  ThrowawayServer& server_;
};

struct Outcome {
  // result is the installation's outcome, events are the JSON event strings in the order sent, and
  // took is the wall time the fail-fast tests bound.
  expected<ServerProfile, InstallError> result;
  std::vector<std::string> events;
  std::chrono::steady_clock::duration took;
};

// `on_event` sees each event as it is sent, on the installation's thread.
Outcome install(LiveHost& host, InstallLimits limits = {},
                const std::function<void(const std::string&)>& on_event = nullptr) {
  std::vector<std::string> events;
  // The session id "ssh-1" is ignored by get_session. Each event goes to on_event first and is
  // then stored, so on_event sees the events in order as they happen.
  InstallAgentArgs args{"ssh-1", StoredAppearance{}, SecretBuffer(kServerPassword), [&](std::string m) {
                          if (on_event) on_event(m);
                          events.push_back(std::move(m));
                        }};
  asio::io_context io;
  const auto start = std::chrono::steady_clock::now();
  // The product's step list runs with the upload step replaced by RigUploadStep. co_run has 240 s
  // for the whole installation.
  auto result = co_run(io, ssh_install_agent(host, std::move(args), install_steps(std::make_unique<RigUploadStep>()), limits),
                       std::chrono::seconds(240));
  return {std::move(result), std::move(events), std::chrono::steady_clock::now() - start};
}

class InstallLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // libsodium must be initialised before crypto_pwhash_str_verify checks the hash written to
    // agent.toml.
    ASSERT_GE(sodium_init(), 0);
    auto started = ThrowawayServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    std::ifstream in(TWK_FAKE_AGENT_PATH, std::ios::binary);
    std::stringstream binary;
    binary << in.rdbuf();
    // The binary goes through run_as_root's standard input into kStagedAgent and is made
    // executable, ready for RigUploadStep.
    auto staged = server->run_as_root(std::string("cat > ") + kStagedAgent + " && chmod 0755 " + kStagedAgent,
                                      binary.str());
    ASSERT_TRUE(staged && staged->status == 0) << (staged ? staged->err : staged.error());
    // The pid keeps the data folders of concurrent test processes apart.
    data_dir = fs::temp_directory_path() / ("twk-install-live-" + std::to_string(::getpid()));
    fs::create_directories(data_dir);
    host = std::make_unique<LiveHost>(*server, data_dir);
  }
  void TearDown() override {
    host.reset();
    // The stop result is ignored so that the data folder is still removed.
    if (server) (void)server->stop();
    fs::remove_all(data_dir);
  }

  // Runs a script as root, records a test failure if it fails or exits nonzero, and returns its
  // standard output (empty on failure).
  std::string root_out(const std::string& script) {
    auto run = server->run_as_root(script);
    EXPECT_TRUE(run && run->status == 0) << script << ": " << (run ? run->err : run.error());
    return run ? run->out : std::string();
  }

  // What the server saw, for failure messages.
  std::string server_logs() {
    // The last 30 lines of the agent's journal and of the sshd log, added to failure messages.
    auto logs = server->run_as_root("journalctl -u tarnwick-agent -n 30; tail -n 30 /var/log/sshd.log");
    return logs ? logs->out : logs.error();
  }

  std::string stored_token() {
    // The installation stores the token under a name built from the target. The result is empty
    // when the entry is missing.
    auto got = host->store.secret_get(agent_token_secret_name(host->target));
    return got && *got ? std::string((*got)->view()) : std::string();
  }

  // The agent on the server, asked directly (through a port of the test's
  // loopback that reaches the agent's on the server's own).
  expected<AgentResponse, SshError> ask_agent(std::string_view head, std::string_view body = {}) {
    // forward gives a local port that reaches AGENT_PORT on the server, and the request is sent
    // there.
    auto port = server->forward(AGENT_PORT);
    if (!port) return unexpected(SshError::of(SshError::Kind::Unreachable, port.error()));
    asio::io_context io;
    return co_run(io, agent_request(*port, head, body));
  }

  void expect_failure(const std::string& setup, const char* step, InstallError::Kind kind, const char* code,
                      const char* message);

  // Edits sshd_config with the `sed` expression; in effect for the next login.
  void sshd_setting(const std::string& sed) {
    auto reloaded = server->reload_sshd("sed -i '" + sed + "' /etc/ssh/sshd_config");
    ASSERT_TRUE(reloaded) << reloaded.error();
  }

  std::unique_ptr<ThrowawayServer> server;
  fs::path data_dir;
  std::unique_ptr<LiveHost> host;
};

// Keeps the step and completion events by dropping any event whose JSON contains "kind":"log".
std::vector<std::string> step_events(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.find("\"kind\":\"log\"") == std::string::npos) out.push_back(e);
  return out;
}

// Home folders as this rig lays them out: /root for root and /home/<name> for every other account.
std::string home_of(UserKind kind) { return kind == UserKind::Root ? "/root" : "/home/" + ThrowawayServer::user(kind); }

struct LoginCase {
  UserKind kind;
  bool with_password;
};

TEST_F(InstallLive, InstallsForEachKindOfAdministrator) {
  // These are the three kinds of administrator: root with a password, a sudo user with a password,
  // and a passwordless-sudo user over a key. They share one server, so the later rounds install
  // over what the earlier ones left.
  for (LoginCase c : {LoginCase{UserKind::Root, true}, LoginCase{UserKind::SudoPassword, true},
                      LoginCase{UserKind::SudoNoPassword, false}}) {
    SCOPED_TRACE(ThrowawayServer::user(c.kind));
    ASSERT_TRUE(host->login(c.kind, c.with_password));
    Outcome run = install(*host);
    ASSERT_TRUE(run.result) << run.result.error() << "\n"
                            << server_logs();

    std::vector<std::string> expected_steps;
    // Each of the six steps must start and finish before the next starts, and "completed" comes
    // last.
    for (const char* id : {"upload", "systemUser", "config", "service", "health", "deviceKey"}) {
      expected_steps.push_back(std::string(R"({"kind":"stepStarted","stepId":")") + id + "\"}");
      expected_steps.push_back(std::string(R"({"kind":"stepFinished","stepId":")") + id + "\"}");
    }
    expected_steps.push_back(R"({"kind":"completed"})");
    EXPECT_EQ(step_events(run.events), expected_steps);
    // Each expected log line must appear as a whole event object, its key and values included, not
    // as a substring of one.
    for (const char* line :
         {R"("line":"installed /opt/tarnwick/tarnwick-agent","key":"installed",)"
          R"("values":{"path":"/opt/tarnwick/tarnwick-agent"})",
          R"("line":"user tarnwick ready","key":"userReady","values":{"user":"tarnwick"})",
          R"("line":"wrote /etc/tarnwick/agent.toml (style glass, brand toffee), )"
          R"(/etc/systemd/system/tarnwick-agent.service","key":"configWritten",)"
          R"("values":{"config":"/etc/tarnwick/agent.toml","style":"glass","brand":"toffee",)"
          R"("unit":"/etc/systemd/system/tarnwick-agent.service"})",
          R"("line":"systemctl enable --now tarnwick-helper, tarnwick-agent","key":"servicesStarted",)"
          R"("values":{"helper":"tarnwick-helper","agent":"tarnwick-agent"})",
          R"("line":"agent is healthy","key":"agentHealthy","values":{})",
          R"("line":"device key added to authorized_keys","key":"deviceKeyAdded","values":{})",
          R"("line":"key login and tunnel verified","key":"keyLoginVerified","values":{})"})
      EXPECT_NE(std::find(run.events.begin(), run.events.end(), std::string(R"({"kind":"log",)") + line + "}"),
                run.events.end())
          << line;

    // The saved profile's id is the host and port of the server.
    EXPECT_EQ(run.result->id, "127.0.0.1:" + std::to_string(server->port()));
    // 0.4.3 is the version the agent reports when no script changes it.
    EXPECT_EQ(run.result->agent_version, "0.4.3");
    EXPECT_TRUE(host->removed);

    const std::string home = home_of(c.kind), user = ThrowawayServer::user(c.kind);
    // Agent folders belong to tarnwick with mode 750 and its config with 640. The binary and unit
    // files belong to root, and the login user's .ssh and authorized_keys have the 700 and 600
    // that sshd requires.
    EXPECT_EQ(root_out("stat -c '%U %G %a %n' /var/lib/tarnwick /etc/tarnwick /srv/tarnwick /opt/tarnwick "
                       "/opt/tarnwick/tarnwick-agent /etc/tarnwick/agent.toml /etc/systemd/system/tarnwick-agent.service "
                       "/etc/systemd/system/tarnwick-helper.service " +
                       home + "/.ssh " + home + "/.ssh/authorized_keys"),
              "tarnwick tarnwick 750 /var/lib/tarnwick\n"
              "tarnwick tarnwick 750 /etc/tarnwick\n"
              "tarnwick tarnwick 750 /srv/tarnwick\n"
              "root root 755 /opt/tarnwick\n"
              "root root 755 /opt/tarnwick/tarnwick-agent\n"
              "tarnwick tarnwick 640 /etc/tarnwick/agent.toml\n"
              "root root 644 /etc/systemd/system/tarnwick-agent.service\n"
              "root root 644 /etc/systemd/system/tarnwick-helper.service\n" +
                  user + " " + user + " 700 " + home + "/.ssh\n" + user + " " + user + " 600 " + home +
                  "/.ssh/authorized_keys\n");
    // The agent account's home is /var/lib/tarnwick and its shell is nologin.
    EXPECT_EQ(root_out("getent passwd tarnwick | cut -d: -f6,7"), "/var/lib/tarnwick:/usr/sbin/nologin\n");
    // After a success the install work folder and the uploaded config's temporary copy are gone. A
    // failed health check keeps the work folder, as AgentThatNeverAnswersShowsItsJournal shows.
    EXPECT_EQ(root_out("test ! -e /var/lib/tarnwick/install && test ! -e " + home + "/.tarnwick-agent.toml.upload && echo gone"),
              "gone\n");
    auto units = server->verify_units({std::string(AGENT_UNIT_PATH), std::string(HELPER_UNIT_PATH)});
    EXPECT_TRUE(units) << (units ? "" : units.error());

    // agent.toml carries the stored token's hash and a hash of the server
    // password that an independent Argon2 implementation accepts.
    const std::string token = stored_token();
    ASSERT_EQ(token.size(), 64u);
    auto toml = server->read_file(AGENT_CONFIG_PATH);
    ASSERT_TRUE(toml);
    EXPECT_NE(toml->find("token_sha256 = \"" + sha256_hex(token) + "\"\n"), std::string::npos);
    EXPECT_NE(toml->find("\nssh_port = " + std::to_string(server->port()) + "\nlogin_user = \"" + user + "\"\n"),
              std::string::npos);
    // 19 is the length of `password_argon2 = "`, so `at` is the first character of the encoded
    // hash, and substr runs up to the closing quote.
    const auto at = toml->find("password_argon2 = \"") + 19;
    const std::string phc = toml->substr(at, toml->find('"', at) - at);
    // libsodium's verifier returns 0 only when the password matches the encoded Argon2 string.
    EXPECT_EQ(crypto_pwhash_str_verify(phc.c_str(), kServerPassword, std::strlen(kServerPassword)), 0) << phc;

    // The running agent takes the stored token (and no other).
    const std::string entry = "POST /api/v1/entry-code HTTP/1.1\r\nHost: 127.0.0.1:7447\r\nAuthorization: Bearer {}\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n";
    // The token replaces the "{}" placeholder in the request head.
    auto with = [&](std::string t) { return std::string(entry).replace(entry.find("{}"), 2, t); };
    auto accepted = ask_agent(with(token));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    // A well-formed token of 64 'f' characters must be refused with 401.
    EXPECT_EQ(ask_agent(with(std::string(64, 'f')))->status, 401);
  }
  // Three installs over three logins: one profile, replaced in place.
  ASSERT_EQ(host->list.profiles.size(), 1u);
}

// Ordinary servers greet: an echo in root's .bashrc, a fish login shell with
// a greeting in config.fish (for root, and for a sudo user whose sudo runs
// under fish). Every step reads only its own output and the install
// completes.
TEST_F(InstallLive, CompletesUnderLoginShellsThatGreet) {
  struct Case {
    UserKind kind;
    const char* shell;
    const char* greeting;  // run as root with $H the account's home and $U its name
  };
  // The greeting goes into fish's config.fish, and chown lets the account's own fish read it.
  const char* fish_greeting =
      "mkdir -p \"$H/.config/fish\" && echo 'echo \"Welcome to this host\"' > \"$H/.config/fish/config.fish\" && "
      "chown -R \"$U\" \"$H/.config\"";
  const Case cases[] = {
      {UserKind::Root, "/bin/bash", "printf 'echo \"Welcome to this host\"\\n' > \"$H/.bashrc\""},
      {UserKind::Root, "/usr/bin/fish", fish_greeting},
      {UserKind::SudoPassword, "/usr/bin/fish", fish_greeting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shell) + " " + ThrowawayServer::user(c.kind));
    // U and H give the account name and home. The account's login shell and greeting change before
    // logging in, and the cases build on one another on the same server.
    root_out("U=" + ThrowawayServer::user(c.kind) + "; H=$(getent passwd \"$U\" | cut -d: -f6); usermod -s " +
             c.shell + " \"$U\" && " + c.greeting);
    ASSERT_TRUE(host->login(c.kind, true));
    Outcome run = install(*host);
    ASSERT_TRUE(run.result) << run.result.error() << "\n"
                            << server_logs();
    // Greeting output must not break any step, so the last event is the completion event.
    EXPECT_EQ(run.events.back(), R"({"kind":"completed"})");
    EXPECT_EQ(root_out("getent passwd tarnwick | cut -d: -f6,7"), "/var/lib/tarnwick:/usr/sbin/nologin\n");
  }
}

TEST_F(InstallLive, RepeatedInstallKeepsOneKeyLineAndTheServerPasswordRecovers) {
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(host->login(UserKind::Root, true));
    Outcome run = install(*host);
    ASSERT_TRUE(run.result) << run.result.error();
  }
  // The device key comes from the store that both installs used, so it is the key the installs
  // added.
  auto key = load_or_create_device_key(host->store, "unused");
  ASSERT_TRUE(key);
  std::string line = openssh_public_line(**key);
  // blob is the second space-separated field of the OpenSSH public line, the key data. A
  // fixed-string grep count of 1 shows the reinstall did not add a second line.
  const std::string blob = line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
  EXPECT_EQ(root_out("grep -cF " + shell_quote(blob) + " /root/.ssh/authorized_keys"), "1\n");
  // The first field of that line must be exactly AUTHORIZED_KEY_OPTIONS.
  EXPECT_EQ(root_out("grep -F " + shell_quote(blob) + " /root/.ssh/authorized_keys | cut -d' ' -f1"),
            std::string(AUTHORIZED_KEY_OPTIONS) + "\n");

  const std::string body = std::string(R"({"password":")") + kServerPassword + "\"}";
  // This request has no Authorization header, so the password alone must win recovery after two
  // installs.
  const std::string head = "POST /api/v1/recover HTTP/1.1\r\nHost: 127.0.0.1:7447\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  auto recovered = ask_agent(head, body);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->status, 200) << recovered->body;
}

// Changes the server with `setup` (as root; nothing when empty), installs as
// root and expects the installation to stop in `step` with an error of
// `kind`, shown to the page as `code` and `message`; the session stays for
// another try.
void InstallLive::expect_failure(const std::string& setup, const char* step, InstallError::Kind kind, const char* code,
                                 const char* message) {
  // The setup runs as root before the login, so its changes are in place for the whole
  // installation.
  if (!setup.empty()) root_out(setup);
  ASSERT_TRUE(host->login(UserKind::Root, true));
  // Explicit limits are used here: 15 health attempts, 120 s for each privileged command and 5 s
  // for each probe.
  Outcome run = install(*host, {.health_attempts = 15, .privileged_timeout = std::chrono::seconds(120),
                                .probe_timeout = std::chrono::seconds(5)});
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().kind, kind) << run.result.error();
  ASSERT_FALSE(run.events.empty());
  // The last event must match exactly what install_event_json renders for a failure in `step`.
  EXPECT_EQ(run.events.back(), install_event_json(InstallEvent::failed(step, code, message)));
  // A failed installation keeps the session, so the user can try again without signing in.
  EXPECT_FALSE(host->removed);
}

// Debian's sshd runs the external sftp-server, which sshd starts through the
// login shell: a greeting in ~/.bashrc lands in the SFTP stream and no SFTP
// session starts. The agent's configuration then goes over the shell (the
// log says so) and the install completes; with sshd's internal SFTP, SFTP
// carries it.
TEST_F(InstallLive, CompletesWhenTheGreetingBreaksSftp) {
  // A row gives an sftp subsystem line for sshd and whether the config upload is expected to fall
  // back to the shell.
  struct Row {
    const char* subsystem;
    bool over_shell;
  };
  for (const Row& row : {Row{"/usr/lib/openssh/sftp-server", true}, Row{"internal-sftp", false}}) {
    SCOPED_TRACE(row.subsystem);
    // The Subsystem line is rewritten, and the reload makes it apply from the next login on.
    ASSERT_NO_FATAL_FAILURE(sshd_setting(std::string("s|^Subsystem sftp .*|Subsystem sftp ") + row.subsystem + "|"));
    root_out("printf 'echo \"Welcome to this host\"\\n' > /root/.bashrc");
    ASSERT_TRUE(host->login(UserKind::Root, true));
    Outcome run = install(*host);
    ASSERT_TRUE(run.result) << run.result.error().code() << ": " << run.result.error().message() << "\n"
                            << server_logs();
    EXPECT_EQ(run.events.back(), R"({"kind":"completed"})");
    // The fallback shows as a log event with that message prefix and the uploadOverShell key with
    // a reason.
    const bool said_over_shell = std::any_of(run.events.begin(), run.events.end(), [](const std::string& e) {
      return e.starts_with(R"({"kind":"log","line":"SFTP не запустился ()") &&
             e.find(R"(","key":"uploadOverShell","values":{"reason":")") != std::string::npos;
    });
    EXPECT_EQ(said_over_shell, row.over_shell) << ::testing::PrintToString(run.events);
    // Either way the config ends up owned by tarnwick with mode 640.
    EXPECT_EQ(root_out("stat -c '%U %a' /etc/tarnwick/agent.toml"), "tarnwick 640\n");
  }
}

TEST_F(InstallLive, ForwardingDisabledOnTheServer) {
  // With TCP forwarding off, the earlier steps succeed and the failure comes at deviceKey, when
  // the tunnel does not open.
  ASSERT_NO_FATAL_FAILURE(sshd_setting("s/^AllowTcpForwarding yes/AllowTcpForwarding no/"));
  expect_failure("", "deviceKey",
                 InstallError::Kind::ForwardingBlocked, "INSTALL_FORWARDING_BLOCKED", "сервер запрещает проброс портов, туннель к агенту не открылся");
}

TEST_F(InstallLive, ServerRefusesTheDeviceKey) {
  // With key logins off, the key line is still written, but the login with it is refused in
  // deviceKey.
  ASSERT_NO_FATAL_FAILURE(sshd_setting("s/^PubkeyAuthentication yes/PubkeyAuthentication no/"));
  expect_failure("", "deviceKey",
                 InstallError::Kind::DeviceKeyRejected, "INSTALL_DEVICE_KEY_REJECTED", "сервер не принял ключ этого компьютера");
  // The key line was added before the refused login.
  EXPECT_EQ(root_out("grep -c tarnwick@ /root/.ssh/authorized_keys"), "1\n");
}

TEST_F(InstallLive, AgentUnitThatFailsToRestart) {
  // The file under /run/rig-systemd/fail is expected to make the agent unit's restart fail. The
  // expected message carries systemctl's output verbatim after the error prefix.
  expect_failure("mkdir -p /run/rig-systemd/fail && touch /run/rig-systemd/fail/tarnwick-agent.service.restart",
                 "service", InstallError::Kind::CommandFailed, "INSTALL_COMMAND_FAILED",
                 "команда на сервере завершилась с ошибкой: "
                 "Created symlink /etc/systemd/system/multi-user.target.wants/tarnwick-helper.service → "
                 "/etc/systemd/system/tarnwick-helper.service.\n"
                 "Created symlink /etc/systemd/system/multi-user.target.wants/tarnwick-agent.service → "
                 "/etc/systemd/system/tarnwick-agent.service.\n"
                 "Job for tarnwick-agent.service failed because the control process exited with error code.");
}

// A person's account that happens to be called tarnwick is never taken
// over (the script says so on its error output); a system account of that
// name (an earlier install's) is.
TEST_F(InstallLive, APersonsAccountNamedLikeTheAgentIsRefused) {
  // An ordinary account named tarnwick, with a home and bash, is refused at systemUser before
  // /etc/tarnwick is created.
  expect_failure("useradd -m -s /bin/bash tarnwick", "systemUser", InstallError::Kind::CommandFailed,
                 "INSTALL_COMMAND_FAILED",
                 "команда на сервере завершилась с ошибкой: на сервере уже есть учётная запись tarnwick, и она не "
                 "принадлежит агенту");
  EXPECT_EQ(root_out("test -e /etc/tarnwick || echo untouched"), "untouched\n");
  // The same name as a system account without a login: taken.
  root_out("userdel -r tarnwick 2>/dev/null; useradd --system --no-create-home --home-dir /var/lib/tarnwick "
           "--shell /usr/sbin/nologin tarnwick");
  ASSERT_TRUE(host->login(UserKind::Root, true));
  Outcome run = install(*host);
  ASSERT_TRUE(run.result) << run.result.error() << "\n" << server_logs();
}

// A full disk on the server: the command that failed, with the server's own
// words.
TEST_F(InstallLive, ServerDiskThatIsFullFailsWithTheServersWords) {
  // A 16 KiB tmpfs on /etc/tarnwick is filled with up to 1 MiB of zeros, the write error ignored.
  // Writing the config then fails in the config step with the server's "No space left on device".
  root_out("mkdir -p /etc/tarnwick && mount -t tmpfs -o size=16k tmpfs /etc/tarnwick && "
           "{ head -c 1048576 /dev/zero > /etc/tarnwick/fill 2>/dev/null; true; }");
  ASSERT_TRUE(host->login(UserKind::SudoPassword, true));
  Outcome run = install(*host);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().kind, InstallError::Kind::CommandFailed) << run.result.error();
  EXPECT_NE(run.result.error().text.find("No space left on device"), std::string::npos) << run.result.error();
  EXPECT_NE(run.events.back().find(R"("stepId":"config","code":"INSTALL_COMMAND_FAILED")"), std::string::npos)
      << run.events.back();
}

// The session dies in the middle: the step fails with the ended
// connection's protocol error, and a new sign-in with the same details
// finishes the installation.
TEST_F(InstallLive, ASessionKilledMidInstallIsFinishedAfterSigningInAgain) {
  ASSERT_TRUE(host->login(UserKind::SudoPassword, true));
  const std::string user = ThrowawayServer::user(UserKind::SudoPassword);
  // on_event runs on the installation's thread. When the config step starts, killing every process
  // of the login user drops the SSH session in the middle of that step.
  Outcome cut = install(*host, {}, [&](const std::string& event) {
    if (event == R"({"kind":"stepStarted","stepId":"config"})") (void)server->run_as_root("pkill -KILL -u " + user);
  });
  ASSERT_FALSE(cut.result);
  // The dropped connection is an Ssh error coded SSH_PROTOCOL, reported against the config step.
  ASSERT_EQ(cut.result.error().kind, InstallError::Kind::Ssh) << cut.result.error();
  EXPECT_EQ(cut.result.error().code(), "SSH_PROTOCOL") << cut.result.error();
  EXPECT_NE(cut.events.back().find(R"("stepId":"config","code":"SSH_PROTOCOL")"), std::string::npos)
      << cut.events.back();

  // A fresh login with the same details completes over what the cut installation left.
  ASSERT_TRUE(host->login(UserKind::SudoPassword, true));
  Outcome again = install(*host);
  ASSERT_TRUE(again.result) << again.result.error() << "\n" << server_logs();
  EXPECT_EQ(again.events.back(), R"({"kind":"completed"})");
}

TEST_F(InstallLive, UserWithoutSudoFailsAtOnce) {
  // A key login gives the session no password, so sudo has nothing to answer its prompt with.
  ASSERT_TRUE(host->login(UserKind::Plain, false));
  Outcome run = install(*host);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().kind, InstallError::Kind::SudoPasswordRequired) << run.result.error();
  // The failure must come within 30 s, without waiting out a sudo prompt.
  EXPECT_LT(run.took, std::chrono::seconds(30));
  EXPECT_EQ(run.events.back(),
            R"({"kind":"stepFailed","stepId":"upload","code":"INSTALL_SUDO_PASSWORD_REQUIRED","message":"для sudo нужен пароль, а вход выполнен по ключу"})");
  EXPECT_TRUE(stored_token().empty());  // nothing was stored before: the entry is gone again
}

TEST_F(InstallLive, UserSudoRefusesFailsWithSudosWords) {
  // The password is right, but sudo does not let this user up at all.
  ASSERT_TRUE(host->login(UserKind::Plain, true));
  Outcome run = install(*host);
  ASSERT_FALSE(run.result);
  // sudo's own refusal reaches the last event as a CommandFailed error from the upload step.
  EXPECT_EQ(run.result.error().kind, InstallError::Kind::CommandFailed) << run.result.error();
  EXPECT_LT(run.took, std::chrono::seconds(30));
  EXPECT_NE(run.events.back().find(R"("stepId":"upload","code":"INSTALL_COMMAND_FAILED")"), std::string::npos)
      << run.events.back();
  EXPECT_NE(run.events.back().find("is not in the sudoers file"), std::string::npos) << run.events.back();
}

TEST_F(InstallLive, AgentThatNeverAnswersShowsItsJournal) {
  // answer_from = 1000 keeps health unanswered for all 2 attempts, so the health step fails.
  root_out("mkdir -p /etc/tarnwick && printf '[health]\\nanswer_from = 1000\\n' > /etc/tarnwick/fake-agent.toml");
  ASSERT_TRUE(host->login(UserKind::SudoPassword, true));
  Outcome run = install(*host, {.health_attempts = 2});
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().kind, InstallError::Kind::HealthCheckFailed) << run.result.error();
  // The agent's journal line is shown to the page as an agentJournal log event.
  EXPECT_NE(std::find(run.events.begin(), run.events.end(),
                      R"({"kind":"log","line":"журнал агента: фальшивый агент: слушает 127.0.0.1:7447",)"
                      R"("key":"agentJournal","values":{"line":"фальшивый агент: слушает 127.0.0.1:7447"}})"),
            run.events.end());
  EXPECT_EQ(run.events.back(),
            R"({"kind":"stepFailed","stepId":"health","code":"INSTALL_HEALTH_CHECK_FAILED","message":"агент не ответил после запуска"})");
  // The install work folder is kept after the failed health step.
  EXPECT_EQ(root_out("test -d /var/lib/tarnwick/install && echo kept"), "kept\n");
  // agent.toml already holds the new token's hash: the new token stays.
  auto toml = server->read_file(AGENT_CONFIG_PATH);
  ASSERT_TRUE(toml);
  // agent.toml already holds the hash of the stored token, so that token stays valid for a later
  // try.
  EXPECT_NE(toml->find(sha256_hex(stored_token())), std::string::npos);
}

}  // namespace
}  // namespace twk::desktop
