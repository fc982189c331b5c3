/*
 * Spawns the task with handlers that capture the locals by reference, then runs the context one
 * handler at a time until the completion flag is set or the deadline passes. A timeout throws, a
 * stored exception is rethrown, and otherwise the value is returned. The void overload wraps its
 * task in one that yields bool, so it reuses the same path.
 */
#pragma once
// Runs one coroutine to its end on a test's own io_context, with a bound.
#include <chrono>
#include <optional>
#include <stdexcept>

#include <asio.hpp>

namespace twk::desktop::testing {

template <class T>
T co_run(asio::io_context& io, asio::awaitable<T> task,
         std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); },
      [&](std::exception_ptr e) {
        error = e;
        done = true;
      });
  // A context that ran out of work earlier stays stopped, and run_one_until would return at once
  // without this.
  io.restart();
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < until) io.run_one_until(until);
  if (!done) throw std::runtime_error("the coroutine did not finish in time");
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

inline void co_run(asio::io_context& io, asio::awaitable<void> task,
                   std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
  auto wrapped = [](asio::awaitable<void> t) -> asio::awaitable<bool> {
    co_await std::move(t);
    co_return true;
  };
  co_run(io, wrapped(std::move(task)), limit);
}

}  // namespace twk::desktop::testing
