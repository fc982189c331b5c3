/*
 * Finds the folder holding the payload and the uninstaller for a run. SetupFiles::locate prefers
 * files beside the program; otherwise it reads the trailer at the end of the program's own file,
 * checks its two 20-digit sizes, and copies both byte ranges with write_range into a fresh mkdtemp
 * folder under the temp directory. Before making that folder it sweeps scratch folders whose lock
 * file nobody holds; the new run holds an exclusive flock on its own ".lock", and the destructor
 * removes the folder before dropping the lock.
 */
#include "setup/app/setup_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "setup/engine/paths.h"

namespace twk::setup {
namespace {

namespace fs = std::filesystem;

// Repeats pread until all `size` bytes arrive, retrying on EINTR; an error or an early end of file
// gives false.
bool read_at(int fd, char* out, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool parse_size(std::string_view digits, std::uint64_t& out) {
  // Exactly 20 digits; from_chars then refuses values above the 64-bit maximum, so
  // "99999999999999999999" fails.
  if (digits.size() != 20 || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  return std::from_chars(digits.data(), digits.data() + digits.size(), out).ec == std::errc{};
}

// Copies `size` bytes from `offset` of `from` into a new file `to`.
bool write_range(int from, off_t offset, std::uint64_t size, const fs::path& to, mode_t mode) {
  // O_EXCL and O_NOFOLLOW make an existing file or link in the target's place fail; fchmod sets
  // the exact mode, which open reduces by the umask.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (out.get() < 0 || ::fchmod(out.get(), mode) != 0) return false;
  std::vector<char> buffer(1 << 16);
  while (size > 0) {
    // 64 KiB chunks: 150000 bytes go as 65536, 65536 and 18928.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    if (!read_at(from, buffer.data(), chunk, offset)) return false;
    std::size_t done = 0;
    while (done < chunk) {
      const ssize_t n = ::write(out.get(), buffer.data() + done, chunk - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    offset += static_cast<off_t>(chunk);
    size -= chunk;
  }
  // A failed fsync counts as a failed copy.
  return ::fsync(out.get()) == 0;
}

constexpr std::string_view kScratchPrefix = "kvr-setup-";
constexpr std::string_view kScratchLock = ".lock";

// Scratch folders of runs that ended without removing them (killed): a live
// run holds the lock on its folder's lock file.
void sweep_stale_scratch(const fs::path& temp) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(temp, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length is the prefix plus the six characters mkdtemp puts for "XXXXXX".
    if (!name.starts_with(kScratchPrefix) || name.size() != kScratchPrefix.size() + 6) continue;
    const UniqueFd folder(::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // Only folders owned by this user are considered.
    if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::getuid()) continue;
    // A lock that a live run holds makes the non-blocking flock fail and the folder is kept; a
    // missing lock file leads to removal.
    const UniqueFd lock(::openat(folder.get(), std::string(kScratchLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A folder without its lock file was cut short right after it was made.
    if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
    (void)remove_tree(it->path());
  }
}

}  // namespace

// The moved-from object's scratch_ becomes false, so its destructor removes nothing.
SetupFiles::SetupFiles(SetupFiles&& other) noexcept
    : dir_(std::move(other.dir_)), scratch_(std::exchange(other.scratch_, false)), lock_(std::move(other.lock_)) {}

SetupFiles::~SetupFiles() {
  if (!scratch_) return;
  (void)remove_tree(dir_);
  lock_.reset();
}

Result<SetupFiles> SetupFiles::locate(const fs::path& program) {
  const fs::path beside = program.parent_path();
  // Files beside the program are used in place and never removed.
  if (path_exists(beside / "payload.bin")) return SetupFiles(beside, false);

  UniqueFd self(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (self.get() < 0 || ::fstat(self.get(), &st) != 0) return fail(SetupError::filesUnavailable);
  const auto total = static_cast<std::uint64_t>(st.st_size);
  if (total < kBundleTrailerSize) return SetupFiles(beside, false);
  std::string trailer(kBundleTrailerSize, '\0');
  if (!read_at(self.get(), trailer.data(), trailer.size(), static_cast<off_t>(total - kBundleTrailerSize)))
    return fail(SetupError::filesUnavailable);
  if (!trailer.starts_with(kBundleMagic)) return SetupFiles(beside, false);  // carries nothing
  std::uint64_t payload = 0, uninstaller = 0;
  const std::string_view t(trailer);
  // Layout: magic at 0 to 7, spaces at 8 and 29, digits at 9 to 28 and 30 to 49, newline at 50;
  // each size is checked against total first so their sum cannot overflow. Example: total 1000,
  // payload 600, uninstaller 300 passes, since 900 is not above 949, and start becomes 49.
  if (t[8] != ' ' || t[29] != ' ' || t[50] != '\n' || !parse_size(t.substr(9, 20), payload) ||
      !parse_size(t.substr(30, 20), uninstaller) || payload > total || uninstaller > total ||
      payload + uninstaller > total - kBundleTrailerSize)
    return fail(SetupError::payloadInvalid);
  const std::uint64_t start = total - kBundleTrailerSize - uninstaller - payload;

  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fail(SetupError::filesUnavailable);
  sweep_stale_scratch(temp);
  std::string name = (temp / (std::string(kScratchPrefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in name's own buffer.
  if (::mkdtemp(name.data()) == nullptr) return fail(SetupError::filesUnavailable);
  // From here each failed return destroys `files`, whose destructor removes the new folder.
  SetupFiles files(name, true);
  files.lock_ = UniqueFd(::open((files.dir() / std::string(kScratchLock)).c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!files.lock_ || ::flock(files.lock_.get(), LOCK_EX | LOCK_NB) != 0) return fail(SetupError::filesUnavailable);
  // The uninstaller's range begins right after the payload's; the payload gets mode 0644, the
  // uninstaller 0755.
  if (!write_range(self.get(), static_cast<off_t>(start), payload, files.dir() / "payload.bin", 0644) ||
      !write_range(self.get(), static_cast<off_t>(start + payload), uninstaller, files.dir() / "Uninstall.exe", 0755))
    return fail(SetupError::filesUnavailable);
  return files;
}

}  // namespace twk::setup
