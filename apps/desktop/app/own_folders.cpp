#include "apps/desktop/app/own_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/unique_fd.h"
#include "platform/user_folders.h"

namespace twk::desktop {
namespace {

namespace fs = std::filesystem;

constexpr int kDepthLimit = 16;

constexpr mode_t kOpenBits = S_IRWXG | S_IRWXO;

// Opens `name` in `dir` without following a link: folders and regular files
// only (a FIFO or a device is never opened, O_NONBLOCK aside).
UniqueFd open_entry(int dir, const char* name) {
  return UniqueFd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Takes the group and other bits off the open entry, then walks a folder's
// entries.
void tighten(int fd, const struct stat& st, int depth) {
  if (st.st_uid != ::getuid()) return;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
  // Only bits are taken away: a folder made rwx for its owner becomes 0700,
  // a file made 0644 becomes 0600.
  if ((st.st_mode & kOpenBits) != 0) (void)::fchmod(fd, st.st_mode & S_IRWXU);
  if (S_ISREG(st.st_mode)) return;
  if (depth >= kDepthLimit) return;
  const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat est {};
    if (::fstatat(fd, e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(est.st_mode) && !S_ISREG(est.st_mode)) continue;  // links among them
    UniqueFd entry = open_entry(fd, e->d_name);
    if (!entry) continue;
    struct stat now {};
    // The entry opened must be the one looked at.
    if (::fstat(entry.get(), &now) != 0 || now.st_ino != est.st_ino || now.st_dev != est.st_dev) continue;
    tighten(entry.get(), now, depth + 1);
  }
  ::closedir(d);
}

}  // namespace

std::vector<fs::path> own_folders(const fs::path* data_dir) {
  std::vector<fs::path> out;
  if (data_dir != nullptr) {
    out.push_back(*data_dir);
    out.push_back(*data_dir / "webview");
  }
  if (auto local = platform::local_app_data_dir()) {
    out.push_back(*local);
    out.push_back(*local / "updates");
  }
  if (auto cache = platform::app_cache_dir()) {
    out.push_back(*cache);
    out.push_back(*cache / "webview");
  }
  return out;
}

void tighten_own_folders(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) continue;
    if (st.st_uid != ::getuid() || (st.st_mode & kOpenBits) == 0) continue;
    tighten(fd.get(), st, 0);
  }
}

}  // namespace twk::desktop
