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
#include "base/text.h"

namespace twk::desktop {
namespace {

using rig::ThrowawayServer;
using rig::UserKind;

class UploadOverShell : public test::UploadOnThrowawayServer {
 protected:
  explicit UploadOverShell(std::size_t binary_size = 700 * 1024 + 13) : UploadOnThrowawayServer(binary_size) {}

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
    auto file = run_to_end(upload_agent_file(context, binary_, [&](InstallLogLine l) { lines.push_back(std::move(l)); }));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->path, upload);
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

class UploadPathInTheWay : public UploadOverShell {
 protected:
  // The agent's real size: the shell road's script ends while much of it
  // would still be on its way.
  UploadPathInTheWay() : UploadOverShell(5300 * 1024) {}

  const UserKind kind_ = UserKind::SudoPassword;
  const std::string user_ = ThrowawayServer::user(kind_);
  const std::string home_ = "/home/" + user_;
  const std::string upload_ = home_ + "/" + std::string(AGENT_UPLOAD_NAME);

  // The rows run over SFTP first, then over the shell: from the first shell
  // row on, a greeting from ~/.bashrc breaks the external sftp-server and
  // the upload takes the shell road.
  void take_the_shell_road_from(bool row_over_shell) {
    if (!row_over_shell || over_shell_) return;
    ASSERT_NO_FATAL_FAILURE(sftp_subsystem("/usr/lib/openssh/sftp-server"));
    root("printf 'echo \"Welcome to this host\"\\n' > " + shell_quote(home_ + "/.bashrc"));
    over_shell_ = true;
  }

 private:
  bool over_shell_ = false;
};

// What stands at the agent's upload path and cannot be cleared fails the
// step as a failed upload in its own words, over SFTP and over the shell
// alike: the folder's words only for a folder with something in it, the
// system's words for anything else that cannot go (a mount point, which the
// login cannot remove, a folder or file root made immutable, a folder whose
// contents the login cannot list), never the SFTP server's bare "Failure".
// It is left where it is.
TEST_F(UploadPathInTheWay, WhatCannotBeClearedIsToldInItsOwnWords) {
  struct Row {
    const char* name;
    bool over_shell;
    const char* plant;  // run as root in the login's home, $U the upload's path, $L the login
    const char* words;  // found in the error's text; nullptr: the folder's words
  };
  const Row rows[] = {
      {"over SFTP: an empty folder that is a mount point", false,
       "mkdir \"$U\" && mount -t tmpfs -o size=1m tmpfs \"$U\"", "Device or resource busy"},
      {"over SFTP: an empty folder made immutable", false, "mkdir \"$U\" && chattr +i \"$U\"",
       "Operation not permitted"},
      {"over SFTP: a file that is a mount point", false, "printf old > \"$U\" && mount --bind /etc/hostname \"$U\"",
       "Device or resource busy"},
      {"over SFTP: a file made immutable", false, "printf old > \"$U\" && chattr +i \"$U\"",
       "Operation not permitted"},
      {"over SFTP: a folder whose contents the login cannot list", false,
       "mkdir \"$U\" && printf kept > \"$U/photo\" && chown -R \"$L\" \"$U\" && chmod 0 \"$U\"",
       "Directory not empty"},
      {"over the shell: a folder with the user's file in it", true,
       "mkdir \"$U\" && printf kept > \"$U/photo\" && chown -R \"$L\" \"$U\"", nullptr},
      {"over the shell: an empty folder that is a mount point", true,
       "mkdir \"$U\" && mount -t tmpfs -o size=1m tmpfs \"$U\"", "Device or resource busy"},
      {"over the shell: an empty folder made immutable", true, "mkdir \"$U\" && chattr +i \"$U\"",
       "Operation not permitted"},
      {"over the shell: a file that is a mount point", true,
       "printf old > \"$U\" && mount --bind /etc/hostname \"$U\"", "Device or resource busy"},
  };
  const std::string folder_words = fill_template(UPLOAD_PATH_FOLDER_TEXT, {upload_});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(take_the_shell_road_from(row.over_shell));
    root("U=" + shell_quote(upload_) + " L=" + user_ + "; " + row.plant);
    const std::string before = root("stat -c '%F %i' " + shell_quote(upload_));

    AgentInstallContext context;
    ASSERT_NO_FATAL_FAILURE(login(context, kind_));
    std::vector<InstallLogLine> lines;
    auto result = run_to_end(
        UploadStep(client_, &in_place).run(context, [&](InstallLogLine l) { lines.push_back(std::move(l)); }));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "INSTALL_UPLOAD_FAILED") << result.error();
    if (row.words) {
      EXPECT_NE(result.error().text, folder_words);
      EXPECT_NE(result.error().text.find(row.words), std::string::npos) << result.error();
      EXPECT_NE(result.error().text.find(upload_), std::string::npos) << result.error();
    } else {
      EXPECT_EQ(result.error().text, folder_words);
    }
    EXPECT_EQ(root("stat -c '%F %i' " + shell_quote(upload_)), before);
    EXPECT_EQ(root("test -e /opt/tarnwick/tarnwick-agent || echo absent"), "absent\n");
    root("U=" + shell_quote(upload_) + "; umount \"$U\" 2>/dev/null; chattr -i \"$U\" 2>/dev/null; chmod 700 \"$U\" "
         "2>/dev/null; rm -rf \"$U\"");
  }
}

// Something of the login's put at the path between its clearing and the
// exclusive create (another install into the same login, or a program of
// the login's): the create is refused, nothing is written into or through
// it, it stays as it was, and the words say what happened: over SFTP what
// stands there, after the path; over the shell dd's own.
TEST_F(UploadPathInTheWay, WhatComesBackBeforeTheCreateStaysAndIsNamed) {
  struct Row {
    const char* name;
    bool over_shell;
    const char* plant;  // run as the login in its home, $U the upload's path
    const char* kind;   // over SFTP: what the words say stands there
  };
  const Row rows[] = {
      {"over SFTP: a file", false, "printf theirs > \"$U\"", "файл"},
      {"over SFTP: a link to one of the login's files", false, "ln -s notes \"$U\"", "символическая ссылка"},
      {"over SFTP: a FIFO", false, "mkfifo \"$U\"", "FIFO"},
      {"over SFTP: an empty folder", false, "mkdir \"$U\"", "папка"},
      {"over the shell: a file", true, "printf theirs > \"$U\"", nullptr},
      {"over the shell: a link to one of the login's files", true, "ln -s notes \"$U\"", nullptr},
      {"over the shell: a FIFO", true, "mkfifo \"$U\"", nullptr},
  };
  root("cd " + shell_quote(home_) + " && printf mine > notes && chown " + user_ + " notes && chmod 644 notes");
  // What stands at the path, and the login's file a link points to.
  auto state = [&] {
    return root("cd " + shell_quote(home_) + " && stat -c '%F %i %s' " + std::string(AGENT_UPLOAD_NAME) +
                " && stat -c '%a %s' notes && cat notes");
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(take_the_shell_road_from(row.over_shell));
    // An earlier upload, which the clearing removes.
    root("printf earlier > " + shell_quote(upload_));
    AgentInstallContext context;
    ASSERT_NO_FATAL_FAILURE(login(context, kind_));
    std::string planted;
    const AfterClearing plant = [&] {
      auto done = server_->run_as(kind_, "cd && U=" + shell_quote(upload_) + "; " + row.plant);
      EXPECT_TRUE(done && done->status == 0) << (done ? done->err : done.error());
      planted = state();
    };

    std::string text;
    if (row.over_shell) {
      auto file = run_to_end(upload_over_shell(*context.connection, AGENT_UPLOAD_NAME, binary_, plant));
      ASSERT_FALSE(file) << "the upload went into what was put there";
      EXPECT_EQ(file.error().kind, InstallError::Kind::Upload) << file.error();
      text = file.error().text;
      EXPECT_NE(text.find("dd: failed to open"), std::string::npos) << text;
      EXPECT_NE(text.find("File exists"), std::string::npos) << text;
    } else {
      auto [sftp, at, why_not] = run_to_end(open_sftp_at_home(*context.connection));
      ASSERT_TRUE(at) << why_not;
      auto inode = run_to_end(sftp_put_new_file(*context.connection, *sftp, upload_, binary_, {}, plant));
      ASSERT_FALSE(inode) << "the upload went into what was put there";
      EXPECT_EQ(inode.error().kind, InstallError::Kind::Upload) << inode.error();
      text = inode.error().text;
      EXPECT_EQ(text, upload_ + ": " + fill_template(UPLOAD_PATH_RETAKEN_TEXT, {row.kind}));
    }
    ASSERT_FALSE(planted.empty()) << "nothing was put at the path";
    EXPECT_EQ(state(), planted);
    root("rm -rf " + shell_quote(upload_));
  }
}

}  // namespace
}  // namespace twk::desktop
