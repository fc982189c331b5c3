#pragma once
// How the preflight reads command output: lines, words and unsigned decimal
// numbers. White space is Unicode's, as trim_unicode takes it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace twk::desktop::preflight_text {

// The pieces between line feeds, each without a carriage return that stood
// just before its line feed; a last piece without a line feed counts, an
// empty text has no lines.
std::vector<std::string_view> lines(std::string_view s);
// The runs of characters between white space.
std::vector<std::string_view> words(std::string_view s);
// An optional "+" and then decimal digits only, at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max = UINT64_MAX);

}  // namespace twk::desktop::preflight_text
