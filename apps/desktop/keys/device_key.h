#pragma once
// This computer's own SSH key: created on first use, kept only in the secret
// store as "device-key", added to a server's authorized_keys by a script.
#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/core/command_error.h"
#include "apps/desktop/keys/openssh_key.h"
#include "base/result.h"
#include "platform/secret_store.h"

namespace twk::desktop {

inline constexpr std::string_view DEVICE_KEY_SECRET = "device-key";
inline constexpr std::string_view AUTHORIZED_KEY_OPTIONS = "no-agent-forwarding,no-X11-forwarding,no-user-rc";

using DeviceKey = std::shared_ptr<const OpenSshKey>;

struct DeviceKeyError {
  enum class Kind { StoreUnavailable, StoreAccess, Broken, Random };
  Kind kind;
  std::string text;
  static DeviceKeyError from(const platform::SecretStoreError& e);
  bool operator==(const DeviceKeyError&) const = default;

  // "SECRET_STORE_UNAVAILABLE", "SECRET_STORE_ACCESS", "DEVICE_KEY_BROKEN"
  // or "DEVICE_KEY_RANDOM".
  std::string_view code() const;
  // The Russian message, the carried text at its end.
  std::string message() const;
};

CommandError to_command_error(const DeviceKeyError& error);

// "tarnwick@" + up to 32 of [A-Za-z0-9._-] from COMPUTERNAME, else HOSTNAME,
// else the host name the system reports; "tarnwick@device" when none remain.
std::string device_key_comment();
// The same rule over given variables (nullptr = not set); `system_name` is
// consulted only when neither variable is set.
std::string device_key_comment_from(const char* computername, const char* hostname, std::string_view system_name);

// Loads the stored key or, when there is none, creates, stores and returns a
// new Ed25519 key with `comment`. Calls are serialised process-wide, so two
// first uses never create two keys.
expected<DeviceKey, DeviceKeyError> load_or_create_device_key(platform::SecretStore& store,
                                                             std::string_view comment);

// The script that adds the key to the login user's authorized_keys (once)
// and fixes the modes of ~/.ssh and the file.
expected<std::string, DeviceKeyError> authorized_keys_script(const OpenSshKey& key);

}  // namespace twk::desktop
