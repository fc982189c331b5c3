#pragma once
// Window work from coroutines: awaited, never waited for. A coroutine on a
// runtime worker that needs windows writes
//
//   auto shown = co_await shell::on_main(app, [&app] { return app.get_window("main")->show(); });
//
// The job is posted to the main thread and the coroutine resumes on its own
// executor with the job's result; the worker serves other tasks meanwhile.
// Inside the job every App and Window call runs at once (it is on the main
// thread). The blocking forms of those calls are for threads that are not
// runtime workers.
//
// The job may outlive the awaiting coroutine when that is cancelled or
// destroyed: let it capture by value what it uses (the App outlives every
// task, so a reference to it is fine).
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/async/job.h"
#include "base/result.h"
#include "shell/core/app.h"
#include "shell/core/error.h"

namespace twk::shell {

namespace detail {
template <class R>
struct MainResult {
  using type = expected<R, ShellError>;
  template <class F>
  static type run(F& f) {
    if constexpr (std::is_void_v<R>) {
      f();
      return {};
    } else {
      return f();
    }
  }
};
template <class T>
struct MainResult<expected<T, ShellError>> {
  using type = expected<T, ShellError>;
  template <class F>
  static type run(F& f) {
    return f();
  }
};
ShellError loop_ended();
}  // namespace detail

namespace detail {
template <class R>
asio::awaitable<R> await_main(std::shared_ptr<twk::detail::Outcome<R>> out) {
  co_await out->wait();
  if (out->dropped()) co_return R(unexpected(loop_ended()));
  co_return std::move(*out->value);
}
}  // namespace detail

// Runs `f` on the main thread and resumes the awaiting coroutine with its
// result: `f`'s own expected<T, ShellError>, or expected<R, ShellError> for
// any other result R (void included). LoopNotRunning when the loop has
// ended, or ends before the job runs. The job is posted at the call; await
// the result at once. (Not a coroutine itself, so that `f` never becomes a
// coroutine parameter; name a lambda with captures that own memory before
// passing it inside a co_await expression: g++ 12 may destroy such a
// temporary twice.)
template <class F>
auto on_main(App& app, F f) -> asio::awaitable<typename detail::MainResult<std::invoke_result_t<F&>>::type> {
  using Result = detail::MainResult<std::invoke_result_t<F&>>;
  using R = typename Result::type;
  auto job = [f = std::move(f)]() mutable { return Result::run(f); };
  auto out = std::make_shared<twk::detail::Outcome<R>>();
  // A job the loop never runs is dropped with its holder.
  auto held = std::make_shared<twk::detail::RemoteJob<R, decltype(job)>>(out, std::move(job));
  (void)app.post_main([held] { (*held)(); });
  return detail::await_main(std::move(out));
}

}  // namespace twk::shell
