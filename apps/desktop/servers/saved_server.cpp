/*
 * Turns a job the runtime dropped into its area's error, and runs each step of reaching a saved
 * server as a coroutine. save_server_profile keeps the server list's lock for the whole blocking
 * write. read_agent_token and load_device_key run their secret-store calls on the blocking pool
 * through run_blocking_job. log_in_to_saved_server chains the token, the device key and the SSH
 * login, and returns the first failure as it stands.
 */
#include "apps/desktop/servers/saved_server.h"

#include "apps/desktop/servers/server_state.h"
#include "base/compiler.h"

namespace twk::desktop {

platform::SecretStoreError secret_store_dropped(const JobDropped& dropped) {
  return {platform::SecretStoreError::Kind::Unavailable, dropped.message()};
}

ServerStoreError server_list_dropped(const JobDropped& dropped) {
  return {ServerStoreError::Kind::Io, dropped.message()};
}

TWK_FRAME_ALLOCATOR_WARNING_OFF

asio::awaitable<expected<void, ServerStoreError>> save_server_profile(ServerState& servers, Runtime& runtime,
                                                                     ServerProfile profile) {
  // The guard lives until the coroutine returns, so the lock is held across the blocking job, and
  // a second save waits until this one has written the list.
  auto guard = co_await servers.server_list.lock.lock();
  // Capturing the list and the profile by reference holds only while this coroutine frame stays
  // alive, which it does until the awaited job ends.
  auto save = [&list = servers.server_list.value, &profile] { return upsert_server_profile(list, std::move(profile)); };
  auto saved = co_await runtime.run_blocking(std::move(save));
  // An empty outer result means the job never ran; it becomes an Io server-store error carrying
  // the runtime's text.
  if (!saved) co_return unexpected(server_list_dropped(saved.error()));
  // The job's own result is expected<void, ServerStoreError>, so a failed write is passed on
  // unchanged.
  co_return std::move(*saved);
}

asio::awaitable<expected<SecretBuffer, ServerError>> read_agent_token(ServerContext& ctx, const std::string& server_id) {
  // Named: g++ 12 destroys a lambda temporary of a co_await expression twice.
  auto read = [secrets = ctx.servers->secrets, name = agent_token_secret(server_id)] {
    return secrets->secret_get(name);
  };
  auto token = co_await run_blocking_job(*ctx.runtime, std::move(read));
  // The error here is already a ServerError: either the store was out of reach or the job never
  // ran.
  if (!token) co_return unexpected(std::move(token.error()));
  // The store answered but holds no secret under that name.
  if (!*token) co_return unexpected(ServerError{ServerError::Kind::TokenMissing});
  co_return std::move(**token);
}

asio::awaitable<expected<DeviceKey, ServerError>> load_device_key(ServerContext& ctx) {
  auto load = [secrets = ctx.servers->secrets] { return load_or_create_device_key(*secrets, device_key_comment()); };
  co_return co_await run_blocking_job(*ctx.runtime, std::move(load));
}

asio::awaitable<expected<SavedServerLogin, ServerError>> log_in_to_saved_server(ServerContext& ctx,
                                                                                const ServerProfile& profile,
                                                                                std::string fingerprint,
                                                                                StepMark mark) {
  auto token = co_await read_agent_token(ctx, profile.id);
  if (!token) co_return unexpected(std::move(token.error()));
  auto key = co_await load_device_key(ctx);
  if (!key) co_return unexpected(std::move(key.error()));
  // The mark fires only after the token and the key are both read; a failure at either step
  // returns without it.
  if (mark) mark("keys");
  auto connection = co_await connect_with_key(*ctx.ssh->client_config, profile.target, std::move(fingerprint), *key);
  // An SSH failure is wrapped as Kind::Ssh and keeps its own code.
  if (!connection) co_return unexpected(ServerError::from(std::move(connection.error())));
  co_return SavedServerLogin{std::move(*token), std::move(*connection)};
}
TWK_FRAME_ALLOCATOR_WARNING_ON

}  // namespace twk::desktop
