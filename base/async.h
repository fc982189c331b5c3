#pragma once
// The asynchronous toolkit: the runtime (an io_context served by worker
// threads, a blocking pool, posting to the main thread), an async mutex, a
// watch channel of one value and an async once-cell, all for C++20
// coroutines on standalone asio.
//
// Thread safety. Runtime, AsyncMutex, Watch and OnceCell may be used from any
// thread and any number of coroutines at once. A Guard is owned by one
// coroutine at a time (it may be moved). Waiting coroutines park on a timer of
// their own executor, so a suspended wait belongs to its io_context like any
// other asio operation: destroying the io_context (or the Runtime) destroys
// the parked coroutines, and they leave their queues as they go. The
// primitives must therefore outlive every coroutine that may still wait on
// them (and an AsyncMutex every Guard), which holds when they outlive the
// Runtime.
//
// Typical use, from a task started with Runtime::spawn:
//   auto guard = co_await state.mutex.lock();           // fair, cancellable
//   auto cfg = co_await rt.run_blocking([] { return read_config(); });
//   co_await rt.on_main([&] { window.show(); });         // main thread
//   auto answer = co_await with_timeout(ask(), 20s);      // nothing on timeout
//
// Cancellation. Every wait honours the coroutine's cancellation slot (the
// awaitable operators, with_timeout, bind_cancellation_slot): a cancelled
// wait leaves its queue and throws asio::system_error(operation_aborted).
// Awaitable operators run their branches concurrently, so a coroutine that
// uses them must run on a strand; Runtime::spawn gives every task its own.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

namespace twk {

namespace detail {

// One coroutine parked until another thread wakes it. It lives in the parked
// coroutine's frame; wake() and the queue links are used only under the
// owning primitive's mutex.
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

// The finish line of a job that runs elsewhere (blocking pool, main thread):
// the job records its outcome, the awaiting coroutine parks until then.
class Completion {
 public:
  void finish(std::exception_ptr error);
  // Parks until finish(); rethrows the job's exception.
  asio::awaitable<void> wait();

 private:
  std::mutex m_;
  bool done_ = false;
  std::exception_ptr error_;
  Parking* parked_ = nullptr;
};

template <class R>
struct Outcome : Completion {
  std::optional<R> value;  // written before finish(), read after wait()
};
template <>
struct Outcome<void> : Completion {};

// The exception a job's awaiter gets when the job was dropped unrun (its
// queue was stopped, or no main loop is installed).
std::exception_ptr dropped_job_error();

// Runs `f` once and finishes the outcome with its result or exception. A job
// destroyed without having run finishes it with dropped_job_error().
template <class R, class F>
class RemoteJob {
 public:
  RemoteJob(std::shared_ptr<Outcome<R>> out, F f) : out_(std::move(out)), f_(std::move(f)) {}
  RemoteJob(RemoteJob&&) noexcept = default;
  RemoteJob& operator=(RemoteJob&&) = delete;
  ~RemoteJob() {
    if (out_) out_->finish(dropped_job_error());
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

template <class R, class F, class Post>
asio::awaitable<R> run_elsewhere(F f, Post post) {
  auto out = std::make_shared<Outcome<R>>();
  post(RemoteJob<R, F>(out, std::move(f)));
  co_await out->wait();
  if constexpr (!std::is_void_v<R>) co_return std::move(*out->value);
}

template <class T>
asio::awaitable<std::optional<T>> into_optional(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}

}  // namespace detail

// Runs `op` with a time limit. Returns the result, or nothing when the limit
// passed first (`op` is then cancelled and its result, if it still arrived,
// dropped). An exception of `op` is rethrown at once. The awaiting coroutine
// must run on a strand when its executor has several threads.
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

// The process's asynchronous runtime.
class Runtime {
 public:
  struct Options {
    unsigned workers = 2;           // threads serving io()
    unsigned blocking_threads = 4;  // threads of the blocking pool
  };
  using MainPoster = std::function<void(std::function<void()>)>;

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();  // stop(), then destroys the tasks still suspended

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  // A new strand on io(): handlers posted through it never run concurrently.
  asio::any_io_executor make_strand() { return asio::make_strand(io_); }

  // Starts `task` detached on a strand of its own. An exception that ends
  // the task is reported as one line on stderr; it never ends the process.
  void spawn(asio::awaitable<void> task, std::string name = {});

  // Runs `f` on the blocking pool and resumes the awaiting coroutine on its
  // own executor with f's result; an exception of `f` is rethrown to the
  // awaiter. A job still queued when the pool stops is dropped and its
  // awaiter gets an error.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
    return detail::run_elsewhere<std::invoke_result_t<F&>>(
        std::move(f), [this](auto job) { asio::post(pool_, std::move(job)); });
  }

  // The window shell installs the function that queues work on the main
  // thread's event loop. It may be replaced or cleared (an empty function)
  // at any time.
  void set_main_poster(MainPoster poster);
  // Queues `fn` on the main thread. False (and `fn` dropped) when no poster
  // is installed.
  bool post_main(std::function<void()> fn);
  // Runs `f` on the main thread and resumes the awaiting coroutine on its
  // own executor with the result; an exception of `f` is rethrown to the
  // awaiter, and so is an error when the main loop drops the job unrun (or
  // none is installed).
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> on_main(F f) {
    return detail::run_elsewhere<std::invoke_result_t<F&>>(std::move(f), [this](auto job) {
      auto shared = std::make_shared<decltype(job)>(std::move(job));
      post_main([shared] { (*shared)(); });
    });
  }

  // Stops the io_context and the blocking pool and joins their threads;
  // waits for blocking jobs already running, drops queued ones. Suspended
  // tasks stay suspended until the Runtime is destroyed. Idempotent. Called
  // from one of the runtime's own threads it only asks for the stop; the
  // joining is then left to the destructor, which must run elsewhere.
  void stop();

 private:
  void serve();

  asio::io_context io_;  // declared first: destroyed last
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_;
  std::vector<std::thread> workers_;
  std::mutex stop_mutex_;
  std::mutex main_mutex_;
  MainPoster main_poster_;
};

// A fair (first come, first served) mutex for coroutines. Never hold it
// across a network request, a remote command or a window operation.
class AsyncMutex {
 public:
  // Ownership of the lock; movable. Destruction or unlock() hands the lock
  // to the longest waiter, or frees it.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    bool owns_lock() const { return m_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->release();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. A cancelled wait throws system_error(operation_aborted)
  // and leaves the queue; a lock handed to it meanwhile goes to the next waiter.
  asio::awaitable<Guard> lock();
  // The lock when it is free and nobody waits for it, otherwise nothing.
  std::optional<Guard> try_lock();

 private:
  void release();
  void hand_over();  // mutex_ held

  std::mutex mutex_;
  bool locked_ = false;
  detail::WaitQueue waiters_;
};

// A watch channel of one value: the latest value and a version that grows by
// one with every set(). Readers never see a torn value; waiters see the
// latest value, not every one in between.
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
