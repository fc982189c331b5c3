#pragma once
// Parking places for coroutines, the building block of the async
// primitives: one coroutine parked until another thread wakes it, and a
// FIFO of such parked coroutines. Internal to base/async.
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace twk::detail {

// One coroutine parked until another thread wakes it. It lives in the parked
// coroutine's frame; wake() and the queue links are used only under the
// owning primitive's mutex.
//
// A parked coroutine waits on a timer of its own executor, so a suspended
// wait belongs to its io_context like any other asio operation: destroying
// the io_context destroys the parked coroutine, and it leaves its queue as
// it goes.
class Parking {
 public:
  explicit Parking(const asio::any_io_executor& ex);
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;

  // Owner's mutex held.
  void wake();
  bool woken() const { return woken_; }

  // Owner's mutex not held. Parks until wake(); the mutex is taken while the
  // wait starts, so a wake-up between the caller's check and the wait is not
  // lost. Throws system_error(operation_aborted) when the coroutine is
  // cancelled before it is woken.
  asio::awaitable<void> park(std::mutex& owner);

 private:
  friend class WaitQueue;
  asio::steady_timer timer_;
  bool woken_ = false;
  bool queued_ = false;
  Parking* prev_ = nullptr;
  Parking* next_ = nullptr;
};

// FIFO of parked coroutines; every call under the owner's mutex.
class WaitQueue {
 public:
  void push(Parking& p) noexcept;
  void remove(Parking& p) noexcept;  // no-op when not queued
  Parking* pop() noexcept;           // the longest waiter, or nullptr
  void wake_all();
  bool empty() const noexcept { return head_ == nullptr; }

  // Takes a parked coroutine out of the queue however its wait ends
  // (woken, cancelled, or its frame destroyed).
  class Leave {
   public:
    Leave(std::mutex& m, WaitQueue& q, Parking& p) : m_(m), q_(q), p_(p) {}
    Leave(const Leave&) = delete;
    ~Leave() {
      std::lock_guard lock(m_);
      q_.remove(p_);
    }

   private:
    std::mutex& m_;
    WaitQueue& q_;
    Parking& p_;
  };

 private:
  Parking* head_ = nullptr;
  Parking* tail_ = nullptr;
};

}  // namespace twk::detail
