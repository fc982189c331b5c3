/*
 * Exercises the in-memory secret store through its three operations, each returning an expected
 * whose error side carries a SecretStoreError and whose read value is itself optional. An injected
 * failure, set with set_failure and cleared with std::nullopt, makes every call fail until it is
 * cleared.
 */
#include "platform/memory_secret_store.h"

#include <gtest/gtest.h>

namespace twk::platform {
namespace {

TEST(MemorySecretStore, KeepsReplacesAndDeletes) {
  MemorySecretStore store;
  auto missing = store.secret_get("device-key");
  // The outer value says the call worked; the inner one is empty because the key was never set,
  // and deleting that absent key still succeeds.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(store.secret_delete("device-key").has_value());

  ASSERT_TRUE(store.secret_set("agent-token:a:22", SecretBuffer("first")).has_value());
  ASSERT_TRUE(store.secret_set("agent-token:a:22", SecretBuffer("second")).has_value());
  ASSERT_TRUE(store.secret_set("agent-token:b:22", SecretBuffer("other")).has_value());
  auto got = store.secret_get("agent-token:a:22");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->view(), "second");

  ASSERT_TRUE(store.secret_delete("agent-token:a:22").has_value());
  EXPECT_FALSE(store.secret_get("agent-token:a:22")->has_value());
  EXPECT_EQ((*store.secret_get("agent-token:b:22"))->view(), "other");
}

TEST(MemorySecretStore, InjectedFailureStopsEveryOperationAndChangesNothing) {
  MemorySecretStore store;
  ASSERT_TRUE(store.secret_set("device-key", SecretBuffer("key")).has_value());
  store.set_failure(SecretStoreError{SecretStoreError::Kind::Unavailable, "нет шины"});

  auto get = store.secret_get("device-key");
  ASSERT_FALSE(get.has_value());
  EXPECT_EQ(get.error().message(), "хранилище секретов недоступно: нет шины");
  // A write made during the failure must not land: once the failure is cleared, the old value
  // "key" is still what is read.
  EXPECT_FALSE(store.secret_set("device-key", SecretBuffer("new")).has_value());
  EXPECT_FALSE(store.secret_delete("device-key").has_value());

  store.set_failure(std::nullopt);
  EXPECT_EQ((*store.secret_get("device-key"))->view(), "key");
}

TEST(SecretStoreError, DisplayTexts) {
  EXPECT_EQ((SecretStoreError{SecretStoreError::Kind::Unavailable, "x"}).message(), "хранилище секретов недоступно: x");
  EXPECT_EQ((SecretStoreError{SecretStoreError::Kind::Access, "y"}).message(),
            "не удалось прочитать или записать секрет: y");
}

}  // namespace
}  // namespace twk::platform
