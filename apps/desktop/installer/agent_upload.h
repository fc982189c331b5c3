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

// A file an upload made in the login user's home: its path, and its inode
// number as the server's stat(1) gave it right after the exclusive create
// (empty when it could not be told). What root later finds at the path is
// the upload only while it is that inode.
struct UploadedFile {
  std::string path;
  std::string inode;
};

// Runs between the clearing of an upload's path and the creation of its
// file; tests put something at the path there. Production passes none.
using AfterClearing = std::function<void()>;

// Sends `bytes` to the login user's home as ".tarnwick-agent.upload", a new
// file as sftp_put_new_file makes it, logging progress in steps of at least
// 20 %. Gives the remote file.
// A transfer that fails is Upload with the SFTP client's words (also when
// the connection went) and removes what it wrote.
// Over SFTP; when no SFTP session starts or its first answer cannot be read
// (an sshd whose external sftp-server starts through the login shell, and a
// greeting from ~/.bashrc ahead of the SFTP stream), over the shell instead
// (upload_over_shell), and the log says so.
asio::awaitable<expected<UploadedFile, InstallError>> upload_agent_file(AgentInstallContext& context,
                                                                        std::string_view bytes,
                                                                        const InstallLog& log);


// Said when a folder with something in it stands where a file is uploaded
// ({} is the path): it is the user's, and the upload leaves it alone.
inline constexpr std::string_view UPLOAD_PATH_FOLDER_TEXT =
    "на месте файла {} стоит папка с содержимым; перенесите или удалите её и повторите";

// Said after the path, when the exclusive create of an upload is refused
// because something came back to its path once it was cleared: {} is what
// stands there (UPLOAD_PATH_KINDS).
inline constexpr std::string_view UPLOAD_PATH_RETAKEN_TEXT = "после очистки это место снова занято: {}";
// What stands at a path, by the type bits of its mode.
struct UploadPathKind {
  std::uint32_t type;
  std::string_view text;
};
inline constexpr UploadPathKind UPLOAD_PATH_KINDS[] = {
    {0120000, "символическая ссылка"}, {0010000, "FIFO"},      {0100000, "файл"},
    {0040000, "папка"},                {0140000, "сокет"},     {0020000, "устройство"},
    {0060000, "устройство"},
};

// A command under sh that makes room for an upload at `path`: a file, a
// FIFO or a link there is removed (the link itself, never what it points
// to), an empty folder too. It fails, saying UPLOAD_PATH_FOLDER_TEXT on the
// error output, when a folder with something in it stands at `path` (left
// untouched), and in the system's words when anything else there cannot be
// removed (a mount point, an immutable entry). Nothing there is fine. Both
// roads clear with it; the SFTP one over an exec channel of its own, so that
// the words are the system's rather than the SFTP server's "Failure".
std::string clear_upload_path_command(std::string_view path);

// Writes `bytes` to a new file at `path` over SFTP: the path is cleared
// (clear_upload_path_command over `connection`), then the file is created
// exclusively with mode 600 in the open request itself, so that nothing that
// comes back to the path in between is written through and no later change
// goes through the path. A refused create says, after the path, what stands
// there (UPLOAD_PATH_RETAKEN_TEXT), or the server's words when nothing does.
// `sent_so_far` (may be empty) hears the count after each piece of
// UPLOAD_CHUNK_SIZE. Errors are Upload (Ssh when the clearing cannot run); a
// failed write removes the file while it is still the one made. Gives the
// file's inode (UploadedFile).
asio::awaitable<expected<std::string, InstallError>> sftp_put_new_file(
    SshConnection& connection, SftpClient& sftp, const std::string& path, std::string_view bytes,
    const std::function<void(std::size_t)>& sent_so_far, const AfterClearing& after_clearing = {});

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
// sh (the login shell's own output dropped): one clears the path
// (clear_upload_path_command), the next gets the bytes on standard input
// and creates the file exclusively (dd's conv=excl) with mode 600; when that
// create is refused, whatever stands at the path stays. The home folder is
// the one sh's `cd` goes to. Errors: Ssh when a script cannot run, Upload
// with its words when it fails.
asio::awaitable<expected<UploadedFile, InstallError>> upload_over_shell(SshConnection& connection,
                                                                        std::string_view name,
                                                                        std::string_view bytes,
                                                                        const AfterClearing& after_clearing = {});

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
  // The upload's inode (UploadedFile; empty when not known). A regular
  // file of another inode at the path is another install's upload (the
  // same login uses the same name): root never removes it, and says
  // replaced_text (when not empty) instead of changed_text when the copy is
  // not what was sent.
  std::string_view upload_inode{};
  std::string_view replaced_text{};
  // The upload stays in the home folder unless the install succeeded
  // (the next run removes it and makes its own anew); otherwise it goes
  // whatever happens (but for another install's, as above).
  bool keep_upload_on_failure = true;
};
std::string upload_install_script(const UploadInstall& upload);

// Said by root's install of the agent (and so the CommandFailed detail)
// when the copy is not what was sent and another file has taken the
// upload's place since it was made.
inline constexpr std::string_view AGENT_UPLOAD_REPLACED_TEXT =
    "файл агента заменили на сервере после передачи (ещё одна установка в эту учётную запись?); повторите";

// The root script that installs the uploaded agent: the unfinished-install
// marker first, then the upload as upload_install_script puts it in place
// (silent when the copy differs and the upload is still the file made, so
// that the step reports ChecksumMismatch; AGENT_UPLOAD_REPLACED_TEXT when
// another file has taken its place).
std::string agent_install_script(const UploadedFile& upload, std::string_view sha256, std::size_t size);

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
