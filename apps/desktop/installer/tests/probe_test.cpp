// The device-key step's health probe against local sockets that answer in
// every way a tunnel end can.
#include <gtest/gtest.h>

#include <functional>

#include <asio.hpp>

#include "apps/desktop/installer/steps.h"
#include "tests/rig/co_run.h"

namespace twk::desktop {
namespace {

using asio::ip::tcp;
using K = InstallError::Kind;
using rig::co_run;

// Describes one scripted peer at the tunnel's end.
struct Peer {
  std::string answer;        // written after the request was read
  bool read_request = true;  // false: closed at once, nothing read
  bool close = true;         // false: kept open after the answer
};

// Serves one connection on `acceptor` as `peer` says; records the request.
asio::awaitable<void> serve_once(tcp::acceptor& acceptor, Peer peer, std::string& request) {
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  asio::error_code ec;
  // Errors land in `ec` and are ignored, so a peer whose connection the probe abandons or resets
  // ends quietly.
  auto on_error = asio::redirect_error(asio::use_awaitable, ec);
  if (peer.read_request) {
    std::string buf;
    co_await asio::async_read_until(socket, asio::dynamic_buffer(buf), "\r\n\r\n", on_error);
    request = buf;
  }
  if (!peer.answer.empty()) co_await asio::async_write(socket, asio::buffer(peer.answer), on_error);
  if (!peer.close) {
    char c;
    // This read completes only when the probe closes its end, which keeps the connection open
    // until then.
    co_await socket.async_read_some(asio::buffer(&c, 1), on_error);  // until the probe gives up
  }
}

TEST(DeviceKeyProbe, AnswersOfThePeer) {
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"status\":\"ok\",\"version\":\"1\"}";
  std::string capped_cyrillic = "{\"status\":\"ok\"}";
  while (capped_cyrillic.size() < DEVICE_KEY_PROBE_ANSWER_LIMIT - 1) capped_cyrillic += 'x';
  // The case expects success, so a character split by the cap does not make the capped answer
  // count as invalid UTF-8.
  capped_cyrillic += "жжж";  // the limit falls inside the first "ж"
  struct Case {
    const char* name;
    Peer peer;
    std::optional<K> outcome;
  };
  const Case cases[] = {
      {"healthy", {ok}, std::nullopt},
      {"marker in the head counts", {"HTTP/1.0 503 X\r\nX-Note: \"status\":\"ok\"\r\n\r\n"}, std::nullopt},
      {"another service", {"HTTP/1.0 200 OK\r\n\r\n{\"status\":\"starting\"}"}, K::HealthCheckFailed},
      {"closed at once (forwarding refused)", {"", false}, K::ForwardingBlocked},
      {"read, then closed without answer", {""}, K::ForwardingBlocked},
      {"never closes", {ok, true, false}, K::ForwardingBlocked},
      {"invalid UTF-8", {ok + "\xff"}, K::ForwardingBlocked},
      {"endless answer is capped", {capped_cyrillic + std::string(100000, 'y'), true, false}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    // Port 0 lets the system pick a free loopback port.
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    std::string request;
    // The peer runs on the same io_context that co_run drives, so both progress together.
    asio::co_spawn(io, serve_once(acceptor, c.peer, request), asio::detached);
    auto outcome = co_run(io, probe_agent_health(acceptor.local_endpoint().port(), std::chrono::milliseconds(500)));
    if (c.outcome) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind, *c.outcome);
    } else {
      EXPECT_TRUE(outcome);
    }
    if (c.peer.read_request) {
      EXPECT_EQ(request, DEVICE_KEY_PROBE_REQUEST);
    }
  }
}

TEST(DeviceKeyProbe, ClosedPortIsForwardingBlocked) {
  asio::io_context io;
  std::uint16_t port;
  {
    // The acceptor closes at the end of this scope, leaving a port with no listener, so the
    // connection is refused.
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    port = acceptor.local_endpoint().port();
  }
  auto outcome = co_run(io, probe_agent_health(port, std::chrono::seconds(5)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, K::ForwardingBlocked);
}

}  // namespace
}  // namespace twk::desktop
