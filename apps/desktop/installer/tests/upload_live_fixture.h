#pragma once
// What the upload step's live tests share: a throwaway server, the fake
// update server with an agent published, logins as the installation makes
// them and root's commands on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "apps/desktop/installer/agent_upload.h"
#include "base/async/job.h"
#include "tests/rig/co_run.h"
#include "tests/rig/throwaway_server.h"
#include "tests/rig/update_server/update_server.h"

namespace twk::desktop::test {

// `size` bytes of a fixed pattern that is not a run of one byte: the agent.
inline std::string patterned_binary(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 131 + i / 977);
  return s;
}

// A throwaway server per test, and the agent `binary_` published as 0.5.0.
class UploadOnThrowawayServer : public ::testing::Test {
 protected:
  explicit UploadOnThrowawayServer(std::size_t binary_size) : binary_(patterned_binary(binary_size)) {}

  // Runs `task` to its end on an io_context of its own, within 150 s.
  template <class T>
  static T run_to_end(asio::awaitable<T> task) {
    asio::io_context io;
    return rig::co_run(io, std::move(task), std::chrono::seconds(150));
  }

  // The step's blocking work, run where it is asked for.
  static asio::awaitable<JobResult<void>> in_place(std::function<void()> job) {
    job();
    co_return JobResult<void>{};
  }

  void SetUp() override {
    server_ = rig::start_throwaway_server(server_options_);
    ASSERT_TRUE(server_);
    updates_.publish_agent("0.5.0", binary_);
    client_.trust = updates_.trust();
    client_.https.retry_delay = std::chrono::milliseconds(5);
  }

  // Logs in as `kind` with its password and fills the context as the installation does.
  void login(AgentInstallContext& context, rig::UserKind kind) {
    SshTarget target{server_->host(), server_->port(), rig::ThrowawayServer::user(kind)};
    auto connection = run_to_end(connect_with_auth(SshClientConfig{}, target, server_->host_key_fingerprint(),
                                                    SshAuth{SshAuth::Password{*server_->password(kind)}}));
    ASSERT_TRUE(connection) << connection.error().message();
    context.target = target;
    context.connection = *connection;
    context.shell.connection = *connection;
    context.shell.is_root = kind == rig::UserKind::Root;
    if (kind != rig::UserKind::Root) context.shell.login_password = *server_->password(kind);
  }

  // Runs `script` as root on the server, expecting it to succeed; its output.
  std::string root(const std::string& script) {
    auto r = server_->run_as_root(script);
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(!r || r->status == 0) << script << "\n" << r->err;
    return r ? r->out : std::string();
  }

  rig::ThrowawayOptions server_options_;  // set before SetUp runs
  std::unique_ptr<rig::ThrowawayServer> server_;
  rig::UpdateServer updates_;
  UpdateClient client_;
  const std::string binary_;
};

}  // namespace twk::desktop::test
