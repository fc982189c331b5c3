#pragma once
// Named secrets (the device key, the agents' access tokens) in the
// operating system's credential store. Every call blocks: callers on the
// runtime put them on the blocking pool.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret_buffer.h"

namespace twk::platform {

struct SecretStoreError {
  enum class Kind {
    Unavailable,  // no credential store could be reached
    Access,       // the store is there but the entry could not be read, written or deleted
  };
  Kind kind = Kind::Access;
  std::string detail;  // the credential store's own text
  // "хранилище секретов недоступно: {}" or "не удалось прочитать или записать секрет: {}".
  std::string message() const;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The implementation's name, for diagnostics.
  virtual std::string_view name() const = 0;
  // The secret stored under `name`, or nothing when there is none.
  virtual expected<std::optional<SecretBuffer>, SecretStoreError> secret_get(std::string_view name) = 0;
  // Creates or replaces the secret stored under `name`.
  virtual expected<void, SecretStoreError> secret_set(std::string_view name, const SecretBuffer& secret) = 0;
  // Removes the secret; a name with no secret is not an error.
  virtual expected<void, SecretStoreError> secret_delete(std::string_view name) = 0;
};

}  // namespace twk::platform
