#pragma once
// A small SFTP (version 3) client over one session channel of a connection:
// the requests a file upload needs. Requests may be issued from any executor
// and may overlap; writes of one call are pipelined.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "apps/desktop/ssh/connect.h"
#include "apps/desktop/ssh/exec.h"
#include "base/result.h"

namespace twk::desktop {

// SFTP open flags.
inline constexpr std::uint32_t SFTP_READ = 0x01;
inline constexpr std::uint32_t SFTP_WRITE = 0x02;
inline constexpr std::uint32_t SFTP_APPEND = 0x04;
inline constexpr std::uint32_t SFTP_CREATE = 0x08;
inline constexpr std::uint32_t SFTP_TRUNCATE = 0x10;
inline constexpr std::uint32_t SFTP_EXCL = 0x20;

class SftpChannel;  // lives on the connection's owner thread

// Errors of the requests are the server's status text (or a description of
// the failure when the channel broke).
class SftpClient {
 public:
  SftpClient(std::shared_ptr<SshConnectionOwner> owner, std::shared_ptr<SftpChannel> channel);
  ~SftpClient();  // closes the channel
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  asio::awaitable<expected<std::string, std::string>> realpath(std::string_view path);
  // Returns the server's handle for the open file. With `mode`, a file it
  // creates gets those permissions (less the server's umask) from the start;
  // an existing file keeps its own.
  asio::awaitable<expected<std::string, std::string>> open(std::string_view path, std::uint32_t flags,
                                                           std::optional<std::uint32_t> mode = std::nullopt);
  // Removes a file, or a link itself (never what it points to).
  asio::awaitable<expected<void, std::string>> remove(std::string_view path);
  // What stands at `path` itself, a link not followed: its type and
  // permission bits as st_mode has them (0 when the server does not say),
  // or nothing when nothing is there.
  asio::awaitable<expected<std::optional<std::uint32_t>, std::string>> lstat_mode(std::string_view path);
  // Writes `data` at `offset`, in requests of at most 32 KiB that are all
  // sent before the first answer is awaited.
  asio::awaitable<expected<void, std::string>> write(const std::string& handle, std::uint64_t offset,
                                                     std::string_view data);
  asio::awaitable<expected<void, std::string>> close(const std::string& handle);

 private:
  std::shared_ptr<SshConnectionOwner> owner_;  // the session stays up while the client exists
  std::shared_ptr<SftpChannel> channel_;
};

// Opens a session channel, requests the "sftp" subsystem and negotiates
// version 3. Channel or subsystem failures are Protocol with the SSH
// client's text; a failed negotiation is Protocol "sftp: {reason}".
// The server has `request_timeout` to start the session and again to answer
// each request; a server that lets it pass fails the start with Timeout and
// the request (and every other one) with a text saying so, and the channel
// is closed.
asio::awaitable<expected<std::unique_ptr<SftpClient>, SshError>> open_sftp(
    SshConnection& connection, std::chrono::milliseconds request_timeout = EXEC_TIMEOUT);

}  // namespace twk::desktop
