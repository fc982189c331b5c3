/*
 * Decides whether a page may call a command. UrlPattern::parse splits a pattern into a case-folded
 * scheme and host, an optional port and an optional path glob, and matches compares a parsed Url
 * against those parts. AccessTable::allows looks up the grants stored under a command key and lets
 * the call pass when one grant's origin rule and one of that grant's window-label globs both fit
 * the caller. Own pages are identified by is_own_page from the scheme name the caller passes in.
 */
#include "shell/core/access.h"

#include <algorithm>
#include <cctype>

namespace twk::shell {

namespace {
// Ports a URL has when it names none. A scheme not listed has no default, so a pattern without a
// port matches that scheme's URLs only when they name no port either.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}
}  // namespace

bool is_own_page(const Url& url, std::string_view own_scheme) {
  return url.scheme == own_scheme && url.host == "localhost";
}

expected<UrlPattern, std::string> UrlPattern::parse(std::string_view text) {
  UrlPattern p;
  p.text_ = text;
  auto sep = text.find("://");
  // The check sep == 0 rejects an empty scheme, as in "://host".
  if (sep == std::string_view::npos || sep == 0) return unexpected(std::string("a URL pattern needs scheme://host"));
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char c : text.substr(0, sep)) p.scheme_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) p.path_ = rest.substr(slash);
  std::string_view host = authority;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos && !authority.ends_with(']')) {
    host = authority.substr(0, colon);
    auto port = authority.substr(colon + 1);
    // Only "*" or one or more digits are accepted, so "host:" with nothing after the colon is an
    // error.
    if (port != "*" && (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })))
      return unexpected(std::string("bad port in URL pattern"));
    p.port_ = std::string(port);
  }
  if (host.empty()) return unexpected(std::string("a URL pattern needs a host"));
  for (char c : host) p.host_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return p;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.scheme != scheme_ || url.host != host_) return false;
  if (!port_) {
    if (url.port && url.port != default_port(url.scheme)) return false;
  } else if (*port_ != "*") {
    auto effective = url.port ? url.port : default_port(url.scheme);
    if (!effective || std::to_string(*effective) != *port_) return false;
  }
  // An empty path_ means the pattern gave no path, so every path matches.
  return path_.empty() || glob_match(path_, url.path);
}

CommandGrant CommandGrant::own(std::vector<std::string> windows) {
  return CommandGrant{std::nullopt, std::move(windows)};
}

CommandGrant CommandGrant::remote_pages(UrlPattern pattern, std::vector<std::string> windows) {
  return CommandGrant{std::move(pattern), std::move(windows)};
}

bool AccessTable::allows(std::string_view key, const Caller& caller, std::string_view own_scheme) const {
  // Bare names pass here only while app-command checks are off. Keys starting with "plugin:"
  // always go through the grants.
  if (!check_app_commands_ && !key.starts_with("plugin:")) return true;
  auto it = grants_.find(key);
  // A key with no grants, or a caller URL that does not parse, is refused.
  if (it == grants_.end()) return false;
  auto url = Url::parse(caller.url);
  if (!url) return false;
  const bool own = is_own_page(*url, own_scheme);
  for (const auto& g : it->second) {
    // A grant without a remote pattern counts only for own pages. A remote grant counts for any
    // page its pattern matches, whether or not that page is an own page.
    bool origin = g.remote ? g.remote->matches(*url) : own;
    if (!origin) continue;
    auto match = [](const std::vector<std::string>& pats, std::string_view label) {
      return std::any_of(pats.begin(), pats.end(), [&](const std::string& p) { return glob_match(p, label); });
    };
    // The first grant whose origin and window both match lets the call pass. A grant whose windows
    // do not match falls through to the next grant.
    if (match(g.windows, caller.window_label)) return true;
  }
  return false;
}

}  // namespace twk::shell
