#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "base/secret_buffer.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace twk {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> temp_counter{0};

unexpected<FileError> io_error(int err) {
  return unexpected(FileError{FileError::Kind::Io, std::error_code(err, std::system_category()), {}});
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `path` for reading without blocking (O_NONBLOCK: a FIFO opens at
// once and reads nothing, a device is never waited on; no device becomes
// the controlling terminal) and keeps it only when it is a regular file.
expected<UniqueFd, FileError> open_regular_file(const fs::path& path) {
  UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // A Unix socket (or a device without its driver) cannot be opened at all.
  if (!fd && errno == ENXIO) return unexpected(FileError{FileError::Kind::NotRegular, {}, {}});
  if (!fd) return io_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  if (!S_ISREG(st.st_mode)) return unexpected(FileError{FileError::Kind::NotRegular, {}, {}});
  return fd;
}

// Writes everything, repeating interrupted writes; 0 or an errno.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // the system wrote nothing and reported no error
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Makes a rename in `folder` durable. Best effort: the rename has happened
// and the caller's file holds its new content whatever this reports.
void sync_folder(const fs::path& folder) {
  const UniqueFd fd(open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  ::fsync(fd.get());
}

}  // namespace

std::string FileError::message() const {
  if (kind == Kind::Io) return code.message();
  if (kind == Kind::NotRegular) return "это не обычный файл";
  return text.empty() ? "содержимое файла не является текстом в UTF-8" : text;
}

expected<void, FileError> create_private_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  fs::path so_far;
  for (const auto& part : folder) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return io_error(errno);
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return io_error(ec ? ec.value() : ENOTDIR);
  return {};
}

namespace {

// How the temporary file of a replacing write is made and given up.
struct Temporary {
  fs::path path;
  bool exclusive = true;              // create-new; else created or truncated
  bool kept_after_failed_write = false;   // a failed write, flush or close
  bool kept_after_failed_rename = false;
};

// Writes the temporary file, flushes it, renames it over `path` and flushes
// the folder (whose missing parts are made first).
expected<void, FileError> replace_through(const fs::path& path, const Temporary& temp, std::string_view bytes,
                                          std::optional<fs::perms> mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (temp.exclusive ? O_EXCL : O_TRUNC);
  UniqueFd fd(open_retrying(temp.path.c_str(), flags, 0600));
  if (!fd) return io_error(errno);
  int err = 0;
  if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode & fs::perms::mask)) != 0) err = errno;
  if (err == 0) err = write_all(fd.get(), bytes);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  // Linux releases the descriptor even when close reports EINTR.
  if (!fd.close() && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    if (!temp.kept_after_failed_write) ::unlink(temp.path.c_str());
    return io_error(err);
  }
  if (::rename(temp.path.c_str(), path.c_str()) != 0) {
    err = errno;
    if (!temp.kept_after_failed_rename) ::unlink(temp.path.c_str());
    return io_error(err);
  }
  sync_folder(path.parent_path());
  return {};
}

expected<void, FileError> write_atomically(const fs::path& path, std::string_view bytes,
                                           std::optional<fs::perms> mode) {
  const fs::path folder = path.parent_path();
  if (auto made = create_private_folders(folder); !made) return made;
  const std::uint64_t counter = temp_counter.fetch_add(1);
  const fs::path temp =
      folder / (path.filename().native() + "." + std::to_string(::getpid()) + "-" + std::to_string(counter) + ".tmp");
  return replace_through(path, Temporary{temp, true, true, false}, bytes, mode);
}

void wipe(std::string& b) { secure_zero(b.data(), b.capacity()); }

// Reads to end of file or `limit` bytes. What is read may be a secret (a
// private key): every buffer given up on the way, by growth or by a
// failure, is zeroed first.
expected<std::string, FileError> read_up_to(int fd, std::size_t limit) {
  std::string buffer;
  std::size_t size = 0;
  while (size < limit) {
    if (size == buffer.size()) {
      std::string bigger(std::min(limit, std::max<std::size_t>(size * 2, 8192)), '\0');
      std::memcpy(bigger.data(), buffer.data(), size);
      wipe(buffer);
      buffer.swap(bigger);
    }
    const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      wipe(buffer);
      return io_error(error);
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  buffer.resize(size);
  return buffer;
}

}  // namespace

expected<void, FileError> write_file_atomically(const fs::path& path, std::string_view bytes) {
  return write_atomically(path, bytes, std::nullopt);
}

expected<void, FileError> write_file_atomically(const fs::path& path, std::string_view bytes, fs::perms mode) {
  return write_atomically(path, bytes, mode);
}

expected<void, FileError> write_file_through(const fs::path& path, const fs::path& temporary,
                                             std::string_view bytes) {
  if (auto made = create_private_folders(path.parent_path()); !made) return made;
  return replace_through(path, Temporary{temporary, false, false, true}, bytes, std::nullopt);
}

expected<void, FileError> replace_file_through(const fs::path& path, const fs::path& temporary,
                                               std::string_view bytes) {
  if (auto made = create_private_folders(path.parent_path()); !made) return made;
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return io_error(errno);
  return replace_through(path, Temporary{temporary, true, false, false}, bytes, std::nullopt);
}

expected<std::string, FileError> read_file_bytes(const fs::path& path, std::size_t limit) {
  auto fd = open_regular_file(path);
  if (!fd) return unexpected(std::move(fd.error()));
  return read_up_to(fd->get(), limit);
}

std::optional<fs::path> set_aside_broken_file(const fs::path& path) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const fs::path target =
      path.parent_path() / (path.filename().native() + ".broken." + std::to_string(std::max<long long>(seconds, 0)));
  if (::rename(path.c_str(), target.c_str()) != 0) return std::nullopt;
  return target;
}

expected<std::string, FileError> read_bounded(int fd, std::size_t limit) {
  auto read = read_up_to(fd, limit);
  if (!read) return read;
  std::string buffer = std::move(*read);
  if (!is_valid_utf8(buffer)) {
    wipe(buffer);
    return unexpected(FileError{FileError::Kind::InvalidData, {}, {}});
  }
  return buffer;
}

expected<std::string, FileError> read_file_bounded(const fs::path& path, std::size_t limit) {
  auto fd = open_regular_file(path);
  if (!fd) return unexpected(std::move(fd.error()));
  return read_bounded(fd->get(), limit);
}

}  // namespace twk
