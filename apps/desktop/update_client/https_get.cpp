/*
 * Downloads a file over HTTPS through a libcurl that is loaded at first use. Each download is held
 * to the update client's own trust roots, explicit proxy settings, per-phase deadlines and a size
 * limit. https_get builds one Download, prepares its handles once and runs up to
 * UPDATE_DOWNLOAD_ATTEMPTS attempts with a pause between them. Each attempt follows redirects
 * itself, one hop at a time, and refuses any target that leaves https. Within a hop, the socket,
 * pre-request and header callbacks move the request through the resolve, connect, head and body
 * phases. The body callback appends to a buffer that a later attempt resumes with a Range request.
 * A process-wide flag set by stop_all_downloads ends pauses, waits and further attempts.
 */
#include "apps/desktop/update_client/https_get.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "base/text.h"
#include "platform/shared_library.h"

namespace twk::desktop {
namespace {

// Set once the program ends: downloads in flight fail at once and no new
// attempt starts.
std::atomic<bool>& downloads_stopped() {
  // A function-local static, so the flag exists before any download starts and is shared by every
  // thread.
  static std::atomic<bool> stopped{false};
  return stopped;
}

using Clock = std::chrono::steady_clock;

// libcurl, with its chain (TLS, HTTP/2, the name and proxy libraries), is
// loaded at the first download rather than at the program's start: the
// first screen never needs it, and its loading was a good share of the
// start's time and of the program's memory at rest.
struct CurlApi {
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_free) free;
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url) url;
};

// Holds either a library in which every function was found, or a failure text with the library
// left empty.
struct LoadedCurl {
  std::unique_ptr<platform::SharedLibrary> library;
  CurlApi api{};
  std::optional<std::string> failure;
};

// Loaded once through the static's initialisation, which is thread-safe. A failure is kept as
// well, so later calls get the same failure without trying again.
const LoadedCurl& loaded_curl() {
  static const LoadedCurl loaded = [] {
    LoadedCurl out;
    auto lib = platform::SharedLibrary::open("libcurl.so.4");
    if (!lib) {
      out.failure = lib.error();
      return out;
    }
    CurlApi& api = out.api;
    // The chain stops at the first symbol that is not found, leaving the rest null, and complete
    // is then false.
    const bool complete =
        (api.easy_cleanup = (*lib)->fn<decltype(&::curl_easy_cleanup)>("curl_easy_cleanup")) &&
         (api.easy_init = (*lib)->fn<decltype(&::curl_easy_init)>("curl_easy_init")) &&
         (api.easy_setopt = (*lib)->fn<decltype(&::curl_easy_setopt)>("curl_easy_setopt")) &&
         (api.easy_strerror = (*lib)->fn<decltype(&::curl_easy_strerror)>("curl_easy_strerror")) &&
         (api.free = (*lib)->fn<decltype(&::curl_free)>("curl_free")) &&
         (api.global_init = (*lib)->fn<decltype(&::curl_global_init)>("curl_global_init")) &&
         (api.multi_add_handle = (*lib)->fn<decltype(&::curl_multi_add_handle)>("curl_multi_add_handle")) &&
         (api.multi_cleanup = (*lib)->fn<decltype(&::curl_multi_cleanup)>("curl_multi_cleanup")) &&
         (api.multi_info_read = (*lib)->fn<decltype(&::curl_multi_info_read)>("curl_multi_info_read")) &&
         (api.multi_init = (*lib)->fn<decltype(&::curl_multi_init)>("curl_multi_init")) &&
         (api.multi_perform = (*lib)->fn<decltype(&::curl_multi_perform)>("curl_multi_perform")) &&
         (api.multi_poll = (*lib)->fn<decltype(&::curl_multi_poll)>("curl_multi_poll")) &&
         (api.multi_remove_handle = (*lib)->fn<decltype(&::curl_multi_remove_handle)>("curl_multi_remove_handle")) &&
         (api.url_cleanup = (*lib)->fn<decltype(&::curl_url_cleanup)>("curl_url_cleanup")) &&
         (api.url_get = (*lib)->fn<decltype(&::curl_url_get)>("curl_url_get")) &&
         (api.url_set = (*lib)->fn<decltype(&::curl_url_set)>("curl_url_set")) &&
         (api.url = (*lib)->fn<decltype(&::curl_url)>("curl_url"));
    if (!complete) {
      out.failure = std::string("libcurl.so.4 lacks a function this program uses");
      return out;
    }
    // The library stays open for the life of the process, because api points into it.
    out.library = std::move(*lib);
    return out;
  }();
  return loaded;
}

// Only once loaded_curl() has succeeded.
const CurlApi& curl() { return loaded_curl().api; }

// These deleters call through curl(), so they are only used on handles created after a successful
// load.
struct EasyDeleter {
  void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl().multi_cleanup(h); }
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl().url_cleanup(u); }
};

// `location` (absolute or relative) resolved against `base`.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  // The base is parsed first, and the location is then set over it, which libcurl resolves
  // relative to the base. CURLU_NON_SUPPORT_SCHEME lets any scheme through so that attempt() can
  // refuse a non-https target with its own message.
  std::unique_ptr<CURLU, UrlDeleter> url(curl().url());
  char* text = nullptr;
  if (!url || curl().url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl().url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl().url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
    return std::nullopt;
  // The text from libcurl is copied before it is released with curl_free.
  std::string out(text);
  curl().free(text);
  return out;
}

// A redirect is only followed for these statuses, and only when the head carried a Location value
// (see head_complete).
bool redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One download call: the client (kept across attempts, so a connection may
// be reused), the bytes received so far and the state of the request in
// flight.
class Download {
 public:
  // Keeps references to the client's settings and to the proxy, so neither may end before this
  // Download does.
  Download(const UpdateClient& client, const ProxySettings& proxy)
      : settings_(client.https), proxy_(proxy), ca_pem_(client.trust.ca_roots_pem) {}

  // Nothing on success, else the failure text.
  std::optional<std::string> prepare();
  // Runs one attempt (with its redirects); nothing when the file is complete.
  std::optional<std::string> attempt(std::string_view url);
  std::string take_bytes() { return std::move(buffer_); }

 private:
  // Within one hop the phases only move forward, Resolve through Body. Each phase takes its
  // deadline from the settings.
  enum class Phase { Resolve, Connect, Head, Body };
  enum class HopEnd { Done, Redirect, Failed };

  HopEnd run_hop(const std::string& url);
  void enter(Phase phase) {
    phase_ = phase;
    phase_start_ = Clock::now();
  }
  std::chrono::milliseconds phase_limit() const;
  std::string_view phase_name() const;
  std::string failure_of(CURLcode code) const;
  bool head_complete();
  size_t on_body(const char* data, size_t n);

  static size_t header_cb(char* data, size_t size, size_t n, void* self);
  static size_t write_cb(char* data, size_t size, size_t n, void* self);
  static curl_socket_t open_socket_cb(void* self, curlsocktype, curl_sockaddr* address);
  static int prereq_cb(void* self, char*, char*, int, int);

  const HttpsSettings& settings_;
  const ProxySettings& proxy_;
  std::string_view ca_pem_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  // libcurl writes its last error text here. run_hop clears it at the start of every hop.
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  std::string buffer_;

  // The request in flight.
  Phase phase_ = Phase::Resolve;
  Clock::time_point phase_start_{};
  long status_ = 0;
  std::string location_;  // the head's "Location" value
  bool redirect_ = false;
  // The number of body bytes this hop may add: the download limit minus what a resumed buffer
  // already holds.
  std::size_t allowance_ = 0;
  std::size_t received_ = 0;
  std::optional<std::string> failure_;
};

// The easy handle is kept across attempts and hops, so a connection can be reused. Only the URL
// and the range change per request.
std::optional<std::string> Download::prepare() {
  if (const auto& loaded = loaded_curl(); loaded.failure) return *loaded.failure;
  // Global initialisation runs once per process, and its result is kept for every later download.
  static const CURLcode global = curl().global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::string(curl().easy_strerror(global));
  easy_.reset(curl().easy_init());
  multi_.reset(curl().multi_init());
  if (!easy_ || !multi_) return std::string("the HTTPS client could not be created");
  CURL* h = easy_.get();
  // With CURL_BLOB_COPY, libcurl copies the roots, so this stack blob may go out of scope after
  // the setopt.
  curl_blob roots{const_cast<char*>(ca_pem_.data()), ca_pem_.size(), CURL_BLOB_COPY};
  // Automatic redirects are off because attempt() follows them itself. NOSIGNAL keeps libcurl from
  // using signals for its timeouts.
  bool ok = curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_.data()) == CURLE_OK &&
            // Only the trust's roots: no CA file, no CA folder, no fallback.
            curl().easy_setopt(h, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
            // Set explicitly, also when empty, so the client reads no proxy
            // variables of its own.
            curl().easy_setopt(h, CURLOPT_PROXY, proxy_.proxy.c_str()) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_NOPROXY, proxy_.no_proxy.c_str()) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &Download::header_cb) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_HEADERDATA, this) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &Download::write_cb) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Download::open_socket_cb) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_OPENSOCKETDATA, this) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_PREREQFUNCTION, &Download::prereq_cb) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_PREREQDATA, this) == CURLE_OK;
  if (!ok) return std::string("the HTTPS client could not be configured");
  return std::nullopt;
}

std::optional<std::string> Download::attempt(std::string_view url) {
  // A resumed attempt asks for the bytes from the buffer's end. For example, 4096 bytes held gives
  // the range "4096-". An empty buffer clears the range, so the whole file is requested.
  const std::string range = std::to_string(buffer_.size()) + "-";
  curl().easy_setopt(easy_.get(), CURLOPT_RANGE, buffer_.empty() ? nullptr : range.c_str());
  std::string target(url);
  // followed counts the redirects already taken. With UPDATE_MAX_REDIRECTS equal to n, n redirects
  // are followed and the next one fails.
  for (int followed = 0;; ++followed) {
    switch (run_hop(target)) {
      case HopEnd::Done:
        return std::nullopt;
      case HopEnd::Failed:
        // run_hop normally sets failure_ before returning Failed. The fixed text covers the case
        // where it did not.
        return std::move(failure_).value_or("request failed");
      case HopEnd::Redirect:
        break;
    }
    if (followed == UPDATE_MAX_REDIRECTS) return std::string("too many redirects");
    auto next = resolve_location(target, location_);
    if (!next) return "redirect to an invalid address: " + location_;
    target = std::move(*next);
    // Checked on the resolved target, so a relative location inherits the base's https scheme and
    // passes.
    if (!target.starts_with("https://")) return "redirect to a non-https address refused: " + target;
  }
}

Download::HopEnd Download::run_hop(const std::string& url) {
  CURL* h = easy_.get();
  // Every per-request field is reset here, because the same Download runs many hops and attempts.
  enter(Phase::Resolve);
  status_ = 0;
  location_.clear();
  redirect_ = false;
  allowance_ = 0;
  received_ = 0;
  failure_.reset();
  error_buffer_[0] = '\0';
  curl().easy_setopt(h, CURLOPT_URL, url.c_str());
  if (curl().multi_add_handle(multi_.get(), h) != CURLM_OK) {
    failure_ = "the HTTPS client could not start the request";
    return HopEnd::Failed;
  }
  std::optional<CURLcode> result;
  // Bounded: every phase has a deadline and phases only move forward.
  while (!result && !failure_) {
    if (downloads_stopped().load()) {
      failure_ = "stopped: the program is ending";
      break;
    }
    int running = 0;
    // Transfers are driven and finished requests collected before the deadline check, so a request
    // that completes close to its deadline still counts.
    curl().multi_perform(multi_.get(), &running);
    int left = 0;
    while (CURLMsg* msg = curl().multi_info_read(multi_.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    if (result || failure_) break;
    // The deadline counts from the start of the current phase, which the callbacks move forward. A
    // fresh phase therefore gets its full limit.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(phase_start_ + phase_limit() - Clock::now());
    if (remaining.count() <= 0) {
      failure_ = "timeout: " + std::string(phase_name());
      break;
    }
    // Waits at most 200 ms, or less when the phase deadline is nearer, so the stop flag and the
    // deadline are checked often.
    curl().multi_poll(multi_.get(), nullptr, 0, static_cast<int>(std::min<long long>(remaining.count(), 200)), nullptr);
  }
  // The handle is removed in every case, so the next hop or attempt can add it again.
  curl().multi_remove_handle(multi_.get(), h);
  // For a redirect, on_body refuses the body, which libcurl reports as an error. The redirect flag
  // takes precedence over that result.
  if (redirect_ && !failure_) return HopEnd::Redirect;
  if (failure_) return HopEnd::Failed;
  // The loop only ends with a result or a failure, so result holds a value whenever failure_ is
  // empty here.
  if (*result == CURLE_OK) return HopEnd::Done;
  failure_ = failure_of(*result);
  return HopEnd::Failed;
}

std::chrono::milliseconds Download::phase_limit() const {
  switch (phase_) {
    case Phase::Resolve:
      return settings_.resolve_timeout;
    case Phase::Connect:
      return settings_.connect_timeout;
    case Phase::Head:
      return settings_.head_timeout;
    case Phase::Body:
      return settings_.body_timeout;
  }
  return settings_.body_timeout;
}

std::string_view Download::phase_name() const {
  switch (phase_) {
    case Phase::Resolve:
      return "resolve";
    case Phase::Connect:
      return "connect";
    case Phase::Head:
      return "receive response";
    case Phase::Body:
      return "receive body";
  }
  return "receive body";
}

// Common network failures get short fixed texts. Any other code uses libcurl's detailed error
// text, or else its generic text for the code, and gets the prefix "io: " when the failure came
// while waiting for the head.
std::string Download::failure_of(CURLcode code) const {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "host not found";
    case CURLE_COULDNT_CONNECT:
      return "connection failed";
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout: " + std::string(phase_name());
    default:
      break;
  }
  std::string text = error_buffer_[0] != '\0' ? std::string(error_buffer_.data()) : curl().easy_strerror(code);
  if (phase_ == Phase::Head) return "io: " + text;
  return text;
}

// The head of a response is complete: decide what its body means.
bool Download::head_complete() {
  // An interim head such as 100 Continue keeps the phase at Head. The next status line resets the
  // status and the location.
  if (status_ / 100 == 1) return true;  // an interim answer; the real head follows
  if (status_ >= 400 && status_ <= 599) {
    failure_ = "http status: " + std::to_string(status_);
    return false;
  }
  // The body phase starts once a final head is in, including the head of a redirect.
  enter(Phase::Body);
  if (redirect_status(status_) && !location_.empty()) {
    redirect_ = true;
    return true;
  }
  // A 206 means the server honoured the range, so the bytes kept count against the limit. For
  // example, a limit of 1000 with 600 bytes kept leaves 400. Any other success status starts over
  // and drops the kept bytes.
  if (status_ == 206) {
    if (buffer_.size() >= settings_.download_limit) {
      failure_ = "файл больше допустимого";
      return false;
    }
    allowance_ = settings_.download_limit - buffer_.size();
  } else {
    buffer_.clear();
    allowance_ = settings_.download_limit;
  }
  return true;
}

// Appends at most the allowance. The end of a body is only seen by a further
// read, so a body that fills the allowance exactly fails as well.
size_t Download::on_body(const char* data, size_t n) {
  if (redirect_) return 0;  // the redirect's own body is not wanted
  // Never appends past the allowance, so the buffer never grows beyond the download limit.
  const std::size_t take = std::min(n, allowance_ - received_);
  buffer_.append(data, take);
  received_ += take;
  // For example, with an allowance of 400 and a body of exactly 400 bytes, all 400 are taken,
  // received_ reaches 400 and the hop fails. Returning 0 instead of n makes libcurl abort the
  // transfer.
  if (received_ == allowance_) {
    failure_ = "the response body is larger than request limit: " + std::to_string(allowance_);
    return 0;
  }
  return n;
}

size_t Download::header_cb(char* data, size_t size, size_t n, void* self) {
  auto* d = static_cast<Download*>(self);
  const std::string_view line(data, size * n);
  // Once the body has begun, header lines are trailers and are ignored.
  if (d->phase_ == Phase::Body) return line.size();  // trailers
  // Each status line starts a new head, so the status and location are reset. The status is the
  // digits after the first space, and no digit is added once it reaches 1000. For example,
  // "HTTP/1.1 206 Partial Content" gives 206.
  if (line.starts_with("HTTP/")) {
    d->status_ = 0;
    d->location_.clear();
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && d->status_ < 1000; ++i)
        d->status_ = d->status_ * 10 + (line[i] - '0');
    }
  } else if (line == "\r\n" || line == "\n") {
    // Returning a count other than the line's size makes libcurl abort the request. failure_
    // already holds the reason.
    if (!d->head_complete()) return 0;
  } else if (line.size() >= 9 && iequals_ascii(line.substr(0, 9), "location:")) {
    // The header name is matched without regard to case, and the value is trimmed of ASCII
    // whitespace.
    d->location_ = trim_ascii(line.substr(9));
  }
  return line.size();
}

size_t Download::write_cb(char* data, size_t size, size_t n, void* self) {
  return static_cast<Download*>(self)->on_body(data, size * n);
}

// The first socket opened marks the end of name resolution. The phase only moves from Resolve, and
// a reused connection opens no socket, so its hop goes straight from Resolve to Head.
curl_socket_t Download::open_socket_cb(void* self, curlsocktype, curl_sockaddr* address) {
  auto* d = static_cast<Download*>(self);
  if (d->phase_ == Phase::Resolve) d->enter(Phase::Connect);
  // SOCK_CLOEXEC keeps the socket from being inherited by programs this process executes.
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// libcurl calls this once the connection is ready and just before it sends the request, which
// starts the wait for the head.
int Download::prereq_cb(void* self, char*, char*, int, int) {
  static_cast<Download*>(self)->enter(Phase::Head);
  return CURL_PREREQFUNC_OK;
}

}  // namespace

// The first non-empty proxy variable wins, trying upper case before lower case, and ALL before
// HTTPS before HTTP. An empty value counts as unset. NO_PROXY is read the same way and becomes an
// empty string when neither spelling is set.
ProxySettings proxy_from_environment(const std::function<const char*(const char*)>& getenv) {
  auto value = [&](const char* name) -> std::optional<std::string> {
    const char* v = getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
  ProxySettings out;
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    if (auto v = value(name)) {
      out.proxy = std::move(*v);
      break;
    }
  }
  out.no_proxy = value("NO_PROXY").value_or(value("no_proxy").value_or(""));
  return out;
}

// Only sets the flag. Downloads notice it at their next loop check, at most one poll wait later.
void stop_all_downloads() { downloads_stopped().store(true); }

expected<std::string, UpdateError> https_get(std::string_view url, const UpdateClient& client) {
  // Non-https addresses are refused before libcurl is loaded.
  if (!url.starts_with("https://"))
    return unexpected(UpdateError::unreachable("адрес обновления должен быть https: " + std::string(url)));
  // The proxy settings are read from the environment on every call.
  const ProxySettings proxy = proxy_from_environment([](const char* name) { return std::getenv(name); });
  Download download(client, proxy);
  if (auto failure = download.prepare()) return unexpected(UpdateError::unreachable(std::move(*failure)));
  std::string last_failure;
  // The same Download serves every attempt, so a later attempt resumes after the bytes kept from a
  // failed one.
  for (int attempt = 1; attempt <= UPDATE_DOWNLOAD_ATTEMPTS && !downloads_stopped().load(); ++attempt) {
    auto failure = download.attempt(url);
    if (!failure) return download.take_bytes();
    // The pause is skipped after the last attempt and slept in slices of at most 50 ms.
    last_failure = std::move(*failure);
    // The pause before the next attempt, cut short when downloads stop.
    for (auto until = std::chrono::steady_clock::now() + client.https.retry_delay;
         attempt < UPDATE_DOWNLOAD_ATTEMPTS && !downloads_stopped().load() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          until - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
  }
  // Reached when every attempt failed or downloads stopped. last_failure is empty when downloads
  // stopped before the first attempt.
  return unexpected(UpdateError::unreachable(std::move(last_failure)));
}

}  // namespace twk::desktop
