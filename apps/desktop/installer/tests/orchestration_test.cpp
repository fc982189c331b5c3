// The command's own logic over scripted steps: the checks before the steps,
// the events, the token kept or restored, the session, the profile.
#include <gtest/gtest.h>

#include "apps/desktop/installer/install_agent.h"
#include "tests/rig/co_run.h"
#include "base/sha256.h"
#include "platform/memory_secret_store.h"

namespace twk::desktop {
namespace {

using rig::co_run;

// The result's id is expected to be "srv.example:2222" and the token is read under kSecret, so
// neither the upper case nor the trailing space of this host reaches the id or the secret's key.
const SshTarget kTarget{"Srv.Example ", 2222, "admin"};
constexpr const char* kSecret = "agent-token:srv.example:2222";
constexpr const char* kSessionId = "ssh-1";

// Stands in for the installer's host. The public flags change its answers before a run, and
// `saved` and `session_removed` record what the command did to it.
class FakeHost final : public InstallHost {
 public:
  asio::awaitable<expected<InstallSession, SshError>> get_session(std::string_view id) override {
    // Any id but kSessionId fails, and so does kSessionId once remove_session has run.
    if (id != kSessionId || session_removed) co_return unexpected(SshError::of(SshError::Kind::SessionNotFound));
    // ScriptedStep checks that this login password reaches context.shell.login_password and that
    // the shell is not marked root.
    co_return InstallSession{nullptr, kTarget, SecretBuffer("login pw"), nullptr};
  }
  asio::awaitable<std::optional<std::string>> trusted_fingerprint(const SshTarget& target) override {
    EXPECT_EQ(target, kTarget);
    // An untrusted host yields no fingerprint. The command must then fail with HostNotTrusted
    // before any step runs.
    if (!trusted) co_return std::nullopt;
    co_return std::string("SHA256:trusted");
  }
  platform::SecretStore& secret_store() override { return store; }
  std::shared_ptr<const SshClientConfig> ssh_config() override { return std::make_shared<SshClientConfig>(); }
  std::optional<std::filesystem::path> app_data_dir() override { return std::nullopt; }
  asio::awaitable<expected<void, ServerStoreError>> save_profile(ServerProfile profile) override {
    // The profile is recorded before the failure check, so a save that fails still counts as
    // attempted.
    saved.push_back(profile);
    if (save_fails) co_return unexpected(ServerStoreError{ServerStoreError::Kind::Io, "диск полон"});
    co_return expected<void, ServerStoreError>{};
  }
  asio::awaitable<void> remove_session(std::string_view) override {
    session_removed = true;
    co_return;
  }
  // With `dropping`, the blocking pool has stopped (the program is ending):
  // no job runs.
  asio::awaitable<JobResult<void>> blocking(std::function<void()> job) override {
    if (dropping) co_return unexpected(JobDropped{});
    job();
    co_return JobResult<void>{};
  }

  platform::MemorySecretStore store;
  bool dropping = false;
  bool trusted = true;
  bool save_fails = false;
  bool session_removed = false;
  std::vector<ServerProfile> saved;
};

// A step that logs one line and succeeds or fails. Like the real steps, the
// upload records a version and the config marks agent.toml replaced when it
// succeeds.
class ScriptedStep final : public InstallStep {
 public:
  // `token_sha256` receives the token hash each running step sees; it stays empty if no step ran.
  // With `break_store` set, a failing step also makes that store unavailable, so the command's
  // later attempt to put the old token back fails.
  ScriptedStep(std::string id, bool fail, std::string* token_sha256, platform::MemorySecretStore* break_store)
      : id_(std::move(id)), fail_(fail), token_sha256_(token_sha256), break_store_(break_store) {}
  std::string_view id() const override { return id_; }
  asio::awaitable<expected<void, InstallError>> run(AgentInstallContext& context,
                                                    const InstallLog& log) const override {
    log({"ran", {{"step", id_}}});
    *token_sha256_ = context.token_sha256;
    EXPECT_TRUE(context.shell.login_password && context.shell.login_password->view() == "login pw");
    EXPECT_FALSE(context.shell.is_root);
    EXPECT_EQ(context.expected_fingerprint, "SHA256:trusted");
    if (fail_) {
      if (break_store_) {
        // The store breaks before the error returns, so it is already down when the command rolls
        // back.
        break_store_->set_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::Unavailable, "нет связи"});
      }
      co_return unexpected(InstallError::of(InstallError::Kind::CommandFailed, id_ + " сломался"));
    }
    // These mirror the real steps: "0.5.1" must become the result's agent_version. Once
    // agent_config_replaced is true, the new token must stay.
    if (id_ == "upload") context.set_agent_version("0.5.1");
    if (id_ == "config") context.agent_config_replaced = true;
    co_return expected<void, InstallError>{};
  }

 private:
  std::string id_;
  bool fail_;
  std::string* token_sha256_;
  platform::MemorySecretStore* break_store_;
};

// Order matters: index 2, "config", is the step that marks agent.toml replaced.
const std::vector<std::string> kIds = {"upload", "systemUser", "config", "service", "health", "deviceKey"};

// With `failing` = -1 no step fails. Otherwise the step at that index fails; for example, 1 makes
// "systemUser" fail after "upload" succeeds.
InstallSteps scripted_steps(int failing, std::string* token_sha256, platform::MemorySecretStore* break_store = nullptr) {
  InstallSteps steps;
  for (int i = 0; i < 6; ++i)
    steps.push_back(std::make_unique<ScriptedStep>(kIds[i], i == failing, token_sha256, break_store));
  return steps;
}

// The event sink captures `events` by reference, so the vector must outlive the run.
InstallAgentArgs args_for(std::vector<std::string>& events, std::string session = kSessionId) {
  return {std::move(session), StoredAppearance{}, SecretBuffer("server password!"),
          [&events](std::string m) { events.push_back(std::move(m)); }};
}

std::optional<std::string> secret(FakeHost& host) {
  auto got = host.store.secret_get(kSecret);
  // A read error and a missing entry both count as no secret.
  if (!got || !*got) return std::nullopt;
  return std::string((*got)->view());
}

TEST(InstallAgentCommand, FailingStepTimesPreviousToken) {
  // This covers 7 × 2 = 14 runs: no failure or each of the six steps failing, each with and
  // without a stored token.
  for (int failing = -1; failing < 6; ++failing) {
    for (bool had_previous : {false, true}) {
      SCOPED_TRACE("failing step " + (failing < 0 ? std::string("none") : kIds[failing]) +
                   (had_previous ? ", previous token" : ", no previous token"));
      FakeHost host;
      if (had_previous) {
        ASSERT_TRUE(host.store.secret_set(kSecret, SecretBuffer("previous-token")));
      }
      std::vector<std::string> events;
      std::string token_sha256;
      asio::io_context io;
      auto result = co_run(io, ssh_install_agent(host, args_for(events), scripted_steps(failing, &token_sha256)));

      std::vector<std::string> expected_events;
      // Events stop at the failing step. For `failing` = 2, three steps each give started, log and
      // outcome, which is nine events with no "completed".
      for (int i = 0; i < 6 && (failing < 0 || i <= failing); ++i) {
        expected_events.push_back(R"({"kind":"stepStarted","stepId":")" + kIds[i] + "\"}");
        expected_events.push_back(R"({"kind":"log","line":"ran )" + kIds[i] + R"(","key":"ran","values":{"step":")" +
                                  kIds[i] + "\"}}");
        if (i == failing)
          expected_events.push_back(R"({"kind":"stepFailed","stepId":")" + kIds[i] +
                                    R"(","code":"INSTALL_COMMAND_FAILED","message":"команда на сервере завершилась с ошибкой: )" +
                                    kIds[i] + " сломался\"}");
        else
          expected_events.push_back(R"({"kind":"stepFinished","stepId":")" + kIds[i] + "\"}");
      }
      if (failing < 0) expected_events.push_back(R"({"kind":"completed"})");
      EXPECT_EQ(events, expected_events);

      auto stored = secret(host);
      // The token is already made before the first step, so its hash is 64 hex characters even
      // when that step fails.
      ASSERT_EQ(token_sha256.size(), 64u);
      // Until agent.toml is replaced the old token is the one the server
      // takes: it is put back (or the entry removed). From then on the new
      // one stays.
      const bool new_token_stays = failing < 0 || failing > 2;
      if (new_token_stays) {
        ASSERT_TRUE(stored);
        // The store holds the token itself, while the steps only saw its SHA-256 hex.
        EXPECT_EQ(sha256_hex(*stored), token_sha256);
      } else if (had_previous) {
        EXPECT_EQ(stored, "previous-token");
      } else {
        EXPECT_FALSE(stored);
      }

      if (failing < 0) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->id, "srv.example:2222");
        EXPECT_EQ(result->target, kTarget);
        EXPECT_EQ(result->agent_version, "0.5.1");
        EXPECT_GT(result->installed_at, 1700000000u);
        ASSERT_EQ(host.saved.size(), 1u);
        EXPECT_EQ(host.saved[0], *result);
        // The session is dropped only after every step succeeded and the profile was saved;
        // SaveFailureAfterCompletedKeepsTokenAndSession checks the other side.
        EXPECT_TRUE(host.session_removed);
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), InstallError::of(InstallError::Kind::CommandFailed, kIds[failing] + " сломался"));
        EXPECT_TRUE(host.saved.empty());
        EXPECT_FALSE(host.session_removed);
      }
    }
  }
}

TEST(InstallAgentCommand, FailuresBeforeTheStepsSendNothingAndKeepTheToken) {
  struct Case {
    const char* name;
    std::string session = kSessionId;
    bool trusted = true;
    bool store_down = false;
    InstallError error;
    bool dropping = false;
  };
  // Each case fails a different check made before the steps: the session lookup, host trust, and
  // reaching the secret store twice.
  const Case cases[] = {
      {"unknown session", "ssh-9", true, false, InstallError::from(SshError::of(SshError::Kind::SessionNotFound))},
      {"host not trusted", kSessionId, false, false, InstallError::from(SshError::of(SshError::Kind::HostNotTrusted))},
      {"secret store down", kSessionId, true, true,
       InstallError::from(DeviceKeyError{DeviceKeyError::Kind::StoreUnavailable, "нет связи"})},
      // The program is ending: the store's work never runs, and the store
      // is as unreachable as a store that is down.
      {"program ending", kSessionId, true, false,
       InstallError::from(DeviceKeyError{DeviceKeyError::Kind::StoreUnavailable, JobDropped{}.message()}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    // A token already in place shows whether a failed run touched it.
    ASSERT_TRUE(host.store.secret_set(kSecret, SecretBuffer("previous-token")));
    host.trusted = c.trusted;
    host.dropping = c.dropping;
    if (c.store_down)
      host.store.set_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::Unavailable, "нет связи"});
    std::vector<std::string> events;
    std::string token_sha256;
    asio::io_context io;
    auto result = co_run(io, ssh_install_agent(host, args_for(events, c.session),
                                               scripted_steps(-1, &token_sha256)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error) << result.error();
    if (c.store_down || c.dropping) {
      EXPECT_EQ(result.error().code(), "SECRET_STORE_UNAVAILABLE");
    }
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(token_sha256.empty());  // no step ran
    // The failure is cleared only so the final read can reach the store.
    host.store.set_failure(std::nullopt);
    EXPECT_EQ(secret(host), "previous-token");
  }
}

TEST(InstallAgentCommand, RestoreFailureIsReportedOnStderrOnly) {
  FakeHost host;
  ASSERT_TRUE(host.store.secret_set(kSecret, SecretBuffer("previous-token")));
  std::vector<std::string> events;
  std::string token_sha256;
  asio::io_context io;
  ::testing::internal::CaptureStderr();
  // "systemUser" fails and breaks the store. The command still returns that step's error, and the
  // failed restore shows up only as the stderr line below.
  auto result = co_run(io, ssh_install_agent(host, args_for(events), scripted_steps(1, &token_sha256, &host.store)));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, InstallError::Kind::CommandFailed) << result.error();
  EXPECT_EQ(err, "не удалось вернуть прежний доступ к серверу: хранилище секретов недоступно: нет связи\n");
}

TEST(InstallAgentCommand, SaveFailureAfterCompletedKeepsTokenAndSession) {
  FakeHost host;
  host.save_fails = true;
  std::vector<std::string> events;
  std::string token_sha256;
  asio::io_context io;
  auto result = co_run(io, ssh_install_agent(host, args_for(events), scripted_steps(-1, &token_sha256)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), InstallError::from(ServerStoreError{ServerStoreError::Kind::Io, "диск полон"}))
      << result.error();
  ASSERT_FALSE(events.empty());
  // The save fails after "completed" was already sent. The new token still stays and the session
  // is kept.
  EXPECT_EQ(events.back(), R"({"kind":"completed"})");
  ASSERT_TRUE(secret(host));
  EXPECT_EQ(sha256_hex(*secret(host)), token_sha256);
  EXPECT_FALSE(host.session_removed);
}

}  // namespace
}  // namespace twk::desktop
