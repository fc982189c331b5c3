/*
 * Serves one io_context on worker threads, marked so that on_worker_thread() can tell them apart,
 * and runs blocking jobs on a thread pool. Each spawned task gets its own strand, and an exception
 * that ends it becomes one stderr line. stop() first refuses blocking jobs, then releases and
 * stops the io_context and the pool, and joins their threads unless called from one of them.
 */
#include "base/async/runtime.h"

#include <cstdio>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

namespace twk {

namespace {

// Set on the threads that serve a Runtime's io_context.
thread_local bool t_worker_thread = false;

void report(const char* what, std::exception_ptr error) {
  std::string text = "неизвестное исключение";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "%s: %s\n", what, text.c_str());
}

}  // namespace

// Zero counts become one; work_ keeps run() from returning while the io_context has nothing to do.
Runtime::Runtime(Options options) : work_(io_.get_executor()), pool_(options.blocking_threads ? options.blocking_threads : 1) {
  unsigned n = options.workers ? options.workers : 1;
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { serve(); });
}

Runtime::~Runtime() { stop(); }

bool Runtime::on_worker_thread() { return t_worker_thread; }

asio::any_io_executor Runtime::make_strand() { return asio::make_strand(io_); }

void Runtime::serve() {
  // Set before run(), so on_worker_thread() is true in every handler on this thread; the flag is
  // thread_local and never cleared.
  t_worker_thread = true;
  for (;;) {
    try {
      io_.run();
      return;
    } catch (...) {
      report("Обработчик среды выполнения завершился с исключением", std::current_exception());
    }
  }
}

void Runtime::spawn(asio::awaitable<void> task, std::string name) {
  asio::co_spawn(make_strand(), std::move(task), [name = std::move(name)](std::exception_ptr error) {
    if (!error) return;
    std::string what = name.empty() ? std::string("Фоновая задача завершилась с ошибкой")
                                    : "Фоновая задача «" + name + "» завершилась с ошибкой";
    report(what.c_str(), error);
  });
}

void Runtime::set_main_poster(MainPoster poster) {
  std::lock_guard lock(main_mutex_);
  main_poster_ = std::move(poster);
}

bool Runtime::post_main(std::function<void()> fn) {
  MainPoster poster;
  {
    std::lock_guard lock(main_mutex_);
    poster = main_poster_;
  }
  if (!poster) return false;
  poster(std::move(fn));
  return true;
}

void Runtime::stop() {
  std::lock_guard lock(stop_mutex_);
  // Refusing blocking jobs before the pool stops makes queued jobs skip their run and be destroyed
  // unrun, so their awaiters get JobDropped.
  stop_blocking();
  work_.reset();
  io_.stop();
  pool_.stop();
  // A thread cannot join itself: from the runtime's own threads this only
  // asks for the stop, and the destructor joins.
  if (io_.get_executor().running_in_this_thread() || pool_.get_executor().running_in_this_thread()) return;
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  pool_.join();
}

}  // namespace twk
