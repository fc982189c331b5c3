#pragma once
// The version rule: three dot-separated unsigned numbers after trimming and
// cutting everything from the first "-" or "+".
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace twk::desktop {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

std::optional<Version> parse_version(std::string_view text);
// True only when both texts are versions and the candidate's is greater.
bool version_newer(std::string_view candidate, std::string_view current);

}  // namespace twk::desktop
