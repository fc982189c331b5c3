/*
 * Parses dotted three-part versions and compares them. A text that fails to parse is never newer,
 * and nothing counts as newer than it.
 */
#include "apps/desktop/update_client/version.h"

#include <array>
#include <charconv>

#include "base/text.h"

namespace twk::desktop {

std::optional<Version> parse_version(std::string_view text) {
  text = trim_unicode(text);
  // The pre-release or build suffix goes before the split, so "1.2.3-beta" and "1.2.3+7" both
  // parse as 1.2.3.
  text = text.substr(0, text.find_first_of("-+"));
  std::array<std::uint64_t, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t dot = text.find('.');
    const bool last = i + 1 == parts.size();
    // The last part runs to the end; a further dot makes a fourth part.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    // from_chars reports result_out_of_range for a part above 2^64−1, and that makes the whole
    // text invalid.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    if (!last) text.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

bool version_newer(std::string_view candidate, std::string_view current) {
  const auto a = parse_version(candidate);
  const auto b = parse_version(current);
  // The defaulted <=> compares major, then minor, then patch, so 1.10.0 is newer than 1.9.9.
  return a && b && *a > *b;
}

}  // namespace twk::desktop
