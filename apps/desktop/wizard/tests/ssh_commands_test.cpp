// The wizard's SSH commands and the session registry against a real sshd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "apps/desktop/wizard/install_host.h"
#include "apps/desktop/wizard/ssh.h"
#include "tests/rig/co_run.h"
#include "tests/rig/sshd_fixture.h"
#include "tests/rig/temp_dir.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;
using rig::co_run;

// The fixture shares one sshd across the suite. Each test gets a fresh temp folder, io_context,
// runtime and SshState, so every test starts with no known hosts and a fresh session counter.
class SshCommands : public ::testing::Test {
 protected:
  // The sshd is created once here and deleted in TearDownTestSuite; every test in the suite
  // reaches it through sshd_.
  static void SetUpTestSuite() { sshd_ = new rig::Sshd(); }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }

  // The known-hosts record points into the temp folder and starts with no hosts. The state's clock
  // reads clock_, so tests move time forward by adding to clock_ instead of waiting.
  SshCommands()
      : state_(std::make_shared<const SshClientConfig>(), KnownHostsRecord{folder_.path() / "known_hosts.json", {}}) {
    state_.now = [this] { return clock_; };
  }

  // The loopback literal is the default host. Tests pass other spellings of it to check that the
  // host id normalizes them.
  SshTarget target(std::string host = "127.0.0.1") const {
    return SshTarget{std::move(host), sshd_->port(), rig::SSHD_TEST_USER};
  }
  // The key that the test server actually presents, used both for trusting and for comparing.
  HostKey real_key() const { return HostKey{"ssh-ed25519", sshd_->host_key_fingerprint("ed25519")}; }
  SshAuth password_auth(std::string_view p = rig::SSHD_TEST_PASSWORD) const {
    return SshAuth{SshAuth::Password{SecretBuffer(p)}};
  }

  // Each helper runs one command to completion on io_ through co_run and returns its result.
  CommandResult probe(SshTarget t) { return co_run(io_, ssh_probe_host(std::move(t), state_)); }
  CommandResult trust(SshTarget t, HostKey k) {
    return co_run(io_, ssh_trust_host(std::move(t), std::move(k), state_, runtime_));
  }
  CommandResult connect(SshTarget t, SshAuth a) { return co_run(io_, ssh_connect(std::move(t), std::move(a), state_)); }

  // Reduces a result to "ok" or its error code, for short assertions.
  static std::string code(const CommandResult& r) { return r ? "ok" : r.error().code; }

  static rig::Sshd* sshd_;
  rig::TempDir folder_;
  asio::io_context io_;
  // One worker and one blocking thread are enough for the known-hosts writes that trust performs.
  Runtime runtime_{{.workers = 1, .blocking_threads = 1}};
  std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::now();
  SshState state_;
};
rig::Sshd* SshCommands::sshd_ = nullptr;

TEST_F(SshCommands, ProbeTrustKnownAndChanged) {
  auto first = probe(target());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(json::write_compact(*first),
            R"({"hostKey":{"algorithm":"ssh-ed25519","fingerprint":")" + real_key().fingerprint +
                R"("},"status":{"kind":"new"}})");

  // A stale key trusted for this host: the probe reports the change.
  ASSERT_TRUE(trust(target(), HostKey{"ssh-ed25519", "SHA256:old"}));
  auto changed = probe(target());
  ASSERT_TRUE(changed);
  EXPECT_EQ(json::write_compact(*changed->find("status")), R"({"kind":"changed","previous":"SHA256:old"})");

  ASSERT_TRUE(trust(target(), real_key()));
  // Same host typed in another case with blanks around it: one host id.
  auto known = probe(target("  127.0.0.1 "));
  ASSERT_TRUE(known);
  EXPECT_EQ(json::write_compact(*known->find("status")), R"({"kind":"known"})");
  auto saved = parse_known_hosts_file(rig::Sshd::read_file((folder_.path() / "known_hosts.json").string()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->hosts.at("127.0.0.1:" + std::to_string(sshd_->port())), real_key());
}

// When several errors apply at once, this test pins which one wins, and so fixes the order of
// checks in probe, trust and connect.
TEST_F(SshCommands, ChecksComeInTheirOrder) {
  EXPECT_EQ(code(probe(SshTarget{"127.0.0.1", 0, "u"})), "SSH_INVALID_TARGET");
  EXPECT_EQ(code(trust(SshTarget{"127.0.0.1", 22, ""}, real_key())), "SSH_INVALID_TARGET");
  // Not trusted comes before everything else, an invalid target included.
  EXPECT_EQ(code(connect(SshTarget{"", 0, ""}, password_auth())), "SSH_HOST_NOT_TRUSTED");
  EXPECT_EQ(code(connect(target(), password_auth())), "SSH_HOST_NOT_TRUSTED");

  ASSERT_TRUE(trust(target(), real_key()));
  // The host id leaves the user out, so the key is trusted for an invalid
  // user too, and the key file is read before the target is validated.
  SshTarget bad_user = target();
  bad_user.user = "";
  EXPECT_EQ(code(connect(bad_user, SshAuth{SshAuth::KeyFile{"/nonexistent/key", std::nullopt}})), "SSH_KEY_FILE");
  EXPECT_EQ(code(connect(bad_user, password_auth())), "SSH_INVALID_TARGET");
  EXPECT_EQ(code(connect(target(), SshAuth{SshAuth::KeyFile{"/nonexistent/key", std::nullopt}})), "SSH_KEY_FILE");
  // A wrong password yields the fixed, user-facing auth error text.
  auto refused = connect(target(), password_auth("wrong"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (CommandError{"SSH_AUTH_FAILED", "неверный логин, пароль или ключ"}));
  // A host name that does not resolve: the server is out of reach.
  const SshTarget nowhere{"no-such-server.invalid", sshd_->port(), rig::SSHD_TEST_USER};
  // Trusting a name that does not resolve succeeds, because trust only validates the target and
  // stores the key. Only connect goes out to the network.
  ASSERT_TRUE(trust(nowhere, real_key()));
  EXPECT_EQ(code(connect(nowhere, password_auth())), "SSH_UNREACHABLE");

  // Overwriting the trusted key with a wrong fingerprint turns the server's real key into a
  // mismatch at login.
  ASSERT_TRUE(trust(target(), HostKey{"ssh-ed25519", "SHA256:someone-else"}));
  EXPECT_EQ(code(connect(target(), password_auth())), "SSH_HOST_KEY_MISMATCH");
}

TEST_F(SshCommands, EncryptedKeyNeedsItsPassphraseAndNeverPrompts) {
  ASSERT_TRUE(trust(target(), real_key()));
  const std::string key = sshd_->client_key("ed25519");
  // ssh-keygen -p re-encrypts the fixture's client key in place under this passphrase.
  ASSERT_EQ(std::system(("ssh-keygen -q -p -N 'open sesame' -f " + key + " </dev/null >/dev/null").c_str()), 0);
  // Without the passphrase the key cannot be opened, and the command fails instead of asking for
  // one.
  EXPECT_EQ(code(connect(target(), SshAuth{SshAuth::KeyFile{key, std::nullopt}})), "SSH_KEY_FILE");
  auto ok = connect(target(), SshAuth{SshAuth::KeyFile{key, SecretBuffer("open sesame")}});
  ASSERT_TRUE(ok) << ok.error().message;
}

TEST_F(SshCommands, KeyFileMistakesAreTheConnectsKeyFileError) {
  // Key files of every kind the user may pick; "~/" stands for the home
  // folder. The file is read before the target is validated: with an
  // invalid user nothing goes out, and a key that opens meets the target's
  // check instead.
  ASSERT_TRUE(trust(target(), real_key()));
  SshTarget bad_user = target();
  bad_user.user = " nobody";
  const std::filesystem::path dir = folder_.path() / "keys";
  std::filesystem::create_directories(dir / "folder");
  auto keygen = [&](const std::string& args) {
    ASSERT_EQ(std::system(("ssh-keygen -q " + args + " </dev/null >/dev/null 2>&1").c_str()), 0) << args;
  };
  // Each key is generated fresh in the temp folder. The last two set the private-key cipher with
  // -Z, and the cases below expect only the chacha one to open.
  keygen("-t ed25519 -N '' -f " + (dir / "plain").string());
  keygen("-t ed25519 -N 'open sesame' -f " + (dir / "locked").string());
  keygen("-t rsa -b 2048 -N '' -f " + (dir / "rsa").string());
  keygen("-t ed25519 -Z chacha20-poly1305@openssh.com -N 'x' -f " + (dir / "chacha").string());
  keygen("-t ed25519 -Z 3des-cbc -N 'x' -f " + (dir / "3des").string());
  { std::ofstream(dir / "notes.txt") << "just some notes\n"; }

  // HOME is saved and pointed at the key folder so that "~/" paths resolve there; it is put back
  // at the end of the test.
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", dir.c_str(), 1);
  struct Case {
    std::string path;
    std::optional<std::string> passphrase;
    bool opens;
  };
  // opens marks keys that load and then meet the target check, failing on the user field. Every
  // other case must fail with SSH_KEY_FILE and give a non-empty reason after the prefix.
  const Case cases[] = {
      {(dir / "plain").string(), std::nullopt, true},
      {"~/plain", std::nullopt, true},
      {(dir / "rsa").string(), std::nullopt, true},
      {(dir / "locked").string(), "open sesame", true},
      {(dir / "absent").string(), std::nullopt, false},
      {"~/absent", std::nullopt, false},
      {(dir / "folder").string(), std::nullopt, false},
      {"~", std::nullopt, false},
      {(dir / "plain.pub").string(), std::nullopt, false},
      {(dir / "notes.txt").string(), std::nullopt, false},
      {(dir / "locked").string(), std::nullopt, false},
      {(dir / "locked").string(), "wrong", false},
      {(dir / "chacha").string(), "x", true},
      {(dir / "3des").string(), "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.passphrase ? " with " + *c.passphrase : std::string()));
    std::optional<SecretBuffer> passphrase;
    if (c.passphrase) passphrase.emplace(*c.passphrase);
    auto r = connect(bad_user, SshAuth{SshAuth::KeyFile{c.path, std::move(passphrase)}});
    ASSERT_FALSE(r);
    if (c.opens) {
      EXPECT_EQ(r.error(), (CommandError{"SSH_INVALID_TARGET", "неверное поле подключения: user"}));
    } else {
      EXPECT_EQ(r.error().code, "SSH_KEY_FILE") << r.error().message;
      EXPECT_TRUE(r.error().message.starts_with("не удалось прочитать ключ: ")) << r.error().message;
      EXPECT_GT(r.error().message.size(), std::string_view("не удалось прочитать ключ: ").size());
    }
  }
  // No case got as far as a login, so no session id was issued.
  EXPECT_EQ(state_.session_counter.load(), 0u) << "no login was made";
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  else ::unsetenv("HOME");
}

TEST_F(SshCommands, SessionIdsCountOnlyRegisteredLogins) {
  ASSERT_TRUE(trust(target(), real_key()));
  auto a = connect(target(), password_auth());
  ASSERT_TRUE(a);
  // Ids are "ssh-" followed by a counter that starts at 1.
  EXPECT_EQ(a->as_string(), "ssh-1");
  // A refused login uses up no number, so the next success is ssh-2.
  EXPECT_FALSE(connect(target(), password_auth("wrong")));
  auto b = connect(target(), password_auth());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->as_string(), "ssh-2");

  auto session = co_run(io_, get_session(state_, "ssh-1"));
  ASSERT_TRUE(session);
  // A password login keeps its password on the session.
  ASSERT_TRUE((*session)->password);
  EXPECT_EQ((*session)->password->view(), rig::SSHD_TEST_PASSWORD);
  // The test drops its hold on the session before the session is removed.
  session->reset();

  EXPECT_TRUE(co_run(io_, ssh_disconnect("ssh-1", state_)));
  // Disconnecting an id that was never issued still succeeds.
  EXPECT_TRUE(co_run(io_, ssh_disconnect("ssh-77", state_)));
  EXPECT_FALSE(co_run(io_, get_session(state_, "ssh-1")));
  auto c = connect(target(), password_auth());
  ASSERT_TRUE(c);
  // Removed ids are not reused; the counter keeps counting from where it was.
  EXPECT_EQ(c->as_string(), "ssh-3");
}

TEST_F(SshCommands, IdleSessionsCloseAfterHalfAnHour) {
  ASSERT_TRUE(trust(target(), real_key()));
  auto a = connect(target(), password_auth());
  ASSERT_TRUE(a);
  // 1799 s after the login, the session is still within the idle limit.
  clock_ += 1799s;
  auto found = co_run(io_, get_session(state_, "ssh-1"));
  ASSERT_TRUE(found) << "1799 s is not idle yet";
  auto connection = (*found)->connection;
  found->reset();

  // With 1800 s more, the test expects the session to count as idle. The lookup then closes its
  // connection, logs one line to stderr and reports SessionNotFound.
  clock_ += 1800s;
  ::testing::internal::CaptureStderr();
  auto gone = co_run(io_, get_session(state_, "ssh-1"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, SshError::Kind::SessionNotFound);
  EXPECT_EQ(err, "SSH-сессию давно не трогали, закрываем\n");
  EXPECT_FALSE(connection->is_alive());
}

TEST_F(SshCommands, RegistrationClosesIdleSessionsButNotOnesInUse) {
  ASSERT_TRUE(trust(target(), real_key()));
  ASSERT_TRUE(connect(target(), password_auth()));  // ssh-1: idle, nobody holds it
  ASSERT_TRUE(connect(target(), password_auth()));  // ssh-2: a command holds it
  auto held = co_run(io_, get_session(state_, "ssh-2"));
  ASSERT_TRUE(held);
  // An hour later both earlier sessions are idle by time. Registering ssh-3 closes only ssh-1, the
  // one nobody holds.
  clock_ += 3600s;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(connect(target(), password_auth()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "SSH-сессию давно не трогали, закрываем\n");
  held->reset();
  // ssh-1 was purged during the registration, and the new ssh-3 is found.
  EXPECT_FALSE(co_run(io_, get_session(state_, "ssh-1")));
  EXPECT_TRUE(co_run(io_, get_session(state_, "ssh-3")));
}

TEST_F(SshCommands, AnInstallationHoldsItsSessionAgainstThePurge) {
  ASSERT_TRUE(trust(target(), real_key()));
  ASSERT_TRUE(connect(target(), password_auth()));  // ssh-1, taken by an installation
  // The fixture owns the SshState, so it is wrapped in a shared_ptr with a no-op deleter. The
  // other states are null because get_session uses only the SSH state.
  AppInstallHost host(std::shared_ptr<SshState>(&state_, [](SshState*) {}), nullptr, nullptr, std::nullopt);
  auto install = co_run(io_, host.get_session("ssh-1"));
  ASSERT_TRUE(install);
  clock_ += 3600s;
  ASSERT_TRUE(connect(target(), password_auth()));  // registering purges idle sessions
  EXPECT_TRUE(install->connection->is_alive()) << "the running installation keeps its login";
  auto connection = install->connection;
  // Replacing the expected destroys the InstallSession and its hold, so the next registration
  // purges ssh-1 and closes its connection.
  install = unexpected(SshError::of(SshError::Kind::SessionNotFound));  // the installation ends
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(connect(target(), password_auth()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "SSH-сессию давно не трогали, закрываем\n");
  EXPECT_FALSE(connection->is_alive());
}

TEST_F(SshCommands, EndedConnectionIsNotFound) {
  ASSERT_TRUE(trust(target(), real_key()));
  auto id = connect(target(), password_auth());
  ASSERT_TRUE(id);
  // The connection ends under the registry (as when the server goes away):
  // the next lookup drops the session instead of handing out a dead one.
  auto session = co_run(io_, get_session(state_, id->as_string()));
  ASSERT_TRUE(session);
  // The connection is closed directly while its registry entry stays in place.
  co_run(io_, close_connection(*(*session)->connection));
  session->reset();
  auto found = co_run(io_, get_session(state_, id->as_string()));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, SshError::Kind::SessionNotFound);
  // A second lookup gets the same error, so the dead session is not handed out on a later call
  // either.
  auto again = co_run(io_, get_session(state_, id->as_string()));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, SshError::Kind::SessionNotFound);
}

TEST_F(SshCommands, TrustWriteFailureKeepsTheKeyForThisRun) {
  // A directory sitting at the file's path makes the known-hosts write fail.
  std::filesystem::create_directory(folder_.path() / "known_hosts.json");
  auto r = trust(target(), real_key());
  ASSERT_FALSE(r);
  // The write failure comes back as SSH_PROTOCOL, with the known-hosts message inside it.
  EXPECT_EQ(r.error().code, "SSH_PROTOCOL");
  EXPECT_NE(r.error().message.find("known_hosts: "), std::string::npos) << r.error().message;
  // The login still passes the trust check, because the key was stored in memory before the write
  // was attempted.
  auto login = connect(target(), password_auth());
  EXPECT_TRUE(login) << login.error().message;
}

TEST(SshAuthArg, ReadsBothMethodsAndRefusesTheRest) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"method":"password","password":"p","extra":1})", true},
      {R"({"method":"key","path":"/k"})", true},
      {R"({"method":"key","path":"/k","passphrase":null})", true},
      {R"({"method":"key","path":"/k","passphrase":""})", true},
      {R"({"method":"password"})", false},
      {R"({"method":"key","passphrase":"x"})", false},
      {R"({"method":"agent"})", false},
      {R"({"password":"p"})", false},
      {R"({"method":"key","path":7})", false},
      {R"("password")", false},
  };
  // Every JSON text must parse. Each case's flag says whether read_ssh_auth accepts it.
  for (const auto& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v);
    EXPECT_EQ(read_ssh_auth(*v).has_value(), c.ok) << c.json;
  }
  // An empty passphrase string is kept as present but empty. This differs from null, which means
  // no passphrase at all.
  auto empty = read_ssh_auth(*json::parse(R"({"method":"key","path":"/k","passphrase":""})"));
  ASSERT_TRUE(empty);
  const auto& file = std::get<SshAuth::KeyFile>(empty->method);
  ASSERT_TRUE(file.passphrase);
  EXPECT_TRUE(file.passphrase->empty());
}

}  // namespace
}  // namespace twk::desktop
