#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace twk {

// Removes leading and trailing Unicode White_Space (U+0009-000D, 0020, 0085,
// 00A0, 1680, 2000-200A, 2028, 2029, 202F, 205F, 3000). The input must be
// valid UTF-8; invalid sequences are never treated as space.
std::string_view trim_unicode(std::string_view s);
// Removes leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trim_ascii(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Replaces every maximal invalid subsequence with U+FFFD (the WHATWG /
// Unicode "substitution of maximal subparts" rule).
std::string repair_utf8(std::string_view s);
// The same, appended to `out`. An invalid byte becomes three: with
// 3 * s.size() bytes reserved beforehand `out` never grows (so never leaves
// a copy behind in freed memory).
void append_repaired_utf8(std::string& out, std::string_view s);
// Number of UTF-16 code units of valid UTF-8 text. (Both counts take an
// invalid subsequence as the one U+FFFD that repair_utf8 puts in its place.)
std::size_t utf16_length(std::string_view s);
// Number of Unicode scalar values of valid UTF-8 text.
std::size_t scalar_count(std::string_view s);

std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// The template with each "{}" replaced by the next argument, in order. A
// "{}" left without an argument stays as it is; arguments left without a
// "{}" are dropped.
std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args);

enum class HexCase { Lower, Upper };
// The hexadecimal digit of the low four bits of `value`.
constexpr char hex_digit(unsigned value, HexCase letters = HexCase::Lower) {
  return (letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF")[value & 0x0F];
}
// The value of a hexadecimal digit (either case), or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Two hexadecimal digits per byte, the high half first.
std::string hex_text(std::string_view bytes, HexCase letters);
inline std::string hex_lower(std::string_view bytes) { return hex_text(bytes, HexCase::Lower); }

}  // namespace twk
