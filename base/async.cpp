/*
 * Implements the coroutine waiting primitives and the runtime that serves them. Each primitive
 * checks its state under its own std::mutex; when it must wait, it parks a Parking that lives in
 * the coroutine frame. The waking side sets woken_ and cancels that Parking's timer under the same
 * mutex, so a wake-up cannot be lost. AsyncMutex passes its lock to queued waiters in arrival
 * order, and Runtime serves an io_context on worker threads until stop().
 */
#include "base/async.h"

#include <cstdio>
#include <stdexcept>

namespace twk {

namespace {

// Rethrows the captured exception only to read its message; an exception not derived from
// std::exception keeps the default text.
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

namespace detail {

// The timer expires at the largest time point, so a wait on it ends only through cancel() in
// wake() or through cancellation of the coroutine, never by time.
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
        auto ex = asio::get_associated_executor(handler, timer_.get_executor());
        asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(asio::error_code{}); });
      },
      token);
  std::lock_guard lock(owner);
  // Success is judged by woken_, not by ec: wake() also ends the timer wait with
  // operation_aborted. Only a Parking never woken throws, using operation_aborted when ec is
  // empty.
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

void Completion::finish(std::exception_ptr error) {
  std::lock_guard lock(m_);
  done_ = true;
  error_ = std::move(error);
  if (parked_) parked_->wake();
}

asio::awaitable<void> Completion::wait() {
  auto ex = co_await asio::this_coro::executor;
  std::optional<Parking> parking;
  {
    std::lock_guard lock(m_);
    if (!done_) parked_ = &parking.emplace(ex);
  }
  if (parking) {
    // Clears parked_ under m_ however park() ends, including a throw on cancellation, so a later
    // finish() never touches a Parking whose frame is gone.
    struct Leave {
      Completion& c;
      ~Leave() {
        std::lock_guard lock(c.m_);
        c.parked_ = nullptr;
      }
    } leave{*this};
    co_await parking->park(m_);
  }
  // done_ and error_ were written before the wake-up, under m_.
  if (error_) std::rethrow_exception(error_);
}

std::exception_ptr dropped_job_error() {
  return std::make_exception_ptr(std::runtime_error("задача отброшена без выполнения: её очередь остановлена"));
}

}  // namespace detail

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto ex = co_await asio::this_coro::executor;
  std::optional<detail::Parking> parking;
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    waiters_.push(parking.emplace(ex));
  }
  // However the wait ends, the waiter leaves the queue, and a lock handed to
  // it that it does not take goes on to the next waiter.
  struct Claim {
    AsyncMutex& m;
    detail::Parking& parking;
    bool taken = false;
    ~Claim() {
      std::lock_guard lock(m.mutex_);
      m.waiters_.remove(parking);
      // A waiter woken by hand_over() but cancelled or destroyed before taking the lock passes it
      // on to the next waiter, or frees it when none is left.
      if (parking.woken() && !taken) m.hand_over();
    }
  } claim{*this, *parking};
  co_await parking->park(mutex_);  // returns only when the lock was handed over
  claim.taken = true;
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void AsyncMutex::release() {
  std::lock_guard lock(mutex_);
  hand_over();
}

// locked_ stays true while the lock moves straight to the longest waiter, so try_lock() cannot
// slip in between; it becomes false only when nobody waits.
void AsyncMutex::hand_over() {
  if (detail::Parking* next = waiters_.pop())
    next->wake();
  else
    locked_ = false;
}

asio::awaitable<bool> with_timeout(asio::awaitable<void> op, std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  auto [order, error, timer_ec] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::experimental::deferred),
                                                       timer.async_wait(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_ec;
  // order[0] is the branch that finished first; 1 is the timer, and wait_for_one cancels the still
  // running operation.
  if (order[0] == 1) co_return false;
  if (error) std::rethrow_exception(error);
  co_return true;
}

Runtime::Runtime(Options options) : work_(io_.get_executor()), pool_(options.blocking_threads ? options.blocking_threads : 1) {
  unsigned n = options.workers ? options.workers : 1;
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { serve(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::serve() {
  for (;;) {
    // After a handler throws and is reported, run() is started again; the loop ends only when
    // run() returns normally, as it does after stop().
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
    // The poster is copied under main_mutex_ and called outside it, so it may call set_main_poster
    // itself without deadlock.
    poster = main_poster_;
  }
  if (!poster) return false;
  poster(std::move(fn));
  return true;
}

void Runtime::stop() {
  std::lock_guard lock(stop_mutex_);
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
