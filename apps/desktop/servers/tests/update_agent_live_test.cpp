// The agent's way from the update server to a server and on to a newer
// version: the product's installation puts the fake agent, downloaded from
// the fake update server, into a throwaway server; server_update_agent then
// updates it through the agent's own endpoint while the fake agent's script
// decides how it answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "apps/desktop/installer/agent_upload.h"
#include "apps/desktop/installer/install_agent.h"
#include "apps/desktop/servers/tests/impostor.h"
#include "apps/desktop/servers/tests/server_app.h"
#include "apps/desktop/servers/update.h"
#include "apps/desktop/wizard/install_host.h"
#include "base/sha256.h"
#include "tests/rig/eventually.h"
#include "tests/rig/throwaway_server.h"
#include "tests/rig/update_server/update_server.h"

namespace twk::desktop {
namespace {

using namespace test;
using rig::ThrowawayServer;
using rig::UserKind;

// The standard error of the agent's process, as the systemctl stand-in keeps it.
constexpr const char* kAgentLog = "/run/rig-systemd/units/tarnwick-agent.service.err";

std::string fake_agent_binary() {
  std::ifstream in(TWK_FAKE_AGENT_PATH, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

asio::awaitable<JobResult<void>> run_blocking_on(std::shared_ptr<Runtime> runtime, std::function<void()> job) {
  co_return co_await runtime->run_blocking(std::move(job));
}

// One server for the program, shared by both suites below; the agent is
// installed once and rescripted and restarted for each case. (ctest runs the
// program as several shards, each with a server of its own.)
class AgentUpdateLive : public ::testing::Test {
 public:
  // After the last test.
  static void release() {
    server_.reset();
    updates_.reset();
  }

 protected:
  static void SetUpTestSuite() {
    if (started_) return;
    started_ = true;
    server_ = rig::start_throwaway_server();
    if (server_) install();
  }
  void SetUp() override { ASSERT_TRUE(installed_) << "the agent was not installed"; }

  static UpdateClient client() {
    UpdateClient c{updates_->trust(), {}};
    c.https.retry_delay = 5ms;
    return c;
  }

  static ServerApp::Seed seed() {
    ServerApp::Seed s;
    s.secrets = secrets_;
    s.known_hosts[profile_.id] = HostKey{"ssh-ed25519", server_->host_key_fingerprint()};
    return s;
  }

  // The same, with the installed server in the list.
  static ServerApp::Seed seed_with_profile() {
    ServerApp::Seed s = seed();
    s.profiles = {profile_};
    return s;
  }

  // The product's installation over a password login as root, with the
  // upload step fetching from the fake update server.
  static void install() {
    updates_ = std::make_unique<rig::UpdateServer>();
    updates_->publish_agent("0.4.2", fake_agent_binary());
    const SshTarget target{server_->host(), server_->port(), ThrowawayServer::user(UserKind::Root)};
    profile_.id = host_id(target);
    ServerApp s(seed());
    s.run([&] {
      const json::Value target_value =
          object({{"host", target.host}, {"port", static_cast<int>(target.port)}, {"user", target.user}});
      const json::Value auth =
          object({{"method", "password"}, {"password", std::string(server_->password(UserKind::Root)->view())}});
      auto session = s.call("main", "ssh_connect", object({{"target", target_value}, {"auth", auth}}));
      ASSERT_TRUE(session.ok) << error_message(session);

      AppInstallHost host(s.ssh, s.servers, s.runtime, s.data);
      BlockingRunner blocking = [rt = s.runtime](std::function<void()> job) { return run_blocking_on(rt, std::move(job)); };
      InstallAgentArgs args{session.value.as_string(), StoredAppearance{}, SecretBuffer("пароль сервера"),
                            [](std::string) {}};
      auto installed = s.await(
          ssh_install_agent(host, std::move(args), install_steps(std::make_unique<UploadStep>(client(), blocking))),
          240s);
      ASSERT_TRUE(installed) << installed.error();
      profile_ = *installed;
      installed_ = true;
    });
  }

  static std::string root(const std::string& script, std::string_view input = {}) {
    auto run = server_->run_as_root(script, input);
    EXPECT_TRUE(run && run->status == 0) << script << ": " << (run ? run->err : run.error());
    return run ? run->out : std::string();
  }

  // Restarts the agent with `script` and an empty log, and waits until it listens.
  static void restart_agent(std::string_view script) {
    root("cat > /etc/tarnwick/fake-agent.toml && chmod 644 /etc/tarnwick/fake-agent.toml && : > " +
             std::string(kAgentLog) + " && systemctl restart tarnwick-agent.service && "
             "for i in $(seq 200); do ss -ltnH 'sport = :7447' | grep -q . && exit 0; sleep 0.05; done; exit 1",
         script);
  }

  // How many update requests the agent answered since its restart.
  static int updates_received() {
    return std::stoi(root(std::string("grep -c 'POST /api/v1/agent/update' ") + kAgentLog + " || true"));
  }

  static inline std::unique_ptr<ThrowawayServer> server_;
  static inline std::unique_ptr<rig::UpdateServer> updates_;
  static inline std::shared_ptr<platform::MemorySecretStore> secrets_ = std::make_shared<platform::MemorySecretStore>();
  static inline ServerProfile profile_;
  static inline bool started_ = false;
  static inline bool installed_ = false;
};

struct ReleaseTheServer : ::testing::Environment {
  void TearDown() override { AgentUpdateLive::release(); }
};
const auto* const kReleaseTheServer = ::testing::AddGlobalTestEnvironment(new ReleaseTheServer);

TEST_F(AgentUpdateLive, TheInstalledAgentCameFromTheUpdateServer) {
  EXPECT_EQ(root("sha256sum /opt/tarnwick/tarnwick-agent | cut -d' ' -f1"), sha256_hex(fake_agent_binary()) + "\n");
  EXPECT_EQ(profile_.agent_version, "0.4.2");  // the manifest's, not the default
  EXPECT_GE(updates_->count("/updates/agent.json"), 1u);
  EXPECT_EQ(updates_->count("/files/tarnwick-agent"), 1u);
}

// One update: how the agent answers, what the update server offers, and
// what comes of it. Each row is a test of its own (so that ctest's shards
// share the rows out).
struct UpdateCase {
  const char* name;
  std::string agent_script;
  const char* manifest_version;
  int attempts;
  std::string expected;  // the saved version, or "CODE: message"
  int updates_sent;
  bool unreachable_updates = false;  // else the suite's update server
  bool tamper_manifest = false;
};

void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

const std::string kClimbs = "version = \"0.4.3\"\n[update]\nnew_version = \"0.5.0\"\nafter_probes = 4\n";
const UpdateCase kUpdateCases[] = {
    {"new version at the fifth probe", kClimbs, "0.5.0", 5, "0.5.0", 1},
    {"the fifth probe is past the last attempt", kClimbs, "0.5.0", 4,
     "SERVER_UPDATE_FAILED: не удалось обновить агента: агент не ответил после обновления", 1},
    {"the agent never changes", "[update]\nnew_version = \"0.4.3\"\n", "0.5.0", 3,
     "SERVER_UPDATE_FAILED: не удалось обновить агента: агент не ответил после обновления", 1},
    {"200 instead of 202", "[update]\nstatus = 200\n", "0.5.0", 3,
     "SERVER_UPDATE_FAILED: не удалось обновить агента: агент ответил 200", 1},
    {"already at the offered version", "version = \"0.5.0\"\n", "0.5.0", 3, "0.5.0", 0},
    {"newer than the manifest", "version = \"0.6.0\"\n", "0.5.0", 3, "0.6.0", 0},
    // Versions outside the rule are never newer: no update, and the agent's
    // own version is recorded as it reports it.
    {"manifest version outside the rule", "", "0.5.0.1", 3, "0.4.3", 0},
    {"agent version outside the rule", "version = \"latest\"\n", "0.5.0", 3, "latest", 0},
    // Any answer, the old agent's too, would confirm an update without a
    // version, made or not.
    {"empty manifest version is refused", "[update]\nnew_version = \"0.4.9\"\n", "", 3,
     "SERVER_UPDATE_FAILED: не удалось обновить агента: у агента на сайте обновлений нет номера версии", 0},
    {"health answer without a version", "[health]\nbody = '{\"status\":\"ok\",\"version\":\"\"}'\n", "0.5.0", 3,
     "SERVER_UPDATE_FAILED: не удалось обновить агента: не удалось проверить версию агента", 0},
    {"update server unreachable", "", "0.5.0", 3,
     "INSTALL_AGENT_DOWNLOAD_FAILED: не удалось получить агента с сайта: сайт обновлений недоступен", 0, true},
    {"manifest changed after signing", "", "0.5.0", 3,
     "INSTALL_AGENT_DOWNLOAD_FAILED: не удалось получить агента с сайта: подпись обновления не подходит", 0, false, true},
};

class AgentUpdateRows : public AgentUpdateLive, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(AgentUpdateRows, UpdatesConfirmsOrFails) {
  const UpdateCase& c = GetParam();
  UpdateClient nowhere = client();
  nowhere.trust.server_address = "https://127.0.0.1:1";
  SCOPED_TRACE(c.name);
  updates_->publish_agent(c.manifest_version, std::string("agent build ") + c.manifest_version);
  if (c.tamper_manifest) updates_->put("/updates/agent.json", R"({"version": "0.5.0", "binaries": {}})");
  restart_agent(c.agent_script);

  AgentUpdateOptions options{c.unreachable_updates ? nowhere : client(), c.attempts, 100ms};
  ServerApp s(seed_with_profile());
  s.run([&] {
    SCOPED_TRACE(c.name);  // the body runs on a thread of its own
    auto got = s.await(server_update_agent(s.context(), profile_.id, options));
    ServerProfile expected_profile = profile_;
    expected_profile.agent_version = c.expected;
    // The download texts end with details of their own: their start is compared.
    const std::string outcome = got ? json::write_compact(*got) : got.error().code + ": " + got.error().message;
    const std::string expected = got ? server_profile_json(expected_profile) : c.expected;
    EXPECT_TRUE(outcome.starts_with(expected)) << outcome << "\nexpected: " << expected;
    auto saved = load_server_list(s.data / "servers.json");
    ASSERT_TRUE(saved);
    if (!got) {
      EXPECT_TRUE(saved->profiles.empty()) << "nothing is saved on failure";
      return;
    }
    ASSERT_EQ(saved->profiles.size(), 1u);
    EXPECT_EQ(server_profile_json(saved->profiles[0]), server_profile_json(expected_profile));
  });
  EXPECT_EQ(updates_received(), c.updates_sent);
}

INSTANTIATE_TEST_SUITE_P(Table, AgentUpdateRows, ::testing::ValuesIn(kUpdateCases));

TEST_F(AgentUpdateLive, AListenerOfAnotherAccountGetsNoToken) {
  updates_->publish_agent("0.5.0", "agent build 0.5.0");
  {
    Impostor impostor(*server_);
    ASSERT_TRUE(impostor.running());
    ServerApp s(seed_with_profile());
    s.run([&] {
      auto got = s.await(server_update_agent(s.context(), profile_.id, AgentUpdateOptions{client(), 3, 100ms}));
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, "SERVER_AGENT_UNTRUSTED") << got.error().message;
    });
    EXPECT_EQ(impostor.requests(), "") << "nothing reached the other account's listener";
  }
  restart_agent("");
}

// A stranger takes the port right after a socket listing found the agent:
// the one before the first health request (the first listing), and the
// check before the first confirmation probe (the fourth: the check, then
// the proofs of the health request and of the update's own connection).
// Nothing reaches it, and the update answers that the agent is not trusted.
TEST_F(AgentUpdateLive, AStrangerAtTheWorstMomentGetsNoToken) {
  struct Row {
    const char* name;
    int listings;
  };
  for (const Row row : {Row{"the first health request", 1}, Row{"a confirmation probe", 4}}) {
    SCOPED_TRACE(row.name);
    updates_->publish_agent("0.5.0", "agent build 0.5.0");
    restart_agent(kClimbs);
    {
      Impostor impostor(*server_, Impostor::AfterListing{row.listings});
      ServerApp s(seed_with_profile());
      s.run([&] {
        auto got = s.await(server_update_agent(s.context(), profile_.id, AgentUpdateOptions{client(), 5, 100ms}));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, "SERVER_AGENT_UNTRUSTED") << got.error().message;
      });
      EXPECT_TRUE(impostor.swapped());
      EXPECT_EQ(impostor.requests(), "") << "nothing reached the other account's listener\n" << impostor.log();
    }
    restart_agent("");
  }
}

TEST_F(AgentUpdateLive, ASecondRunTakesTheAgentFromTheDataFolder) {
  updates_->publish_agent("0.5.0", "agent build 0.5.0, cached");
  restart_agent("version = \"0.5.0\"\n");
  ServerApp s(seed_with_profile());
  s.run([&] {
    const std::size_t downloads = updates_->count("/files/tarnwick-agent");
    for (int run = 0; run < 2; ++run) {
      auto got = s.await(server_update_agent(s.context(), profile_.id, {client(), 3, 100ms}));
      ASSERT_TRUE(got) << got.error().message;
    }
    EXPECT_EQ(updates_->count("/files/tarnwick-agent"), downloads + 1);
    EXPECT_TRUE(fs::exists(s.data / "agent" / "tarnwick-agent-x86_64-0.5.0"));
  });
}

TEST_F(AgentUpdateLive, AProfileForgottenMeanwhileIsAddedAgain) {
  updates_->publish_agent("0.5.0", "agent build 0.5.0");
  restart_agent("[update]\nnew_version = \"0.5.0\"\nafter_probes = 3\n");
  ServerApp s(seed_with_profile());
  s.run([&] {
    auto running = asio::co_spawn(s.runtime->make_strand(),
                                  server_update_agent(s.context(), profile_.id, {client(), 20, 300ms}),
                                  asio::use_future);
    bool sent = false;
    for (int i = 0; i < 200 && !sent; ++i) {
      sent = updates_received() == 1;
      if (!sent) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(sent);
    s.await([](ServerState& servers) -> asio::awaitable<void> {
      auto guard = co_await servers.server_list.lock.lock();
      servers.server_list.value.profiles.clear();
    }(*s.servers));
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
    auto got = running.get();
    ASSERT_TRUE(got) << got.error().message;
    ServerProfile expected = profile_;
    expected.agent_version = "0.5.0";
    auto saved = load_server_list(s.data / "servers.json");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->profiles.size(), 1u);
    EXPECT_EQ(server_profile_json(saved->profiles[0]), server_profile_json(expected));
  });
}

// The server freezes once the agent has taken the update: every
// confirmation attempt, its listener check and its probe together, is given
// up within the probe's one limit (shortened here), so the update fails
// within the attempts' bound rather than after a check's command limit per
// attempt.
TEST_F(AgentUpdateLive, AServerThatFreezesMidUpdateFailsWithinTheProbesLimit) {
  updates_->publish_agent("0.5.0", "agent build 0.5.0");
  restart_agent("[update]\nnew_version = \"0.4.3\"\n");
  ServerApp s(seed_with_profile());
  // Whatever happens, the server's SSH sessions run again at the end.
  struct Thaw {
    ~Thaw() { (void)server_->run_as_root("pkill -CONT -f '^sshd: root'"); }
  } thaw;
  s.run([&] {
    AgentUpdateOptions options{client(), 3, 500ms};
    options.confirm_probe_limit = 2s;
    auto running = asio::co_spawn(s.runtime->make_strand(), server_update_agent(s.context(), profile_.id, options),
                                  asio::use_future);
    ASSERT_TRUE(rig::eventually([] { return updates_received() == 1; }, 30s, 50ms));
    // The login's session processes stop: the connection stays, nothing on
    // it answers any more.
    root("pkill -STOP -f '^sshd: root'");
    const auto frozen = std::chrono::steady_clock::now();
    const bool ended = running.wait_for(40s) == std::future_status::ready;
    (void)server_->run_as_root("pkill -CONT -f '^sshd: root'");
    if (!ended) (void)running.wait_for(60s);  // a thawed server lets it end
    ASSERT_TRUE(ended) << "the confirmation waited past the probes' limit";
    // Three attempts of at most 0.5 s + 2 s each.
    EXPECT_LT(std::chrono::steady_clock::now() - frozen, 12s);
    auto got = running.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code + ": " + got.error().message,
              "SERVER_UPDATE_FAILED: не удалось обновить агента: агент не ответил после обновления");
  });
  restart_agent("");
}

TEST_F(AgentUpdateLive, LatestVersionThroughTheDispatcherIsNullWithoutTheProductServer) {
  // The product's update server is out of reach from this namespace.
  ServerApp s;
  s.run([&] {
    auto got = s.call("main", "agent_latest_version");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.value, json::Value());
  });
}

}  // namespace
}  // namespace twk::desktop
