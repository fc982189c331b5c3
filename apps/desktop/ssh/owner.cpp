/*
 * Runs one libssh session on a thread of its own. Other threads hand it work through post or call,
 * which queue a function and wake the thread through an eventfd. Each loop runs the queued work,
 * steps every op until it reports being finished, and closes an idle connection. It then polls the
 * wake descriptor, the session socket and the ops' own descriptors until the nearest deadline.
 * Channel callbacks only set kicked_ or note a channel, so packets read on behalf of one op give
 * all ops another turn.
 */
#include "apps/desktop/ssh/owner.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>

namespace twk::desktop {

// A missing or empty libssh text becomes a fixed closed-connection message, so the result is never
// empty.
std::string ssh_error_text(ssh_session session) {
  const char* text = ssh_get_error(session);
  if (text == nullptr || *text == '\0') return "соединение закрыто";
  return text;
}

void release_off_owner(std::shared_ptr<void> ref) {
  struct Releaser {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<void>> queue;
  };
  // Lives for the whole process: its thread may still run at exit.
  static Releaser* releaser = [] {
    auto* r = new Releaser;
    std::thread([r] {
      std::unique_lock lock(r->mutex);
      for (;;) {
        r->wake.wait(lock, [r] { return !r->queue.empty(); });
        auto next = std::move(r->queue.front());
        r->queue.pop_front();
        lock.unlock();
        next.reset();
        lock.lock();
      }
    }).detach();
    return r;
  }();
  {
    std::lock_guard lock(releaser->mutex);
    releaser->queue.push_back(std::move(ref));
  }
  releaser->wake.notify_one();
}

SshConnectionOwner::SshConnectionOwner(ssh_session session, const SshClientConfig& config)
    : session_(session),
      inactivity_(config.inactivity_timeout),
      last_activity_(std::chrono::steady_clock::now()) {
  wake_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ssh_set_counters(session_, &socket_counter_, nullptr);
  channel_callbacks_.userdata = this;
  channel_callbacks_.channel_data_function = [](ssh_session, ssh_channel, void*, uint32_t, int, void* self) {
    kick(self);
    return 0;  // the data stays in the channel's buffer for its op
  };
  channel_callbacks_.channel_eof_function = [](ssh_session, ssh_channel, void* self) { kick(self); };
  channel_callbacks_.channel_close_function = [](ssh_session, ssh_channel, void* self) { kick(self); };
  channel_callbacks_.channel_write_wontblock_function = [](ssh_session, ssh_channel, uint32_t, void* self) {
    kick(self);
    return 0;
  };
  news_callbacks_.userdata = this;
  news_callbacks_.channel_data_function = [](ssh_session, ssh_channel channel, void*, uint32_t, int, void* self) {
    note_channel(channel, self);
    return 0;
  };
  news_callbacks_.channel_eof_function = [](ssh_session, ssh_channel channel, void* self) { note_channel(channel, self); };
  news_callbacks_.channel_close_function = [](ssh_session, ssh_channel channel, void* self) {
    note_channel(channel, self);
  };
  news_callbacks_.channel_write_wontblock_function = [](ssh_session, ssh_channel channel, uint32_t, void* self) {
    note_channel(channel, self);
    return 0;
  };
  ssh_callbacks_init(&news_callbacks_);
  ssh_callbacks_init(&channel_callbacks_);
  thread_ = std::thread([this] { run(); });
}

SshConnectionOwner::~SshConnectionOwner() {
  // Posting an empty function wakes a poll that may wait without limit, so the loop sees stop_ and
  // the join can return.
  stop_ = true;
  post([] {});
  thread_.join();
  // Work posted after the loop ended still gets its answer.
  std::vector<std::move_only_function<void()>> late;
  {
    std::lock_guard lock(inbox_mutex_);
    late.swap(inbox_);
  }
  for (auto& fn : late) fn();
  alive_ = false;
  // alive_ is cleared before the ops answer their callers. The session is freed last, after its
  // event, since ops release rather than free their channels.
  for (auto& op : ops_) op->abandon();
  ops_.clear();
  if (event_ != nullptr) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  ssh_free(session_);
}

void SshConnectionOwner::note_channel(ssh_channel channel, void* self) {
  auto* owner = static_cast<SshConnectionOwner*>(self);
  owner->kicked_ = true;
  owner->news_.insert(channel);
}

void SshConnectionOwner::post(std::move_only_function<void()> fn) {
  {
    std::lock_guard lock(inbox_mutex_);
    inbox_.push_back(std::move(fn));
  }
  std::uint64_t one = 1;
  (void)!::write(wake_fd_.get(), &one, sizeof one);
}

void SshConnectionOwner::call(std::move_only_function<void()> fn) {
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing by reference holds only because the wait below keeps fn and done alive until the
  // posted function has run.
  post([&] {
    fn();
    done.set_value();
  });
  finished.wait();
}

void SshConnectionOwner::mark_connected() {
  alive_ = true;
  event_ = ssh_event_new();
  if (event_ != nullptr) ssh_event_add_session(event_, session_);
}

void SshConnectionOwner::disconnect() {
  if (alive_) {
    // libssh sends the disconnect message but leaves a socket it was given
    // (SSH_OPTIONS_FD) open, forgetting it: close it here, or every
    // connection would keep its descriptor and the server its session.
    // When libssh closed the socket itself (an error), it gives no fd.
    const socket_t fd = ssh_get_fd(session_);
    ssh_disconnect(session_);
    if (fd != SSH_INVALID_SOCKET) ::close(fd);
  }
  alive_ = false;
}

SshError SshConnectionOwner::closed_error() const {
  return SshError::of(SshError::Kind::Protocol, last_error_.empty() ? "соединение закрыто" : last_error_);
}

SshError SshConnectionOwner::failure() {
  // Checking first means a call that failed because the connection just dropped reports
  // closed_error, not libssh's text.
  check_alive();
  if (!alive_) return closed_error();
  return SshError::of(SshError::Kind::Protocol, ssh_error_text(session_));
}

void SshConnectionOwner::check_alive() {
  if (alive_ && (ssh_is_connected(session_) == 0 || ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
    last_error_ = ssh_error_text(session_);
    alive_ = false;
  }
}

void SshConnectionOwner::run() {
  std::vector<pollfd> fds;
  while (!stop_) {
    std::vector<std::move_only_function<void()>> work;
    {
      std::lock_guard lock(inbox_mutex_);
      work.swap(inbox_);
    }
    for (auto& fn : work) fn();

    // Steps may enable each other (a read frees room for a write), so each
    // op gets its turn after every wake-up.
    kicked_ = false;
    // A finished op is erased without advancing i, so the op moved into its slot still gets its
    // turn.
    for (std::size_t i = 0; i < ops_.size();) {
      if (ops_[i]->step(*this)) {
        ++i;
      } else {
        ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    check_alive();

    auto now = std::chrono::steady_clock::now();
    bool held = std::any_of(ops_.begin(), ops_.end(), [](auto& op) { return op->holds_connection(); });
    // An op holding the connection restarts the idle clock each turn; only with none left and no
    // readable socket for inactivity_ does the owner disconnect.
    if (held) last_activity_ = now;
    if (alive_ && !held && now - last_activity_ >= inactivity_) {
      last_error_ = "соединение закрыто после простоя";
      disconnect();
    }

    fds.clear();
    fds.push_back({wake_fd_.get(), POLLIN, 0});
    socket_t sock = alive_ ? ssh_get_fd(session_) : SSH_INVALID_SOCKET;
    if (sock != SSH_INVALID_SOCKET) {
      short events = POLLIN;
      // POLLOUT only while libssh has queued output; otherwise an always-writable socket would end
      // every poll at once.
      if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) events |= POLLOUT;
      fds.push_back({sock, events, 0});
    }
    std::optional<SteadyTime> wake_at;
    if (alive_ && !held) wake_at = last_activity_ + inactivity_;
    // Records where each op's descriptors start. With the wake fd at 0 and the socket at 1, an op
    // wanting two starts at 2 and the next at 4, so polled gets back exactly its own entries.
    std::vector<std::size_t> first_fd(ops_.size() + 1);
    for (std::size_t i = 0; i < ops_.size(); ++i) {
      first_fd[i] = fds.size();
      ops_[i]->want(fds);
      if (auto d = ops_[i]->deadline(); d && (!wake_at || *d < *wake_at)) wake_at = d;
    }
    first_fd[ops_.size()] = fds.size();
    int timeout = -1;
    // A kick during stepping or a busy op means work is waiting, so poll only checks readiness.
    // Otherwise it sleeps to the nearest deadline, rounded up and clamped to 0..60000 ms, so one
    // 1.2 ms away gives 2.
    if (kicked_ || std::any_of(ops_.begin(), ops_.end(), [](auto& op) { return op->busy(); })) {
      timeout = 0;
    } else if (wake_at) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now).count();
      timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
    }
    // A failed poll, such as one cut short by a signal, restarts the loop without reading any
    // readiness.
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
    for (std::size_t i = 0; i < ops_.size(); ++i) {
      ops_[i]->polled(fds.data() + first_fd[i], first_fd[i + 1] - first_fd[i]);
    }
    if (fds[0].revents != 0) {
      std::uint64_t n;
      (void)!::read(wake_fd_.get(), &n, sizeof n);
    }
    if (sock != SSH_INVALID_SOCKET && fds[1].revents != 0) {
      last_activity_ = std::chrono::steady_clock::now();
      // Readiness counts as activity. dopoll without waiting processes the packets, whose
      // callbacks set kicked_ for the next loop.
      if (event_ != nullptr) ssh_event_dopoll(event_, 0);
    }
  }
}

}  // namespace twk::desktop
