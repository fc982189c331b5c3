#include "apps/desktop/installer/agent_upload.h"

#include <algorithm>

#include "apps/desktop/installer/shell.h"
#include "apps/desktop/ssh/sftp.h"
#include "apps/desktop/update_client/manifest.h"
#include "base/compiler.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/shell_quote.h"
#include "base/text.h"

namespace twk::desktop {
namespace {

InstallError download_failed(std::string text) {
  return InstallError::of(InstallError::Kind::AgentDownload, std::move(text));
}

// A failed fetch of the manifest or the file, whatever went wrong (the
// site, the signature, a digest that does not match).
InstallError fetch_failed(const UpdateError& error) { return download_failed(error.message()); }

InstallError upload_failed(std::string text) { return InstallError::of(InstallError::Kind::Upload, std::move(text)); }

// The SFTP server's words about what stands at `path`, with the path.
InstallError upload_refused_at(std::string_view path, std::string_view words) {
  return upload_failed(std::string(path) + ": " + std::string(words));
}

// "head: tail", or the head alone when there is no tail.
std::string join_nonempty(std::string head, std::string_view tail) {
  if (!tail.empty()) head += ": " + std::string(tail);
  return head;
}

// The whole cached file, or nothing when it is missing, unreadable or too big.
std::optional<std::string> read_cache_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path, UPDATE_DOWNLOAD_LIMIT);
  if (!bytes || bytes->size() >= UPDATE_DOWNLOAD_LIMIT) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::string_view agent_arch_text(AgentArch arch) { return arch == AgentArch::X86_64 ? "x86_64" : "aarch64"; }

expected<AgentArch, InstallError> parse_agent_arch(std::string_view uname_output) {
  const std::string_view text = trim_unicode(uname_output);
  if (text == "amd64" || text == "x86_64") return AgentArch::X86_64;
  if (text == "arm64" || text == "aarch64") return AgentArch::Aarch64;
  return unexpected(InstallError::of(InstallError::Kind::UnsupportedArch, std::string(text)));
}

std::optional<std::filesystem::path> agent_cache_path(const std::optional<std::filesystem::path>& app_data_dir,
                                                      AgentArch arch, std::string_view version) {
  if (!app_data_dir) return std::nullopt;
  const std::string_view v = trim_unicode(version);
  const bool plain = !v.empty() && v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.") ==
                                       std::string_view::npos;
  if (!plain) return std::nullopt;
  return *app_data_dir / "agent" / ("tarnwick-agent-" + std::string(agent_arch_text(arch)) + "-" + std::string(v));
}

expected<AgentBinary, InstallError> fetch_agent_binary(std::optional<std::filesystem::path> app_data_dir,
                                                       AgentArch arch, const UpdateClient& client) {
  auto manifest = fetch_update_manifest(client.trust.agent_manifest_url(), client);
  if (!manifest) return unexpected(fetch_failed(manifest.error()));
  const std::string_view key = agent_arch_text(arch);
  const auto cache = agent_cache_path(app_data_dir, arch, manifest->version);
  if (const auto entry = manifest->binaries.find(key); entry != manifest->binaries.end() && cache) {
    if (auto cached = read_cache_file(*cache)) {
      std::string digest = sha256_hex(*cached);
      if (iequals_ascii(digest, trim_unicode(entry->second.sha256)))
        return AgentBinary{std::move(*cached), manifest->version, std::move(digest)};
    }
  }
  auto file = download_update_binary(*manifest, key, client);
  if (!file) return unexpected(fetch_failed(file.error()));
  if (cache) {
    // A cache that cannot be written never fails the fetch. Its folder is
    // made, private, by the write.
    (void)write_file_atomically(*cache, file->bytes);
  }
  return AgentBinary{std::move(file->bytes), manifest->version, std::move(file->sha256)};
}

std::optional<std::string> agent_latest_version(const UpdateClient& client) {
  auto manifest = fetch_update_manifest(client.trust.agent_manifest_url(), client);
  if (!manifest) return std::nullopt;
  return std::move(manifest->version);
}

InstallLogLine upload_over_shell_line(std::string_view reason) {
  return {"uploadOverShell", {{"reason", std::string(reason)}}};
}

namespace {

InstallLogLine upload_progress_line(std::size_t percent) {
  return {"uploaded", {{"percent", std::to_string(percent)}}};
}

// An inode number as stat(1) printed it, or nothing when it is not one.
std::string inode_from(std::string_view output) {
  const std::string_view text = trim_unicode(output);
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  return digits ? std::string(text) : std::string();
}

// Under sh, the inode of `quoted` itself (a link not followed), or nothing.
std::string inode_of(std::string_view quoted) {
  return "$(stat -c %i -- " + std::string(quoted) + " 2>/dev/null)";
}

// A test under sh: `quoted` is still the file with inode `inode`.
std::string same_file_test(std::string_view quoted, std::string_view inode) {
  return "[ \"" + inode_of(quoted) + "\" = " + shell_quote(inode) + " ]";
}

// A test under sh: `quoted` is a regular file (not a link) other than the
// one with inode `inode`: another install's upload.
std::string another_file_test(std::string_view quoted, std::string_view inode) {
  const std::string q(quoted);
  return "[ -f " + q + " ] && [ ! -L " + q + " ] && ! " + same_file_test(quoted, inode);
}

// What stands at a path, by its mode's type bits.
std::string_view path_kind_text(std::uint32_t mode) {
  for (const UploadPathKind& kind : UPLOAD_PATH_KINDS)
    if ((mode & 0170000) == kind.type) return kind.text;
  return "неизвестно что";
}

}  // namespace

TWK_FRAME_ALLOCATOR_WARNING_OFF
asio::awaitable<expected<UploadedFile, InstallError>> upload_over_shell(SshConnection& connection,
                                                                        std::string_view name,
                                                                        std::string_view bytes,
                                                                        const AfterClearing& after_clearing) {
  auto home = co_await sh_run(connection, "cd && pwd -P");
  if (!home) co_return unexpected(InstallError::from(std::move(home.error())));
  const std::string_view folder = trim_unicode(home->stdout);
  if (home->exit_status != 0u || !folder.starts_with('/') || folder.find('\n') != std::string_view::npos)
    co_return unexpected(upload_failed(join_nonempty("домашняя папка не найдена", error_tail(home->stderr))));
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  path = (path == "/" ? "" : path) + "/" + std::string(name);
  const std::string quoted = shell_quote(path);
  // The path is cleared by a command of its own, so that what stands there
  // is told before any byte is sent.
  auto cleared = co_await sh_run(connection, clear_upload_path_command(path));
  if (!cleared) co_return unexpected(InstallError::from(std::move(cleared.error())));
  if (cleared->exit_status != 0u) co_return unexpected(upload_failed(error_tail(cleared->stderr)));
  if (after_clearing) after_clearing();
  // The usual command time, and a second more for every 64 KiB.
  const auto deadline = std::chrono::duration_cast<std::chrono::milliseconds>(EXEC_TIMEOUT) +
                        std::chrono::seconds(bytes.size() / 65536);
  // dd's conv=excl creates the file with O_EXCL: whatever has come back to
  // the path since (a link, a FIFO, a file) fails the open and is never
  // written through. The mode is the umask's from the start. dd opens its
  // output before it reads a byte, so a failure with the whole input still
  // unread is a refused create, and what stands at the path is someone
  // else's and stays; a write that fails later (a full disk) takes its
  // partial file with it.
  // Then the file's inode: a file of another size at the path is not the
  // one written (another install cleared the path and made its own while
  // this one was writing), and is told as inode 0, which no file has.
  const std::string size = std::to_string(bytes.size());
  const std::string script = "umask 077 && { dd of=" + quoted +
                             " conv=excl bs=65536 status=none || { left=$(wc -c); [ \"$left\" -lt " + size +
                             " ] && rm -f -- " + quoted + "; exit 1; }; set -- $(stat -c '%s %i' -- " + quoted +
                             " 2>/dev/null); if [ \"$1\" = " + size +
                             " ]; then echo \"$2\"; elif [ -n \"$1\" ]; then echo 0; fi; }";
  auto sent = co_await sh_exec(connection, script, bytes, deadline);
  if (!sent) co_return unexpected(InstallError::from(std::move(sent.error())));
  if (sent->exit_status != 0u) co_return unexpected(upload_failed(error_tail(sent->stderr)));
  co_return UploadedFile{std::move(path), inode_from(sent->stdout)};
}

std::string clear_upload_path_command(std::string_view path) {
  const std::string quoted = shell_quote(path);
  const std::string said = shell_quote(fill_template(UPLOAD_PATH_FOLDER_TEXT, {path}));
  // A folder that rmdir refuses is told as the user's only when something
  // is in it; otherwise rmdir, run again, says why in the system's words.
  return "if [ -d " + quoted + " ] && [ ! -L " + quoted + " ]; then rmdir -- " + quoted +
         " 2>/dev/null || { if [ -n \"$(ls -A -- " + quoted + " 2>/dev/null)\" ]; then printf '%s\\n' " + said +
         " >&2; false; else rmdir -- " + quoted + "; fi; }; else rm -f -- " + quoted + "; fi";
}

asio::awaitable<expected<std::string, InstallError>> sftp_put_new_file(
    SshConnection& connection, SftpClient& sftp, const std::string& path, std::string_view bytes,
    const std::function<void(std::size_t)>& sent_so_far, const AfterClearing& after_clearing) {
  const std::string quoted = shell_quote(path);
  // Cleared under sh, as the shell road does: a refusal is told in the
  // system's words, which say why ("Device or resource busy", "Operation
  // not permitted"), where the SFTP server has only "Failure".
  auto cleared = co_await sh_run(connection, clear_upload_path_command(path));
  if (!cleared) co_return unexpected(InstallError::from(std::move(cleared.error())));
  if (cleared->exit_status != 0u) co_return unexpected(upload_failed(error_tail(cleared->stderr)));
  if (after_clearing) after_clearing();
  // Created exclusively, readable by the login user alone from the start:
  // no later change goes through the path.
  auto handle = co_await sftp.open(path, SFTP_WRITE | SFTP_CREATE | SFTP_EXCL, 0600);
  if (!handle) {
    // Refused, most often because something came back to the path: what
    // it is says more than the server's "Failure".
    if (auto found = co_await sftp.lstat_mode(path); found && *found)
      co_return unexpected(
          upload_refused_at(path, fill_template(UPLOAD_PATH_RETAKEN_TEXT, {path_kind_text(**found)})));
    co_return unexpected(upload_refused_at(path, handle.error()));
  }
  // The new file's inode, told before any byte goes: what root later finds
  // at the path is this upload only while it is the same.
  std::string inode;
  if (auto stat = co_await sh_run(connection, "echo " + inode_of(quoted)); stat && stat->exit_status == 0u)
    inode = inode_from(stat->stdout);
  std::size_t sent = 0;
  std::optional<std::string> failure;
  while (sent < bytes.size()) {
    const std::string_view piece = bytes.substr(sent, UPLOAD_CHUNK_SIZE);
    auto wrote = co_await sftp.write(*handle, sent, piece);
    if (!wrote) {
      failure = std::move(wrote.error());
      break;
    }
    sent += piece.size();
    if (sent_so_far) sent_so_far(sent);
  }
  auto closed = co_await sftp.close(*handle);
  if (failure || !closed) {
    InstallError error = upload_failed(failure ? std::move(*failure) : std::move(closed.error()));
    // The partial file goes with the failure, and only that file: another
    // install's may have taken the path meanwhile.
    if (inode.empty())
      (void)co_await sftp.remove(path);
    else
      (void)co_await sh_run(connection, same_file_test(quoted, inode) + " && rm -f -- " + quoted);
    co_return unexpected(std::move(error));
  }
  co_return inode;
}

asio::awaitable<SftpAtHome> open_sftp_at_home(SshConnection& connection) {
  SftpAtHome at;
  auto sftp = co_await open_sftp(connection);
  if (!sftp) {
    // The code and the SSH client's own words, for the log.
    at.why_not = join_nonempty(std::string(sftp.error().code()), sftp.error().text);
    co_return at;
  }
  auto found = co_await (*sftp)->realpath(".");
  if (!found) {
    at.why_not = std::move(found.error());
    co_return at;
  }
  at.sftp = std::move(*sftp);
  at.home = std::move(*found);
  co_return at;
}

asio::awaitable<expected<UploadedFile, InstallError>> upload_agent_file(AgentInstallContext& context,
                                                                        std::string_view bytes,
                                                                        const InstallLog& log) {
  auto [sftp, home, no_sftp] = co_await open_sftp_at_home(*context.connection);
  if (!home) {
    auto file = co_await upload_over_shell(*context.connection, AGENT_UPLOAD_NAME, bytes);
    if (!file) co_return unexpected(std::move(file.error()));
    log(upload_over_shell_line(no_sftp));
    log(upload_progress_line(100));
    co_return std::move(*file);
  }
  while (!home->empty() && home->back() == '/') home->pop_back();
  std::string path = *home + "/" + std::string(AGENT_UPLOAD_NAME);
  const std::size_t total = bytes.empty() ? 1 : bytes.size();
  std::size_t logged = 0;
  auto inode = co_await sftp_put_new_file(*context.connection, *sftp, path, bytes, [&](std::size_t sent) {
    const std::size_t percent = sent * 100 / total;
    if (percent >= logged + 20) {
      log(upload_progress_line(percent));
      logged = percent;
    }
  });
  if (!inode) co_return unexpected(std::move(inode.error()));
  co_return UploadedFile{std::move(path), std::move(*inode)};
}

std::string upload_install_script(const UploadInstall& upload) {
  const std::string from = shell_quote(upload.upload_path);
  // dd opens the upload with O_NOFOLLOW (a link is refused, its target never
  // read) and O_NONBLOCK (a FIFO gives what it holds at once instead of
  // waiting for a writer), and stops one byte past the size that was sent,
  // so an endless device or a growing file fills nothing. What is checked
  // and installed is the copy in root's own folder, which nobody else can
  // change.
  std::string script = "dir=$(mktemp -d) && { dd if=" + from +
                       " of=\"$dir/upload\" iflag=nofollow,nonblock,count_bytes bs=65536 count=" +
                       std::to_string(upload.size + 1) +
                       " status=none && actual=$(sha256sum \"$dir/upload\" | cut -d' ' -f1) && ";
  const std::string same = "[ \"$actual\" = " + shell_quote(upload.sha256) + " ]";
  // What is said when the copy differs: the upload's own words, unless the
  // path now holds another regular file than the one made (another install
  // into the same login uses the same name).
  std::string differs = upload.changed_text.empty() ? std::string()
                                                    : "echo " + shell_quote(upload.changed_text) + " >&2; ";
  const bool known = !upload.upload_inode.empty();
  const std::string another = known ? another_file_test(from, upload.upload_inode) : std::string();
  if (known && !upload.replaced_text.empty()) {
    differs = "if " + another + "; then echo " + shell_quote(upload.replaced_text) + " >&2; " +
              (differs.empty() ? std::string() : "else " + differs) + "fi; ";
  }
  script += differs.empty() ? same : "{ " + same + " || { " + differs + "false; }; }";
  script += " && install " + std::string(upload.install_options) + " \"$dir/upload\" " +
            shell_quote(upload.target);
  // Another install's upload at the path is left to it.
  const std::string remove = known ? "if " + another + "; then :; else rm -f " + from + "; fi" : "rm -f " + from;
  if (upload.keep_upload_on_failure) script += " && " + remove;
  script += "; status=$?; rm -rf \"$dir\"; ";
  if (!upload.keep_upload_on_failure) script += remove + "; ";
  script += "exit $status; }";
  return script;
}

std::string agent_install_script(const UploadedFile& upload, std::string_view sha256, std::size_t size) {
  return "mkdir -p " + shell_quote(INSTALL_MARKER_PATH) + " && " +
         upload_install_script({.upload_path = upload.path,
                                .sha256 = sha256,
                                .size = size,
                                .install_options = "-D -o root -g root -m 0755",
                                .target = AGENT_BINARY_PATH,
                                .upload_inode = upload.inode,
                                .replaced_text = AGENT_UPLOAD_REPLACED_TEXT});
}

UploadStep::UploadStep(UpdateClient client, BlockingRunner blocking)
    : client_(client), blocking_(std::move(blocking)) {}

asio::awaitable<expected<void, InstallError>> UploadStep::run(AgentInstallContext& context,
                                                              const InstallLog& log) const {
  auto uname = co_await sh_run(*context.connection, "uname -m");
  if (!uname) co_return unexpected(InstallError::from(std::move(uname.error())));
  auto arch = parse_agent_arch(uname->stdout);
  if (!arch) co_return unexpected(std::move(arch.error()));
  log({"download", {{"arch", std::string(agent_arch_text(*arch))}, {"host", std::string(client_.trust.server_host())}}});

  std::optional<expected<AgentBinary, InstallError>> fetched;
  std::optional<std::string> job_failure;
  // The job is a named local: g++ 12 destroys a lambda temporary of a
  // co_await expression twice, which would free the copied folder twice.
  auto job = [&fetched, dir = context.app_data_dir, arch = *arch, client = client_] {
    fetched.emplace(fetch_agent_binary(dir, arch, client));
  };
  try {
    if (auto ran = co_await blocking_(std::move(job)); !ran) job_failure = ran.error().message();
  } catch (const std::exception& e) {
    job_failure = e.what();
  }
  if (!fetched) co_return unexpected(download_failed(job_failure.value_or("задача скачивания не завершилась")));
  if (!*fetched) co_return unexpected(std::move(fetched->error()));
  const AgentBinary& binary = **fetched;

  if (!binary.version.empty()) context.set_agent_version(binary.version);
  // An agent without a version is a local build.
  log({binary.version.empty() ? "agentLocal" : "agent",
       {{"arch", std::string(agent_arch_text(*arch))},
        {"version", binary.version},
        {"kib", std::to_string(binary.bytes.size() / 1024)},
        {"sha256", binary.sha256.substr(0, 16)}}});

  auto file = co_await upload_agent_file(context, binary.bytes, log);
  if (!file) co_return unexpected(std::move(file.error()));
  auto installed = co_await run_privileged(context.shell, agent_install_script(*file, binary.sha256, binary.bytes.size()));
  if (!installed) {
    // The script removes the upload only when it succeeds; a failed one
    // leaves it, and the next run removes it before making its own.
    // A failed check of the upload it made writes nothing to the error
    // output.
    if (installed.error().kind == InstallError::Kind::CommandFailed && installed.error().text.empty())
      co_return unexpected(InstallError::of(InstallError::Kind::ChecksumMismatch));
    co_return unexpected(std::move(installed.error()));
  }
  log({"installed", {{"path", std::string(AGENT_BINARY_PATH)}}});
  co_return expected<void, InstallError>{};
}

TWK_FRAME_ALLOCATOR_WARNING_ON

}  // namespace twk::desktop
