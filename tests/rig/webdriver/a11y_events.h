#pragma once
// What a screen reader is told: a listener on the session's accessibility
// bus (AT-SPI), registered with the registry as a screen reader registers,
// so that applications send it their object events. It records what the
// applications send: each event's kind, the object it comes from (its role
// and its "live" attribute), and for a child added, the child's role and
// text, read at once (the child may be gone a moment later). Calls on the
// bus are bounded; the signals are taken on a thread of the listener's own.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace twk::rig {

struct A11yEvent {
  pid_t pid = -1;            // the process that sent it
  std::string kind;          // "children-changed:add", "text-changed:insert", …
  std::string source_role;   // the role's name, as AT-SPI gives it ("status bar", "section", …)
  std::string source_live;   // the source's "live" or "container-live" attribute ("polite", …)
  std::string text;          // the added child's text, or the inserted text
  std::string child_role;    // for a child added: its role's name
  std::string source_name;   // for a focus change: the source's name as a reader knows it (the
                             // name it first read, or the last one a name-change event told)
};

class A11yListener {
 public:
  // Connects to the accessibility bus the session bus names and registers
  // for `events` ("object:children-changed", …).
  static expected<std::unique_ptr<A11yListener>, std::string> start(const std::vector<std::string>& events);
  ~A11yListener();
  A11yListener(const A11yListener&) = delete;
  A11yListener& operator=(const A11yListener&) = delete;

  // The events recorded so far, in the order they came.
  std::vector<A11yEvent> events() const;
  // Waits until `done(events())` holds or `limit` passes; answers whether it held.
  template <typename Done>
  bool wait(Done done, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done(events())) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      wait_for_more(std::chrono::milliseconds(100));
    }
  }
  // Whether an application of process `pid` is on the bus.
  bool has_application(pid_t pid) const;
  // Reads every application's objects once, as a screen reader does when it
  // comes to a window (the engine tells only of objects a reader has seen);
  // answers how many were read (at most `most`, within `limit`).
  int walk(int most, std::chrono::milliseconds limit) const;

 private:
  struct State;
  explicit A11yListener(std::unique_ptr<State> state);
  void wait_for_more(std::chrono::milliseconds limit) const;
  std::unique_ptr<State> state_;
};

// One line per event, for a failure message.
std::string describe(const std::vector<A11yEvent>& events);

}  // namespace twk::rig
