#pragma once
// What the tests on real WebKitGTK share: a loopback HTTP server that
// answers from a table of routes and records every request path, and the
// run of an App until a condition holds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/core/app.h"

namespace twk::shell::test {

struct HttpReply {
  int status = 404;
  std::string type = "text/plain";
  std::string body;
  std::string extra_headers;  // whole lines, each ending in "\r\n"
};

// Serves 127.0.0.1 on a port of its own, one connection at a time; `route`
// answers each request path (any thread of the server's).
class LoopbackServer {
 public:
  using Route = std::function<HttpReply(const std::string& path)>;

  explicit LoopbackServer(Route route) : route_(std::move(route)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> paths() {
    std::lock_guard l(m_);
    return paths_;
  }
  bool saw(std::string_view prefix) {
    std::lock_guard l(m_);
    for (const auto& p : paths_)
      if (p.starts_with(prefix)) return true;
    return false;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      timeval tv{2, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      std::string path = req.substr(req.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      {
        std::lock_guard l(m_);
        paths_.push_back(path);
      }
      const HttpReply r = route_(path);
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + (r.status == 200 ? " OK" : " Not Found") +
                        "\r\nContent-Type: " + r.type + "\r\nContent-Length: " + std::to_string(r.body.size()) +
                        "\r\n" + r.extra_headers + "Connection: close\r\n\r\n" + r.body;
      send(c, out.data(), out.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  Route route_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> paths_;
};

// An HTML page that runs one script of the server's.
inline HttpReply page_running(std::string_view script) {
  return {200, "text/html",
          "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"" + std::string(script) +
              "\"></script></head><body></body></html>",
          {}};
}

// Runs the app until `done` holds (checked on the main thread every 20 ms)
// or 60 s pass; 0 when done held, 99 when the time ran out.
inline int run_until(App& app, std::function<bool()> done, RunEventHandler handler = {}) {
  std::thread watcher([&app, done] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto p = std::make_shared<std::promise<bool>>();
      auto f = p->get_future();
      if (!app.post_main([p, &done] { p->set_value(done()); })) return;
      if (f.wait_for(std::chrono::seconds(5)) == std::future_status::ready && f.get()) {
        app.exit(0);
        return;
      }
    }
    app.exit(99);
  });
  auto code = app.run(std::move(handler));
  watcher.join();
  EXPECT_TRUE(code);
  return code.value_or(-1);
}

}  // namespace twk::shell::test
