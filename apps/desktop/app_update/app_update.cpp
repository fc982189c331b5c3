/*
 * Checks the signed app manifest for a newer version of this build and turns the answer into JSON
 * for the main page. check_app_update does the blocking fetch and version comparison.
 * run_app_update_check runs it on the runtime's blocking pool, in a job that holds its own copies
 * and a shared AppUpdateSource, so the job may outlive its caller. app_update_check either runs a
 * fresh check whose errors are returned, or gives the run's single start-up answer from the
 * state's OnceCell, under a time limit and null once later is set.
 */
#include "apps/desktop/app_update/app_update.h"

#include <utility>

#include "apps/desktop/update_client/manifest.h"
#include "apps/desktop/update_client/update_trust.h"
#include "apps/desktop/update_client/version.h"
#include "platform/user_folders.h"

namespace twk::desktop {

// Computed once, at dynamic initialisation, from the product's update trust.
const std::string APP_MANIFEST_URL = product_update_trust().app_manifest_url();

namespace {

// The start-up check: the check within the time limit; an error of any code
// or the limit gives no offer. On the limit the blocking job runs on to its
// end in the background and its result is dropped.
asio::awaitable<std::optional<AppUpdateOffer>> startup_check(std::shared_ptr<Runtime> runtime,
                                                             std::shared_ptr<const AppUpdateSource> source,
                                                             std::string current, std::string key,
                                                             std::chrono::milliseconds limit) {
  auto checked = co_await with_timeout(run_app_update_check(std::move(runtime), std::move(source),
                                                            std::move(current), std::move(key)),
                                       limit);
  // `checked` wraps the check's expected; when the wrapper or the expected is empty, start-up gets
  // no offer rather than an error.
  if (!checked || !*checked) co_return std::nullopt;
  co_return std::move(**checked);
}

}  // namespace

json::Value app_update_offer_value(const AppUpdateOffer& offer) {
  json::Value v = json::Value::object();
  v.set("current", offer.current);
  v.set("latest", offer.latest);
  // A missing notesUrl becomes JSON null, so the key is always present.
  v.set("notesUrl", offer.notesUrl ? json::Value(*offer.notesUrl) : json::Value());
  v.set("downloadUrl", offer.downloadUrl);
  v.set("installsItself", offer.installsItself);
  return v;
}

json::Value app_update_answer_value(const std::optional<AppUpdateOffer>& offer) {
  return offer ? app_update_offer_value(*offer) : json::Value();
}

AppUpdateSource::AppUpdateSource(const UpdateClient& client)
    : release_public_key_(client.trust.release_public_key),
      server_address_(client.trust.server_address),
      ca_roots_pem_(client.trust.ca_roots_pem),
      https_(client.https) {}

// Rebuilt on each call from the owned strings; callers hold the source through a shared_ptr while
// they use the client.
UpdateClient AppUpdateSource::client() const {
  return UpdateClient{UpdateTrust{release_public_key_, server_address_, ca_roots_pem_}, https_};
}

expected<std::filesystem::path, std::string> default_local_data_dir() {
  auto dir = platform::local_app_data_dir();
  // Only the error's message is kept, as LocalDataDirResolver expects a string error.
  if (!dir) return unexpected(dir.error().message);
  return *dir;
}

AppUpdateState::AppUpdateState(AppUpdateOptions options)
    : source(std::make_shared<const AppUpdateSource>(options.updates)),
      startup_timeout(options.startup_timeout),
      local_data_dir(std::move(options.local_data_dir)) {}

expected<std::optional<AppUpdateOffer>, UpdateError> check_app_update(std::string_view current, std::string_view key,
                                                                      const UpdateClient& client) {
  auto manifest = fetch_update_manifest(client.trust.app_manifest_url(), client);
  if (!manifest) return unexpected(std::move(manifest.error()));
  // Equal, older and unreadable versions on either side are no offer.
  if (!version_newer(manifest->version, current)) return std::nullopt;
  auto entry = manifest->binaries.find(key);
  // A manifest without this platform's entry is not an error here.
  if (entry == manifest->binaries.end()) return std::nullopt;
  // Example: current "1.2.0" and a manifest at "1.3.0" with a "linux-x86_64" entry give an offer
  // from 1.2.0 to 1.3.0 with that entry's url; installsItself is always true here.
  return AppUpdateOffer{std::string(current), manifest->version, manifest->notesUrl, entry->second.url, true};
}

asio::awaitable<expected<std::optional<AppUpdateOffer>, AppUpdateError>> run_app_update_check(
    std::shared_ptr<Runtime> runtime, std::shared_ptr<const AppUpdateSource> source, std::string current,
    std::string key) {
  // The job owns what it uses: it may run on after this task is gone.
  auto job = [source, current = std::move(current),
              key = std::move(key)]() -> expected<std::optional<AppUpdateOffer>, AppUpdateError> {
    // Runs on a pool thread; the captured shared_ptr keeps the source, and so the client's views,
    // alive for the whole call.
    auto checked = check_app_update(current, key, source->client());
    if (!checked) return unexpected(AppUpdateError::from(std::move(checked.error())));
    return std::move(*checked);
  };
  // A job that throws or is dropped becomes JobFailed inside run_app_update_job.
  co_return co_await run_app_update_job(*runtime, std::move(job));
}

asio::awaitable<expected<json::Value, AppUpdateError>> app_update_check(bool startup,
                                                                        std::shared_ptr<AppUpdateState> state,
                                                                        std::shared_ptr<Runtime> runtime,
                                                                        std::string current) {
  std::string key(APP_PLATFORM_KEY);
  if (!startup) {
    // A fresh check; the state is neither read nor written.
    auto checked = co_await run_app_update_check(std::move(runtime), state->source, std::move(current), std::move(key));
    if (!checked) co_return unexpected(std::move(checked.error()));
    co_return app_update_answer_value(*checked);
  }
  // Captures copies rather than references into this frame. Only the first initialiser to finish
  // stores its value; a caller arriving after an abandoned attempt runs its own.
  auto init = [runtime, source = state->source, current, key, limit = state->startup_timeout] {
    return startup_check(runtime, source, current, key, limit);
  };
  // Errors and the time limit are stored as nullopt, so a failed start-up check is not retried
  // within the run.
  std::optional<AppUpdateOffer> stored = co_await state->startup_offer.get_or_init(std::move(init));
  // Checked after the await, so a later chosen while the check ran still hides the offer; the
  // stored value itself stays.
  if (state->later.load()) co_return json::Value();
  co_return app_update_answer_value(stored);
}

// Never cleared, so every later start-up answer is null; fresh checks are unaffected.
void app_update_later(AppUpdateState& state) { state.later.store(true); }

}  // namespace twk::desktop
