// The upload step into throwaway servers, with the agent from the fake
// update server.
#include <gtest/gtest.h>

#include "apps/desktop/installer/agent_upload.h"
#include "tests/rig/co_run.h"
#include "base/sha256.h"
#include "base/shell_quote.h"
#include "tests/rig/throwaway_server.h"
#include "tests/rig/update_server/update_server.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;
using rig::ThrowawayServer;
using rig::UserKind;

template <class T>
T run_to_end(asio::awaitable<T> task) {
  asio::io_context io;
  return rig::co_run(io, std::move(task), std::chrono::seconds(120));
}

std::string one_mib_binary() {
  std::string s(1 << 20, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 131 + i / 977);
  return s;
}

class UploadLive : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = rig::start_throwaway_server();
    ASSERT_TRUE(server_);
    updates_.publish_agent("0.5.0", binary_);
    client_.trust = updates_.trust();
    client_.https.retry_delay = 5ms;
  }

  // Logs in as `kind` with its password and fills the context as the installation does.
  void login(AgentInstallContext& context, UserKind kind) {
    SshTarget target{server_->host(), server_->port(), ThrowawayServer::user(kind)};
    auto connection = run_to_end(connect_with_auth(SshClientConfig{}, target, server_->host_key_fingerprint(),
                                                    SshAuth{SshAuth::Password{*server_->password(kind)}}));
    ASSERT_TRUE(connection) << connection.error().message();
    context.target = target;
    context.connection = *connection;
    context.shell.connection = *connection;
    context.shell.is_root = kind == UserKind::Root;
    if (kind != UserKind::Root) context.shell.login_password = *server_->password(kind);
  }

  std::string root(const std::string& script) {
    auto r = server_->run_as_root(script);
    EXPECT_TRUE(r) << r.error();
    return r ? r->out : std::string();
  }

  static asio::awaitable<JobResult<void>> in_place(std::function<void()> job) {
    job();
    co_return JobResult<void>{};
  }


  std::unique_ptr<ThrowawayServer> server_;
  rig::UpdateServer updates_;
  UpdateClient client_;
  const std::string binary_ = one_mib_binary();
};

TEST_F(UploadLive, InstallsTheVerifiedAgentThroughSudo) {
  AgentInstallContext context;
  ASSERT_NO_FATAL_FAILURE(login(context, UserKind::SudoPassword));
  std::vector<std::string> lines;
  const UploadStep step(client_, &UploadLive::in_place);
  auto result = run_to_end(step.run(context, [&](std::string line) { lines.push_back(std::move(line)); }));
  ASSERT_TRUE(result) << result.error().message();

  EXPECT_EQ(root("sha256sum /opt/tarnwick/tarnwick-agent | cut -d' ' -f1"), sha256_hex(binary_) + "\n");
  EXPECT_EQ(root("stat -c '%U %G %a' /opt/tarnwick/tarnwick-agent"), "root root 755\n");
  EXPECT_EQ(root("test -d /var/lib/tarnwick/install && echo marker"), "marker\n");
  const std::string home = root("getent passwd " + ThrowawayServer::user(UserKind::SudoPassword) + " | cut -d: -f6");
  EXPECT_EQ(root("ls -A " + shell_quote(home.substr(0, home.size() - 1)) + " | grep -c tarnwick-agent.upload || true"),
            "0\n");  // removed after the install
  EXPECT_EQ(context.agent_version(), "0.5.0");

  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "скачиваем агента для x86_64 с 127.0.0.1");
  EXPECT_EQ(lines[1], "agent x86_64 0.5.0 · 1024 KB · sha256 " + sha256_hex(binary_).substr(0, 16));
  EXPECT_EQ(lines[2], "отправлено 25% файла агента");
  EXPECT_EQ(lines[5], "отправлено 100% файла агента");
  EXPECT_EQ(lines[6], "installed /opt/tarnwick/tarnwick-agent");
}

// The architecture probe and the install script read only their own output
// when the login shell greets: bash with a greeting in .bashrc, fish with
// one in config.fish.
TEST_F(UploadLive, LoginShellsThatGreetDoNotDisturbTheUpload) {
  struct Case {
    UserKind kind;
    const char* shell;
    const char* greeting;  // run as root with $H the account's home and $U its name
  };
  const Case cases[] = {
      {UserKind::Root, "/bin/bash", "printf 'echo \"Welcome to this host\"\\n' > \"$H/.bashrc\""},
      {UserKind::SudoPassword, "/usr/bin/fish",
       "mkdir -p \"$H/.config/fish\" && echo 'echo \"Welcome to this host\"' > \"$H/.config/fish/config.fish\" && "
       "chown -R \"$U\" \"$H/.config\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell);
    const std::string user = ThrowawayServer::user(c.kind);
    root("U=" + user + "; H=$(getent passwd \"$U\" | cut -d: -f6); usermod -s " + c.shell + " \"$U\" && " +
         c.greeting);
    root("rm -f /opt/tarnwick/tarnwick-agent");
    AgentInstallContext context;
    ASSERT_NO_FATAL_FAILURE(login(context, c.kind));
    const UploadStep step(client_, &UploadLive::in_place);
    auto result = run_to_end(step.run(context, [](std::string) {}));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(root("sha256sum /opt/tarnwick/tarnwick-agent | cut -d' ' -f1"), sha256_hex(binary_) + "\n");
  }
}

TEST_F(UploadLive, AChangedUploadFailsTheCheckAndLeavesTheFiles) {
  AgentInstallContext context;
  ASSERT_NO_FATAL_FAILURE(login(context, UserKind::Root));
  auto path = run_to_end(sftp_upload_agent(context, "not the agent", [](std::string) {}));
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, "/root/.tarnwick-agent.upload");
  EXPECT_EQ(root("stat -c %a /root/.tarnwick-agent.upload"), "600\n");

  auto installed = run_to_end(run_privileged(context.shell, agent_install_script(*path, sha256_hex(binary_))));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, InstallError::Kind::CommandFailed);
  EXPECT_EQ(installed.error().text, "");  // the step reports this as ChecksumMismatch
  EXPECT_EQ(root("test -e /opt/tarnwick/tarnwick-agent || echo absent"), "absent\n");
  EXPECT_EQ(root("test -d /var/lib/tarnwick/install && test -f /root/.tarnwick-agent.upload && echo kept"), "kept\n");
  EXPECT_EQ(root("ls /tmp | grep -c '^tmp\\.' || true"), "0\n");  // the root copy is gone
}

}  // namespace
}  // namespace twk::desktop
