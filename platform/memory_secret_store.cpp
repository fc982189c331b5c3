#include "platform/memory_secret_store.h"

namespace twk::platform {

expected<std::optional<SecretBuffer>, SecretStoreError> MemorySecretStore::secret_get(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (failure_) return unexpected(*failure_);
  auto it = secrets_.find(name);
  if (it == secrets_.end()) return std::optional<SecretBuffer>();
  return std::optional<SecretBuffer>(it->second);
}

expected<void, SecretStoreError> MemorySecretStore::secret_set(std::string_view name, const SecretBuffer& secret) {
  std::lock_guard lock(mutex_);
  if (failure_) return unexpected(*failure_);
  auto it = secrets_.find(name);
  if (it == secrets_.end()) {
    secrets_.emplace(std::string(name), secret);
  } else {
    it->second = secret;
  }
  return {};
}

expected<void, SecretStoreError> MemorySecretStore::secret_delete(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (failure_) return unexpected(*failure_);
  auto it = secrets_.find(name);
  if (it != secrets_.end()) secrets_.erase(it);
  return {};
}

void MemorySecretStore::set_failure(std::optional<SecretStoreError> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

}  // namespace twk::platform
