#pragma once
// Holds the first look another thread takes at a loopback connection to a
// given port (its first poll of that socket) until a peer's act has landed
// on it: the test thread's own connect completes untouched, and the SSH
// library's first look at the socket finds what the peer did.
#include <cstdint>
#include <functional>

namespace twk::desktop::test {

class FirstPollGate {
 public:
  // `act`: run once, at that first poll, by the polling thread; the poll then
  // waits (at most 5 s) until the socket shows the peer's reset or hang-up.
  FirstPollGate(std::uint16_t port, std::function<void()> act);
  ~FirstPollGate();
  FirstPollGate(const FirstPollGate&) = delete;
  FirstPollGate& operator=(const FirstPollGate&) = delete;
  // Whether the act ran and the socket then showed the peer's end in time.
  bool landed() const;
};

}  // namespace twk::desktop::test
