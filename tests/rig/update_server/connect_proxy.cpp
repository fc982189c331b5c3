#include "tests/rig/update_server/connect_proxy.h"

#include <fcntl.h>

#include <asio.hpp>

#include <mutex>
#include <thread>

namespace twk::rig {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

// Copies one direction until a read or write fails, end of stream included. It then half-closes
// the other socket's sending side, so the peer sees the end while the opposite relay may still
// run. The shared_ptrs keep both sockets alive until both directions finish.
awaitable<void> relay(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  std::array<char, 16384> buf;
  asio::error_code ec;
  for (;;) {
    const std::size_t n = co_await from->async_read_some(asio::buffer(buf), asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    co_await asio::async_write(*to, asio::buffer(buf.data(), n), asio::redirect_error(use_awaitable, ec));
    if (ec) break;
  }
  asio::error_code ignored;
  to->shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

struct ConnectProxy::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> targets;

  awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
      // The program under test is checked for descriptors a started program
      // would inherit; this server lives in its process.
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
      asio::co_spawn(io, tunnel(std::make_shared<tcp::socket>(std::move(socket))), asio::detached);
    }
  }

  awaitable<void> tunnel(std::shared_ptr<tcp::socket> client) {
    try {
      std::string in;
      // n reaches just past the blank line; anything the client sent after it stays in `in`.
      const std::size_t n = co_await asio::async_read_until(*client, asio::dynamic_buffer(in), "\r\n\r\n", use_awaitable);
      // "CONNECT host:port HTTP/1.1"
      const std::string line = in.substr(0, in.find("\r\n"));
      const auto sp1 = line.find(' ');
      const auto sp2 = line.find(' ', sp1 + 1);
      // For "CONNECT [::1]:8080 HTTP/1.1" the target is "[::1]:8080". rfind takes the last colon,
      // so IPv6 colons stay in the host, and the brackets are then stripped to "::1".
      const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      const auto colon = target.rfind(':');
      std::string host = target.substr(0, colon);
      if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
      if (line.substr(0, sp1) != "CONNECT" || colon == std::string::npos) {
        co_await asio::async_write(*client, asio::buffer(std::string("HTTP/1.1 405 Method Not Allowed\r\n\r\n")), use_awaitable);
        co_return;
      }
      tcp::resolver resolver(io);
      auto endpoints = co_await resolver.async_resolve(host, target.substr(colon + 1), use_awaitable);
      auto upstream = std::make_shared<tcp::socket>(io);
      bool connected = false;
      // Only loopback results are tried, in resolver order. A failed attempt gets a fresh socket
      // for the next one; with none connected the client gets 502, and the target is not recorded.
      for (const auto& e : endpoints) {
        if (!e.endpoint().address().is_loopback()) continue;  // tests reach loopback only
        asio::error_code ec;
        co_await upstream->async_connect(e.endpoint(), asio::redirect_error(use_awaitable, ec));
        if (!ec) {
          connected = true;
          break;
        }
        upstream = std::make_shared<tcp::socket>(io);
      }
      if (!connected) {
        co_await asio::async_write(*client, asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\n\r\n")), use_awaitable);
        co_return;
      }
      {
        std::lock_guard lock(mutex);
        targets.push_back(target);
      }
      co_await asio::async_write(*client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")),
                                 use_awaitable);
      // Bytes the client sent right behind the request head, such as the start of a TLS handshake,
      // go upstream before relaying, so none are lost.
      if (in.size() > n) co_await asio::async_write(*upstream, asio::buffer(in.substr(n)), use_awaitable);
      asio::co_spawn(io, relay(client, upstream), asio::detached);
      asio::co_spawn(io, relay(upstream, client), asio::detached);
    } catch (const std::exception&) {
      // The client went away.
    }
  }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // The accept loop is queued first, so run() has work and keeps going until the destructor stops
  // the context and joins this thread.
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

ConnectProxy::~ConnectProxy() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string ConnectProxy::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

}  // namespace twk::rig
