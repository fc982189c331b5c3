#pragma once
// A job that runs elsewhere (the blocking pool, the main thread, an SSH
// connection's owner) and the coroutine that awaits it. The awaiter gets the
// job's result, the job's exception rethrown, or, when the job was dropped
// unrun (its queue stopped, no main loop installed), the JobDropped error as
// a value.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/result.h"

namespace twk {

// A job that never ran: its queue was stopped, or no main loop was there to
// take it.
struct JobDropped {
  std::string message() const;
  bool operator==(const JobDropped&) const = default;
};

template <class R>
using JobResult = expected<R, JobDropped>;

namespace detail {

class Parking;

// The finish line of a job that runs elsewhere: the job records its
// outcome, the awaiting coroutine parks until then.
class Completion {
 public:
  // The job ran; `error` is its exception, or null.
  void finish(std::exception_ptr error);
  // The job was destroyed without having run.
  void drop();
  // Parks until finish() or drop(); rethrows the job's exception.
  asio::awaitable<void> wait();
  // After wait(): true when the job never ran.
  bool dropped() const { return dropped_; }

 private:
  void end(std::exception_ptr error, bool dropped);
  std::mutex m_;
  bool done_ = false;
  bool dropped_ = false;
  std::exception_ptr error_;
  Parking* parked_ = nullptr;
};

template <class R>
struct Outcome : Completion {
  std::optional<R> value;  // written before finish(), read after wait()
};
template <>
struct Outcome<void> : Completion {};

// Runs `f` once and finishes the outcome with its result or exception. A job
// destroyed without having run drops the outcome.
template <class R, class F>
class RemoteJob {
 public:
  RemoteJob(std::shared_ptr<Outcome<R>> out, F f) : out_(std::move(out)), f_(std::move(f)) {}
  RemoteJob(RemoteJob&&) noexcept = default;
  RemoteJob& operator=(RemoteJob&&) = delete;
  ~RemoteJob() {
    if (out_) out_->drop();
  }

  void operator()() {
    auto out = std::move(out_);
    try {
      if constexpr (std::is_void_v<R>) {
        f_();
      } else {
        out->value.emplace(f_());
      }
      out->finish(nullptr);
    } catch (...) {
      out->finish(std::current_exception());
    }
  }

 private:
  std::shared_ptr<Outcome<R>> out_;
  F f_;
};

// Hands `post` the job that runs `f` and awaits it. `post` may run the job,
// queue it, or destroy it unrun.
template <class R, class F, class Post>
asio::awaitable<JobResult<R>> run_elsewhere(F f, Post post) {
  auto out = std::make_shared<Outcome<R>>();
  post(RemoteJob<R, F>(out, std::move(f)));
  co_await out->wait();
  if (out->dropped()) co_return unexpected(JobDropped{});
  if constexpr (std::is_void_v<R>) {
    co_return JobResult<void>{};
  } else {
    co_return std::move(*out->value);
  }
}

}  // namespace detail
}  // namespace twk
