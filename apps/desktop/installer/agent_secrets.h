#pragma once
// The secrets an installation prepares: the agent's access token, which only
// this computer keeps, and the Argon2id hash of the server password, which
// only the agent keeps.
#include <cstddef>
#include <cstdint>
#include <span>

#include "apps/desktop/keys/device_key.h"
#include "base/result.h"
#include "base/secret_buffer.h"

namespace twk::desktop {

// Argon2id, version 19, 19456 KiB, 2 passes, 1 lane, 16-byte salt, 32-byte hash.
inline constexpr std::uint32_t SERVER_PASSWORD_MEMORY_KIB = 19456;
inline constexpr std::uint32_t SERVER_PASSWORD_PASSES = 2;
inline constexpr std::uint32_t SERVER_PASSWORD_LANES = 1;
inline constexpr std::size_t SERVER_PASSWORD_SALT_BYTES = 16;
inline constexpr std::size_t SERVER_PASSWORD_HASH_BYTES = 32;

// 32 random bytes as 64 lower-case hex digits. Failure: DEVICE_KEY_RANDOM.
expected<SecretBuffer, DeviceKeyError> generate_agent_token();

// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>", salt and hash in standard
// base64 without padding. Failure: DEVICE_KEY_BROKEN.
expected<SecretBuffer, DeviceKeyError> hash_server_password(const SecretBuffer& password);
// The same with a given salt (the random one is drawn by the above).
expected<SecretBuffer, DeviceKeyError> hash_server_password_with_salt(
    const SecretBuffer& password, std::span<const std::uint8_t, SERVER_PASSWORD_SALT_BYTES> salt);

}  // namespace twk::desktop
