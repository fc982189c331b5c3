#pragma once
// The owner of one SSH session: a thread that makes every libssh call for
// it. Internal to the ssh module (it includes libssh).
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "apps/desktop/ssh/connect.h"
#include "base/async.h"
#include "base/unique_fd.h"

namespace twk::desktop {

using SteadyTime = std::chrono::steady_clock::time_point;

class SshConnectionOwner;

// Work that lives on the owner thread until it finishes: a handshake, an
// exec channel, a tunnel listener, a forwarded connection.
class OwnerOp {
 public:
  virtual ~OwnerOp() = default;
  // Makes what progress it can without blocking; false when finished.
  virtual bool step(SshConnectionOwner& owner) = 0;
  // Descriptors (besides the session's socket) whose readiness it waits on;
  // after the wait, `polled` gets each one's events in the same order.
  virtual void want(std::vector<pollfd>& fds) { (void)fds; }
  virtual void polled(const pollfd* fds, std::size_t count) {
    (void)fds;
    (void)count;
  }
  virtual std::optional<SteadyTime> deadline() const { return std::nullopt; }
  // It stopped with work left (its turn was used up): the owner must not
  // sleep before its next turn.
  virtual bool busy() const { return false; }
  // The owner is shutting down: finish now (answer any awaiting caller).
  virtual void abandon() = 0;
  // Counts as use of the connection (keeps the inactivity timer from
  // closing it) while it exists.
  virtual bool holds_connection() const { return true; }
};

class SshConnectionOwner {
 public:
  // Takes the session (already given its connected socket).
  SshConnectionOwner(ssh_session session, const SshClientConfig& config);
  ~SshConnectionOwner();  // stops the thread, abandons every op, frees the session
  SshConnectionOwner(const SshConnectionOwner&) = delete;
  SshConnectionOwner& operator=(const SshConnectionOwner&) = delete;

  // Runs `fn` on the owner thread. Safe from any thread.
  void post(std::move_only_function<void()> fn);
  // Runs `fn` on the owner thread and waits for it (never call it from the
  // owner thread).
  void call(std::move_only_function<void()> fn);

  // Owner thread only.
  ssh_session session() { return session_; }
  void add(std::unique_ptr<OwnerOp> op) { ops_.push_back(std::move(op)); }
  // The transport is up: from now on incoming packets are processed even
  // while no op reads them.
  void mark_connected();
  // Every packet that libssh files under `channel` (data, end, close, a
  // grown window) earns all ops another turn before the owner sleeps: any
  // op's libssh call may read packets that belong to another op's channel.
  void watch(ssh_channel channel) {
    sessions_opened_.fetch_add(1, std::memory_order_relaxed);
    ssh_set_channel_callbacks(channel, &channel_callbacks_);
  }
  // The same, and the owner keeps note of which such channels got anything
  // for take_news; call forget before freeing the channel.
  void watch_with_news(ssh_channel channel) {
    forwards_opened_.fetch_add(1, std::memory_order_relaxed);
    ssh_set_channel_callbacks(channel, &news_callbacks_);
  }
  // The channels made on the connection so far, each watched once: session
  // channels (a command, SFTP, a tunnel's proof command) and forwards. Any
  // thread.
  unsigned sessions_opened() const { return sessions_opened_.load(std::memory_order_relaxed); }
  unsigned forwards_opened() const { return forwards_opened_.load(std::memory_order_relaxed); }
  // Whether libssh filed anything under `channel` (watched with news) since
  // the last call; clears it. What a channel receives only ever comes with a
  // packet, so an op that asks this before reading saves a read that would
  // find nothing, and the system call that read makes to look at the socket.
  bool take_news(ssh_channel channel) { return news_.erase(channel) > 0; }
  void forget(ssh_channel channel) { news_.erase(channel); }
  // Bytes libssh has read from the session's socket so far. A read that
  // returned no channel data but moved this on took part of a packet: the
  // socket may hold more.
  std::uint64_t bytes_received() const { return socket_counter_.in_bytes; }
  // Sends the disconnect message and closes the socket.
  void disconnect();
  bool connected() const { return alive_.load(); }
  // The error of an operation on a connection that is gone: Protocol saying
  // how it ended.
  SshError closed_error() const;
  // The error of a libssh call that failed just now: closed_error when the
  // connection went with it, else Protocol with libssh's text.
  SshError failure();

 private:
  void run();
  static void kick(void* self) { static_cast<SshConnectionOwner*>(self)->kicked_ = true; }
  // libssh filed something under `channel` (a callback's userdata: the owner).
  static void note_channel(ssh_channel channel, void* self);
  void check_alive();
  ssh_session session_;
  ssh_event event_ = nullptr;
  std::chrono::milliseconds inactivity_;
  SteadyTime last_activity_;
  UniqueFd wake_fd_;
  std::atomic<bool> alive_{false};
  std::atomic<unsigned> sessions_opened_{0}, forwards_opened_{0};
  std::atomic<bool> stop_{false};
  std::mutex inbox_mutex_;
  std::vector<std::move_only_function<void()>> inbox_;
  std::vector<std::unique_ptr<OwnerOp>> ops_;
  std::string last_error_;
  ssh_channel_callbacks_struct channel_callbacks_{};
  ssh_channel_callbacks_struct news_callbacks_{};
  ssh_counter_struct socket_counter_{};
  std::unordered_set<ssh_channel> news_;
  bool kicked_ = false;
  std::thread thread_;
};

// The text of the session's last error.
std::string ssh_error_text(ssh_session session);

// Drops `ref` on a thread of its own rather than the caller's. An op on an
// owner thread that holds a reference to its own connection hands it over
// here: the last reference going away there would have the owner join its
// own thread.
void release_off_owner(std::shared_ptr<void> ref);

template <class R>
using OwnerOutcome = std::shared_ptr<twk::detail::Outcome<R>>;

template <class R>
void finish(const OwnerOutcome<R>& out, R value) {
  out->value.emplace(std::move(value));
  out->finish(nullptr);
}

template <class R>
asio::awaitable<R> await_outcome(OwnerOutcome<R> out) {
  co_await out->wait();
  co_return std::move(*out->value);
}

// Hands `start` an outcome on the owner thread at once and returns the wait
// for it; the op that `start` creates finishes the outcome exactly once.
// Deliberately not a coroutine itself: `start` owns secrets and move-only
// state, which must not become a by-value coroutine parameter (g++ 12 may
// copy such a temporary bitwise into the frame and destroy it twice).
template <class R, class Start>
asio::awaitable<R> on_owner(SshConnectionOwner& owner, Start start) {
  auto out = std::make_shared<twk::detail::Outcome<R>>();
  owner.post([out, start = std::move(start)]() mutable { start(out); });
  return await_outcome(std::move(out));
}

}  // namespace twk::desktop
