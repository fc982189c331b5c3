#pragma once
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "base/async/parking.h"

namespace twk {

// An asynchronous once-cell. One initialiser runs at a time; others wait for
// it. A value, once stored, never changes. When the initialiser fails (an
// error result or an exception) or is abandoned (cancelled, or its frame
// destroyed), the cell stays empty and the next waiter runs its own
// initialiser.
template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The value, or nullptr while the cell is empty.
  const T* get() const {
    std::lock_guard lock(mutex_);
    return value_ ? &*value_ : nullptr;
  }

  // `init` returns asio::awaitable<T>. Returns (a copy of) the value; an
  // exception of `init` reaches only the caller whose `init` threw.
  template <class F>
  asio::awaitable<T> get_or_init(F init) {
    if (auto value = co_await claim()) co_return std::move(*value);
    Attempt attempt(*this);
    T value = co_await init();
    co_return attempt.fill(std::move(value));
  }

  // `init` returns asio::awaitable<twk::expected<T, E>>. An error is
  // returned to this caller only and leaves the cell empty.
  template <class F>
  auto get_or_try_init(F init) -> asio::awaitable<typename std::invoke_result_t<F&>::value_type> {
    using Result = typename std::invoke_result_t<F&>::value_type;
    if (auto value = co_await claim()) co_return Result(std::move(*value));
    Attempt attempt(*this);
    Result result = co_await init();
    if (!result) co_return result;
    co_return Result(attempt.fill(std::move(*result)));
  }

 private:
  // The running initialiser's hold on the cell: releases it unfilled unless
  // fill() was called, and wakes the waiters either way.
  class Attempt {
   public:
    explicit Attempt(OnceCell& cell) : cell_(cell) {}
    Attempt(const Attempt&) = delete;
    ~Attempt() {
      if (filled_) return;
      std::lock_guard lock(cell_.mutex_);
      cell_.running_ = false;
      cell_.waiters_.wake_all();
    }
    T fill(T value) {
      std::lock_guard lock(cell_.mutex_);
      cell_.value_.emplace(std::move(value));
      cell_.running_ = false;
      filled_ = true;
      cell_.waiters_.wake_all();
      return *cell_.value_;
    }

   private:
    OnceCell& cell_;
    bool filled_ = false;
  };

  // The value when there is one; nothing when the caller has become the
  // initialiser. Waits while another initialiser runs.
  asio::awaitable<std::optional<T>> claim() {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      std::optional<detail::Parking> parking;
      {
        std::lock_guard lock(mutex_);
        if (value_) co_return *value_;
        if (!running_) {
          running_ = true;
          co_return std::nullopt;
        }
        waiters_.push(parking.emplace(ex));
      }
      detail::WaitQueue::Leave leave(mutex_, waiters_, *parking);
      co_await parking->park(mutex_);
    }
  }

  mutable std::mutex mutex_;
  std::optional<T> value_;
  bool running_ = false;
  detail::WaitQueue waiters_;
};

}  // namespace twk
