#pragma once
// Reaching a saved server, one way for every server command: its agent
// token from the secret store, the device key, and a login with that key.
// The blocking calls (the secret store) run on the runtime's blocking pool.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "apps/desktop/keys/device_key.h"
#include "apps/desktop/servers/server_error.h"
#include "apps/desktop/servers/servers.h"
#include "apps/desktop/ssh/connect.h"
#include "base/async/job.h"
#include "base/async/runtime.h"

namespace twk::desktop {

// A blocking job the runtime dropped unrun (the program is ending) did not
// reach what it was to use: the secret store out of reach, the server list
// not written, each with the runtime's text.
platform::SecretStoreError secret_store_dropped(const JobDropped& dropped);
ServerStoreError server_list_dropped(const JobDropped& dropped);

// Adds `profile` to the server list, or replaces the one with its id, under
// the list's lock; servers.json is written (and synced) on the blocking pool.
asio::awaitable<expected<void, ServerStoreError>> save_server_profile(ServerState& servers, Runtime& runtime,
                                                                     ServerProfile profile);

// Runs `job`, which uses the secret store, on the runtime's blocking pool;
// `job` gives an expected<T, E> with a ServerError::from(E). One result: T,
// or the job's error as a ServerError (the secret store out of reach when
// the job never ran).
template <class F>
asio::awaitable<expected<typename std::invoke_result_t<F&>::value_type, ServerError>> run_blocking_job(
    Runtime& runtime, F job) {
  auto ran = co_await runtime.run_blocking(std::move(job));
  if (!ran) co_return unexpected(ServerError::from(secret_store_dropped(ran.error())));
  auto& result = *ran;
  if (!result) co_return unexpected(ServerError::from(std::move(result.error())));
  co_return std::move(*result);
}

// The saved agent token of `server_id`; Kind::TokenMissing when there is none.
asio::awaitable<expected<SecretBuffer, ServerError>> read_agent_token(ServerContext& ctx, const std::string& server_id);

// This device's key, made and stored on first use.
asio::awaitable<expected<DeviceKey, ServerError>> load_device_key(ServerContext& ctx);

// A saved server reached: its token and a connection logged in with the
// device key, accepting only `fingerprint` as the host key.
struct SavedServerLogin {
  SecretBuffer token;
  std::shared_ptr<SshConnection> connection;
};
// `mark`, when given, is told of each step done ("keys" once the token and
// the key are read), for a trace of the caller's.
using StepMark = std::function<void(std::string_view step)>;
asio::awaitable<expected<SavedServerLogin, ServerError>> log_in_to_saved_server(ServerContext& ctx,
                                                                                const ServerProfile& profile,
                                                                                std::string fingerprint,
                                                                                StepMark mark = {});

}  // namespace twk::desktop
