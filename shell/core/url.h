#pragma once
// A small absolute-URL reader for the addresses the shell deals with:
// scheme://[userinfo@]host[:port][/path][?query][#fragment].
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twk::shell {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 literals keep their brackets
  std::optional<std::uint16_t> port;
  std::string path;    // "/" when empty
  std::string query;   // without "?"
  std::string fragment;

  // Nothing for anything that is not an absolute URL with an authority.
  static std::optional<Url> parse(std::string_view text);
};

}  // namespace twk::shell
