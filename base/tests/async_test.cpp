/*
 * Exercises the async toolkit's AsyncMutex, Watch, OnceCell, Runtime and with_timeout, mostly by
 * starting coroutines on strands of a Runtime and waiting for their futures within kBound, so a
 * hang fails a test instead of stalling the run. Ordering tests use a lone io_context polled by
 * hand, so each hand-over can be observed step by step. Other tests pit coroutines against plain
 * threads, cancellation, timeouts and destruction, and then check that the mutex can be taken with
 * try_lock again, the sign that no guard or queued waiter kept it.
 */
#include "base/async.h"
#include "base/result.h"
#include "tests/rig/co_run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <set>

namespace twk {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Ceiling on every wait in this file, so a lost wake-up or deadlock ends as a failed test rather
// than a hang.
constexpr auto kBound = 20s;

// The rig's runner (tests/rig/co_run.h) on a strand of `rt`, within kBound.
template <class T>
std::future<T> start_on(Runtime& rt, asio::awaitable<T> task) {
  return rig::start_on(rt.make_strand(), std::move(task));
}

template <class T>
T get_bounded(std::future<T>& f) {
  return rig::wait_within(f, kBound);
}

// Blocking form of start_on: runs the task and returns its result on the calling thread, within
// kBound.
template <class T>
T await_on(Runtime& rt, asio::awaitable<T> task) {
  return rig::await_on(rt.make_strand(), std::move(task), kBound);
}

// Suspends on a steady_timer of the current executor; the hour-long sleeps in later tests end only
// by cancellation, a time limit or destruction.
asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Wraps m.lock() as a standalone awaitable, so co_spawn and await_on can run it and hand back the
// guard.
asio::awaitable<AsyncMutex::Guard> take(AsyncMutex& m) { co_return co_await m.lock(); }

// ---------------------------------------------------------------- AsyncMutex

asio::awaitable<int> contend(AsyncMutex& m, int rounds, int& counter, std::atomic<int>& inside,
                             std::atomic<int>& overlaps) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < rounds; ++i) {
    auto guard = co_await m.lock();
    // inside counts holders in the critical section; a nonzero value before this increment means
    // two holders at once.
    if (inside.fetch_add(1) != 0) ++overlaps;
    // counter is a plain int guarded only by the mutex, so a lost update shows as a wrong final
    // total.
    ++counter;
    if (i % 8 == 0) co_await asio::post(ex, asio::use_awaitable);  // hold it across a suspension
    inside.fetch_sub(1);
  }
  co_return rounds;
}

// 16 coroutines of 400 rounds each on four workers, plus two threads making 3000 try_lock attempts
// each, all touch one unsynchronised counter; the total must equal 16*400 = 6400 plus every
// success of the threads, with no overlap seen.
TEST(AsyncMutex, ManyThreadsContendWithoutOverlapOrLostWakeUp) {
  AsyncMutex m;
  Runtime rt({.workers = 4, .blocking_threads = 1});
  int counter = 0;
  std::atomic<int> inside{0}, overlaps{0};
  constexpr int kTasks = 16, kRounds = 400, kTries = 3000;

  std::vector<std::future<int>> tasks;
  for (int i = 0; i < kTasks; ++i) tasks.push_back(start_on(rt, contend(m, kRounds, counter, inside, overlaps)));
  // Plain threads take the lock with try_lock meanwhile.
  std::atomic<int> taken_by_threads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTries; ++i) {
        // The guard is released when g leaves this block.
        if (auto g = m.try_lock()) {
          if (inside.fetch_add(1) != 0) ++overlaps;
          ++counter;
          ++taken_by_threads;
          inside.fetch_sub(1);
        }
      }
    });
  }
  // Joining first makes taken_by_threads final before the total is compared.
  for (auto& t : threads) t.join();
  for (auto& f : tasks) EXPECT_EQ(get_bounded(f), kRounds);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, kTasks * kRounds + taken_by_threads.load());
  // With every task and thread done, the mutex must be free.
  EXPECT_TRUE(m.try_lock());
}

// Single-threaded, so the order of events is exact.
class AsyncMutexOrder : public ::testing::Test {
 protected:
  // Starts a lock() waiter whose result lands in `results[i]`.
  void start_waiter(int i, asio::cancellation_slot slot = {}) {
    // Polls once so the waiter reaches its suspension and is queued before the next call; the
    // handler records whether it got the lock or an exception and stores the guard in held,
    // keeping the lock taken until the test clears held.
    asio::co_spawn(*io, take(m), asio::bind_cancellation_slot(slot, [this, i](std::exception_ptr e, AsyncMutex::Guard g) {
                     results[i] = e ? "cancelled" : "locked";
                     order.push_back(i);
                     held.push_back(std::move(g));
                   }));
    io->poll();
  }

  AsyncMutex m;
  // Held by unique_ptr so a test can destroy the io_context, and with it every suspended waiter.
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  std::map<int, std::string> results;
  std::vector<int> order;
  std::vector<AsyncMutex::Guard> held;
};

// The lock is held while five waiters queue; after the unlock each poll should complete exactly
// one waiter, and clearing held passes the lock on, giving the order 0 to 4.
TEST_F(AsyncMutexOrder, WaitersAreServedFirstComeFirstServed) {
  auto first = m.try_lock();
  ASSERT_TRUE(first);
  for (int i = 0; i < 5; ++i) start_waiter(i);
  EXPECT_FALSE(m.try_lock());
  first->unlock();
  // Handed over, not freed: nobody can barge in ahead of the queue.
  EXPECT_FALSE(m.try_lock());
  for (int i = 0; i < 5; ++i) {
    // One poll runs the waiter the lock was handed to; the rest stay parked while held keeps the
    // lock.
    io->poll();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(i + 1));
    held.clear();  // releases to the next waiter
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(m.try_lock());
}

// Waiter 0 is cancelled while parked; it must finish with an exception and not stop waiter 1 from
// getting the lock at the unlock.
TEST_F(AsyncMutexOrder, CancelledWaiterLeavesTheQueue) {
  auto first = m.try_lock();
  asio::cancellation_signal cancel;
  start_waiter(0, cancel.slot());
  start_waiter(1);
  cancel.emit(asio::cancellation_type::terminal);
  io->poll();
  EXPECT_EQ(results[0], "cancelled");
  first->unlock();
  io->poll();
  EXPECT_EQ(results[1], "locked");
  held.clear();
  EXPECT_TRUE(m.try_lock());
}

// Here the unlock hands the lock to waiter 0 before its cancellation is delivered; after its
// handler runs and its guard, if any, is dropped, waiter 1 must still be served.
TEST_F(AsyncMutexOrder, LockHandedToACancelledWaiterIsPassedOn) {
  auto first = m.try_lock();
  asio::cancellation_signal cancel;
  start_waiter(0, cancel.slot());
  start_waiter(1);
  first->unlock();  // handed to waiter 0, which has not run yet
  cancel.emit(asio::cancellation_type::terminal);
  io->poll();
  held.clear();  // whatever waiter 0 got, it must not keep the lock from 1
  io->poll();
  EXPECT_EQ(results[1], "locked");
  held.clear();
  EXPECT_TRUE(m.try_lock());
}

// In each pass a fresh io_context gets two parked waiters and is then destroyed with the
// coroutines still suspended; afterwards the mutex must be takeable, whether the waiters were only
// queued or one had already been handed the lock.
TEST_F(AsyncMutexOrder, DestroyedWaitersLeaveTheMutexFree) {
  for (bool handed_over : {false, true}) {
    SCOPED_TRACE(handed_over ? "lock handed to a waiter that never ran" : "waiters parked");
    io = std::make_unique<asio::io_context>();
    auto first = m.try_lock();
    start_waiter(0);
    start_waiter(1);
    if (handed_over) first->unlock();
    io.reset();  // destroys the suspended coroutines
    if (first) first->unlock();
    EXPECT_TRUE(m.try_lock());
  }
}

// Each round holds the lock, starts a waiter with a 1ms limit and releases after 250*(i%8)
// microseconds, 0 up to 1750, so the release falls before, near or after the timeout; whichever
// wins, the lock must end up free.
TEST(AsyncMutex, TimeoutRacingUnlockNeverLeaksTheLock) {
  AsyncMutex m;
  Runtime rt({.workers = 4, .blocking_threads = 1});
  for (int i = 0; i < 200; ++i) {
    auto holder = await_on(rt, take(m));
    auto waiter = start_on(rt, [](AsyncMutex& m) -> asio::awaitable<bool> {
      auto got = co_await with_timeout(m.lock(), 1ms);
      co_return got.has_value();
    }(m));
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (i % 8)));
    holder.unlock();
    get_bounded(waiter);
    ASSERT_TRUE(m.try_lock()) << "round " << i;
  }
}

// Move construction transfers the lock without releasing it; move assignment releases what the
// target held (a) before taking b.
TEST(AsyncMutex, GuardMovesOwnership) {
  AsyncMutex a, b;
  auto ga = *a.try_lock();
  AsyncMutex::Guard moved(std::move(ga));
  EXPECT_FALSE(ga.owns_lock());
  EXPECT_FALSE(a.try_lock());  // the moved-from guard did not release
  auto gb = *b.try_lock();
  moved = std::move(gb);  // releases a, now owns b
  EXPECT_TRUE(a.try_lock());
  EXPECT_FALSE(b.try_lock());
  moved.unlock();
  EXPECT_TRUE(b.try_lock());
}

// --------------------------------------------------------------------- Watch

asio::awaitable<int> next_value(Watch<int>& w, std::uint64_t seen) { co_return co_await w.changed(seen); }

// 32 coroutines wait for a version newer than 0; one set from a plain thread must wake them all
// with 7.
TEST(Watch, EveryWaiterWakes) {
  Watch<int> w;
  Runtime rt({.workers = 4, .blocking_threads = 1});
  std::vector<std::future<int>> waiters;
  for (int i = 0; i < 32; ++i) waiters.push_back(start_on(rt, next_value(w, 0)));
  std::this_thread::sleep_for(20ms);  // most of them park
  std::thread([&] { w.set(7); }).join();
  for (auto& f : waiters) EXPECT_EQ(get_bounded(f), 7);
}

// Two sets raise the version from 0 to 2; changed with seen 0 returns at once, updates seen to 2
// and gives the latest value, and a second wait with seen 2 must still be pending after 30ms.
TEST(Watch, ReportsTheLatestVersionAndWaitsForANewerOne) {
  Watch<std::string> w("начало");
  Runtime rt({.workers = 2, .blocking_threads = 1});
  EXPECT_EQ(w.version(), 0u);
  w.set("один");
  w.set("два");
  auto result = await_on(rt, [](Watch<std::string>& w) -> asio::awaitable<std::string> {
    std::uint64_t seen = 0;
    auto now = co_await w.changed(seen);  // at once: version 2 > 0
    if (seen != 2) co_return "seen " + std::to_string(seen);
    auto again = co_await with_timeout(w.changed(seen), 30ms);
    if (again) co_return "woke without a change";
    co_return now;
  }(w));
  EXPECT_EQ(result, "два");
}

// ------------------------------------------------------------------ OnceCell

asio::awaitable<int> slow_init(std::atomic<int>& runs, int value, std::chrono::milliseconds d) {
  ++runs;
  co_await sleep(d);
  co_return value;
}

// 32 callers race to fill the cell with an initialiser that sleeps 20ms; exactly one initialiser
// must run and every caller must see its value, whichever of 100 to 131 it was.
TEST(OnceCell, OneInitialiserUnderContention) {
  OnceCell<int> cell;
  Runtime rt({.workers = 4, .blocking_threads = 1});
  std::atomic<int> runs{0};
  std::vector<std::future<int>> callers;
  for (int i = 0; i < 32; ++i) {
    callers.push_back(start_on(rt, [](OnceCell<int>& cell, std::atomic<int>& runs, int i) -> asio::awaitable<int> {
      co_return co_await cell.get_or_init([&runs, i] { return slow_init(runs, 100 + i, 20ms); });
    }(cell, runs, i)));
  }
  std::set<int> seen;
  for (auto& f : callers) seen.insert(get_bounded(f));
  EXPECT_EQ(runs.load(), 1);
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), *seen.begin());
}

// A thrown exception and a returned error must both leave the cell empty, so the third call runs
// its initialiser and stores 5.
TEST(OnceCell, FailedInitialiserLeavesTheCellEmpty) {
  OnceCell<int> cell;
  Runtime rt({.workers = 2, .blocking_threads = 1});
  std::atomic<int> runs{0};

  auto thrown = start_on(rt, [](OnceCell<int>& cell) -> asio::awaitable<int> {
    co_return co_await cell.get_or_init([]() -> asio::awaitable<int> {
      co_await sleep(0ms);
      throw std::runtime_error("нет связи");
    });
  }(cell));
  EXPECT_THROW(get_bounded(thrown), std::runtime_error);
  EXPECT_EQ(cell.get(), nullptr);

  using Result = expected<int, std::string>;
  auto refused = await_on(rt, [](OnceCell<int>& cell) -> asio::awaitable<Result> {
    co_return co_await cell.get_or_try_init([]() -> asio::awaitable<Result> { co_return unexpected(std::string("отказ")); });
  }(cell));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "отказ");
  EXPECT_EQ(cell.get(), nullptr);

  auto filled = await_on(rt, [](OnceCell<int>& cell, std::atomic<int>& runs) -> asio::awaitable<Result> {
    co_return co_await cell.get_or_try_init([&runs]() -> asio::awaitable<Result> { co_return co_await slow_init(runs, 5, 0ms); });
  }(cell, runs));
  ASSERT_TRUE(filled);
  EXPECT_EQ(*filled, 5);
  EXPECT_EQ(*cell.get(), 5);
}

// The first initialiser sleeps an hour and its caller gives up after 100ms; the caller queued
// behind it must then run its own initialiser, giving two runs and the value 2.
TEST(OnceCell, AbandonedInitialiserHandsOverToAWaiter) {
  OnceCell<int> cell;
  Runtime rt({.workers = 4, .blocking_threads = 1});
  std::atomic<int> runs{0};
  // The first initialiser hangs and is cancelled by its caller's time limit.
  auto abandoned = start_on(rt, [](OnceCell<int>& cell, std::atomic<int>& runs) -> asio::awaitable<bool> {
    auto r = co_await with_timeout(cell.get_or_init([&runs] { return slow_init(runs, 1, 1h); }), 100ms);
    co_return r.has_value();
  }(cell, runs));
  // Polls until the first initialiser has started, so the second caller is surely queued behind
  // it.
  for (auto until = std::chrono::steady_clock::now() + kBound; runs == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(runs.load(), 1);
  // This caller waits behind it, then runs its own initialiser.
  auto waiter = start_on(rt, [](OnceCell<int>& cell, std::atomic<int>& runs) -> asio::awaitable<int> {
    co_return co_await cell.get_or_init([&runs] { return slow_init(runs, 2, 0ms); });
  }(cell, runs));
  EXPECT_FALSE(get_bounded(abandoned));
  EXPECT_EQ(get_bounded(waiter), 2);
  EXPECT_EQ(runs.load(), 2);
}

// ------------------------------------------------------------------- Runtime

TEST(Runtime, BlockingPoolReturnsResultsAndExceptions) {
  // run_blocking yields an expected holding the job's value or an error with message(); an
  // exception thrown inside the job reaches the awaiter instead.
  Runtime rt({.workers = 2, .blocking_threads = 2});
  auto threads = await_on(rt, [](Runtime& rt) -> asio::awaitable<std::string> {
    auto ran = co_await rt.run_blocking([] { return std::pair(std::this_thread::get_id(), 6 * 7); });
    if (!ran) co_return ran.error().message();
    auto [job, product] = *ran;
    auto resumed = std::this_thread::get_id();
    std::string out = std::to_string(product);
    // The test expects the job to run on a blocking-pool thread, not the thread that resumes the
    // coroutine.
    out += job == resumed ? " same thread" : " other thread";
    co_return out;
  }(rt));
  EXPECT_EQ(threads, "42 other thread");

  auto error = await_on(rt, [](Runtime& rt) -> asio::awaitable<std::string> {
    try {
      co_await rt.run_blocking([] { throw std::runtime_error("диск переполнен"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  }(rt));
  EXPECT_EQ(error, "диск переполнен");
}

// A main loop like the window shell's: jobs queued from any thread, run on
// the thread that pumps it.
class TestMainLoop {
 public:
  // Queues a job from any thread and wakes pump_until.
  void post(std::function<void()> fn) {
    std::lock_guard lock(m_);
    jobs_.push_back(std::move(fn));
    cv_.notify_one();
  }
  template <class T>
  T pump_until(std::future<T>& f) {
    auto until = std::chrono::steady_clock::now() + kBound;
    while (f.wait_for(0s) != std::future_status::ready) {
      std::unique_lock lock(m_);
      if (!cv_.wait_until(lock, until, [&] { return !jobs_.empty(); }) && jobs_.empty())
        throw std::runtime_error("timed out");
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      // Gives the coroutine's continuation up to 10ms to fulfil f before waiting for another job.
      f.wait_for(10ms);
    }
    return f.get();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

// Turns the three outcomes of on_main into text: the value, "dropped: " plus the error message
// when the job never ran, or "error: " plus what the job threw.
asio::awaitable<std::string> ask_main(Runtime& rt, bool fail) {
  try {
    auto answer = co_await rt.on_main([fail] {
      if (fail) throw std::runtime_error("окно закрыто");
      return std::string("ok");
    });
    if (!answer) co_return "dropped: " + answer.error().message();
    co_return std::move(*answer);
  } catch (const std::exception& e) {
    co_return std::string("error: ") + e.what();
  }
}

// The job given to on_main must run on the thread that pumps the loop, here the test's own thread.
TEST(Runtime, OnMainRunsOnTheMainLoopThread) {
  Runtime rt({.workers = 2, .blocking_threads = 1});
  TestMainLoop loop;
  rt.set_main_poster([&loop](std::function<void()> fn) { loop.post(std::move(fn)); });
  std::thread::id ran_on;
  auto f = start_on(rt, [](Runtime& rt, std::thread::id& ran_on) -> asio::awaitable<int> {
    auto answer = co_await rt.on_main([&ran_on] {
      ran_on = std::this_thread::get_id();
      return 1;
    });
    co_return answer.value_or(-1);
  }(rt, ran_on));
  EXPECT_EQ(loop.pump_until(f), 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  auto failing = start_on(rt, ask_main(rt, true));
  EXPECT_EQ(loop.pump_until(failing), "error: окно закрыто");
}

// Without a main poster post_main returns false and on_main yields the JobDropped error; a poster
// that discards its function must give the same result.
TEST(Runtime, OnMainFailsWhenTheJobIsDropped) {
  Runtime rt({.workers = 2, .blocking_threads = 1});
  EXPECT_FALSE(rt.post_main([] {}));
  const std::string dropped = "dropped: " + JobDropped{}.message();
  EXPECT_EQ(await_on(rt, ask_main(rt, false)), dropped) << "no main loop installed";
  rt.set_main_poster([](std::function<void()>) {});  // a loop that is gone drops its jobs
  EXPECT_EQ(await_on(rt, ask_main(rt, false)), dropped) << "job dropped";
}

// A blocking job that never runs is a value its awaiter can answer with;
// the workers go on serving meanwhile.
TEST(Runtime, DroppedBlockingJobIsAValue) {
  // One worker and one blocking thread: the busy job occupies the only blocking thread until
  // released, so the second job can only queue.
  Runtime rt({.workers = 1, .blocking_threads = 1});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> entered;
  auto busy = start_on(rt, [](Runtime& rt, std::shared_future<void> released,
                              std::promise<void>& entered) -> asio::awaitable<int> {
    auto job = [released, &entered] {
      entered.set_value();
      released.wait_for(kBound);
      return 1;
    };
    auto ran = co_await rt.run_blocking(std::move(job));
    co_return ran.value_or(0);
  }(rt, released, entered));
  // Waits until the busy job is running, so stop_blocking meets it in progress.
  ASSERT_EQ(entered.get_future().wait_for(kBound), std::future_status::ready);
  auto ask = [](Runtime& rt) -> asio::awaitable<std::string> {
    auto job = [] { return std::string("ran"); };
    auto ran = co_await rt.run_blocking(std::move(job));
    co_return ran ? *ran : "dropped: " + ran.error().message();
  };
  // Queued behind the busy job, or not posted yet: dropped either way.
  auto queued = start_on(rt, ask(rt));
  // Stopping while the busy job runs: it must still finish with 1, while the queued job and any
  // later one get JobDropped.
  rt.stop_blocking();
  release.set_value();
  const std::string dropped = "dropped: " + JobDropped{}.message();
  EXPECT_EQ(get_bounded(busy), 1) << "a running job finishes";
  EXPECT_EQ(get_bounded(queued), dropped);
  EXPECT_EQ(await_on(rt, ask(rt)), dropped) << "a later job is dropped at once";
}

// Captures this process's stderr through a pipe, to read lines with a bound.
class StderrPipe {
 public:
  // Points descriptor 2 at the pipe's write end, keeping the original in saved_ for the destructor
  // to restore.
  StderrPipe() {
    EXPECT_EQ(pipe(fds_), 0);
    saved_ = dup(2);
    dup2(fds_[1], 2);
  }
  ~StderrPipe() {
    dup2(saved_, 2);
    close(saved_);
    close(fds_[0]);
    close(fds_[1]);
  }
  // Reads one byte at a time, polling in 100ms steps, until a newline or kBound; on a timeout or a
  // failed read it returns the partial line.
  std::string read_line() {
    std::string line;
    auto until = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fds_[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(fds_[0], &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

 private:
  int fds_[2]{-1, -1};
  int saved_ = -1;
};

// A spawned task that throws after one suspension must produce one stderr line naming the task and
// its error, and the runtime must still run later tasks.
TEST(Runtime, FailedTaskIsReportedAndTheRuntimeGoesOn) {
  Runtime rt({.workers = 1, .blocking_threads = 1});
  StderrPipe err;
  rt.spawn([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    co_await asio::post(ex, asio::use_awaitable);
    throw std::runtime_error("сбой");
  }(), "проверка");
  EXPECT_EQ(err.read_line(), "Фоновая задача «проверка» завершилась с ошибкой: сбой");
  EXPECT_EQ(await_on(rt, []() -> asio::awaitable<int> { co_return 1; }()), 1);
}

// Eight tasks park, four on the held mutex and four on the watch, beside an hour-long sleep;
// destroying the runtime must take under 5s and leave no destroyed waiter registered with the
// mutex or the watch.
TEST(Runtime, StopsCleanlyWithSuspendedTasks) {
  AsyncMutex m;  // outlives the runtime, as the toolkit requires
  Watch<int> w;
  auto held = *m.try_lock();
  auto rt = std::make_unique<Runtime>(Runtime::Options{.workers = 3, .blocking_threads = 2});
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i) {
    rt->spawn([](AsyncMutex& m, std::atomic<int>& started) -> asio::awaitable<void> {
      ++started;
      auto g = co_await m.lock();
    }(m, started));
    rt->spawn([](Watch<int>& w, std::atomic<int>& started) -> asio::awaitable<void> {
      ++started;
      std::uint64_t seen = 0;
      co_await w.changed(seen);
    }(w, started));
  }
  rt->spawn(sleep(1h));
  // Waits until all eight tasks have started and so are parked or about to park.
  for (auto until = std::chrono::steady_clock::now() + kBound; started < 8 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  auto t0 = std::chrono::steady_clock::now();
  rt.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // The destroyed waiters left the queues: nothing dangles.
  held.unlock();
  EXPECT_TRUE(m.try_lock());
  // Setting the watch after the runtime is gone must not touch a waiter that no longer exists.
  w.set(1);
}

// stop() called from one of the runtime's own tasks must not join that task's thread; the
// destructor joins afterwards.
TEST(Runtime, StopFromItsOwnTaskLeavesTheJoinToTheDestructor) {
  auto rt = std::make_unique<Runtime>(Runtime::Options{.workers = 2, .blocking_threads = 1});
  auto asked = std::make_shared<std::promise<void>>();
  auto done = asked->get_future();
  rt->spawn([](Runtime& rt, std::shared_ptr<std::promise<void>> asked) -> asio::awaitable<void> {
    rt.stop();
    asked->set_value();
    co_return;
  }(*rt, asked));
  ASSERT_EQ(done.wait_for(kBound), std::future_status::ready);
  rt.reset();  // joins; a self-join would have thrown or hung
}

// A quick task must yield 3, an hour sleep under a 20ms limit must yield nothing, and an exception
// thrown under an hour limit must reach the caller without waiting out the limit.
TEST(WithTimeout, ValueTimeoutAndException) {
  Runtime rt({.workers = 2, .blocking_threads = 1});
  auto outcome = await_on(rt, []() -> asio::awaitable<std::string> {
    auto quick = co_await with_timeout([]() -> asio::awaitable<int> { co_return 3; }(), 5s);
    auto slow = co_await with_timeout(sleep(1h), 20ms);
    auto t0 = std::chrono::steady_clock::now();
    std::string thrown;
    try {
      co_await with_timeout([]() -> asio::awaitable<int> {
        co_await sleep(1ms);
        throw std::runtime_error("отказ");
      }(), 1h);
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    // Under 5s counts as prompt; waiting out the hour limit would fail here.
    bool prompt = std::chrono::steady_clock::now() - t0 < 5s;
    co_return std::to_string(quick.value_or(0)) + (slow ? " slow finished" : " slow timed out") + " " + thrown +
        (prompt ? " at once" : " late");
  }());
  EXPECT_EQ(outcome, "3 slow timed out отказ at once");
}

}  // namespace
}  // namespace twk
