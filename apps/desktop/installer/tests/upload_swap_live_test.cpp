// Both files that travel through the login user's home on their way to
// root (the agent binary and agent.toml), over SFTP and over the shell,
// against a program of the login account that changes the file the moment
// it is written and closed, before root installs it (rewritten, replaced by
// a link to a root-only file, to one of the login's files or to an endless
// device, replaced by a FIFO or by another file as another install into
// the same login makes it), that puts a FIFO in place of the file the
// moment it is made, or that puts a link back at the path the moment the
// upload has cleared it. Nothing is written through a link or changed
// behind one, root installs nothing of it, fills nothing and does not
// wait, another install's file is left to it, and the error says what
// happened.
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
// One of the login's own files, readable by all: what a link to it must
// leave as it was.
constexpr const char* kLoginFile = "notes";

enum class Road { Agent, Config };
// Over SFTP, or over the shell (a login shell that greets breaks SFTP).
enum class Carrier { Sftp, Shell };

struct SwapRow {
  const char* name;
  Road road;
  Carrier carrier;
  const char* when;      // the swapper's moment: written, made or removed
  const char* action;    // the swapper's action: rewrite, link or fifo
  const char* argument;  // its argument ("" for rewrite and file: the row's other text; a link
                         // to kLoginFile is made absolute)
  InstallError::Kind kind;
  const char* detail;  // found in the error's text ("" for an empty text)
};

void PrintTo(const SwapRow& row, std::ostream* out) { *out << row.name; }

constexpr const char* kLinkRefused = "Too many levels of symbolic links";
constexpr Carrier kSftp = Carrier::Sftp;
constexpr Carrier kShell = Carrier::Shell;
const SwapRow kRows[] = {
    // The binary's road already checked a root-owned copy: a rewritten
    // upload was a damaged one before, and still is.
    {"agent rewritten", Road::Agent, kSftp, "written", "rewrite", "", InstallError::Kind::ChecksumMismatch, ""},
    {"agent linked to a root-only file", Road::Agent, kSftp, "written", "link", "/etc/shadow",
     InstallError::Kind::CommandFailed, kLinkRefused},
    // Nothing after the transfer changes the file through its path.
    {"agent linked to one of the login's files", Road::Agent, kSftp, "written", "link", kLoginFile,
     InstallError::Kind::CommandFailed, kLinkRefused},
    {"agent linked to an endless device", Road::Agent, kSftp, "written", "link", "/dev/zero",
     InstallError::Kind::CommandFailed, kLinkRefused},
    {"agent replaced by a FIFO", Road::Agent, kSftp, "written", "fifo", "", InstallError::Kind::ChecksumMismatch, ""},
    {"config with another token", Road::Config, kSftp, "written", "rewrite", "", InstallError::Kind::CommandFailed,
     AGENT_CONFIG_CHANGED_TEXT.data()},
    {"config linked to a root-only file", Road::Config, kSftp, "written", "link", "/etc/shadow",
     InstallError::Kind::CommandFailed, kLinkRefused},
    {"config linked to an endless device", Road::Config, kSftp, "written", "link", "/dev/zero",
     InstallError::Kind::CommandFailed, kLinkRefused},
    {"config replaced by a FIFO", Road::Config, kSftp, "written", "fifo", "", InstallError::Kind::CommandFailed,
     AGENT_CONFIG_CHANGED_TEXT.data()},
    // Another file put in its place (another install into the same login
    // uses the same name): the words say so rather than blame the
    // transfer, and root leaves that file to its install.
    {"agent replaced by another file", Road::Agent, kSftp, "written", "file", "", InstallError::Kind::CommandFailed,
     AGENT_UPLOAD_REPLACED_TEXT.data()},
    {"config replaced by another file", Road::Config, kSftp, "written", "file", "", InstallError::Kind::CommandFailed,
     AGENT_CONFIG_REPLACED_TEXT.data()},
    // Over the shell the file's inode is told after dd ends: a file of
    // another size there by then is not the upload either.
    {"agent over the shell replaced by another file", Road::Agent, kShell, "written", "file", "",
     InstallError::Kind::CommandFailed, AGENT_UPLOAD_REPLACED_TEXT.data()},
    // The moment the file is made, before a byte is in it: nobody waits on
    // the FIFO.
    {"config's new file replaced by a FIFO", Road::Config, kSftp, "made", "fifo", "",
     InstallError::Kind::CommandFailed, AGENT_CONFIG_CHANGED_TEXT.data()},
    // Each upload is created exclusively: a link put back at the cleared
    // path before the creation fails it, in words that name the path; one
    // put back after it only takes the name, and root refuses the link.
    {"agent over SFTP with a link back", Road::Agent, kSftp, "removed", "link", kLoginFile,
     InstallError::Kind::Upload, AGENT_UPLOAD_NAME.data()},
    {"agent over the shell with a link back", Road::Agent, kShell, "removed", "link", kLoginFile,
     InstallError::Kind::Upload, AGENT_UPLOAD_NAME.data()},
    {"config over SFTP with a link back", Road::Config, kSftp, "removed", "link", kLoginFile,
     InstallError::Kind::Upload, AGENT_CONFIG_UPLOAD_NAME.data()},
    {"config over the shell with a link back", Road::Config, kShell, "removed", "link", kLoginFile,
     InstallError::Kind::Upload, AGENT_CONFIG_UPLOAD_NAME.data()},
};

class UploadSwapLive : public test::UploadOnThrowawayServer, public ::testing::WithParamInterface<SwapRow> {
 protected:
  // The agent's real size: the shell road sends it while its script may
  // already have ended.
  UploadSwapLive() : UploadOnThrowawayServer(5300 * 1024) {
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

  if (row.carrier == Carrier::Shell) {
    auto reloaded = server_->reload_sshd(
        "sed -i 's|^Subsystem sftp .*|Subsystem sftp /usr/lib/openssh/sftp-server|' /etc/ssh/sshd_config");
    ASSERT_TRUE(reloaded) << reloaded.error();
    root("printf 'echo \"Welcome to this host\"\\n' > " + shell_quote(home + "/.bashrc"));
  }
  // The login's own file, and an earlier upload that the upload clears.
  auto planted = server_->run_as(kind, std::string("cd && printf mine > ") + kLoginFile + " && chmod 644 " +
                                           kLoginFile + " && printf earlier > " + name);
  ASSERT_TRUE(planted && planted->status == 0) << (planted ? planted->err : planted.error());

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
  if (argument == kLoginFile) argument = home + "/" + kLoginFile;
  const std::string_view action = row.action;
  if (action == "rewrite" || action == "file") {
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
                                           " " + row.when + " " + row.action + " " + shell_quote(argument) + " >" +
                                           kSwapLog + " 2>&1 </dev/null &");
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

  const std::string swapped = root(std::string("cat ") + kSwapLog);
  ASSERT_TRUE(swapped == "watching\nswapped\n" || swapped == "watching\nswapped late\n")
      << "the file was not changed in time: " << swapped;
  ASSERT_FALSE(result) << "installed what the watcher left";
  // A link put back after the upload's file was made replaces only the
  // name: the file is written as made, and root's copy refuses the link.
  const bool late = swapped == "watching\nswapped late\n";
  const InstallError::Kind kind_expected = late ? InstallError::Kind::CommandFailed : row.kind;
  const std::string_view detail = late ? kLinkRefused : row.detail;
  EXPECT_EQ(result.error().kind, kind_expected) << result.error();
  if (!detail.empty())
    EXPECT_NE(result.error().text.find(detail), std::string::npos) << result.error();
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
  // Once root has had the upload, the binary's stays for the next run and
  // agent.toml's goes, link or not (the link's target untouched); another
  // file put in its place is another install's and stays, as it was.
  if (result.error().kind != InstallError::Kind::Upload) {
    EXPECT_EQ(
        root("test -e " + home + "/" + name + " || test -L " + home + "/" + name + " && echo kept || echo gone"),
        row.road == Road::Agent || action == "file" ? "kept\n" : "gone\n");
  }
  if (action == "file") {
    EXPECT_EQ(root("cat " + home + "/" + name), argument);
  }
  EXPECT_EQ(root("test -c /dev/zero && test -s /etc/shadow && echo intact"), "intact\n");
  EXPECT_EQ(root("cd " + shell_quote(home) + " && stat -c '%a %s' " + kLoginFile + " && cat " + kLoginFile),
            "644 4\nmine");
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
