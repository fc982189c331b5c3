// The preflight against throwaway servers (this Debian machine in a private
// namespace), over the application's own SSH client.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "apps/desktop/preflight/preflight.h"
#include "apps/desktop/preflight/tests/run_to_end.h"
#include "tests/rig/throwaway_server.h"

namespace twk::desktop {
namespace {

using rig::ThrowawayServer;
using rig::UserKind;
using rig::start_throwaway_server;
void root_script(ThrowawayServer& server, const std::string& script) {
  auto r = server.run_as_root(script);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->status, 0) << r->err;
}

std::shared_ptr<SshConnection> login(ThrowawayServer& server, UserKind kind, bool with_password) {
  SshAuth auth;
  if (with_password)
    auth.method = SshAuth::Password{*server.password(kind)};
  else
    auth.method = SshAuth::KeyFile{server.client_key().string(), std::nullopt};
  SshTarget target{server.host(), server.port(), ThrowawayServer::user(kind)};
  auto connection =
      run_to_end(connect_with_auth(SshClientConfig{}, target, server.host_key_fingerprint(), std::move(auth)));
  if (!connection) {
    ADD_FAILURE() << "login as " << target.user << ": " << connection.error().message();
    return nullptr;
  }
  return *connection;
}

PreflightReport run_checks(SshConnection& connection) { return run_to_end(run_preflight_over(connection)); }

const PreflightCheck& check(const PreflightReport& report, std::string_view id) {
  for (const auto& c : report.checks)
    if (c.id == id) return c;
  throw std::runtime_error("no check " + std::string(id));
}

// The servers the cases share: a start costs seconds, and the checks change
// nothing on a server; what a case changes itself it puts back. `shared`
// has 4 GiB of disk (the figure the report must show); `small` 64 MiB, and
// it is the one a case may stop (a server gone in the middle of the
// checks): the next case that asks for it gets a new one.
class PreflightLive : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    shared_.reset();
    small_.reset();
  }
  static ThrowawayServer* shared() {
    if (!shared_) shared_ = start_throwaway_server({.disk_size = "4g"});
    return shared_.get();
  }
  static ThrowawayServer* small() {
    if (!small_) small_ = start_throwaway_server({.disk_size = "64m"});
    return small_.get();
  }
  // The small server, for a case that stops it.
  static std::unique_ptr<ThrowawayServer> take_small() {
    small();
    return std::move(small_);
  }

 private:
  static inline std::unique_ptr<ThrowawayServer> shared_;
  static inline std::unique_ptr<ThrowawayServer> small_;
};

// Runs `script` as root on the server when the scope ends, whatever the
// case's outcome: what a case changed on a shared server goes back.
class PutBack {
 public:
  PutBack(ThrowawayServer& server, std::string script) : server_(server), script_(std::move(script)) {}
  ~PutBack() {
    auto r = server_.run_as_root(script_);
    EXPECT_TRUE(r && r->status == 0) << script_ << ": " << (r ? r->err : r.error());
  }
  PutBack(const PutBack&) = delete;
  PutBack& operator=(const PutBack&) = delete;

 private:
  ThrowawayServer& server_;
  std::string script_;
};

std::string host_memory_gb() {
  std::ifstream meminfo("/proc/meminfo");
  std::string label;
  double kib = 0;
  meminfo >> label >> kib;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", kib / 1048576.0);
  return buf;
}

TEST_F(PreflightLive, ThisDebianServerAsRoot) {
  ThrowawayServer* server = shared();
  ASSERT_TRUE(server);
  auto connection = login(*server, UserKind::Root, true);
  ASSERT_TRUE(connection);
  auto report = run_checks(*connection);
  ASSERT_EQ(report.checks.size(), 10u);

  auto os_release = server->read_file("/etc/os-release");
  ASSERT_TRUE(os_release);
  std::string pretty;
  std::istringstream lines(*os_release);
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("PRETTY_NAME=", 0) == 0) pretty = l.substr(13, l.size() - 14);

  EXPECT_EQ(check(report, "os"), (PreflightCheck{"os", CheckStatus::Fail, "os.notUbuntu",
                                                 {{"name", pretty}, {"supported", "22.04, 24.04, 26.04"}}}));
  EXPECT_EQ(check(report, "arch").message_key, "arch.supported");
  EXPECT_EQ(check(report, "privileges").message_key, "privileges.root");
  EXPECT_EQ(check(report, "disk"),
            (PreflightCheck{"disk", CheckStatus::Pass, "disk.enough", {{"freeGb", "4.0"}, {"minGb", "2.0"}}}));
  EXPECT_EQ(check(report, "memory").params.at("totalGb"), host_memory_gb());
  EXPECT_EQ(check(report, "systemd"),
            (PreflightCheck{"systemd", CheckStatus::Fail, "systemd.missing", {{"init", "throwaway-init"}}}));
  EXPECT_EQ(check(report, "internet"), (PreflightCheck{"internet", CheckStatus::Warn, "internet.offline", {}}));
  EXPECT_EQ(check(report, "time"), (PreflightCheck{"time", CheckStatus::Warn, "time.unknown", {}}));
  EXPECT_EQ(check(report, "storage"),
            (PreflightCheck{"storage", CheckStatus::Pass, "storage.ok", {{"device", "overlay"}, {"model", ""}}}));
  EXPECT_EQ(check(report, "existingAgent").message_key, "existingAgent.absent");
  EXPECT_FALSE(report.can_install);

  // An installation cut before its end (the marker alone, then the agent's
  // file beside it, which wins), then the file alone.
  const PutBack no_agent(*server, "userdel -r tarnwick 2>/dev/null; rm -rf /opt/tarnwick /var/lib/tarnwick");
  struct Stage {
    const char* script;
    const char* key;
  };
  for (const Stage& stage :
       {// A person's account of the agent's name is nothing of ours.
        Stage{"useradd -m -s /bin/bash tarnwick", "existingAgent.accountTaken"},
        Stage{"userdel -r tarnwick && mkdir -p /var/lib/tarnwick/install", "existingAgent.unfinished"},
        Stage{"mkdir -p /opt/tarnwick && printf '#!/bin/sh\\nexec sleep 600\\n' > /opt/tarnwick/tarnwick-agent && "
              "chmod 755 /opt/tarnwick/tarnwick-agent",
              "existingAgent.present"},
        Stage{"rm -rf /var/lib/tarnwick/install", "existingAgent.present"}}) {
    SCOPED_TRACE(stage.script);
    ASSERT_NO_FATAL_FAILURE(root_script(*server, stage.script));
    report = run_checks(*connection);
    EXPECT_EQ(check(report, "existingAgent").message_key, stage.key);
  }
}

TEST_F(PreflightLive, PrivilegesOfEachKindOfLoginUser) {
  ThrowawayServer* server = shared();
  ASSERT_TRUE(server);
  struct Case {
    UserKind kind;
    bool with_password;
    CheckStatus status;
    std::string_view key;
  };
  for (const Case& c : {Case{UserKind::SudoPassword, true, CheckStatus::Pass, "privileges.sudoPassword"},
                        Case{UserKind::SudoNoPassword, false, CheckStatus::Pass, "privileges.sudoNoPassword"},
                        // A user sudo refuses outright has no way up, with or
                        // without a password.
                        Case{UserKind::Plain, true, CheckStatus::Fail, "privileges.none"}}) {
    SCOPED_TRACE(ThrowawayServer::user(c.kind));
    auto connection = login(*server, c.kind, c.with_password);
    ASSERT_TRUE(connection);
    auto report = run_checks(*connection);
    ASSERT_EQ(report.checks.size(), 10u);
    EXPECT_EQ(check(report, "privileges"), (PreflightCheck{"privileges", c.status, c.key, {}}));
  }

  // Without sudo on the server a user who is not root has no way up.
  ASSERT_NO_FATAL_FAILURE(root_script(*server, "mv /usr/bin/sudo /usr/bin/sudo.away"));
  const PutBack sudo_again(*server, "mv /usr/bin/sudo.away /usr/bin/sudo");
  auto connection = login(*server, UserKind::Plain, true);
  ASSERT_TRUE(connection);
  auto report = run_checks(*connection);
  EXPECT_EQ(check(report, "privileges"), (PreflightCheck{"privileges", CheckStatus::Fail, "privileges.none", {}}));
}

TEST_F(PreflightLive, SmallDiskReportsLowSpace) {
  ThrowawayServer* server = small();
  ASSERT_TRUE(server);
  auto connection = login(*server, UserKind::SudoNoPassword, false);
  ASSERT_TRUE(connection);
  auto report = run_checks(*connection);
  EXPECT_EQ(check(report, "disk"),
            (PreflightCheck{"disk", CheckStatus::Fail, "disk.low", {{"freeGb", "0.1"}, {"minGb", "2.0"}}}));
}

TEST_F(PreflightLive, CommandRunsOverARegisteredSessionAndLeavesItOpen) {
  ThrowawayServer* server = shared();
  ASSERT_TRUE(server);
  SshState state(std::make_shared<const SshClientConfig>(), KnownHostsRecord{});
  auto connection = login(*server, UserKind::SudoPassword, true);
  ASSERT_TRUE(connection);
  std::string id =
      run_to_end(register_session(state, connection, *server->password(UserKind::SudoPassword)));

  auto unknown = run_to_end(ssh_run_preflight("ssh-999", state));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, SshError::Kind::SessionNotFound);

  auto result = run_to_end(ssh_run_preflight(id, state));
  ASSERT_TRUE(result) << result.error();
  const json::Value& report = *result;
  ASSERT_EQ(report.members().size(), 2u);
  EXPECT_EQ(report.members()[0].first, "checks");
  EXPECT_EQ(report.members()[1].first, "canInstall");
  EXPECT_EQ(report.find("canInstall")->get_bool(), false);
  const auto& checks = report.find("checks")->items();
  ASSERT_EQ(checks.size(), 10u);
  const json::Value& privileges = checks[2];
  std::vector<std::string> keys;
  for (const auto& [key, value] : privileges.members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "status", "messageKey", "params"}));
  EXPECT_EQ(*privileges.find("id")->get_string(), "privileges");
  EXPECT_EQ(*privileges.find("status")->get_string(), "pass");
  EXPECT_EQ(*privileges.find("messageKey")->get_string(), "privileges.sudoPassword");

  EXPECT_TRUE(run_to_end(get_session(state, id)));
}

// A server that went away, or froze, during the checks: still a report of
// ten checks, each failed with the ended connection's code. Over the
// client's own configuration (no keepalives) a frozen server is found by a
// run's time limit, shortened here: the report comes within that one limit,
// not after one per check.
TEST_F(PreflightLive, ServerGoneOrFrozenGivesTenFailedChecks) {
  for (bool frozen : {false, true}) {
    SCOPED_TRACE(frozen ? "frozen" : "gone");
    // The server that goes is the small one, stopped here; the shared one
    // freezes and thaws.
    std::unique_ptr<ThrowawayServer> gone = frozen ? nullptr : take_small();
    ThrowawayServer* server = frozen ? shared() : gone.get();
    ASSERT_TRUE(server);
    const std::string user = ThrowawayServer::user(UserKind::SudoNoPassword);
    if (frozen) {
      // Only this case's session may be the user's: sessions of earlier
      // cases are ended and gone (bounded: 5 s) before it logs in.
      ASSERT_NO_FATAL_FAILURE(root_script(*server, "pkill -KILL -u " + user +
                                                       "; for i in $(seq 50); do pgrep -u " + user +
                                                       " >/dev/null || exit 0; sleep 0.1; done; exit 1"));
    }
    const SshClientConfig config;
    SshTarget target{server->host(), server->port(), user};
    SshAuth auth;
    auth.method = SshAuth::KeyFile{server->client_key().string(), std::nullopt};
    auto connection = run_to_end(connect_with_auth(config, target, server->host_key_fingerprint(), std::move(auth)));
    ASSERT_TRUE(connection) << connection.error();
    if (frozen) {
      // The session's processes stop: the connection stays, nothing answers.
      // sshd forks the user's session process just after it reports the
      // login, so give it a moment to appear (bounded: 5 s).
      ASSERT_NO_FATAL_FAILURE(root_script(
          *server, "for i in $(seq 50); do pkill -STOP -u " + target.user + " && exit 0; sleep 0.1; done; exit 1"));
    } else {
      ASSERT_TRUE(server->stop());
    }
    constexpr std::chrono::seconds limit{4};
    const auto started = std::chrono::steady_clock::now();
    PreflightReport report = run_to_end(run_preflight_over(**connection, limit));
    // One run's limit at most (the script's), not one more per check.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * limit);
    ASSERT_EQ(report.checks.size(), 10u);
    for (const auto& c : report.checks) {
      SCOPED_TRACE(c.id);
      EXPECT_EQ(c.status, CheckStatus::Fail);
      EXPECT_EQ(c.message_key, "commandFailed");
      // Gone: the connection closed (its protocol error); frozen: the server
      // stopped answering (a time-out).
      EXPECT_EQ(c.params, (std::map<std::string, std::string>{{"code", frozen ? "SSH_TIMEOUT" : "SSH_PROTOCOL"}}));
    }
    EXPECT_FALSE(report.can_install);
    if (frozen) (void)server->run_as_root("pkill -CONT -u " + target.user);
  }
}

// A key login whose sudo asks for a password cannot install: the checks say
// so rather than a green "sudo with a password".
TEST_F(PreflightLive, KeyLoginOfAUserWhoseSudoWantsAPasswordFailsTheChecks) {
  ThrowawayServer* server = shared();
  ASSERT_TRUE(server);
  SshState state(std::make_shared<const SshClientConfig>(), KnownHostsRecord{});
  auto connection = login(*server, UserKind::SudoPassword, false);
  ASSERT_TRUE(connection);
  std::string id = run_to_end(register_session(state, connection, std::nullopt));
  auto result = run_to_end(ssh_run_preflight(id, state));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->find("canInstall")->get_bool(), false);
  const json::Value& privileges = result->find("checks")->items()[2];
  EXPECT_EQ(*privileges.find("status")->get_string(), "fail");
  EXPECT_EQ(*privileges.find("messageKey")->get_string(), "privileges.sudoPasswordKeyLogin");
}

}  // namespace
}  // namespace twk::desktop
