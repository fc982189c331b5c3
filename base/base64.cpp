/*
 * Converts between bytes and standard base64 text. The encoder packs every three input bytes into
 * a 24-bit number and emits four alphabet characters, then pads a final one- or two-byte group
 * with "=". The unpadded encoder runs the padded one and strips the trailing "=". The strict
 * decoder first checks length, padding and every character against kValues, then rebuilds bytes
 * from 6-bit values, refusing a last group whose spare bits are not zero.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace twk {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each alphabet character; -1 for every other byte.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  // Characters are cast to unsigned char so that every byte indexes 0 to 255.
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes; for example, 4 bytes reserve (6 / 3) *
  // 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The three bytes occupy bits 23 to 0, so the shifts by 18, 12, 6 and 0 yield the four 6-bit
    // indices.
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(kAlphabet[n >> 6 & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // One leftover byte gives two characters and "==", two leftover bytes give three characters and
  // "=": 4 bytes encode to 8 characters ending in "==".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(rest == 2 ? kAlphabet[n >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string base64_encode_unpadded(std::string_view bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

expected<std::string, std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return unexpected(std::string("invalid length"));
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Three or more "=" can only fill a whole group, so they are refused here rather than decoded.
  if (padding > 2) return unexpected(std::string("invalid padding"));
  const std::size_t data = text.size() - padding;
  for (std::size_t i = 0; i < data; ++i) {
    if (kValues[static_cast<unsigned char>(text[i])] >= 0) continue;
    // An "=" before the trailing padding is a padding error rather than a bad character.
    if (text[i] == '=') return unexpected(std::string("invalid padding"));
    return unexpected("invalid character at offset " + std::to_string(i));
  }

  std::string out;
  out.reserve(data / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < data; ++i) {
    bits = bits << 6 | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8 & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  // A padded last group: 2 characters carry one byte and 4 spare bits, 3
  // carry two bytes and 2 spare bits; the spare bits must be zero.
  if (count == 2) {
    // Only 1 or 2 padding characters reach here: 2 leave count 2 (12 bits, one byte), 1 leaves
    // count 3 (18 bits, two bytes).
    if (bits & 0x0F) return unexpected(std::string("non-zero trailing bits"));
    out.push_back(static_cast<char>(bits >> 4));
  } else if (count == 3) {
    if (bits & 0x03) return unexpected(std::string("non-zero trailing bits"));
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2 & 0xFF));
  }
  return out;
}

}  // namespace twk
