#pragma once
// A SecretStore in process memory, for the tests of components that keep
// secrets. It can be told to fail every call, to exercise error paths.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace twk::platform {

class MemorySecretStore final : public SecretStore {
 public:
  std::string_view name() const override { return "MemorySecretStore"; }
  expected<std::optional<SecretBuffer>, SecretStoreError> secret_get(std::string_view name) override;
  expected<void, SecretStoreError> secret_set(std::string_view name, const SecretBuffer& secret) override;
  expected<void, SecretStoreError> secret_delete(std::string_view name) override;

  // While set, every operation fails with this error and changes nothing.
  void set_failure(std::optional<SecretStoreError> failure);

 private:
  std::mutex mutex_;
  std::map<std::string, SecretBuffer, std::less<>> secrets_;
  std::optional<SecretStoreError> failure_;
};

}  // namespace twk::platform
