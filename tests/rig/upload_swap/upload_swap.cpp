// twk-upload-swap FOLDER NAME ACTION [ARG]
//
// Watches FOLDER (inotify) and, as soon as a non-empty FOLDER/NAME has been
// written and closed (or moved there), changes it once and exits:
//   rewrite TEXT    writes TEXT over the file (the same inode, truncated)
//   link TARGET     puts a symbolic link to TARGET in its place
//   fifo            puts a FIFO in its place
// It prints "watching" once the watch is set and "swapped" after the change
// (each on a line of its own, flushed), and gives up after 60 s (exit 2).
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "twk-upload-swap: %s: %s\n", what, std::strerror(errno));
  return 1;
}

// Puts a new entry made by `make` at `path` in one rename.
template <class Make>
bool replace_with(const std::string& path, Make make) {
  const std::string side = path + ".swap";
  ::unlink(side.c_str());
  return make(side) && ::rename(side.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: twk-upload-swap FOLDER NAME rewrite TEXT|link TARGET|fifo\n");
    return 64;
  }
  const std::string folder = argv[1], name = argv[2], action = argv[3];
  const std::string arg = argc > 4 ? argv[4] : "";
  const std::string path = folder + "/" + name;
  ::alarm(60);  // SIGALRM ends it

  const int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return fail("inotify_init1");
  if (::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) return fail("inotify_add_watch");
  std::printf("watching\n");
  std::fflush(stdout);

  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("read");
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + event->len;
      struct stat st {};
      if (event->len == 0 || name != event->name || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          st.st_size == 0)
        continue;
      bool done = false;
      if (action == "rewrite") {
        const int out = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        done = out >= 0 && ::write(out, arg.data(), arg.size()) == static_cast<ssize_t>(arg.size());
        if (out >= 0) ::close(out);
      } else if (action == "link") {
        done = replace_with(path, [&](const std::string& side) { return ::symlink(arg.c_str(), side.c_str()) == 0; });
      } else if (action == "fifo") {
        done = replace_with(path, [](const std::string& side) { return ::mkfifo(side.c_str(), 0600) == 0; });
      } else {
        std::fprintf(stderr, "twk-upload-swap: unknown action %s\n", action.c_str());
        return 64;
      }
      if (!done) return fail(action.c_str());
      std::printf("swapped\n");
      std::fflush(stdout);
      return 0;
    }
  }
}
