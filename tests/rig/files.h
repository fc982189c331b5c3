#pragma once
// Small file helpers of the tests.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>

namespace twk::rig {

// The whole file as bytes; empty when it cannot be read.
inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What may stand where a program expects one of its files.
enum class StrangeFile {
  Fifo,    // an ordinary open waits for a writer that never comes
  Folder,
  Device,  // a link to /dev/zero, which never ends
  Socket,  // a bound Unix socket, left behind
};

inline const char* strange_file_name(StrangeFile kind) {
  switch (kind) {
    case StrangeFile::Fifo: return "a FIFO";
    case StrangeFile::Folder: return "a folder";
    case StrangeFile::Device: return "a device";
    case StrangeFile::Socket: return "a socket";
  }
  return "?";
}

inline constexpr StrangeFile kStrangeFiles[] = {StrangeFile::Fifo, StrangeFile::Folder, StrangeFile::Device,
                                                StrangeFile::Socket};

// Puts one at `path` (which must not exist); false when it could not.
inline bool make_strange_file(const std::filesystem::path& path, StrangeFile kind) {
  switch (kind) {
    case StrangeFile::Fifo: return ::mkfifo(path.c_str(), 0600) == 0;
    case StrangeFile::Folder: return ::mkdir(path.c_str(), 0700) == 0;
    case StrangeFile::Device: return ::symlink("/dev/zero", path.c_str()) == 0;
    case StrangeFile::Socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (path.native().size() >= sizeof address.sun_path) return false;
      std::strcpy(address.sun_path, path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      return bound;
    }
  }
  return false;
}

// Runs `work` on a thread of its own and waits for it at most `limit`.
// False when it was still running then: a FIFO at `path` (if any) is then
// opened for writing and closed, which ends a read waiting on it, so that
// the test can end.
inline bool finishes_within(std::chrono::milliseconds limit, std::function<void()> work,
                            const std::filesystem::path& path = {}) {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(limit) == std::future_status::ready) return true;
  for (int i = 0; i < 100 && done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i)
    if (!path.empty()) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  return false;
}

}  // namespace twk::rig
