#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"  // hex_lower

namespace twk {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace twk

namespace twk {

// SHA-256 over data fed piece by piece, for files that are hashed while they
// are read.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; the stream is spent afterwards.
  std::string finish_hex();

 private:
  void* ctx_;
};

}  // namespace twk
