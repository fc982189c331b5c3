#pragma once
// The SSH wire encoding (RFC 4251 section 5) as key formats use it: big-endian
// uint32, length-prefixed strings, mpints.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_buffer.h"

namespace twk::desktop::wire {

void put_u32(std::string& out, std::uint32_t v);
void put_string(std::string& out, std::string_view s);
void put_u32(SecretBuffer& out, std::uint32_t v);
void put_string(SecretBuffer& out, std::string_view s);
// An mpint from an unsigned big-endian magnitude: leading zero bytes dropped,
// a zero byte added when the top bit is set.
void put_mpint(SecretBuffer& out, std::string_view magnitude);

// Reads fields in order from a byte string it does not own. Every getter
// returns nothing once the input is exhausted or malformed.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  std::optional<std::uint32_t> u32();
  std::optional<std::string_view> string();
  std::string_view rest() const { return data_; }
  bool empty() const { return data_.empty(); }

 private:
  std::string_view data_;
};

}  // namespace twk::desktop::wire
