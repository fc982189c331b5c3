/*
 * Parks a coroutine on a timer that never expires and wakes it by cancelling that timer; WaitQueue
 * keeps such parkings in an intrusive doubly linked FIFO. wake() and every queue call run under
 * the owning primitive's mutex, which park() also takes, both to start the wait and to judge how
 * it ended.
 */
#include "base/async/parking.h"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace twk::detail {

Parking::Parking(const asio::any_io_executor& ex) : timer_(ex, asio::steady_timer::time_point::max()) {}

void Parking::wake() {
  woken_ = true;
  timer_.cancel();
}

asio::awaitable<void> Parking::park(std::mutex& owner) {
  asio::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(asio::error_code)>(
      [this, &owner](auto handler) {
        std::lock_guard lock(owner);
        if (!woken_) {
          timer_.async_wait(std::move(handler));
          return;
        }
        // Already woken means cancel() found no pending wait, so the completion is posted to the
        // handler's executor rather than waiting forever.
        auto ex = asio::get_associated_executor(handler, timer_.get_executor());
        asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(asio::error_code{}); });
      },
      token);
  std::lock_guard lock(owner);
  // Only a Parking never woken throws, because wake() also ends the timer wait with
  // operation_aborted.
  if (!woken_) throw asio::system_error(ec ? ec : asio::error::operation_aborted);
}

void WaitQueue::push(Parking& p) noexcept {
  p.prev_ = tail_;
  p.next_ = nullptr;
  (tail_ ? tail_->next_ : head_) = &p;
  tail_ = &p;
  p.queued_ = true;
}

void WaitQueue::remove(Parking& p) noexcept {
  if (!p.queued_) return;
  (p.prev_ ? p.prev_->next_ : head_) = p.next_;
  (p.next_ ? p.next_->prev_ : tail_) = p.prev_;
  p.prev_ = p.next_ = nullptr;
  p.queued_ = false;
}

Parking* WaitQueue::pop() noexcept {
  Parking* p = head_;
  if (p) remove(*p);
  return p;
}

void WaitQueue::wake_all() {
  while (Parking* p = pop()) p->wake();
}

}  // namespace twk::detail
