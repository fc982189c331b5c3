#pragma once
// The application's self-update: the check of the signed app manifest, the
// offer to the main page, "later", and (app_update_install.h) the download
// of the new setup program and the hand-over to it.
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "apps/desktop/app_update/app_update_error.h"
#include "apps/desktop/update_client/https_get.h"
#include "apps/desktop/update_client/update_error.h"
#include "base/async.h"
#include "base/json.h"
#include "base/result.h"

namespace twk::desktop {

// The signed app manifest of the product's update server; its signature is
// the same address with ".sig" appended.
extern const std::string APP_MANIFEST_URL;
// This build's entry in the manifest's binaries. A key of its own: the agent
// manifests use "x86_64" and "aarch64", so an agent binary can never be
// taken for the application's setup program.
inline constexpr std::string_view APP_PLATFORM_KEY = "linux-x86_64";
inline constexpr std::chrono::milliseconds STARTUP_CHECK_TIMEOUT{3000};

// The answer of a check when a newer version exists.
struct AppUpdateOffer {
  std::string current;                  // the running version text
  std::string latest;                   // the manifest's version, unchanged
  std::optional<std::string> notesUrl;  // the manifest's notesUrl, unchanged
  std::string downloadUrl;              // the url of this platform's entry
  bool installsItself = true;           // the setup program installs the update itself
  bool operator==(const AppUpdateOffer&) const = default;
};

// {"current","latest","notesUrl","downloadUrl","installsItself"} in this
// order; notesUrl is null when there is none.
json::Value app_update_offer_value(const AppUpdateOffer& offer);
// The offer as JSON, or null.
json::Value app_update_answer_value(const std::optional<AppUpdateOffer>& offer);

// The update server as the self-update's jobs reach it. The jobs may outlive
// the command that started them (the start-up check is abandoned after its
// time limit), so this record owns the trust's texts itself and the jobs
// share ownership of it.
class AppUpdateSource {
 public:
  explicit AppUpdateSource(const UpdateClient& client = {});
  AppUpdateSource(const AppUpdateSource&) = delete;
  AppUpdateSource& operator=(const AppUpdateSource&) = delete;
  // A client whose views point into this record.
  UpdateClient client() const;

 private:
  std::string release_public_key_, server_address_, ca_roots_pem_;
  HttpsSettings https_;
};

using LocalDataDirResolver = std::function<expected<std::filesystem::path, std::string>()>;
// The application's local data folder (platform::local_app_data_dir).
expected<std::filesystem::path, std::string> default_local_data_dir();

// What the self-update talks to and where it stores. The defaults are the
// product's; tests give their own update server and folders.
struct AppUpdateOptions {
  UpdateClient updates{};
  std::chrono::milliseconds startup_timeout = STARTUP_CHECK_TIMEOUT;
  LocalDataDirResolver local_data_dir = default_local_data_dir;
};

// The self-update's managed state, one per process, in memory only.
struct AppUpdateState {
  explicit AppUpdateState(AppUpdateOptions options = {});

  // The answer of the first start-up check of this run (an offer or none).
  // A value once stored never changes; an initialiser abandoned before it
  // stored one leaves the cell to the next caller.
  OnceCell<std::optional<AppUpdateOffer>> startup_offer;
  // Set by app_update_later and by a hand-over; never cleared. While set,
  // the start-up answer is null.
  std::atomic<bool> later{false};

  std::shared_ptr<const AppUpdateSource> source;
  std::chrono::milliseconds startup_timeout;
  LocalDataDirResolver local_data_dir;
};

// Fetches the app manifest and makes the offer when its version is newer
// than `current` and it has an entry under `key`. Blocking.
expected<std::optional<AppUpdateOffer>, UpdateError> check_app_update(std::string_view current, std::string_view key,
                                                                      const UpdateClient& client = {});

// Runs `job`, which gives an expected<T, AppUpdateError>, on the runtime's
// blocking pool. One result: T, or the job's error; a job that did not
// complete (dropped unrun, or ended by an exception) is Kind::JobFailed.
template <class F>
asio::awaitable<expected<typename std::invoke_result_t<F&>::value_type, AppUpdateError>> run_app_update_job(
    Runtime& runtime, F job) {
  std::optional<std::invoke_result_t<F&>> result;
  try {
    auto ran = co_await runtime.run_blocking(std::move(job));
    if (!ran) co_return unexpected(AppUpdateError::of(AppUpdateError::Kind::JobFailed, ran.error().message()));
    result.emplace(std::move(*ran));
  } catch (const std::exception& e) {
    co_return unexpected(AppUpdateError::of(AppUpdateError::Kind::JobFailed, e.what()));
  }
  if (!*result) co_return unexpected(std::move(result->error()));
  co_return std::move(**result);
}

// check_app_update on the runtime's blocking pool.
asio::awaitable<expected<std::optional<AppUpdateOffer>, AppUpdateError>> run_app_update_check(
    std::shared_ptr<Runtime> runtime, std::shared_ptr<const AppUpdateSource> source, std::string current,
    std::string key);

// app_update_check: with `startup` true the run's one start-up answer (null
// on any failure or after the time limit, null once "later" was chosen);
// otherwise a fresh check whose errors reach the page.
asio::awaitable<expected<json::Value, AppUpdateError>> app_update_check(bool startup,
                                                                        std::shared_ptr<AppUpdateState> state,
                                                                        std::shared_ptr<Runtime> runtime,
                                                                        std::string current);

// app_update_later: sets `later`.
void app_update_later(AppUpdateState& state);

}  // namespace twk::desktop
