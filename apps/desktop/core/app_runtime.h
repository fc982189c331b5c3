#pragma once
// Process-wide parts every area of the backend reaches: the runtime on which
// command tasks and background loops run, and the "started hidden" flag.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/async.h"

namespace twk::desktop {

// The runtime on which command tasks and background loops run; registered
// as managed state before the application is built.
struct AppRuntime {
  std::shared_ptr<Runtime> runtime;
};

// Set by app_start_hidden, cleared by the helpers that show the
// application's window, read by the start-up watchdog and the server
// windows. Plain atomic loads and stores.
inline std::atomic<bool>& start_hidden() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Set when the user closed the main window into the tray: the start-up
// watchdog, which rescues a page that never showed its window, leaves a
// window the user hid alone.
inline std::atomic<bool>& main_closed_to_tray() {
  static std::atomic<bool> flag{false};
  return flag;
}

// The end of a start at sign-in's wait for a tray host (steady clock, in its
// nanoseconds; 0: no such start). Set once, when the tray icon is made in a
// "--minimized" start: until then a page that finds no host waits for one
// (tray_launch tells it what is left), and a page slowed down at sign-in is
// still deciding. The start-up watchdog gives the page until then, and its
// own delay after it, before it takes a hidden window for a page that failed.
inline std::atomic<std::int64_t>& tray_host_wait_end() {
  static std::atomic<std::int64_t> end{0};
  return end;
}

inline std::chrono::steady_clock::time_point tray_host_wait_end_point() {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(tray_host_wait_end().load(std::memory_order_relaxed)));
}

}  // namespace twk::desktop
