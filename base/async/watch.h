#pragma once
// A watch channel of one value: the latest value and a version that grows by
// one with every set(). Readers never see a torn value; waiters see the
// latest value, not every one in between. Any thread; it must outlive every
// coroutine that may still wait on it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "base/async/parking.h"

namespace twk {

template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : value_(std::move(initial)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Replaces the value, bumps the version and wakes every waiter.
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    ++version_;
    waiters_.wake_all();
  }
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // 0 until the first set().
  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }
  // Completes when the version is newer than `seen` (at once if it already
  // is) with the current value, and stores that version in `seen`. `seen`
  // must stay alive until the wait ends.
  asio::awaitable<T> changed(std::uint64_t& seen) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      std::optional<detail::Parking> parking;
      {
        std::lock_guard lock(mutex_);
        if (version_ > seen) {
          seen = version_;
          co_return value_;
        }
        waiters_.push(parking.emplace(ex));
      }
      detail::WaitQueue::Leave leave(mutex_, waiters_, *parking);
      co_await parking->park(mutex_);
    }
  }

 private:
  mutable std::mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  detail::WaitQueue waiters_;
};

}  // namespace twk
