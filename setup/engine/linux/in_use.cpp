#include "setup/engine/linux/in_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace twk::setup {
namespace {

using FileId = std::pair<dev_t, ino_t>;

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

bool is_number(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool matches(const std::set<FileId>& ids, const std::string& link) {
  struct stat st {};
  return ::stat(link.c_str(), &st) == 0 && ids.contains({st.st_dev, st.st_ino});
}

// A line of /proc/<pid>/maps: "start-end perms offset major:minor inode path".
bool maps_match(const std::set<FileId>& ids, const std::string& maps_file) {
  std::ifstream in(maps_file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device;
    unsigned long long inode = 0;
    if (!(fields >> range >> perms >> offset >> device >> inode) || inode == 0) continue;
    unsigned major_no = 0, minor_no = 0;
    if (std::sscanf(device.c_str(), "%x:%x", &major_no, &minor_no) != 2) continue;
    for (const auto& [dev, ino] : ids) {
      if (ino == inode && major(dev) == major_no && minor(dev) == minor_no) return true;
    }
  }
  return false;
}

}  // namespace

Result<void> check_targets_not_in_use(const std::vector<std::filesystem::path>& targets) {
  std::set<FileId> ids;
  for (const auto& target : targets) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) continue;  // absent: nothing to test
    const int fd = ::open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(SetupError::closeApplication);
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return fail(SetupError::closeApplication);
    ids.insert({st.st_dev, st.st_ino});
  }
  if (ids.empty()) return {};
  for (const std::string& pid : list_dir("/proc")) {
    if (!is_number(pid)) continue;
    const std::string base = "/proc/" + pid;
    if (matches(ids, base + "/exe")) return fail(SetupError::closeApplication);
    for (const std::string& fd : list_dir(base + "/fd")) {
      if (matches(ids, base + "/fd/" + fd)) return fail(SetupError::closeApplication);
    }
    if (maps_match(ids, base + "/maps")) return fail(SetupError::closeApplication);
  }
  return {};
}

}  // namespace twk::setup
