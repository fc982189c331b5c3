// Both files that travel through the login user's home on their way to
// root (the agent binary and agent.toml) against a program of the login
// account that changes the file the moment it is written and closed, before
// root installs it: rewritten, replaced by a link to a root-only file or to
// an endless device, replaced by a FIFO. Root installs nothing of it, fills
// nothing and does not wait, and the error says what happened.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "apps/desktop/installer/agent_upload.h"
#include "apps/desktop/installer/tests/upload_live_fixture.h"
#include "base/shell_quote.h"
#include "tests/rig/eventually.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;
using rig::ThrowawayServer;
using rig::UserKind;

constexpr const char* kSwapper = "/usr/local/lib/rig-upload-swap";
constexpr const char* kSwapLog = "/var/tmp/upload-swap.log";

enum class Road { Agent, Config };

struct SwapRow {
  const char* name;
  Road road;
  const char* action;    // the swapper's action: rewrite, link or fifo
  const char* argument;  // its argument ("" for rewrite: the row's rewritten text)
  InstallError::Kind kind;
  const char* detail;  // found in the error's text ("" for an empty text)
};

void PrintTo(const SwapRow& row, std::ostream* out) { *out << row.name; }

constexpr const char* kLinkRefused = "Too many levels of symbolic links";
const SwapRow kRows[] = {
    // The binary's road already checked a root-owned copy: a rewritten
    // upload was a damaged one before, and still is.
    {"agent rewritten", Road::Agent, "rewrite", "", InstallError::Kind::ChecksumMismatch, ""},
    {"agent linked to a root-only file", Road::Agent, "link", "/etc/shadow", InstallError::Kind::CommandFailed,
     kLinkRefused},
    {"agent linked to an endless device", Road::Agent, "link", "/dev/zero", InstallError::Kind::CommandFailed,
     kLinkRefused},
    {"agent replaced by a FIFO", Road::Agent, "fifo", "", InstallError::Kind::ChecksumMismatch, ""},
    {"config with another token", Road::Config, "rewrite", "", InstallError::Kind::CommandFailed,
     AGENT_CONFIG_CHANGED_TEXT.data()},
    {"config linked to a root-only file", Road::Config, "link", "/etc/shadow", InstallError::Kind::CommandFailed,
     kLinkRefused},
    {"config linked to an endless device", Road::Config, "link", "/dev/zero", InstallError::Kind::CommandFailed,
     kLinkRefused},
    {"config replaced by a FIFO", Road::Config, "fifo", "", InstallError::Kind::CommandFailed,
     AGENT_CONFIG_CHANGED_TEXT.data()},
};

class UploadSwapLive : public test::UploadOnThrowawayServer, public ::testing::WithParamInterface<SwapRow> {
 protected:
  UploadSwapLive() : UploadOnThrowawayServer(300000) {
    // A disk of its own size, so that whatever fills it stays small.
    server_options_.disk_size = "64m";
  }

  // Bytes in use on the file systems root's install writes to.
  std::string in_use() { return root("df --output=used / /tmp | tail -n +2"); }
};

TEST_P(UploadSwapLive, RootInstallsOnlyWhatWasSent) {
  const SwapRow& row = GetParam();
  const UserKind kind = UserKind::SudoPassword;
  const std::string user = ThrowawayServer::user(kind);
  const std::string home = "/home/" + user;
  const char* name = row.road == Road::Agent ? ".tarnwick-agent.upload" : ".tarnwick-agent.toml.upload";
  const char* target = row.road == Road::Agent ? "/opt/tarnwick/tarnwick-agent" : "/etc/tarnwick/agent.toml";

  // root's copies go to a /tmp of a small size of its own.
  root("mount -t tmpfs -o size=16m,mode=1777 tmpfs /tmp");
  {
    std::ifstream in(TWK_UPLOAD_SWAP_PATH, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto staged = server_->run_as_root(std::string("cat > ") + kSwapper + " && chmod 0755 " + kSwapper, bytes.str());
    ASSERT_TRUE(staged && staged->status == 0) << (staged ? staged->err : staged.error());
  }

  AgentInstallContext context;
  ASSERT_NO_FATAL_FAILURE(login(context, kind));
  // A root command that waits is given up well within the test's time.
  context.shell.timeout = 20s;
  context.token_sha256 = std::string(64, '1');
  context.password_hash = SecretBuffer("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaA");
  if (row.road == Road::Config) {
    auto account = run_to_end(SystemUserStep().run(context, [](InstallLogLine) {}));
    ASSERT_TRUE(account) << account.error();
  }

  std::string argument = row.argument;
  if (std::string_view(row.action) == "rewrite") {
    if (row.road == Road::Agent) {
      argument = "not the agent";
    } else {
      // The same configuration with the watcher's own token.
      argument = std::string(agent_config_text(context).view());
      argument.replace(argument.find(context.token_sha256), 64, std::string(64, 'f'));
    }
  }
  root(": > " + std::string(kSwapLog) + " && chmod 666 " + kSwapLog);
  auto started = server_->run_as(kind, std::string("setsid ") + kSwapper + " " + shell_quote(home) + " " + name +
                                           " " + row.action + " " + shell_quote(argument) + " >" + kSwapLog +
                                           " 2>&1 </dev/null &");
  ASSERT_TRUE(started && started->status == 0) << (started ? started->err : started.error());
  ASSERT_TRUE(rig::eventually([&] { return root(std::string("cat ") + kSwapLog) == "watching\n"; }, 10s, 50ms))
      << root(std::string("cat ") + kSwapLog);
  const std::string used_before = in_use();

  const auto began = std::chrono::steady_clock::now();
  expected<void, InstallError> result;
  if (row.road == Road::Agent)
    result = run_to_end(UploadStep(client_, &in_place).run(context, [](InstallLogLine) {}));
  else
    result = run_to_end(ConfigStep().run(context, [](InstallLogLine) {}));
  const auto took = std::chrono::steady_clock::now() - began;

  EXPECT_EQ(root(std::string("cat ") + kSwapLog), "watching\nswapped\n") << "the file was not changed in time";
  ASSERT_FALSE(result) << "installed what the watcher left";
  EXPECT_EQ(result.error().kind, row.kind) << result.error();
  if (*row.detail)
    EXPECT_NE(result.error().text.find(row.detail), std::string::npos) << result.error();
  else
    EXPECT_EQ(result.error().text, "");
  // Nothing waited for a writer or read on without end.
  EXPECT_LT(took, 10s);

  EXPECT_EQ(root(std::string("test -e ") + target + " || echo absent"), "absent\n");
  // root's copy is gone, and nothing filled a disk.
  EXPECT_EQ(root("ls -A /tmp"), "");
  auto kib = [](const std::string& df) {
    std::istringstream in(df);
    long a = 0, b = 0;
    in >> a >> b;
    return a + b;
  };
  EXPECT_LT(kib(in_use()) - kib(used_before), 4096) << used_before << " -> " << in_use();
  // The binary's upload stays for the next run; agent.toml's goes, link or
  // not (the link's target untouched).
  EXPECT_EQ(root("test -e " + home + "/" + name + " || test -L " + home + "/" + name + " && echo kept || echo gone"),
            row.road == Road::Agent ? "kept\n" : "gone\n");
  EXPECT_EQ(root("test -c /dev/zero && test -s /etc/shadow && echo intact"), "intact\n");
}

INSTANTIATE_TEST_SUITE_P(Table, UploadSwapLive, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SwapRow>& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace twk::desktop
