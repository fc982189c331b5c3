/*
 * Parses an absolute URL with an authority in one forward pass. It reads the scheme, then the
 * authority (dropping any userinfo) split into host and port, and then peels the fragment, query
 * and path off what remains. The scheme and host are lowered; nothing is percent-decoded, and the
 * path keeps its text as written.
 */
#include "shell/core/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace twk::shell {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}
}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  Url u;
  auto colon = text.find(':');
  // The scheme must be non-empty and start with a letter. "mailto:x" passes this check but fails
  // later for lack of "//".
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  u.scheme = lower(scheme);
  auto rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  auto auth_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  // The last '@' ends the userinfo, so "u@v@host" gives the host "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  // A bracketed IPv6 host keeps its brackets, and a port may follow only as ':' right after ']'.
  // Anything else after ']' is rejected.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
    host = authority.substr(0, pc);
    port = authority.substr(pc + 1);
  }
  if (host.empty()) return std::nullopt;
  // A host holding a control character, a space or a backslash is rejected.
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\') return std::nullopt;
  u.host = lower(host);
  if (!port.empty()) {
    unsigned v = 0;
    // The whole port must be decimal digits no greater than 65535, so "80x" and "70000" are both
    // rejected.
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (ec != std::errc{} || p != port.data() + port.size() || v > 65535) return std::nullopt;
    u.port = static_cast<std::uint16_t>(v);
  }
  // The fragment is cut before the query, so "/p#a?b" gives the fragment "a?b" and no query.
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    u.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  u.path = rest.empty() ? "/" : std::string(rest);
  return u;
}

}  // namespace twk::shell
