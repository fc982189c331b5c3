/*
 * Ends a job run elsewhere and lets one coroutine await that end. finish() and drop() both go
 * through end(), which records the outcome under m_ and wakes the parked awaiter; wait() parks
 * only when end() has not yet run.
 */
#include "base/async/job.h"

#include <asio/this_coro.hpp>

#include "base/async/parking.h"

namespace twk {

std::string JobDropped::message() const { return "задача отброшена без выполнения: её очередь остановлена"; }

namespace detail {

void Completion::finish(std::exception_ptr error) { end(std::move(error), false); }

void Completion::drop() { end(nullptr, true); }

void Completion::end(std::exception_ptr error, bool dropped) {
  std::lock_guard lock(m_);
  done_ = true;
  // drop() passes a null error, so wait() returns normally and the awaiter learns only from
  // dropped() that the job never ran.
  dropped_ = dropped;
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
    struct Leave {
      Completion& c;
      ~Leave() {
        std::lock_guard lock(c.m_);
        c.parked_ = nullptr;
      }
    } leave{*this};
    co_await parking->park(m_);
  }
  // done_, dropped_ and error_ were written before the wake-up, under m_.
  if (error_) std::rethrow_exception(error_);
}

}  // namespace detail
}  // namespace twk
