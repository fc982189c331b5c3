// The upload step on a server whose sshd runs the external sftp-server
// (Debian's own configuration): sshd starts it through the login shell, so
// a greeting from ~/.bashrc lands in the SFTP stream and no SFTP session
// starts. The file then goes over the shell; where SFTP works, SFTP carries
// it.
#include <gtest/gtest.h>

#include <algorithm>

#include "apps/desktop/installer/agent_upload.h"
#include "apps/desktop/installer/tests/upload_live_fixture.h"
#include "base/sha256.h"
#include "base/shell_quote.h"

namespace twk::desktop {
namespace {

using rig::ThrowawayServer;
using rig::UserKind;

class UploadOverShell : public test::UploadOnThrowawayServer {
 protected:
  UploadOverShell() : UploadOnThrowawayServer(700 * 1024 + 13) {}

  // The command behind sshd's "sftp" subsystem, in effect for the next login.
  void sftp_subsystem(const std::string& command) {
    auto reloaded =
        server_->reload_sshd("sed -i 's|^Subsystem sftp .*|Subsystem sftp " + command + "|' /etc/ssh/sshd_config");
    ASSERT_TRUE(reloaded) << reloaded.error();
  }
};

// Every row greets from ~/.bashrc (bash reads it when sshd starts it). With
// the external sftp-server the greeting breaks SFTP and the shell carries the
// file; with sshd's internal one SFTP carries it. The upload (a file left at
// the path with open modes is replaced) is the login user's, mode 600, byte
// for byte; the step then installs the agent as root after its SHA-256 check.
TEST_F(UploadOverShell, TheUploadCompletesWhetherOrNotSftpStarts) {
  struct Row {
    const char* name;
    const char* subsystem;
    UserKind kind;
    bool over_shell;
  };
  const Row rows[] = {
      {"external sftp-server, root", "/usr/lib/openssh/sftp-server", UserKind::Root, true},
      {"external sftp-server, sudo user", "/usr/lib/openssh/sftp-server", UserKind::SudoPassword, true},
      {"internal sftp, sudo user", "internal-sftp", UserKind::SudoPassword, false},
  };
  auto said_over_shell = [](const InstallLogLine& line) {
    return line.key == "uploadOverShell" && line.values.size() == 1 && line.values[0].first == "reason" &&
           !line.values[0].second.empty();
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string user = ThrowawayServer::user(row.kind);
    std::string home = root("getent passwd " + user + " | cut -d: -f6");
    home.pop_back();
    const std::string upload = home + "/" + std::string(AGENT_UPLOAD_NAME);
    ASSERT_NO_FATAL_FAILURE(sftp_subsystem(row.subsystem));
    root("printf 'echo \"Welcome to this host\"\\n' > " + shell_quote(home + "/.bashrc") + " && rm -f " +
         "/opt/tarnwick/tarnwick-agent && printf old > " + shell_quote(upload) + " && chmod 644 " +
         shell_quote(upload) + " && chown " + user + " " + shell_quote(upload));

    // The transfer alone: the file as it arrives.
    AgentInstallContext context;
    ASSERT_NO_FATAL_FAILURE(login(context, row.kind));
    std::vector<InstallLogLine> lines;
    auto path = run_to_end(sftp_upload_agent(context, binary_, [&](InstallLogLine l) { lines.push_back(std::move(l)); }));
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, upload);
    EXPECT_EQ(root("stat -c '%U %a' " + shell_quote(upload)), user + " 600\n");
    EXPECT_EQ(root("sha256sum < " + shell_quote(upload) + " | cut -d' ' -f1"), sha256_hex(binary_) + "\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (InstallLogLine{"uploaded", {{"percent", "100"}}}));
    EXPECT_EQ(std::any_of(lines.begin(), lines.end(), said_over_shell), row.over_shell)
        << ::testing::PrintToString(lines);

    // The whole step: architecture, download, transfer, the root install.
    root("rm -f " + shell_quote(upload));
    lines.clear();
    const UploadStep step(client_, &in_place);
    auto done = run_to_end(step.run(context, [&](InstallLogLine l) { lines.push_back(std::move(l)); }));
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(root("sha256sum /opt/tarnwick/tarnwick-agent | cut -d' ' -f1"), sha256_hex(binary_) + "\n");
    EXPECT_EQ(root("test -e " + shell_quote(upload) + " || echo removed"), "removed\n");
    EXPECT_EQ(lines.back(), (InstallLogLine{"installed", {{"path", "/opt/tarnwick/tarnwick-agent"}}}));
    EXPECT_EQ(std::any_of(lines.begin(), lines.end(), said_over_shell), row.over_shell)
        << ::testing::PrintToString(lines);
  }
}

}  // namespace
}  // namespace twk::desktop
