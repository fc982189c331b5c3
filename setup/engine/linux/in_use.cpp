/*
 * Refuses with closeApplication when any target file is in use. Each existing target is opened for
 * reading and writing, which fails for a program file being run, and its device and inode are
 * collected; then every process under /proc is searched for them through its exe link, each of its
 * open descriptors and each file it has mapped. The running setup program's own file, when
 * targeted, is not opened and is looked for only in other processes.
 */
#include "setup/engine/linux/in_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace twk::setup {
namespace {

using FileId = std::pair<dev_t, ino_t>;

// Names starting with "." are skipped, which drops "." and ".."; a folder that cannot be opened,
// such as another user's fd folder, gives an empty list and so no match.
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

// stat follows the /proc link to the file itself; a process that ended or cannot be read counts as
// no match.
bool matches(const std::set<FileId>& ids, const std::string& link) {
  struct stat st {};
  return ::stat(link.c_str(), &st) == 0 && ids.contains({st.st_dev, st.st_ino});
}

// Lines of /proc/<pid>/maps: "start-end perms offset major:minor inode path".
bool maps_match(const std::set<FileId>& ids, const std::string& maps_file) {
  UniqueFd fd(::open(maps_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  fd.reset();
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // Skip the range, the permissions and the offset.
    for (int field = 0; field < 3; ++field) {
      const std::size_t space = line.find(' ');
      if (space == std::string_view::npos) {
        line = {};
        break;
      }
      line.remove_prefix(space + 1);
    }
    const std::size_t colon = line.find(':');
    const std::size_t space = line.find(' ');
    if (colon == std::string_view::npos || space == std::string_view::npos || colon > space) continue;
    unsigned long long inode = 0;
    for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      inode = inode * 10 + static_cast<unsigned>(line[i] - '0');
    // Inode 0 marks a mapping with no file behind it.
    if (inode == 0) continue;
    for (const auto& [dev, ino] : ids) {
      if (ino != inode) continue;
      const std::string device(line.substr(0, space));
      unsigned major_no = 0, minor_no = 0;
      // The device is hexadecimal: "fd:01" gives major 253 and minor 1, compared with the parts of
      // the target's st_dev.
      if (std::sscanf(device.c_str(), "%x:%x", &major_no, &minor_no) == 2 && major(dev) == major_no &&
          minor(dev) == minor_no)
        return true;
    }
  }
  return false;
}

}  // namespace

Result<void> check_targets_not_in_use(const std::vector<std::filesystem::path>& targets) {
  struct stat self {};
  const bool self_known = ::stat("/proc/self/exe", &self) == 0;
  const FileId own_file{self.st_dev, self.st_ino};
  const std::string own_pid = std::to_string(::getpid());
  bool own_file_targeted = false;
  std::set<FileId> ids;
  for (const auto& target : targets) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) continue;  // absent: nothing to test
    struct stat entry {};
    // lstat makes sure the target is itself the regular file, not a link to it.
    if (self_known && ::lstat(target.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) &&
        FileId{entry.st_dev, entry.st_ino} == own_file) {
      // Not opened for writing: a running program's file refuses that.
      // Other processes running it are looked for below.
      own_file_targeted = true;
      ids.insert(own_file);
      continue;
    }
    // Any failure to open, a link refused by O_NOFOLLOW or a denied permission included, is
    // reported as closeApplication; O_NONBLOCK keeps a FIFO from stalling the open.
    const UniqueFd fd(::open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(SetupError::closeApplication);
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(SetupError::closeApplication);
    ids.insert({st.st_dev, st.st_ino});
  }
  if (ids.empty()) return {};
  // This process is looked at for the other targets only.
  std::set<FileId> others = ids;
  // This process runs its own file, so finding it here would always refuse; other processes
  // running the same file are still found.
  if (own_file_targeted) others.erase(own_file);
  for (const std::string& pid : list_dir("/proc")) {
    if (!is_number(pid)) continue;
    const std::set<FileId>& looked_for = pid == own_pid ? others : ids;
    if (looked_for.empty()) continue;
    const std::string base = "/proc/" + pid;
    if (matches(looked_for, base + "/exe")) return fail(SetupError::closeApplication);
    for (const std::string& fd : list_dir(base + "/fd")) {
      if (matches(looked_for, base + "/fd/" + fd)) return fail(SetupError::closeApplication);
    }
    if (maps_match(looked_for, base + "/maps")) return fail(SetupError::closeApplication);
  }
  return {};
}

}  // namespace twk::setup
