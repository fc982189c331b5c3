#include "platform/keyring_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "platform/app_identity.h"

namespace twk::platform {
namespace {

// Items carry the service and the secret's name, and lookups, replacements
// and deletions insist on the schema name: any program of the session can
// write an item with the same two attributes, and such an item must never
// pass for ours (a planted token or device key).
const SecretSchema kSchema = {"com.brellan.tarnwick.Secret",
                              SECRET_SCHEMA_NONE,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

SecretStoreError error_of(SecretStoreError::Kind kind, const GError* error) {
  return SecretStoreError{kind, error ? error->message : "неизвестная ошибка"};
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// One entry: the process's connection and the attributes that name the item.
struct Entry {
  std::unique_ptr<SecretService, ObjectUnref> service;
  std::unique_ptr<GHashTable, TableUnref> attributes;
};

expected<Entry, SecretStoreError> keyring_entry(std::string_view name) {
  // D-Bus carries names as NUL-free UTF-8 strings.
  if (name.find('\0') != std::string_view::npos ||
      !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    return unexpected(SecretStoreError{SecretStoreError::Kind::Access, "имя секрета не является текстом UTF-8"});
  }
  // libsecret keeps the connection once it has been opened and tries again
  // after a failure.
  g_autoptr(GError) error = nullptr;
  Entry entry;
  entry.service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!entry.service) return unexpected(error_of(SecretStoreError::Kind::Unavailable, error));
  const std::string service(kAppIdentifier);
  const std::string account(name);
  entry.attributes.reset(
      secret_attributes_build(&kSchema, "service", service.c_str(), "account", account.c_str(), nullptr));
  return entry;
}

}  // namespace

expected<std::optional<SecretBuffer>, SecretStoreError> KeyringStore::secret_get(std::string_view name) {
  auto entry = keyring_entry(name);
  if (!entry) return unexpected(entry.error());
  g_autoptr(GError) error = nullptr;
  ValuePtr value(secret_service_lookup_sync(entry->service.get(), &kSchema, entry->attributes.get(), nullptr, &error));
  if (error) return unexpected(error_of(SecretStoreError::Kind::Access, error));
  if (!value) return std::optional<SecretBuffer>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<SecretBuffer>(std::in_place, std::string_view(bytes, length));
}

expected<void, SecretStoreError> KeyringStore::secret_set(std::string_view name, const SecretBuffer& secret) {
  auto entry = keyring_entry(name);
  if (!entry) return unexpected(entry.error());
  ValuePtr value(secret_value_new(secret.c_str(), static_cast<gssize>(secret.size()), "text/plain"));
  const std::string label = "Tarnwick: " + std::string(name);
  g_autoptr(GError) error = nullptr;
  const bool stored = secret_service_store_sync(entry->service.get(), &kSchema, entry->attributes.get(),
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error);
  if (!stored) return unexpected(error_of(SecretStoreError::Kind::Access, error));
  return {};
}

expected<void, SecretStoreError> KeyringStore::secret_delete(std::string_view name) {
  auto entry = keyring_entry(name);
  if (!entry) return unexpected(entry.error());
  g_autoptr(GError) error = nullptr;
  // FALSE without an error means there was nothing to delete.
  secret_service_clear_sync(entry->service.get(), &kSchema, entry->attributes.get(), nullptr, &error);
  if (error) return unexpected(error_of(SecretStoreError::Kind::Access, error));
  return {};
}

}  // namespace twk::platform
