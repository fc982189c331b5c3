#pragma once
// Runs one coroutine to its end from a test, with a bound: `co_run` on the
// test's own io_context (driven by the calling thread), `await_on` on an
// executor other threads drive (a runtime's strand), or `start_on` now and
// `wait_within` later. They throw when the coroutine has not ended within
// `limit`, and rethrow what it threw.
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace twk::rig {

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

// Starts `task` on `executor` (which other threads drive); its result, or
// what it threw, arrives through the future.
template <class T, class Executor>
std::future<T> start_on(const Executor& executor, asio::awaitable<T> task) {
  return asio::co_spawn(executor, std::move(task), asio::use_future);
}

// The future's value within `limit`; throws when it has not come by then.
template <class T>
T wait_within(std::future<T>& future, std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the task did not end in time");
  return future.get();
}

template <class T, class Executor>
T await_on(const Executor& executor, asio::awaitable<T> task,
           std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
  auto future = start_on(executor, std::move(task));
  return wait_within(future, limit);
}

}  // namespace twk::rig
