#pragma once
#include <cstddef>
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

}  // namespace twk
