// Runs under tests/rig/keyring/with-keyring: a private session bus with an
// unlocked gnome-keyring. secret-tool serves as the independent client.
#include "platform/keyring_store.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace twk::platform {
namespace {

// Runs a shell command (bounded by `timeout`) and returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(("timeout 20 " + command).c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

std::string lookup_with_secret_tool(const std::string& account) {
  return run("secret-tool lookup service com.brellan.tarnwick account '" + account + "'");
}

std::optional<std::string> get(KeyringStore& store, std::string_view name) {
  auto got = store.secret_get(name);
  EXPECT_TRUE(got.has_value()) << got.error().message();
  if (!got || !*got) return std::nullopt;
  return std::string((*got)->view());
}

// Must run before anything else in this process opens the store: a failed
// connection is not remembered, so the store works as soon as the bus is
// there again.
TEST(KeyringStore, NoSessionBusIsUnavailableAndIsRetriedLater) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr) << "run under with-keyring";
  const std::string saved = bus;
  const auto missing = std::filesystem::temp_directory_path() / "twk-no-such-bus";
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + missing.string()).c_str(), 1);

  KeyringStore store;
  auto got = store.secret_get("device-key");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, SecretStoreError::Kind::Unavailable);
  EXPECT_TRUE(got.error().message().starts_with("хранилище секретов недоступно: ")) << got.error().message();
  auto set = store.secret_set("device-key", SecretBuffer("x"));
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().kind, SecretStoreError::Kind::Unavailable);
  auto del = store.secret_delete("device-key");
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(del.error().kind, SecretStoreError::Kind::Unavailable);

  setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  auto again = store.secret_get("device-key");
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_FALSE(again->has_value());
}

TEST(KeyringStore, MissingEntryReadsAsNoneAndDeletesFine) {
  KeyringStore store;
  EXPECT_EQ(get(store, "agent-token:never-written:22"), std::nullopt);
  auto del = store.secret_delete("agent-token:never-written:22");
  EXPECT_TRUE(del.has_value()) << del.error().message();
}

TEST(KeyringStore, SecondWriteReplacesTheOnlyItem) {
  KeyringStore store;
  const std::string name = "agent-token:srv-a:2222";
  ASSERT_TRUE(store.secret_set(name, SecretBuffer("first")).has_value());
  ASSERT_TRUE(store.secret_set(name, SecretBuffer("second")).has_value());
  EXPECT_EQ(get(store, name), "second");

  // One item in the keyring, not two.
  const std::string items = run("secret-tool search --all service com.brellan.tarnwick account '" + name + "' 2>&1");
  std::size_t count = 0;
  for (std::size_t at = items.find("\nsecret = "); at != std::string::npos; at = items.find("\nsecret = ", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << items;

  ASSERT_TRUE(store.secret_delete(name).has_value());
  EXPECT_EQ(get(store, name), std::nullopt);
  EXPECT_EQ(lookup_with_secret_tool(name), "");
}

TEST(KeyringStore, NamesAndSecretsAreStoredVerbatim) {
  struct Case {
    std::string name, secret;
  };
  const Case cases[] = {
      {"device-key",
       "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n"},
      {"agent-token:10.0.0.5:22", std::string(64, 'a')},
      {"agent-token:сервер-б:2222", "пароль и пробелы"},
  };
  KeyringStore store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store.secret_set(c.name, SecretBuffer(c.secret)).has_value());
    EXPECT_EQ(get(store, c.name), c.secret);
    // Another Secret Service client finds it under the same service and name.
    EXPECT_EQ(lookup_with_secret_tool(c.name), c.secret);
  }

}

TEST(KeyringStore, ItemsOfAnotherSchemaAreNeitherReadNorDeleted) {
  // Any program of the session can write an item with our two attributes;
  // only items of our own schema are ours.
  KeyringStore store;
  run("printf 'planted' | secret-tool store --label=t service com.brellan.tarnwick account 'agent-token:tool:22'");
  ASSERT_EQ(lookup_with_secret_tool("agent-token:tool:22"), "planted");
  EXPECT_EQ(get(store, "agent-token:tool:22"), std::nullopt);
  EXPECT_TRUE(store.secret_delete("agent-token:tool:22").has_value());
  EXPECT_EQ(lookup_with_secret_tool("agent-token:tool:22"), "planted");

  // Our own item beside it is found and replaced as usual.
  ASSERT_TRUE(store.secret_set("agent-token:tool:22", SecretBuffer("ours")).has_value());
  EXPECT_EQ(get(store, "agent-token:tool:22"), "ours");
  ASSERT_TRUE(store.secret_delete("agent-token:tool:22").has_value());
  EXPECT_EQ(get(store, "agent-token:tool:22"), std::nullopt);
  EXPECT_EQ(lookup_with_secret_tool("agent-token:tool:22"), "planted");
}

TEST(KeyringStore, NameThatIsNotTextIsRefused) {
  KeyringStore store;
  auto got = store.secret_get(std::string_view("bad\xff", 4));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, SecretStoreError::Kind::Access);
}

}  // namespace
}  // namespace twk::platform
