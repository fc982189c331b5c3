// The upload step into throwaway servers, with the agent from the fake
// update server.
#include <gtest/gtest.h>

#include <algorithm>

#include "apps/desktop/installer/agent_upload.h"
#include "apps/desktop/installer/tests/upload_live_fixture.h"
#include "base/sha256.h"
#include "base/shell_quote.h"
#include "base/text.h"

namespace twk::desktop {
namespace {

using rig::ThrowawayServer;
using rig::UserKind;

class UploadLive : public test::UploadOnThrowawayServer {
 protected:
  UploadLive() : UploadOnThrowawayServer(1 << 20) {}
};

TEST_F(UploadLive, InstallsTheVerifiedAgentThroughSudo) {
  AgentInstallContext context;
  ASSERT_NO_FATAL_FAILURE(login(context, UserKind::SudoPassword));
  std::vector<InstallLogLine> lines;
  const UploadStep step(client_, &in_place);
  auto result = run_to_end(step.run(context, [&](InstallLogLine line) { lines.push_back(std::move(line)); }));
  ASSERT_TRUE(result) << result.error().message();

  EXPECT_EQ(root("sha256sum /opt/tarnwick/tarnwick-agent | cut -d' ' -f1"), sha256_hex(binary_) + "\n");
  EXPECT_EQ(root("stat -c '%U %G %a' /opt/tarnwick/tarnwick-agent"), "root root 755\n");
  EXPECT_EQ(root("test -d /var/lib/tarnwick/install && echo marker"), "marker\n");
  const std::string home = root("getent passwd " + ThrowawayServer::user(UserKind::SudoPassword) + " | cut -d: -f6");
  EXPECT_EQ(root("ls -A " + shell_quote(home.substr(0, home.size() - 1)) + " | grep -c tarnwick-agent.upload || true"),
            "0\n");  // removed after the install
  EXPECT_EQ(context.agent_version(), "0.5.0");

  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], (InstallLogLine{"download", {{"arch", "x86_64"}, {"host", "127.0.0.1"}}}));
  EXPECT_EQ(lines[1], (InstallLogLine{"agent",
                                      {{"arch", "x86_64"},
                                       {"version", "0.5.0"},
                                       {"kib", "1024"},
                                       {"sha256", sha256_hex(binary_).substr(0, 16)}}}));
  EXPECT_EQ(lines[2], (InstallLogLine{"uploaded", {{"percent", "25"}}}));
  EXPECT_EQ(lines[5], (InstallLogLine{"uploaded", {{"percent", "100"}}}));
  EXPECT_EQ(lines[6], (InstallLogLine{"installed", {{"path", "/opt/tarnwick/tarnwick-agent"}}}));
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
    const UploadStep step(client_, &in_place);
    auto result = run_to_end(step.run(context, [](InstallLogLine) {}));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(root("sha256sum /opt/tarnwick/tarnwick-agent | cut -d' ' -f1"), sha256_hex(binary_) + "\n");
  }
}

// Whatever stands at an upload's path before an install (a link a swap
// attempt or the user left, a FIFO, a folder) is never written through: a
// link goes and its target stays as it was, an empty folder goes, and a
// folder with something in it is the user's: the step fails and leaves it.
// The agent over SFTP and over the shell, and agent.toml, alike.
TEST_F(UploadLive, WhatStandsAtTheUploadPathIsNeverWrittenThrough) {
  enum class Road { Sftp, Config, Shell };
  struct Row {
    const char* name;
    Road road;
    const char* plant;     // run as the login user in its home, $U the upload's name
    const char* after;     // run as root in that home once the step ended
    const char* expected;  // what `after` prints
    bool installs;
  };
  const Row rows[] = {
      {"a link to one of the login's files", Road::Sftp,
       "printf mine > notes && chmod 644 notes && ln -s \"$PWD/notes\" \"$U\"",
       "stat -c '%a %s' notes && head -c 8 notes", "644 4\nmine", true},
      {"a link to an endless device", Road::Sftp, "ln -s /dev/zero \"$U\"", "stat -c %F /dev/zero",
       "character special file\n", true},
      {"a link to a file not there yet", Road::Sftp, "ln -s \"$PWD/later\" \"$U\"",
       "test -e later || test -L later || echo absent", "absent\n", true},
      {"a FIFO", Road::Sftp, "mkfifo \"$U\"", "true", "", true},
      {"an empty folder", Road::Sftp, "mkdir \"$U\"", "true", "", true},
      {"a folder with the user's file in it", Road::Sftp, "mkdir \"$U\" && printf kept > \"$U/photo\"",
       "stat -c %F .tarnwick-agent.upload && cat .tarnwick-agent.upload/photo", "directory\nkept", false},
      {"agent.toml: an empty folder", Road::Config, "mkdir \"$U\"", "true", "", true},
      {"agent.toml: a folder with the user's file in it", Road::Config,
       "mkdir \"$U\" && printf kept > \"$U/photo\"",
       "stat -c %F .tarnwick-agent.toml.upload && cat .tarnwick-agent.toml.upload/photo", "directory\nkept", false},
      // The greeting breaks SFTP from here on: the shell carries the agent.
      {"over the shell: an empty folder", Road::Shell, "mkdir \"$U\"", "true", "", true},
      {"over the shell: a folder with the user's file in it", Road::Shell,
       "mkdir \"$U\" && printf kept > \"$U/photo\"",
       "stat -c %F .tarnwick-agent.upload && cat .tarnwick-agent.upload/photo", "directory\nkept", false},
  };
  const UserKind kind = UserKind::SudoPassword;
  const std::string home = "/home/" + ThrowawayServer::user(kind);
  bool account_made = false, over_shell = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool config = row.road == Road::Config;
    const std::string upload = home + "/" + std::string(config ? AGENT_CONFIG_UPLOAD_NAME : AGENT_UPLOAD_NAME);
    const std::string target(config ? AGENT_CONFIG_PATH : AGENT_BINARY_PATH);
    if (row.road == Road::Shell && !over_shell) {
      auto reloaded = server_->reload_sshd(
          "sed -i 's|^Subsystem sftp .*|Subsystem sftp /usr/lib/openssh/sftp-server|' /etc/ssh/sshd_config");
      ASSERT_TRUE(reloaded) << reloaded.error();
      root("printf 'echo \"Welcome to this host\"\\n' > " + shell_quote(home + "/.bashrc"));
      over_shell = true;
    }
    root("rm -rf " + shell_quote(target) + " " + shell_quote(upload) + " && cd " + shell_quote(home) +
         " && rm -f notes later");
    auto planted = server_->run_as(kind, "cd \"$HOME\" && U=" + shell_quote(upload) + " && " + row.plant);
    ASSERT_TRUE(planted && planted->status == 0) << (planted ? planted->err : planted.error());

    AgentInstallContext context;
    ASSERT_NO_FATAL_FAILURE(login(context, kind));
    std::vector<InstallLogLine> lines;
    const InstallLog log = [&](InstallLogLine line) { lines.push_back(std::move(line)); };
    expected<void, InstallError> result;
    if (config) {
      context.token_sha256 = std::string(64, '1');
      context.password_hash = SecretBuffer("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaA");
      if (!account_made) {
        auto account = run_to_end(SystemUserStep().run(context, log));
        ASSERT_TRUE(account) << account.error();
        account_made = true;
      }
      result = run_to_end(ConfigStep().run(context, log));
    } else {
      result = run_to_end(UploadStep(client_, &in_place).run(context, log));
    }
    EXPECT_EQ(root("cd " + shell_quote(home) + " && " + row.after), row.expected);
    if (row.installs) {
      EXPECT_TRUE(result) << result.error().message();
      if (!result) continue;
      const auto over_shell_line = [](const InstallLogLine& l) { return l.key == "uploadOverShell"; };
      EXPECT_EQ(std::any_of(lines.begin(), lines.end(), over_shell_line), row.road == Road::Shell);
      if (config)
        EXPECT_EQ(root("test -s " + target + " && echo installed"), "installed\n");
      else
        EXPECT_EQ(root("sha256sum " + target + " | cut -d' ' -f1"), sha256_hex(binary_) + "\n");
      EXPECT_EQ(root("test -e " + shell_quote(upload) + " || test -L " + shell_quote(upload) + " || echo gone"),
                "gone\n");
    } else {
      EXPECT_FALSE(result);
      if (result) continue;
      // A failed transfer that names the folder.
      EXPECT_EQ(result.error().kind, InstallError::Kind::Upload) << result.error();
      EXPECT_EQ(result.error().text, fill_template(UPLOAD_PATH_FOLDER_TEXT, {upload}));
      EXPECT_EQ(root("test -e " + target + " || echo absent"), "absent\n");
    }
  }
}

// A refused sudo or a failed privileged install leaves the upload where it
// is (the next run removes it and makes its own anew) and the agent path
// untouched.
TEST_F(UploadLive, FailuresLeaveTheUploadInTheHomeFolder) {
  auto uploads_in_home = [&](UserKind kind) {
    const std::string user = ThrowawayServer::user(kind);
    return root("ls -A /home/" + user + " | grep -c tarnwick-agent || true");
  };
  {
    SCOPED_TRACE("sudo refuses the user");
    AgentInstallContext context;
    ASSERT_NO_FATAL_FAILURE(login(context, UserKind::Plain));
    const UploadStep step(client_, &in_place);
    auto result = run_to_end(step.run(context, [](InstallLogLine) {}));
    ASSERT_FALSE(result);
    // sudo's own words, not a code of their own.
    EXPECT_EQ(result.error().kind, InstallError::Kind::CommandFailed) << result.error();
    EXPECT_EQ(result.error().code(), "INSTALL_COMMAND_FAILED");
    EXPECT_NE(result.error().text.find("is not in the sudoers file"), std::string::npos) << result.error();
    EXPECT_EQ(uploads_in_home(UserKind::Plain), "1\n");
  }
  {
    SCOPED_TRACE("the privileged install fails after the upload");
    // An earlier attempt's upload, readable by all, and an agent path that
    // cannot be written.
    const std::string user = ThrowawayServer::user(UserKind::SudoPassword);
    root("printf old > /home/" + user + "/.tarnwick-agent.upload && chown " + user + " /home/" + user +
         "/.tarnwick-agent.upload && chmod 644 /home/" + user +
         "/.tarnwick-agent.upload && rm -rf /opt/tarnwick && touch /opt/tarnwick");
    AgentInstallContext context;
    ASSERT_NO_FATAL_FAILURE(login(context, UserKind::SudoPassword));
    const UploadStep step(client_, &in_place);
    auto result = run_to_end(step.run(context, [](InstallLogLine) {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, InstallError::Kind::CommandFailed) << result.error();
    EXPECT_EQ(uploads_in_home(UserKind::SudoPassword), "1\n");
  }
}

// The home folder fills up during the SFTP upload: the transfer fails with
// the SFTP client's words, and the partial upload goes.
TEST_F(UploadLive, AHomeFolderThatFillsUpFailsTheTransfer) {
  const std::string user = ThrowawayServer::user(UserKind::SudoPassword);
  const std::string home = "/home/" + user;
  root("mount -t tmpfs -o size=256k tmpfs " + home + " && chown " + user + " " + home +
       " && { head -c 1048576 /dev/zero > " + home + "/.fill 2>/dev/null; true; } && rm -f " + home +
       "/.fill && head -c 131072 /dev/zero > " + home + "/.fill");
  AgentInstallContext context;
  ASSERT_NO_FATAL_FAILURE(login(context, UserKind::SudoPassword));
  const UploadStep step(client_, &in_place);
  auto result = run_to_end(step.run(context, [](InstallLogLine) {}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, InstallError::Kind::Upload) << result.error();
  EXPECT_EQ(result.error().code(), "INSTALL_UPLOAD_FAILED");
  EXPECT_EQ(root("ls -A " + home + " | grep -c tarnwick-agent || true"), "0\n");
}

// The session is killed after the first piece has gone: the transfer fails
// as a failed upload, in the SFTP client's words, not as the connection's
// own error.
TEST_F(UploadLive, AConnectionCutMidTransferIsAFailedUpload) {
  const std::string user = ThrowawayServer::user(UserKind::SudoPassword);
  AgentInstallContext context;
  ASSERT_NO_FATAL_FAILURE(login(context, UserKind::SudoPassword));
  bool cut = false;
  auto result = run_to_end(upload_agent_file(context, binary_, [&](const InstallLogLine&) {
    if (!cut) (void)server_->run_as_root("pkill -KILL -u " + user);
    cut = true;
  }));
  ASSERT_TRUE(cut) << "no piece went before the cut";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, InstallError::Kind::Upload) << result.error();
  EXPECT_EQ(result.error().code(), "INSTALL_UPLOAD_FAILED");
  EXPECT_FALSE(result.error().text.empty());
  EXPECT_FALSE(context.connection->is_alive());
}

TEST_F(UploadLive, AChangedUploadFailsTheCheckAndLeavesTheFiles) {
  // An earlier upload, readable by all: removed, and the new file private
  // from its creation.
  root("printf 'an earlier upload, longer than this one' > /root/.tarnwick-agent.upload && "
       "chmod 644 /root/.tarnwick-agent.upload");
  AgentInstallContext context;
  ASSERT_NO_FATAL_FAILURE(login(context, UserKind::Root));
  auto file = run_to_end(upload_agent_file(context, "not the agent", [](InstallLogLine) {}));
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->path, "/root/.tarnwick-agent.upload");
  EXPECT_EQ(root("stat -c %a /root/.tarnwick-agent.upload"), "600\n");
  EXPECT_EQ(root("cat /root/.tarnwick-agent.upload"), "not the agent");

  auto installed = run_to_end(run_privileged(context.shell, agent_install_script({file->path, ""}, sha256_hex(binary_), binary_.size())));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, InstallError::Kind::CommandFailed);
  EXPECT_EQ(installed.error().text, "");  // the step reports this as ChecksumMismatch
  EXPECT_EQ(root("test -e /opt/tarnwick/tarnwick-agent || echo absent"), "absent\n");
  EXPECT_EQ(root("test -d /var/lib/tarnwick/install && test -f /root/.tarnwick-agent.upload && echo kept"), "kept\n");
  EXPECT_EQ(root("ls /tmp | grep -c '^tmp\\.' || true"), "0\n");  // the root copy is gone
}

}  // namespace
}  // namespace twk::desktop
