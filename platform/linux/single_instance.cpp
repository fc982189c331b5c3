/*
 * Keeps one running instance per user through a Unix socket. A start first connects and hands its
 * arguments and working folder, as a JSON message, to an instance already listening; only when
 * nobody answers does it remove a stale socket, bind its own and start a listener thread that
 * accepts later starts. Both ends check that the peer runs as the same user, and every wait is
 * bounded in time and every read in size. The listener stops and unlinks the socket when the
 * claim's last shared owner lets it go.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/json.h"
#include "base/unique_fd.h"
#include "platform/app_identity.h"
#include "platform/user_folders.h"

namespace twk::platform {

namespace {

// read_all gives up once more than this many bytes have arrived.
constexpr std::size_t kMaxMessage = 64 * 1024;
// Each wait for readiness gives up after five seconds, so a stalled peer cannot hold a start or
// the listener thread forever.
constexpr int kIoTimeoutMs = 5000;

std::string errno_text(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }


// Asks the kernel for the credentials of the process at the other end; a failed query counts as
// another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, kIoTimeoutMs)) return false;
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything up to the end of the stream, bounded in size and time.
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN, kIoTimeoutMs)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // End of stream marks the end of the message, so messages carry no length prefix.
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return std::nullopt;
  }
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Both callers have checked the path is shorter than sun_path, so the zeroed remainder keeps it
  // NUL-terminated.
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return addr;
}

// The folder exists, is ours and nobody else may enter it.
expected<void, SingleInstanceError> private_folder(const std::filesystem::path& dir) {
  // An existing entry is accepted here and judged by lstat below, which does not follow a symbolic
  // link, so a link at this name fails the directory check.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return unexpected(SingleInstanceError{errno_text("не удалось создать папку " + dir.string(), errno)});
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0)
    return unexpected(SingleInstanceError{errno_text("папка " + dir.string(), errno)});
  // Mode 0755 has group and other bits 055 and is refused; only a folder of this user with no
  // group or other access passes.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return unexpected(SingleInstanceError{"папка " + dir.string() + " чужая или открыта другим пользователям"});
  return {};
}

std::string start_message(const InstanceStart& start) {
  json::Value args = json::Value::array();
  for (const auto& a : start.args) args.push(json::Value(a));
  json::Value v = json::Value::object();
  v.set("args", std::move(args));
  v.set("cwd", json::Value(start.cwd));
  return json::write_compact(v);
}

std::optional<InstanceStart> parse_start(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* args = v->find("args");
  const json::Value* cwd = v->find("cwd");
  if (!args || !args->is_array() || !cwd || !cwd->is_string()) return std::nullopt;
  InstanceStart start{{}, cwd->as_string()};
  for (const auto& a : args->items()) {
    if (!a.is_string()) return std::nullopt;
    start.args.push_back(a.as_string());
  }
  return start;
}

enum class Handover { Done, NoInstance, Failed };

// Hands the start to a running instance: sends the message, then waits for
// its acknowledgement (the end of its stream).
Handover hand_over(const std::filesystem::path& socket, const InstanceStart& mine) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Handover::Failed;
  sockaddr_un addr = socket_address(socket);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return errno == ECONNREFUSED || errno == ENOENT ? Handover::NoInstance : Handover::Failed;
  if (!same_user(fd.get())) return Handover::Failed;
  if (!write_all(fd.get(), start_message(mine))) return Handover::Failed;
  ::shutdown(fd.get(), SHUT_WR);
  // Any clean end of stream counts as done, even with nothing written back; only a timeout, read
  // error or oversized reply is a failure.
  return read_all(fd.get()) ? Handover::Done : Handover::Failed;
}

}  // namespace

class InstanceListener {
 public:
  InstanceListener(UniqueFd listen_fd, UniqueFd wake_read, UniqueFd wake_write, std::filesystem::path path,
                   std::function<void(InstanceStart)> on_start)
      : listen_(std::move(listen_fd)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        path_(std::move(path)),
        on_start_(std::move(on_start)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~InstanceListener() {
    // One byte on the wake pipe makes serve's poll return so the join cannot hang; the socket is
    // unlinked only after the thread has stopped.
    char b = 1;
    (void)!::write(wake_write_.get(), &b, 1);
    thread_.join();
    ::unlink(path_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      pollfd p[2] = {{listen_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      UniqueFd client(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // A failed accept or a peer of another user is dropped without a reply.
      if (client.get() < 0 || !same_user(client.get())) continue;
      auto text = read_all(client.get());
      if (!text) continue;
      // on_start runs on this thread before the acknowledgement, so an on_start that takes over
      // five seconds makes the sender report a failure; an unparsable message gets no reply.
      if (auto start = parse_start(*text)) {
        on_start_(std::move(*start));
        write_all(client.get(), "ok\n");
      }
    }
  }

  UniqueFd listen_, wake_read_, wake_write_;
  std::filesystem::path path_;
  std::function<void(InstanceStart)> on_start_;
  std::thread thread_;
};

expected<std::filesystem::path, SingleInstanceError> instance_socket_path() { return instance_socket_path("/tmp"); }

expected<std::filesystem::path, SingleInstanceError> instance_socket_path(const std::filesystem::path& shared_tmp) {
  auto socket_in = [](const std::filesystem::path& dir) -> expected<std::filesystem::path, SingleInstanceError> {
    auto path = dir / "instance.sock";
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path))
      return unexpected(SingleInstanceError{"слишком длинный путь сокета: " + path.string()});
    return path;
  };
  // A relative XDG_RUNTIME_DIR is ignored; the folder under it is checked later by
  // acquire_instance through private_folder.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && std::filesystem::path(runtime).is_absolute())
    return socket_in(std::filesystem::path(runtime) / kAppIdentifier);
  // For uid 1000 this is /tmp/<identifier>-1000; if that folder is another user's or open to
  // others, the per-user data folder is used instead.
  const auto tmp = shared_tmp / (std::string(kAppIdentifier) + "-" + std::to_string(getuid()));
  if (private_folder(tmp)) return socket_in(tmp);
  auto local = local_app_data_dir();
  if (!local) return unexpected(SingleInstanceError{local.error().message});
  std::error_code ec;
  std::filesystem::create_directories(*local, ec);
  if (ec) return unexpected(SingleInstanceError{"не удалось создать папку " + local->string() + ": " + ec.message()});
  const auto own = *local / "instance";
  if (auto folder = private_folder(own); !folder) return unexpected(folder.error());
  return socket_in(own);
}

expected<InstanceClaim, SingleInstanceError> acquire_instance(const std::filesystem::path& socket,
                                                              const InstanceStart& mine,
                                                              std::function<void(InstanceStart)> on_start) {
  if (socket.native().size() >= sizeof(sockaddr_un{}.sun_path))
    return unexpected(SingleInstanceError{"слишком длинный путь сокета: " + socket.string()});
  if (auto folder = private_folder(socket.parent_path()); !folder) return unexpected(folder.error());
  // Two starts at once: the one that loses the bind hands over to the other.
  for (int attempt = 0; attempt < 3; ++attempt) {
    switch (hand_over(socket, mine)) {
      case Handover::Done: return InstanceClaim{};
      case Handover::Failed:
        return unexpected(SingleInstanceError{"запущенная копия не приняла запуск: " + socket.string()});
      case Handover::NoInstance: break;
    }
    // Nobody listens: a socket left behind by an ended instance goes.
    struct stat st{};
    // Only a socket is unlinked; any other file at that path stays and makes bind fail.
    if (::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return unexpected(SingleInstanceError{errno_text("сокет", errno)});
    sockaddr_un addr = socket_address(socket);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (errno == EADDRINUSE) continue;
      return unexpected(SingleInstanceError{errno_text("сокет " + socket.string(), errno)});
    }
    if (::listen(fd.get(), 8) != 0) return unexpected(SingleInstanceError{errno_text("сокет", errno)});
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return unexpected(SingleInstanceError{errno_text("pipe", errno)});
    return InstanceClaim{std::make_shared<InstanceListener>(std::move(fd), UniqueFd(pipe_fds[0]), UniqueFd(pipe_fds[1]), socket,
                                                            std::move(on_start))};
  }
  return unexpected(SingleInstanceError{"не удалось занять сокет " + socket.string()});
}

}  // namespace twk::platform
