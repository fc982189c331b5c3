/*
 * Keeps one process-wide State behind a mutex: hit() counts and logs each point passed and checks
 * the armed triggers, arm() replaces them and resets the count and the log, and observe() calls
 * the installed observer.
 */
#include "setup/engine/failpoint.h"

#ifdef KVR_SETUP_FAILPOINTS
#include <unistd.h>

#include <mutex>

namespace twk::setup::failpoints {
namespace {

struct State {
  std::mutex mutex;
  std::vector<Trigger> triggers;
  unsigned passed = 0;
  std::vector<std::string> names;
  Observer observer;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

bool hit(std::string_view name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.names.emplace_back(name);
  ++s.passed;
  for (const Trigger& t : s.triggers) {
    // The count is compared after its increment, so a trigger with n 1 fires on the first point
    // after arm(); a crash uses _exit, running no destructors or atexit handlers.
    if (t.n != s.passed) continue;
    if (t.mode == Mode::crash) _exit(kCrashExitCode);
    return true;
  }
  return false;
}

void arm(std::vector<Trigger> triggers) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.triggers = std::move(triggers);
  s.passed = 0;
  s.names.clear();
}

std::vector<std::string> log() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.names;
}

void observe_with(Observer observer) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.observer = std::move(observer);
}

void observe(std::string_view step, const std::string& path) {
  Observer observer;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Copied out so that the observer runs without the lock held and may itself call arm(), log()
    // or observe_with().
    observer = s.observer;
  }
  if (observer) observer(step, path);
}

}  // namespace twk::setup::failpoints
#endif
