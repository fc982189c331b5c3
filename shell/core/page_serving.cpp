// Serving the program's own pages: the page table behind the custom scheme,
// with the Content-Security-Policy header that lets the bridge and the
// pages' own scripts run.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/detail.h"
#include "shell/core/page_assets.h"

namespace twk::shell::detail {

namespace {

// Decodes %XX escapes. A '%' without two hex digits after it stays as written, so "/a%20b" becomes
// "/a b" and "/100%" is unchanged. The result can hold any byte, including NUL.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string Core::content_security_policy(std::string_view key) const {
  // An empty configured policy means serve sends no CSP header at all.
  if (config.csp.empty()) return {};
  std::vector<std::string> digests;
  if (config.inject_bridge) digests.push_back(bridge_digest);
  if (config.pages)
    for (auto& d : config.pages->page_digests(key)) digests.push_back(std::move(d));
  std::string extra;
  for (const auto& d : digests) extra += " " + d;
  // Split into directives, add the digests to script-src (made from
  // default-src when the policy has no script-src of its own).
  std::vector<std::string> directives;
  std::string_view rest = config.csp;
  // Splits on ';', trims spaces and drops empty parts, so "default-src 'self';; img-src *" gives
  // two directives.
  while (!rest.empty()) {
    auto semi = rest.find(';');
    auto part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) directives.emplace_back(part);
  }
  // A directive matches only its exact name or its name followed by a space, so "script-src-elem"
  // does not count as script-src.
  auto named = [&](std::string_view name) {
    return std::find_if(directives.begin(), directives.end(), [&](const std::string& d) {
      return d == name || d.starts_with(std::string(name) + " ");
    });
  };
  // The digests go at the end of an existing script-src. Otherwise a script-src copied from
  // default-src is appended, so "default-src 'self'" becomes "default-src 'self'; script-src
  // 'self' 'sha256-…'". A policy with neither directive gets no digests.
  if (auto s = named("script-src"); s != directives.end()) {
    *s += extra;
  } else if (auto d = named("default-src"); d != directives.end()) {
    directives.push_back("script-src" + d->substr(std::string_view("default-src").size()) + extra);
  }
  std::string out;
  for (const auto& d : directives) out += (out.empty() ? "" : "; ") + d;
  return out;
}

PageResponse Core::serve(const std::string& uri) const {
  PageResponse r;
  auto url = Url::parse(uri);
  // An unparseable URI leaves the key empty and body unset, which gives a 404. Only the root "/"
  // maps to the index; "/sub/" does not.
  std::string key = url ? percent_decode(url->path) : std::string();
  if (key == "/") key = "/index.html";
  std::optional<std::string> body;
  // Bodies are served only for own-page URLs of the configured scheme with a page table. A key
  // that picked up a NUL from decoding is refused. Any miss, including a blob that does not
  // decompress, gives the plain-text 404.
  if (url && is_own_page(*url, config.scheme) && config.pages && key.find('\0') == std::string::npos)
    body = config.pages->get(key);
  if (!body) {
    r.status = 404;
    r.mime = "text/plain";
    r.body = "not found";
    return r;
  }
  r.mime = mime_type_for(key);
  r.body = std::move(*body);
  // The policy uses the same decoded key, so the page's digest list matches the file being served.
  if (auto csp = content_security_policy(key); !csp.empty()) r.headers.emplace_back("Content-Security-Policy", csp);
  return r;
}

}  // namespace twk::shell::detail
