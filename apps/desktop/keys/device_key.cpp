/*
 * Keeps this computer's single SSH key: it builds the key comment from the machine's name, loads
 * or creates the key through the secret store, maps failures to codes and messages, and writes the
 * shell script that installs the public key on a server. load_or_create_device_key holds one
 * process-wide mutex from reading the store to writing it, so a key is generated only when none is
 * stored, and it is stored before it is returned. A stored key that fails to parse is reported as
 * an error and is not overwritten.
 */
#include "apps/desktop/keys/device_key.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "base/shell_quote.h"
#include "base/text.h"

namespace twk::desktop {

namespace {

constexpr std::size_t kMaxCommentName = 32;

// A function-local static, created on first use and shared by every caller.
std::mutex& device_key_mutex() {
  static std::mutex m;
  return m;
}

bool allowed_in_comment(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

// Unavailable maps to StoreUnavailable; every other store error kind maps to StoreAccess, and the
// store's detail becomes the text.
DeviceKeyError DeviceKeyError::from(const platform::SecretStoreError& e) {
  return {e.kind == platform::SecretStoreError::Kind::Unavailable ? Kind::StoreUnavailable : Kind::StoreAccess,
          e.detail};
}

namespace {

struct ErrorEntry {
  std::string_view code, message;
};

// By DeviceKeyError::Kind.
constexpr ErrorEntry kErrors[] = {
    {"SECRET_STORE_UNAVAILABLE", "хранилище секретов недоступно: {}"},
    {"SECRET_STORE_ACCESS", "не удалось прочитать или записать секрет: {}"},
    {"DEVICE_KEY_BROKEN", "не удалось создать или прочитать ключ устройства: {}"},
    {"DEVICE_KEY_RANDOM", "не удалось получить случайные данные: {}"},
};

}  // namespace

// kErrors is indexed by the Kind's value, so its rows must stay in the same order as the enum.
std::string_view DeviceKeyError::code() const { return kErrors[static_cast<int>(kind)].code; }

// The carried text fills the template's {} slot.
std::string DeviceKeyError::message() const { return fill_template(kErrors[static_cast<int>(kind)].message, {text}); }

CommandError to_command_error(const DeviceKeyError& error) { return {std::string(error.code()), error.message()}; }

std::string device_key_comment_from(const char* computername, const char* hostname, std::string_view system_name) {
  std::string_view name;
  // A variable that is set but is not valid UTF-8 is skipped as if it were unset.
  if (computername != nullptr && is_valid_utf8(computername)) {
    name = computername;
  } else if (hostname != nullptr && is_valid_utf8(hostname)) {
    name = hostname;
  } else {
    name = system_name;
  }
  std::string kept;
  // Disallowed characters are dropped, not replaced: "my laptop (2)" becomes "tarnwick@mylaptop2",
  // and a name made only of non-ASCII letters leaves nothing, which gives "tarnwick@device".
  for (char c : name) {
    if (kept.size() == kMaxCommentName) break;
    if (allowed_in_comment(c)) kept.push_back(c);
  }
  return kept.empty() ? std::string("tarnwick@device") : "tarnwick@" + kept;
}

std::string device_key_comment() {
  const char* computername = std::getenv("COMPUTERNAME");
  const char* hostname = std::getenv("HOSTNAME");
  std::string system_name;
  // The system host name is looked up only when both variables are unset; otherwise system_name
  // stays empty.
  if (computername == nullptr && hostname == nullptr) {
    char buf[256] = {};
    // Passing one byte less than the zero-filled buffer keeps a terminating zero even if a long
    // name is cut short.
    if (gethostname(buf, sizeof buf - 1) == 0) system_name = buf;
  }
  return device_key_comment_from(computername, hostname, system_name);
}

expected<DeviceKey, DeviceKeyError> load_or_create_device_key(platform::SecretStore& store,
                                                             std::string_view comment) {
  std::lock_guard lock(device_key_mutex());
  // An error here means the store itself failed, while an empty result means no key is stored yet.
  auto stored = store.secret_get(DEVICE_KEY_SECRET);
  if (!stored) return unexpected(DeviceKeyError::from(stored.error()));
  if (*stored) {
    auto key = parse_openssh_private_key((*stored)->view());
    if (!key) return unexpected(DeviceKeyError{DeviceKeyError::Kind::Broken, key.error().message()});
    return std::make_shared<const OpenSshKey>(std::move(*key));
  }

  std::array<std::uint8_t, 32> seed{};
  if (RAND_priv_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
    return unexpected(DeviceKeyError{DeviceKeyError::Kind::Broken,
                                     "генератор случайных чисел: " + std::to_string(ERR_get_error())});
  }
  auto key = ed25519_key_from_seed(seed, std::string(comment));
  // The seed is wiped before the result is checked, so it is cleared on the failure path too.
  secure_zero(seed.data(), seed.size());
  if (!key) return unexpected(DeviceKeyError{DeviceKeyError::Kind::Broken, key.error().message()});
  const SecretBuffer text = encode_openssh_private_key(*key);
  // A new key is stored before it is returned; if storing fails, the caller gets the error and no
  // key.
  if (auto set = store.secret_set(DEVICE_KEY_SECRET, text); !set)
    return unexpected(DeviceKeyError::from(set.error()));
  return std::make_shared<const OpenSshKey>(std::move(*key));
}

expected<std::string, DeviceKeyError> authorized_keys_script(const OpenSshKey& key) {
  const std::string public_line = openssh_public_line(key);
  const std::string line = std::string(AUTHORIZED_KEY_OPTIONS) + " " + public_line;
  // The key data is the second blank-separated field of the public line.
  std::string_view rest = trim_ascii(public_line);
  const auto first_end = rest.find_first_of(" \t");
  std::string_view key_data;
  if (first_end != std::string_view::npos) {
    rest = trim_ascii(rest.substr(first_end));
    key_data = rest.substr(0, rest.find_first_of(" \t"));
  }
  if (key_data.empty()) return unexpected(DeviceKeyError{DeviceKeyError::Kind::Broken, "пустой публичный ключ"});
  // The key counts as present when any line of the file holds its key data
  // (with whatever options and comment): that line stays as it is. A file
  // whose last line has no line feed gets one first, or our line would be
  // glued to the user's last key: neither would work, and every later run
  // would find the key present.
  return "set -e; umask 077; mkdir -p \"$HOME/.ssh\"; touch \"$HOME/.ssh/authorized_keys\"; "
         "chmod 700 \"$HOME/.ssh\"; chmod 600 \"$HOME/.ssh/authorized_keys\"; if ! grep -qF " +
         shell_quote(key_data) +
         " \"$HOME/.ssh/authorized_keys\"; then if [ -n \"$(tail -c 1 \"$HOME/.ssh/authorized_keys\")\" ]; "
         "then printf '\\n' >> \"$HOME/.ssh/authorized_keys\"; fi; printf '%s\\n' " +
         shell_quote(line) + " >> \"$HOME/.ssh/authorized_keys\"; fi";
}

}  // namespace twk::desktop
