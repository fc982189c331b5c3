#pragma once
// Another account of a throwaway server on the agent's port: the agent is
// stopped and the agent program itself is started as rig-plain on
// 127.0.0.1:7447 with a copy of the configuration, so it would even accept
// the access token and the server password. Its log shows every request
// that reached it. The swap happens at once, or armed, right after a socket
// listing that found the agent. The destructor stops it; the test restarts
// the agent.
#include <gtest/gtest.h>

#include <string>

#include "base/shell_quote.h"
#include "tests/rig/throwaway_server.h"

namespace twk::desktop::test {

// The root script that stops the agent and starts the impostor as the
// account without privileges, returning once it listens.
inline std::string impostor_swap_script() {
  return "systemctl stop tarnwick-agent && cp /etc/tarnwick/agent.toml /tmp/impostor.toml && "
         "chmod 644 /tmp/impostor.toml && : > /tmp/impostor.log && chmod 666 /tmp/impostor.log && "
         "runuser -u " + rig::ThrowawayServer::user(rig::UserKind::Plain) +
         " -- sh -c '/opt/tarnwick/tarnwick-agent --config /tmp/impostor.toml </dev/null >/dev/null "
         "2>>/tmp/impostor.log & echo $! > /tmp/impostor.pid' && "
         "for i in $(seq 200); do grep -q 127.0.0.1:7447 /tmp/impostor.log && exit 0; sleep 0.05; done; exit 1";
}

class Impostor {
 public:
  // The swap happens now.
  explicit Impostor(rig::ThrowawayServer& server) : server_(server) {
    auto started = server_.run_as_root(impostor_swap_script());
    running_ = started && started->status == 0;
    if (!running_) ADD_FAILURE() << "the impostor did not start: " << (started ? started->err : started.error());
  }
  // The swap happens at the worst moment: right after the `listings`-th
  // socket listing that showed the agent listening (the check before a
  // secret, or a connection's proof), before its output reaches this
  // computer. A stand-in for `awk` in root's PATH, which makes the
  // listing's lines, makes the swap.
  struct AfterListing {
    int listings = 1;
  };
  Impostor(rig::ThrowawayServer& server, AfterListing when) : server_(server) {
    const std::string swap = impostor_swap_script();
    const std::string stand_in =
        "#!/bin/sh\n"
        "out=$(/usr/bin/awk \"$@\")\n"
        "status=$?\n"
        "[ -z \"$out\" ] || printf '%s\\n' \"$out\"\n"
        "agent=$(id -u tarnwick 2>/dev/null)\n"
        "if [ -n \"$agent\" ] && [ -f /tmp/swap.armed ] && printf '%s\\n' \"$out\" | grep -q \"^L .* 0A $agent \"; then\n"
        "  n=$(($(cat /tmp/swap.armed) - 1))\n"
        "  if [ \"$n\" -le 0 ]; then rm -f /tmp/swap.armed; sh /tmp/swap-agent >/dev/null 2>&1 </dev/null; "
        "else echo \"$n\" > /tmp/swap.armed; fi\n"
        "fi\n"
        "exit $status\n";
    auto armed = server_.run_as_root("cat > /tmp/swap-agent && printf '%s' " + shell_quote(stand_in) +
                                         " > /usr/local/bin/awk && chmod 755 /usr/local/bin/awk && echo " +
                                         std::to_string(when.listings) + " > /tmp/swap.armed",
                                     swap);
    if (!armed || armed->status != 0) ADD_FAILURE() << "arming: " << (armed ? armed->err : armed.error());
  }
  ~Impostor() {
    (void)server_.run_as_root(
        "rm -f /usr/local/bin/awk /tmp/swap.armed; kill $(cat /tmp/impostor.pid) 2>/dev/null; sleep 0.2; true");
  }
  Impostor(const Impostor&) = delete;
  Impostor& operator=(const Impostor&) = delete;

  bool running() const { return running_; }
  // An armed impostor has made its swap and listens.
  bool swapped() {
    auto done = server_.run_as_root("test ! -e /tmp/swap.armed && grep -q 127.0.0.1:7447 /tmp/impostor.log");
    return done && done->status == 0;
  }
  // The requests it answered or closed, one line each.
  std::string requests() {
    auto log = server_.run_as_root("grep '/api/' /tmp/impostor.log || true");
    return log ? log->out : "log unreadable: " + log.error();
  }
  // Connections it accepted, as the fake agent logs them (for failure
  // messages).
  std::string log() {
    auto log = server_.run_as_root("cat /tmp/impostor.log");
    return log ? log->out : log.error();
  }

 private:
  rig::ThrowawayServer& server_;
  bool running_ = false;
};

}  // namespace twk::desktop::test
