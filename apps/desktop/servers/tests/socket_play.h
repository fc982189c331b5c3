#pragma once
// A throwaway server's sockets on the agent's port as other programs hold
// them, for the agent proof's live tests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/rig/throwaway_server.h"

namespace twk::desktop::test {

// Sockets another account (or the agent's) holds on the agent's port, made
// by twk-socket-play (staged on the server once): `mode` as `user`, its log
// in /tmp/play-<mode>.log. The constructor returns once its sockets stand;
// the destructor kills it.
class SocketPlay {
 public:
  SocketPlay(rig::ThrowawayServer& server, std::string mode, const std::string& user)
      : server_(server), mode_(std::move(mode)) {
    auto staged = server_.run_as_root("test -x /usr/local/lib/rig-socket-play");
    if (!staged || staged->status != 0) {
      std::ifstream in(TWK_SOCKET_PLAY_PATH, std::ios::binary);
      std::stringstream binary;
      binary << in.rdbuf();
      staged = server_.run_as_root("cat > /usr/local/lib/rig-socket-play && chmod 0755 /usr/local/lib/rig-socket-play",
                                   binary.str());
    }
    const std::string log = "/tmp/play-" + mode_ + ".log";
    auto started = server_.run_as_root(
        ": > " + log + " && chmod 666 " + log + " && runuser -u " + user +
        " -- sh -c '/usr/local/lib/rig-socket-play " + mode_ + " 7447 </dev/null >>" + log + " 2>&1 & echo $! > /tmp/play-" +
        mode_ + ".pid' && for i in $(seq 200); do grep -q ready " + log + " && exit 0; grep -q failed " + log +
        " && break; sleep 0.05; done; cat " + log + "; exit 1");
    ready_ = started && started->status == 0;
    if (!ready_) ADD_FAILURE() << mode_ << " did not stand: " << (started ? started->out + started->err : started.error());
  }
  ~SocketPlay() { (void)server_.run_as_root("kill $(cat /tmp/play-" + mode_ + ".pid) 2>/dev/null; true"); }
  SocketPlay(const SocketPlay&) = delete;
  SocketPlay& operator=(const SocketPlay&) = delete;

  bool ready() const { return ready_; }
  std::string log() {
    auto out = server_.run_as_root("cat /tmp/play-" + mode_ + ".log");
    return out ? out->out : out.error();
  }

 private:
  rig::ThrowawayServer& server_;
  std::string mode_;
  bool ready_ = false;
};

}  // namespace twk::desktop::test
