#pragma once
// A twk-invoke runner (or a variant of it) as a child process that a test
// feeds one JSON line at a time (invoke.cpp describes the lines). Answers
// are read with time limits; the events and channel messages that arrive
// meanwhile are kept in order as notes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace twk::rig {

// A JSON object with `members`, in this order.
inline json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, x] : members) v.set(k, x);
  return v;
}

// The line that calls `cmd` with `args` from the window `window`.
inline json::Value call_line(const std::string& window, const std::string& cmd,
                             json::Value args = json::Value::object()) {
  return object({{"window", window}, {"cmd", cmd}, {"args", std::move(args)}});
}

class InvokeProcess {
 public:
  // Starts argv[0] (a path) with the caller's environment; its standard
  // error goes to `err_file`.
  static expected<std::unique_ptr<InvokeProcess>, std::string> start(const std::vector<std::string>& argv,
                                                                     const std::filesystem::path& err_file);
  ~InvokeProcess();  // kills the child when it still runs
  InvokeProcess(const InvokeProcess&) = delete;
  InvokeProcess& operator=(const InvokeProcess&) = delete;

  // Sends `line` and gives the answer: the object with "ok", "err" or "gone".
  // An error when none comes within `limit` or the output is not JSON.
  expected<json::Value, std::string> call(const json::Value& line, std::chrono::milliseconds limit);
  // Waits for a note (event or channel message) that `match` accepts,
  // looking at the notes already read first. Each note is looked at once:
  // the next wait starts after the one found.
  expected<json::Value, std::string> wait_note(const std::function<bool(const json::Value&)>& match,
                                               std::chrono::milliseconds limit);
  // Every note read so far, in order.
  const std::vector<json::Value>& notes() const { return notes_; }

  // Ends the input and waits for the exit; the exit code, or an error when
  // the child ends abnormally or runs past `limit` (it is then killed).
  expected<int, std::string> finish(std::chrono::milliseconds limit);

 private:
  InvokeProcess() = default;
  // One line of output within the deadline, or an error.
  expected<std::string, std::string> read_line(std::chrono::steady_clock::time_point deadline);
  expected<void, std::string> read_note(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string buffer_;
  std::vector<json::Value> notes_;
  std::size_t looked_at_ = 0;
};

}  // namespace twk::rig
