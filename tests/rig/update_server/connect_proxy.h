#pragma once
// A loopback HTTP CONNECT proxy for tests. It tunnels only to loopback
// addresses and counts the tunnels it opened.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace twk::rig {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:{port}"
  std::string address() const;
  // The "host:port" targets of the CONNECT requests served so far.
  std::vector<std::string> targets() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace twk::rig
