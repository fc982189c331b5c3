#pragma once
// Waits, bounded, for a condition a test expects to become true: polls
// `condition` every `step` until it holds or `limit` has passed. Returns the
// condition's last value, so `EXPECT_TRUE(rig::eventually(...))` reports a
// timeout as an ordinary failure.
#include <chrono>
#include <thread>

namespace twk::rig {

template <class Condition>
bool eventually(Condition condition, std::chrono::steady_clock::duration limit = std::chrono::seconds(10),
                std::chrono::steady_clock::duration step = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace twk::rig
