#pragma once
// A time limit for an awaited operation.
//
// Cancellation. Every wait of the async toolkit honours the coroutine's
// cancellation slot (with_timeout, the awaitable operators,
// bind_cancellation_slot): a cancelled wait leaves its queue and throws
// asio::system_error(operation_aborted). with_timeout runs its branches
// concurrently, so the awaiting coroutine must run on a strand when its
// executor has several threads; Runtime::spawn gives every task its own.
#include <chrono>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace twk {

namespace detail {
template <class T>
asio::awaitable<std::optional<T>> into_optional(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}
}  // namespace detail

// Runs `op` with a time limit. Returns the result, or nothing when the limit
// passed first (`op` is then cancelled and its result, if it still arrived,
// dropped). An exception of `op` is rethrown at once.
template <class T>
asio::awaitable<std::optional<T>> with_timeout(asio::awaitable<T> op,
                                               std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  auto [order, error, value, timer_ec] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, detail::into_optional(std::move(op)), asio::experimental::deferred),
          timer.async_wait(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_ec;
  if (order[0] == 1) co_return std::nullopt;
  if (error) std::rethrow_exception(error);
  co_return std::move(value);
}
// The same for an operation without a result: true when it finished in time.
asio::awaitable<bool> with_timeout(asio::awaitable<void> op,
                                   std::chrono::steady_clock::duration limit);

}  // namespace twk
