#pragma once
// The process's asynchronous runtime: an io_context served by worker
// threads, a pool for blocking work, and posting to the main thread.
//
// Typical use, from a task started with Runtime::spawn:
//   auto cfg = co_await rt.run_blocking([] { return read_config(); });
//   if (!cfg) …  // JobDropped: the pool stopped before the job ran
//
// Workers must never wait for the main thread or for a blocking job: with
// two workers, two such waits stall every task. Window work is awaited
// through Runtime::on_main (or the shell's own awaitable), blocking work
// through run_blocking.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "base/async/job.h"

namespace twk {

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
  asio::any_io_executor make_strand();

  // Starts `task` detached on a strand of its own. An exception that ends
  // the task is reported as one line on stderr; it never ends the process.
  void spawn(asio::awaitable<void> task, std::string name = {});

  // Runs `f` on the blocking pool and resumes the awaiting coroutine on its
  // own executor with f's result; an exception of `f` is rethrown to the
  // awaiter. A job still queued when the pool stops is dropped: its awaiter
  // gets JobDropped.
  template <class F>
  asio::awaitable<JobResult<std::invoke_result_t<F&>>> run_blocking(F f) {
    return detail::run_elsewhere<std::invoke_result_t<F&>>(std::move(f), [this](auto job) {
      if (blocking_stopped()) return;  // dropped here
      asio::post(pool_, [this, job = std::move(job)]() mutable {
        if (!blocking_stopped()) job();
      });
    });
  }
  // Stops taking blocking jobs: later ones are dropped at once, queued ones
  // when their turn comes (their awaiters get JobDropped); jobs already
  // running finish. stop() does this
  // first, so that tasks still running on the workers hear of their jobs.
  void stop_blocking() { blocking_stopped_.store(true); }
  bool blocking_stopped() const { return blocking_stopped_.load(); }

  // The window shell installs the function that queues work on the main
  // thread's event loop. It may be replaced or cleared (an empty function)
  // at any time.
  void set_main_poster(MainPoster poster);
  // Queues `fn` on the main thread. False (and `fn` dropped) when no poster
  // is installed.
  bool post_main(std::function<void()> fn);
  // Runs `f` on the main thread and resumes the awaiting coroutine on its
  // own executor with the result; an exception of `f` is rethrown to the
  // awaiter. When the main loop drops the job unrun (or none is installed)
  // the awaiter gets JobDropped.
  template <class F>
  asio::awaitable<JobResult<std::invoke_result_t<F&>>> on_main(F f) {
    return detail::run_elsewhere<std::invoke_result_t<F&>>(std::move(f), [this](auto job) {
      auto shared = std::make_shared<decltype(job)>(std::move(job));
      post_main([shared] { (*shared)(); });
    });
  }

  // True on a thread that serves a Runtime's io_context (any Runtime's):
  // such a thread must never wait for the main thread.
  static bool on_worker_thread();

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
  std::atomic<bool> blocking_stopped_{false};
  std::mutex stop_mutex_;
  std::mutex main_mutex_;
  MainPoster main_poster_;
};

}  // namespace twk
