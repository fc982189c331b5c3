#pragma once
// The key derivation OpenSSH uses for passphrase-protected private keys
// (kdf "bcrypt"): PBKDF2-like rounds over the Blowfish-based bcrypt hash.
#include <cstdint>
#include <string_view>

#include "base/secret_buffer.h"

namespace twk::desktop {

// Derives `length` bytes from the passphrase and salt with `rounds` rounds.
SecretBuffer bcrypt_pbkdf(std::string_view passphrase, std::string_view salt, std::uint32_t rounds,
                          std::size_t length);

}  // namespace twk::desktop
