#include "apps/desktop/keys/device_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "apps/desktop/keys/tests/test_util.h"
#include "platform/memory_secret_store.h"

namespace twk::desktop {
namespace {

using testing::read_text;
using testing::run;
using testing::TempDir;
using testing::write_text;

TEST(DeviceKey, FirstUseCreatesAnUnencryptedOpenSshKeyThatLaterCallsReturn) {
  platform::MemorySecretStore store;
  auto key = load_or_create_device_key(store, "tarnwick@box");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ((*key)->type, "ssh-ed25519");

  auto stored = store.secret_get("device-key");
  ASSERT_TRUE(stored && *stored);
  const std::string text((*stored)->view());
  ASSERT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  ASSERT_TRUE(text.ends_with("-----END OPENSSH PRIVATE KEY-----\n"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Body lines are 70 characters, the last one may be shorter.
  std::vector<std::string> body;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("-----")) body.push_back(line);
  ASSERT_GE(body.size(), 2u);
  for (std::size_t i = 0; i + 1 < body.size(); ++i) EXPECT_EQ(body[i].size(), 70u) << i;
  EXPECT_LE(body.back().size(), 70u);

  // OpenSSH reads it as an unencrypted key with our comment and fingerprint.
  TempDir dir;
  write_text(dir / "id", text);
  ::chmod((dir / "id").c_str(), 0600);
  auto pub = run("ssh-keygen -y -P '' -f " + (dir / "id").string());
  ASSERT_EQ(pub.status, 0);
  EXPECT_EQ(testing::first_line(pub.out), openssh_public_line(**key));
  EXPECT_TRUE(pub.out.find(" tarnwick@box") != std::string::npos);
  write_text(dir / "id.pub", openssh_public_line(**key) + "\n");
  auto fp_private = run("ssh-keygen -lf " + (dir / "id").string());
  auto fp_public = run("ssh-keygen -lf " + (dir / "id.pub").string());
  ASSERT_EQ(fp_private.status, 0);
  EXPECT_EQ(fp_private.out, fp_public.out);

  auto again = load_or_create_device_key(store, "tarnwick@other");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->public_blob, (*key)->public_blob);
  EXPECT_EQ((*again)->comment, "tarnwick@box");
}

TEST(DeviceKey, BrokenStoredKeyFailsEveryTimeAndStaysUntouched) {
  platform::MemorySecretStore store;
  ASSERT_TRUE(store.secret_set("device-key", SecretBuffer("not a key")));
  for (int i = 0; i < 2; ++i) {
    auto key = load_or_create_device_key(store, "c");
    ASSERT_FALSE(key);
    EXPECT_EQ(to_command_error(key.error()).code, "DEVICE_KEY_BROKEN");
  }
  EXPECT_EQ((*store.secret_get("device-key"))->view(), "not a key");
}

TEST(DeviceKey, StoreErrorsMapToTheirCodesAndCreateNothing) {
  platform::MemorySecretStore store;
  store.set_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::Unavailable, "нет шины"});
  auto key = load_or_create_device_key(store, "c");
  ASSERT_FALSE(key);
  auto err = to_command_error(key.error());
  EXPECT_EQ(err.code, "SECRET_STORE_UNAVAILABLE");
  EXPECT_EQ(err.message, "хранилище секретов недоступно: нет шины");
  store.set_failure(std::nullopt);
  EXPECT_FALSE(*store.secret_get("device-key"));
}

TEST(DeviceKey, ConcurrentFirstUsesShareOneStoredKey) {
  platform::MemorySecretStore store;
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    threads.emplace_back([&, i] {
      auto key = load_or_create_device_key(store, "c");
      if (key) blobs[i] = (*key)->public_blob;
    });
  }
  for (auto& t : threads) t.join();
  auto stored = parse_openssh_private_key((*store.secret_get("device-key"))->view());
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::set<std::string>(blobs.begin(), blobs.end()), std::set<std::string>{stored->public_blob});
}

TEST(DeviceKey, CommentRule) {
  struct Case {
    const char* computername;
    const char* hostname;
    std::string system;
    std::string expected;
  } cases[] = {
      {"Мой ПК_7 x", nullptr, "", "tarnwick@_7x"},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", nullptr, "", "tarnwick@abcdefghijklmnopqrstuvwxyz012345"},
      {nullptr, "host.example-1", "", "tarnwick@host.example-1"},
      {"", "fallback", "", "tarnwick@device"},  // set but empty: HOSTNAME is not consulted
      {"Пк", "fallback", "", "tarnwick@device"},
      {nullptr, nullptr, "", "tarnwick@device"},
      {nullptr, nullptr, "debian-box", "tarnwick@debian-box"},
      {"\xff\xfe", "valid", "", "tarnwick@valid"},  // not UTF-8: HOSTNAME instead
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_key_comment_from(c.computername, c.hostname, c.system), c.expected)
        << (c.computername ? c.computername : "(unset)");
  }
}

// Runs the script as a login shell would, with HOME pointing into `home`.
int run_script(const std::string& script, const std::filesystem::path& home) {
  TempDir dir;
  write_text(dir / "s.sh", script);
  return run("env HOME=" + home.string() + " sh " + (dir / "s.sh").string()).status;
}

// The key data: the second field of the public line.
std::string key_field(const OpenSshKey& key) {
  const std::string line = openssh_public_line(key);
  const auto start = line.find(' ') + 1;
  return line.substr(start, line.find(' ', start) - start);
}

TEST(AuthorizedKeysScript, AddsTheLineOnceAndFixesModes) {
  platform::MemorySecretStore store;
  auto key = load_or_create_device_key(store, "tarnwick@box");
  ASSERT_TRUE(key);
  auto script = authorized_keys_script(**key);
  ASSERT_TRUE(script);
  const std::string line = "no-agent-forwarding,no-X11-forwarding,no-user-rc " + openssh_public_line(**key);
  EXPECT_EQ(*script,
            "set -e; umask 077; mkdir -p \"$HOME/.ssh\"; touch \"$HOME/.ssh/authorized_keys\"; chmod 700 "
            "\"$HOME/.ssh\"; chmod 600 \"$HOME/.ssh/authorized_keys\"; if ! grep -qF '" +
                key_field(**key) +
                "' \"$HOME/.ssh/authorized_keys\"; then if [ -n \"$(tail -c 1 \"$HOME/.ssh/authorized_keys\")\" ]; "
                "then printf '\\n' >> \"$HOME/.ssh/authorized_keys\"; fi; printf '%s\\n' '" +
                line + "' >> \"$HOME/.ssh/authorized_keys\"; fi");

  TempDir home;
  std::filesystem::create_directories(home / ".ssh");
  ::chmod((home / ".ssh").c_str(), 0755);
  write_text(home / ".ssh/authorized_keys", "ssh-rsa AAAAother someone\n");
  ::chmod((home / ".ssh/authorized_keys").c_str(), 0644);

  ASSERT_EQ(run_script(*script, home.path()), 0);
  ASSERT_EQ(run_script(*script, home.path()), 0);
  const std::string expected_line =
      "no-agent-forwarding,no-X11-forwarding,no-user-rc " + openssh_public_line(**key) + "\n";
  EXPECT_EQ(read_text(home / ".ssh/authorized_keys"), "ssh-rsa AAAAother someone\n" + expected_line);
  struct stat st {};
  ASSERT_EQ(::stat((home / ".ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((home / ".ssh/authorized_keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AuthorizedKeysScript, AppendsOnItsOwnLineWhateverTheFileEndsWith) {
  platform::MemorySecretStore store;
  auto key = load_or_create_device_key(store, "tarnwick@box");
  ASSERT_TRUE(key);
  const std::string ours = "no-agent-forwarding,no-X11-forwarding,no-user-rc " + openssh_public_line(**key) + "\n";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::string after;
  } cases[] = {
      {"missing", std::nullopt, ours},
      {"empty", "", ours},
      {"no final line feed", "ssh-rsa AAAAother someone", "ssh-rsa AAAAother someone\n" + ours},
      {"final line feed", "ssh-rsa AAAAother someone\n", "ssh-rsa AAAAother someone\n" + ours},
      {"key present without line feed", "restrict " + openssh_public_line(**key),
       "restrict " + openssh_public_line(**key)},
      // Any line that holds the key data counts as the key's: the file is
      // left as it is.
      {"a commented-out copy", "# " + ours, "# " + ours},
      {"an indented commented-out copy", "  #restrict " + openssh_public_line(**key) + "\n",
       "  #restrict " + openssh_public_line(**key) + "\n"},
      {"a longer key that contains ours", "ssh-ed25519 " + key_field(**key) + "AAAA other\n",
       "ssh-ed25519 " + key_field(**key) + "AAAA other\n"},
      {"a commented-out copy without line feed", "# " + openssh_public_line(**key),
       "# " + openssh_public_line(**key)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    if (c.before) {
      std::filesystem::create_directories(home / ".ssh");
      write_text(home / ".ssh/authorized_keys", *c.before);
    }
    ASSERT_EQ(run_script(*authorized_keys_script(**key), home.path()), 0);
    EXPECT_EQ(read_text(home / ".ssh/authorized_keys"), c.after);
  }
}

TEST(AuthorizedKeysScript, KeepsAnExistingEntryForTheSameKey) {
  platform::MemorySecretStore store;
  auto key = load_or_create_device_key(store, "tarnwick@box");
  ASSERT_TRUE(key);
  TempDir home;
  std::filesystem::create_directories(home / ".ssh");
  const std::string existing = "restrict " + openssh_public_line(**key) + " old\n";
  write_text(home / ".ssh/authorized_keys", existing);
  ASSERT_EQ(run_script(*authorized_keys_script(**key), home.path()), 0);
  EXPECT_EQ(read_text(home / ".ssh/authorized_keys"), existing);
}

TEST(AuthorizedKeysScript, QuotesACommentWithASingleQuote) {
  platform::MemorySecretStore store;
  auto base = load_or_create_device_key(store, "x");
  ASSERT_TRUE(base);
  OpenSshKey key{(*base)->type, (*base)->public_blob, (*base)->private_fields, "it's; rm -rf ~"};
  auto script = authorized_keys_script(key);
  ASSERT_TRUE(script);
  EXPECT_NE(script->find("it'\\''s; rm -rf ~'"), std::string::npos);
  TempDir home;
  ASSERT_EQ(run_script(*script, home.path()), 0);
  EXPECT_EQ(read_text(home / ".ssh/authorized_keys"),
            "no-agent-forwarding,no-X11-forwarding,no-user-rc " + openssh_public_line(key) + "\n");
}

}  // namespace
}  // namespace twk::desktop
