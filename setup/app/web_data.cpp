#include "setup/app/web_data.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/user_folders.h"
#include "setup/engine/paths.h"

namespace twk::setup {
namespace {

bool lock(int fd, int how) {
  int done;
  do {
    done = ::flock(fd, how);
  } while (done != 0 && errno == EINTR);
  return done == 0;
}

}  // namespace

WebDataClaim::WebDataClaim(std::vector<std::filesystem::path> folders, std::filesystem::path lock_file)
    : folders_(std::move(folders)) {
  std::error_code ignored;
  if (lock_file.has_parent_path()) std::filesystem::create_directories(lock_file.parent_path(), ignored);
  lock_ = UniqueFd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Without a lock file nothing tells a live window's data from a killed
  // run's: it is left alone, now and at the end.
  if (!lock_) {
    released_ = true;
    return;
  }
  if (lock(lock_.get(), LOCK_EX | LOCK_NB)) remove_folders();
  // Held shared while the window lives (another run's start may hold it
  // alone for its sweep for a moment: waited for).
  if (!lock(lock_.get(), LOCK_SH)) {
    lock_.reset();
    released_ = true;
  }
}

WebDataClaim WebDataClaim::for_identifier(const std::string& identifier) {
  std::vector<std::filesystem::path> folders;
  std::filesystem::path lock_file;
  if (auto data = platform::xdg_data_home()) {
    folders.push_back(*data / identifier);
    lock_file = *data / (identifier + ".lock");
  }
  if (auto cache = platform::app_cache_dir(); cache && cache->has_parent_path())
    folders.push_back(cache->parent_path() / identifier);
  return WebDataClaim(std::move(folders), std::move(lock_file));
}

void WebDataClaim::release() {
  if (std::exchange(released_, true)) return;
  if (lock(lock_.get(), LOCK_EX | LOCK_NB)) remove_folders();
  lock_.reset();
}

void WebDataClaim::remove_folders() const {
  for (const auto& folder : folders_) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) (void)remove_tree(folder);
  }
}

}  // namespace twk::setup
