/*
 * Races a coroutine without a result against a timer, reports whether it finished first, and
 * rethrows its exception.
 */
#include "base/async/timeout.h"

namespace twk {

asio::awaitable<bool> with_timeout(asio::awaitable<void> op, std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  auto [order, error, timer_ec] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::experimental::deferred),
                                                       timer.async_wait(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_ec;
  // Branch 1 is the timer: reaching it first means the limit passed, and wait_for_one cancels the
  // operation.
  if (order[0] == 1) co_return false;
  if (error) std::rethrow_exception(error);
  co_return true;
}

}  // namespace twk
