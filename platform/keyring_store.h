#pragma once
#include "platform/secret_store.h"

namespace twk::platform {

// The user's credential store (the Secret Service on Linux). Each secret is
// one item with the attributes service = "com.brellan.tarnwick" and
// account = the secret's name, verbatim. The objects hold no state; the
// connection to the store is shared by the process. A connection that
// succeeded is kept; one that failed is tried again on the next call, since
// the store may come up (or be unlocked) after the application started.
class KeyringStore final : public SecretStore {
 public:
  std::string_view name() const override { return "KeyringStore"; }
  expected<std::optional<SecretBuffer>, SecretStoreError> secret_get(std::string_view name) override;
  expected<void, SecretStoreError> secret_set(std::string_view name, const SecretBuffer& secret) override;
  expected<void, SecretStoreError> secret_delete(std::string_view name) override;
};

}  // namespace twk::platform
