#pragma once
// Another account of a throwaway server on the agent's port: the agent is
// stopped and the agent program itself is started as rig-plain on
// 127.0.0.1:7447 with a copy of the configuration, so it would even accept
// the access token and the server password. Its log shows every request
// that reached it. The destructor stops it; the test restarts the agent.
#include <gtest/gtest.h>

#include <string>

#include "tests/rig/throwaway_server.h"

namespace twk::desktop::test {

class Impostor {
 public:
  explicit Impostor(rig::ThrowawayServer& server) : server_(server) {
    auto prepared = server_.run_as_root(
        "systemctl stop tarnwick-agent && cp /etc/tarnwick/agent.toml /tmp/impostor.toml && "
        "chmod 644 /tmp/impostor.toml && : > /tmp/impostor.log && chmod 666 /tmp/impostor.log");
    if (!prepared || prepared->status != 0) {
      ADD_FAILURE() << "stopping the agent: " << (prepared ? prepared->err : prepared.error());
      return;
    }
    auto started = server_.run_as(
        rig::UserKind::Plain,
        "/opt/tarnwick/tarnwick-agent --config /tmp/impostor.toml </dev/null >/dev/null "
        "2>>/tmp/impostor.log & echo $! > /tmp/impostor.pid; "
        "for i in $(seq 200); do grep -q 127.0.0.1:7447 /tmp/impostor.log && exit 0; sleep 0.05; done; exit 1");
    running_ = started && started->status == 0;
    if (!running_) ADD_FAILURE() << "the impostor did not start: " << (started ? started->err : started.error());
  }
  ~Impostor() { (void)server_.run_as_root("kill $(cat /tmp/impostor.pid) 2>/dev/null; sleep 0.2; true"); }
  Impostor(const Impostor&) = delete;
  Impostor& operator=(const Impostor&) = delete;

  bool running() const { return running_; }
  // The requests it answered or closed, one line each.
  std::string requests() {
    auto log = server_.run_as_root("grep '/api/' /tmp/impostor.log || true");
    return log ? log->out : "log unreadable: " + log.error();
  }

 private:
  rig::ThrowawayServer& server_;
  bool running_ = false;
};

}  // namespace twk::desktop::test
