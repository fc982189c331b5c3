#pragma once
// The agent binary for a server: its architecture, the signed agent manifest
// with a hash-checked local cache, the SFTP transfer and the installer's
// first step, "upload".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "apps/desktop/installer/install_error.h"
#include "apps/desktop/installer/steps.h"
#include "apps/desktop/ssh/sftp.h"
#include "apps/desktop/update_client/https_get.h"
#include "base/async/job.h"
#include "base/result.h"

namespace twk::desktop {

inline constexpr std::size_t UPLOAD_CHUNK_SIZE = 262144;
inline constexpr std::string_view AGENT_UPLOAD_NAME = ".tarnwick-agent.upload";

enum class AgentArch { X86_64, Aarch64 };

// "x86_64" or "aarch64": the manifest key and part of the cache file name.
std::string_view agent_arch_text(AgentArch arch);

// The output of "uname -m", trimmed: amd64/x86_64 or arm64/aarch64, exactly.
expected<AgentArch, InstallError> parse_agent_arch(std::string_view uname_output);

// "{data}/agent/tarnwick-agent-{arch}-{version}", or nothing when the folder
// is unknown or the trimmed version is empty or holds anything but ASCII
// letters, digits and ".".
std::optional<std::filesystem::path> agent_cache_path(const std::optional<std::filesystem::path>& app_data_dir,
                                                      AgentArch arch, std::string_view version);

struct AgentBinary {
  std::string bytes;
  std::string version;  // the manifest's text, untrimmed; may be empty
  std::string sha256;   // computed from bytes
};

// The agent for `arch` as the signed agent manifest names it: from the cache
// when the cached file's SHA-256 matches the manifest, else downloaded (and
// cached). Blocking. The only error is AgentDownload.
expected<AgentBinary, InstallError> fetch_agent_binary(std::optional<std::filesystem::path> app_data_dir,
                                                       AgentArch arch, const UpdateClient& client = {});

// The agent manifest's version text exactly as published, or nothing when the
// manifest cannot be fetched or verified. Blocking.
std::optional<std::string> agent_latest_version(const UpdateClient& client = {});

// Sends `bytes` to the login user's home as ".tarnwick-agent.upload", a new
// file as sftp_put_new_file makes it, logging progress in steps of at least
// 20 %. Gives the remote path.
// A transfer that fails is Upload with the SFTP client's words (also when
// the connection went) and removes what it wrote.
// Over SFTP; when no SFTP session starts or its first answer cannot be read
// (an sshd whose external sftp-server starts through the login shell, and a
// greeting from ~/.bashrc ahead of the SFTP stream), over the shell instead
// (upload_over_shell), and the log says so.
asio::awaitable<expected<std::string, InstallError>> sftp_upload_agent(AgentInstallContext& context,
                                                                       std::string_view bytes,
                                                                       const InstallLog& log);


// Said when a folder with something in it stands where a file is uploaded
// ({} is the path): it is the user's, and the upload leaves it alone.
inline constexpr std::string_view UPLOAD_PATH_FOLDER_TEXT =
    "на месте файла {} стоит папка с содержимым; перенесите или удалите её и повторите";

// Makes room for an upload at `path`: a file, a FIFO or a link there is
// removed (the link itself, never what it points to), an empty folder too;
// a folder with anything in it fails with Upload and
// UPLOAD_PATH_FOLDER_TEXT, untouched. Anything else that cannot go (a mount
// point) fails with Upload in the server's words. Nothing there is fine.
asio::awaitable<expected<void, InstallError>> clear_upload_path(SftpClient& sftp, const std::string& path);

// The same under sh, for the roads that write their upload through the
// shell: a command that fails, saying UPLOAD_PATH_FOLDER_TEXT on the error
// output when a folder with something in it stands at `path`, and the
// system's words when anything else there cannot be removed.
std::string clear_upload_path_command(std::string_view path);

// Writes `bytes` to a new file at `path` over SFTP: the path is cleared
// (clear_upload_path), then the file is created exclusively with mode 600
// in the open request itself, so that nothing that comes back to the path
// in between is written through and no later change goes through the path.
// `sent_so_far` (may be empty) hears the count after each piece of
// UPLOAD_CHUNK_SIZE. Errors are Upload; a failed write removes the file.
asio::awaitable<expected<void, InstallError>> sftp_put_new_file(SftpClient& sftp, const std::string& path,
                                                                std::string_view bytes,
                                                                const std::function<void(std::size_t)>& sent_so_far);

// An SFTP session and the login user's home folder as SFTP reports it, or,
// when no session starts or its first answer cannot be read, why not
// (`home` empty): the caller then sends its file over the shell.
struct SftpAtHome {
  std::unique_ptr<SftpClient> sftp;
  std::optional<std::string> home;
  std::string why_not;
};
asio::awaitable<SftpAtHome> open_sftp_at_home(SshConnection& connection);

// The log line of an upload that went over the shell; `reason` is why SFTP
// did not start.
InstallLogLine upload_over_shell_line(std::string_view reason);

// Writes `bytes` to "{home}/{name}" of the login user through scripts under
// sh (the login shell's own output dropped): one clears the path as
// clear_upload_path_command does, the next gets the bytes on standard input
// and creates the file exclusively (dd's conv=excl) with mode 600. The home
// folder is the one sh's `cd` goes to. Gives the remote path. Errors: Ssh
// when a script cannot run, Upload with its words when it fails.
asio::awaitable<expected<std::string, InstallError>> upload_over_shell(SshConnection& connection,
                                                                       std::string_view name,
                                                                       std::string_view bytes);

// How root puts a file that travelled through the login user's home in its
// place. Until root has read it, the login user (or any program running as
// them) can change that file, replace it with a link or a FIFO: root copies
// it into a folder of its own without following a link, never waiting on a
// FIFO and reading at most one byte more than was sent, checks the copy's
// SHA-256 against what was sent, installs the copy and removes it whatever
// happens.
struct UploadInstall {
  std::string_view upload_path{};
  std::string_view sha256{};   // of the bytes sent, lower-case hex
  std::size_t size = 0;        // how many bytes were sent
  std::string_view install_options{};  // install(1)'s owner, group and mode (and -D)
  std::string_view target{};
  // Said on the error output when the copy is not what was sent; nothing
  // is said when empty.
  std::string_view changed_text{};
  // The upload stays in the home folder unless the install succeeded
  // (the next run removes it and makes its own anew); otherwise it goes
  // whatever happens.
  bool keep_upload_on_failure = true;
};
std::string upload_install_script(const UploadInstall& upload);

// The root script that installs the uploaded agent: the unfinished-install
// marker first, then the upload as upload_install_script puts it in place
// (silent when the copy differs: the step reports ChecksumMismatch).
std::string agent_install_script(std::string_view upload_path, std::string_view sha256, std::size_t size);

// Runs a blocking job off the runtime's workers (Runtime::run_blocking);
// JobDropped when it never ran.
using BlockingRunner = std::function<asio::awaitable<JobResult<void>>(std::function<void()>)>;

class UploadStep final : public InstallStep {
 public:
  UploadStep(UpdateClient client, BlockingRunner blocking);
  std::string_view id() const override { return "upload"; }
  asio::awaitable<expected<void, InstallError>> run(AgentInstallContext& context,
                                                    const InstallLog& log) const override;

 private:
  UpdateClient client_;
  BlockingRunner blocking_;
};

}  // namespace twk::desktop
