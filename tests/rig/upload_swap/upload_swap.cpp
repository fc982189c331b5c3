// twk-upload-swap FOLDER NAME WHEN ACTION [ARG]
//
// Watches FOLDER (inotify) and changes FOLDER/NAME once, then exits. WHEN:
//   written   a non-empty FOLDER/NAME has been written and closed (or moved
//             there)
//   made      a file FOLDER/NAME has just been created (empty still)
//   removed   FOLDER/NAME has just been removed (or moved away)
// ACTION:
//   rewrite TEXT    writes TEXT over the file (the same inode, truncated)
//   link TARGET     puts a symbolic link to TARGET in its place
//   fifo            puts a FIFO in its place
//   file TEXT       puts a new file holding TEXT in its place (another
//                   install's upload of the same name)
// A link, a FIFO or a file is made at the path, or, when something stands
// there, beside it and renamed over it. It prints "watching" once the watch
// is set and, after the change, "swapped", or "swapped late" when a removed
// path was taken again before the change (a new file made in between), each
// on a line of its own, flushed.
// It gives up after 60 s (exit 2).
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Ends the watch that saw no moment in time.
extern "C" void give_up(int) { ::_exit(2); }

int fail(const char* what) {
  std::fprintf(stderr, "twk-upload-swap: %s: %s\n", what, std::strerror(errno));
  return 1;
}

// Puts a new entry made by `make` at `path`: where the path is free, made
// there (then `late` is false); else made beside it and renamed over
// whatever stands there (then `late` is true).
template <class Make>
bool replace_with(const std::string& path, bool& late, Make make) {
  late = false;
  if (make(path)) return true;
  if (errno != EEXIST) return false;
  late = true;
  const std::string side = path + ".swap";
  ::unlink(side.c_str());
  return make(side) && ::rename(side.c_str(), path.c_str()) == 0;
}

// Whether `event` on `path` is the moment WHEN names.
bool is_the_moment(const std::string& when, const inotify_event& event, const std::string& path) {
  struct stat st {};
  if (when == "removed") return (event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (when == "made") return (event.mask & IN_CREATE) != 0;
  return (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0 && st.st_size != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: twk-upload-swap FOLDER NAME written|made|removed rewrite TEXT|link TARGET|fifo|file TEXT\n");
    return 64;
  }
  const std::string folder = argv[1], name = argv[2], when = argv[3], action = argv[4];
  const std::string arg = argc > 5 ? argv[5] : "";
  const std::string path = folder + "/" + name;
  if (when != "written" && when != "made" && when != "removed") {
    std::fprintf(stderr, "twk-upload-swap: unknown moment %s\n", when.c_str());
    return 64;
  }
  std::signal(SIGALRM, give_up);
  ::alarm(60);

  const int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return fail("inotify_init1");
  if (::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM) <
      0)
    return fail("inotify_add_watch");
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
      if (event->len == 0 || name != event->name || !is_the_moment(when, *event, path)) continue;
      bool done = false, late = false;
      if (action == "rewrite") {
        const int out = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        done = out >= 0 && ::write(out, arg.data(), arg.size()) == static_cast<ssize_t>(arg.size());
        if (out >= 0) ::close(out);
      } else if (action == "link") {
        done = replace_with(path, late, [&](const std::string& at) { return ::symlink(arg.c_str(), at.c_str()) == 0; });
      } else if (action == "fifo") {
        done = replace_with(path, late, [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; });
      } else if (action == "file") {
        done = replace_with(path, late, [&](const std::string& at) {
          const int out = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
          if (out < 0) return false;
          const bool wrote = ::write(out, arg.data(), arg.size()) == static_cast<ssize_t>(arg.size());
          return ::close(out) == 0 && wrote;
        });
      } else {
        std::fprintf(stderr, "twk-upload-swap: unknown action %s\n", action.c_str());
        return 64;
      }
      if (!done) return fail(action.c_str());
      // Only a moment after which the path is free can be missed.
      std::printf(late && when == "removed" ? "swapped late\n" : "swapped\n");
      std::fflush(stdout);
      return 0;
    }
  }
}
