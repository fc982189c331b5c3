#pragma once
// What a screen reader is told: a listener on the session's accessibility
// bus (AT-SPI), registered with the registry as a screen reader registers,
// so that applications send it their object events. It records what the
// applications send: each event's kind, the object it comes from (its role
// and its "live" attribute), and for a child added to a live region, the
// child's role and text, read at once (the child may be gone a moment
// later). Calls on the bus are bounded; the signals are taken on a thread
// of the listener's own.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace twk::rig {

struct A11yEvent {
  pid_t pid = -1;            // the process that sent it
  std::string kind;          // "children-changed:add", "text-changed:insert", …
  std::string source;        // the object it comes from: its bus name and path
  std::string source_role;   // the role's name, as AT-SPI gives it ("status bar", "section", …)
  std::string source_live;   // the source's "live" or "container-live" attribute ("polite", …)
  std::string text;          // the inserted text, or the text of a child added to a live region
  std::string child_role;    // for a child added to a live region: its role's name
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
  // Waits until what the applications told before now has reached the
  // listener: `mark(words)` has a page put `words` (of the listener's
  // choosing) into a live region, a while after the call; they come after
  // everything that page told before them. Answers whether they were read
  // out within `limit` (false at once when `mark` fails).
  bool caught_up(const std::function<bool(const std::string&)>& mark, std::chrono::milliseconds limit) const;
  // Whether an application of process `pid` is on the bus.
  bool has_application(pid_t pid) const;
  // Reads every application's objects once, as a screen reader does when it
  // comes to a window (the engine tells only of objects a reader has seen);
  // answers how many were read (at most `most`, within `limit`).
  int walk(int most, std::chrono::milliseconds limit) const;
  // Whether a walk read the object `source` (an event's): an object the
  // engine has kept since; one it re-created has a new path.
  bool walked(const std::string& source) const;

 private:
  struct State;
  explicit A11yListener(std::unique_ptr<State> state);
  void wait_for_more(std::chrono::milliseconds limit) const;
  std::unique_ptr<State> state_;
};

// Whether `e` reads `words` out: a child with them added to a live region.
bool reads_out(const A11yEvent& e, const std::string& words);
// Each time `words` were read out since event `from`.
long read_out(const std::vector<A11yEvent>& events, const std::string& words, std::size_t from = 0);

// One line per event, for a failure message.
std::string describe(const std::vector<A11yEvent>& events);

}  // namespace twk::rig
