/*
 * Draws bytes from the kernel's random source, either as a hex agent token or as a salt for
 * hashing the server password with Argon2id into a `$argon2id$...$salt$hash` string. Raw random
 * and hash bytes are wiped before each function returns.
 */
#include "apps/desktop/installer/agent_secrets.h"

#include <argon2.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "base/base64.h"
#include "base/text.h"

namespace twk::desktop {

namespace {

// Fills `out` from the operating system's random source; false when it fails.
bool os_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may fill less than asked, so the loop resumes after what it got. EINTR is retried
    // and any other error fails.
    ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

expected<SecretBuffer, DeviceKeyError> generate_agent_token() {
  std::array<std::uint8_t, 32> bytes{};
  const bool ok = os_random(bytes);
  SecretBuffer token;
  if (ok) {
    for (std::uint8_t b : bytes) {
      // Each byte becomes two digits, high half first, so 32 bytes give 64 characters.
      token.push_back(hex_digit(b >> 4));
      token.push_back(hex_digit(b));
    }
  }
  // Wiped on both paths, before the error return too.
  secure_zero(bytes.data(), bytes.size());
  if (!ok) return unexpected(DeviceKeyError{DeviceKeyError::Kind::Random, "unexpected situation"});
  return token;
}

expected<SecretBuffer, DeviceKeyError> hash_server_password_with_salt(
    const SecretBuffer& password, std::span<const std::uint8_t, SERVER_PASSWORD_SALT_BYTES> salt) {
  std::array<std::uint8_t, SERVER_PASSWORD_HASH_BYTES> hash{};
  int rc = argon2id_hash_raw(SERVER_PASSWORD_PASSES, SERVER_PASSWORD_MEMORY_KIB, SERVER_PASSWORD_LANES,
                             password.data(), password.size(), salt.data(), salt.size(), hash.data(),
                             hash.size());
  if (rc != ARGON2_OK) {
    secure_zero(hash.data(), hash.size());
    return unexpected(DeviceKeyError{DeviceKeyError::Kind::Broken, argon2_error_message(rc)});
  }
  // The parameters are literals here, so they must change along with the SERVER_PASSWORD_*
  // constants given to argon2id_hash_raw.
  SecretBuffer phc("$argon2id$v=19$m=19456,t=2,p=1$");
  phc.append(base64_encode_unpadded(
      std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size())));
  phc.push_back('$');
  {
    SecretBuffer raw(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
    // The stack copy of the hash is wiped as soon as it is held in the SecretBuffer, and the
    // base64 temporary is wiped after it is appended.
    secure_zero(hash.data(), hash.size());
    std::string encoded = base64_encode_unpadded(raw.view());
    phc.append(encoded);
    secure_zero(encoded.data(), encoded.size());
  }
  return phc;
}

expected<SecretBuffer, DeviceKeyError> hash_server_password(const SecretBuffer& password) {
  std::array<std::uint8_t, SERVER_PASSWORD_SALT_BYTES> salt{};
  // A fresh salt on each call, so hashing the same password twice gives different strings.
  if (!os_random(salt)) return unexpected(DeviceKeyError{DeviceKeyError::Kind::Broken, "rng failure"});
  return hash_server_password_with_salt(password, salt);
}

}  // namespace twk::desktop
