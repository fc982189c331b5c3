#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace twk {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
std::string hex_lower(std::string_view bytes);

}  // namespace twk
