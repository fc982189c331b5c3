#include "base/async/mutex.h"

#include <asio/this_coro.hpp>

namespace twk {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto ex = co_await asio::this_coro::executor;
  std::optional<detail::Parking> parking;
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    waiters_.push(parking.emplace(ex));
  }
  // However the wait ends, the waiter leaves the queue, and a lock handed to
  // it that it does not take goes on to the next waiter.
  struct Claim {
    AsyncMutex& m;
    detail::Parking& parking;
    bool taken = false;
    ~Claim() {
      std::lock_guard lock(m.mutex_);
      m.waiters_.remove(parking);
      if (parking.woken() && !taken) m.hand_over();
    }
  } claim{*this, *parking};
  co_await parking->park(mutex_);  // returns only when the lock was handed over
  claim.taken = true;
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void AsyncMutex::release() {
  std::lock_guard lock(mutex_);
  hand_over();
}

void AsyncMutex::hand_over() {
  if (detail::Parking* next = waiters_.pop())
    next->wake();
  else
    locked_ = false;
}

}  // namespace twk
