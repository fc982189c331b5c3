#pragma once
// A fair (first come, first served) mutex for coroutines. Never hold it
// across a network request, a remote command or a window operation.
//
// Any thread and any number of coroutines may use it at once; a Guard is
// owned by one coroutine at a time (it may be moved). The mutex must
// outlive every coroutine that may still wait on it, and every Guard; it
// does when it outlives the Runtime.
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/async/parking.h"

namespace twk {

class AsyncMutex {
 public:
  // Ownership of the lock; movable. Destruction or unlock() hands the lock
  // to the longest waiter, or frees it.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    bool owns_lock() const { return m_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->release();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. A cancelled wait throws system_error(operation_aborted)
  // and leaves the queue; a lock handed to it meanwhile goes to the next waiter.
  asio::awaitable<Guard> lock();
  // The lock when it is free and nobody waits for it, otherwise nothing.
  std::optional<Guard> try_lock();

 private:
  void release();
  void hand_over();  // mutex_ held

  std::mutex mutex_;
  bool locked_ = false;
  detail::WaitQueue waiters_;
};

}  // namespace twk
