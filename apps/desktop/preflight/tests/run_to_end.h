#pragma once
#include <chrono>

#include "tests/rig/co_run.h"

namespace twk::desktop {

// Runs one coroutine to its end on an io_context of its own.
template <class T>
T run_to_end(asio::awaitable<T> task) {
  asio::io_context io;
  return rig::co_run(io, std::move(task), std::chrono::seconds(150));
}

}  // namespace twk::desktop
