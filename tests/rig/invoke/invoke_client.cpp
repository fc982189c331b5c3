/*
 * Runs a child process joined by two pipes, writing one compact JSON line per call to its standard
 * input and reading newline-ended JSON objects from its standard output. read_line keeps any bytes
 * past the first newline in buffer_, so a later read continues where the earlier one stopped;
 * call, wait_note and finish all draw on that one buffer and pipe. Objects with "ok", "err" or
 * "gone" are answers to the call in flight, and every other object is kept in notes_ in arrival
 * order. looked_at_ marks how far wait_note has searched those notes, and finish closes the input
 * so the child sees end of file, then reaps it.
 */
#include "tests/rig/invoke/invoke_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace twk::rig {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool is_answer(const json::Value& v) { return v.find("ok") || v.find("err") || v.find("gone"); }

}  // namespace

expected<std::unique_ptr<InvokeProcess>, std::string> InvokeProcess::start(const std::vector<std::string>& argv,
                                                                           const std::filesystem::path& err_file) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that has died makes writes fail, not the test
  int in[2], out[2];
  // Both pipes are close-on-exec; the child gets its ends only through the dup2 actions, whose
  // copies on fds 0 and 1 do not keep that flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return unexpected(errno_text("pipe"));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return unexpected(errno_text("pipe"));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Truncated on each start, so err_file holds only this run's standard error.
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // posix_spawn takes non-const pointers; the strings in argv outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::unique_ptr<InvokeProcess> p(new InvokeProcess());
  const int spawned = posix_spawn(&p->pid_, argv.at(0).c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  p->in_ = in[1];
  p->out_ = out[0];
  // With pid_ at -1 the destructor neither kills nor waits, but it still closes both pipe ends set
  // just above.
  if (spawned != 0) {
    p->pid_ = -1;
    return unexpected(argv[0] + ": " + std::strerror(spawned));
  }
  return p;
}

InvokeProcess::~InvokeProcess() {
  if (in_ >= 0) ::close(in_);
  // A child that finish has not reaped is killed and waited for, so no zombie is left behind.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

expected<std::string, std::string> InvokeProcess::read_line(Clock::time_point deadline) {
  for (;;) {
    // Lines come back without their newline: a buffer of "a\nb" returns "a" and keeps "b" for the
    // next read.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // Remaining time in whole milliseconds; less than one counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return unexpected(std::string("no line in time"));
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return unexpected(errno_text("poll"));
    // A timeout or an interrupted poll goes back round, where the deadline check ends the wait.
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means every write end of the output pipe is closed.
    if (n <= 0) return unexpected(std::string("the output ended"));
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

expected<void, std::string> InvokeProcess::read_note(Clock::time_point deadline) {
  auto line = read_line(deadline);
  if (!line) return unexpected(line.error());
  auto v = json::parse(*line);
  if (!v || !v->is_object()) return unexpected("not a JSON object: " + *line);
  // No call is waiting here, so an answer is out of place.
  if (is_answer(*v)) return unexpected("an answer without a call: " + *line);
  notes_.push_back(std::move(*v));
  return {};
}

expected<json::Value, std::string> InvokeProcess::call(const json::Value& line, std::chrono::milliseconds limit) {
  const std::string text = json::write_compact(line) + "\n";
  // A pipe write may take only part of a long line, so the rest is written until all of it has
  // gone.
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::write(in_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return unexpected(errno_text("write"));
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto got = read_line(deadline);
    if (!got) return unexpected(got.error() + " after " + json::write_compact(line));
    auto v = json::parse(*got);
    if (!v || !v->is_object()) return unexpected("not a JSON object: " + *got);
    // Notes arriving before the answer are kept, so a later wait_note can still find them.
    if (is_answer(*v)) return std::move(*v);
    notes_.push_back(std::move(*v));
  }
}

expected<json::Value, std::string> InvokeProcess::wait_note(const std::function<bool(const json::Value&)>& match,
                                                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // With five notes and looked_at_ at 2, a match at index 3 is returned and looked_at_ becomes
    // 4, so the next wait starts at index 4.
    for (; looked_at_ < notes_.size(); ++looked_at_)
      if (match(notes_[looked_at_])) return notes_[looked_at_++];
    // Each read_note adds one note, and the loop above then checks only that new entry.
    if (auto read = read_note(deadline); !read) return unexpected(read.error());
  }
}

expected<int, std::string> InvokeProcess::finish(std::chrono::milliseconds limit) {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG lets the loop also drain the output and check the deadline between tries.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return unexpected("ended by signal " + std::to_string(WTERMSIG(status)));
    }
    if (r < 0) return unexpected(errno_text("waitpid"));
    if (Clock::now() > deadline) return unexpected(std::string("still running"));
    // Keep reading, so that a child with more to say is not stuck on a full pipe.
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace twk::rig
