/*
 * Splits command output into lines and white-space-separated words, and parses unsigned decimals
 * with an upper bound. The pieces are views into the input, so it must outlive them.
 */
#include "apps/desktop/preflight/text_parts.h"

#include "base/text.h"

namespace twk::desktop::preflight_text {

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto lf = s.find('\n');
    if (lf == std::string_view::npos) {
      // The last piece has no line feed, so a carriage return at its end is kept.
      out.push_back(s);
      break;
    }
    std::string_view line = s.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    s.remove_prefix(lf + 1);
  }
  return out;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for (s = trim_unicode(s); !s.empty(); s = trim_unicode(s)) {
    // A word ends where trimming the rest would remove something.
    std::size_t end = 0;
    // The character at `end` is still in the word while trimming the rest removes nothing from its
    // front, that is, while white space does not start there.
    while (end < s.size() && trim_unicode(s.substr(end)).size() == s.size() - end) {
      ++end;
      while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    }
    out.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return out;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // This is value * 10 + digit > max rearranged so it cannot overflow. With UINT64_MAX, value
    // 1844674407370955161 and digit 6 exceed the bound 1844674407370955160, so 2^64 is rejected.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace twk::desktop::preflight_text
