#pragma once
// One file over HTTPS into memory, with per-phase time limits, a size limit,
// four attempts that resume an interrupted body with "Range", proxies from
// the environment and https-only redirects.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "apps/desktop/update_client/update_error.h"
#include "apps/desktop/update_client/update_trust.h"
#include "base/result.h"

namespace twk::desktop {

// A download succeeds only when the whole file is below this many bytes.
inline constexpr std::size_t UPDATE_DOWNLOAD_LIMIT = 67'108'864;
inline constexpr int UPDATE_DOWNLOAD_ATTEMPTS = 4;
inline constexpr int UPDATE_MAX_REDIRECTS = 10;

// Limits of one call. The defaults are the product's; tests shorten them.
struct HttpsSettings {
  std::chrono::milliseconds resolve_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds head_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds body_timeout{std::chrono::seconds(600)};
  std::chrono::milliseconds retry_delay{std::chrono::seconds(2)};
  std::size_t download_limit = UPDATE_DOWNLOAD_LIMIT;
};

// How the update client reaches the server: the trust and the limits.
struct UpdateClient {
  UpdateTrust trust = product_update_trust();
  HttpsSettings https{};
};

// The proxy of one call: `proxy` empty means a direct connection; hosts in
// the comma-separated `no_proxy` are always reached directly.
struct ProxySettings {
  std::string proxy;
  std::string no_proxy;
  bool operator==(const ProxySettings&) const = default;
};

// The first set (non-empty) of ALL_PROXY, all_proxy, HTTPS_PROXY,
// https_proxy, HTTP_PROXY, http_proxy is the proxy; NO_PROXY, else no_proxy,
// lists the hosts reached directly. `getenv` is the environment lookup.
ProxySettings proxy_from_environment(const std::function<const char*(const char*)>& getenv);

// Fetches `url` (which must begin with "https://"). Blocking; every failure
// is retried. The error is UpdateError::Kind::Unreachable with the last
// attempt's failure text ("http status: 404" for a file the site lacks).
expected<std::string, UpdateError> https_get(std::string_view url, const UpdateClient& client = {});

// Ends every download of this process, now and from now on, within about a
// fifth of a second: each fails at once and is not tried again. For the end
// of the program, whose quit never waits for a download.
void stop_all_downloads();

}  // namespace twk::desktop
