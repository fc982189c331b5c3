#pragma once
// Reading a private key file the user picked: OpenSSH, PEM (PKCS#8, RSA, EC;
// encrypted or not) and PuTTY (versions 2 and 3).
#include <filesystem>
#include <string>

#include "apps/desktop/keys/openssh_key.h"
#include "base/result.h"
#include "base/secret_buffer.h"

namespace twk::desktop {

// The largest key file read; real key files are a few kilobytes.
inline constexpr std::size_t KEY_FILE_LIMIT = 1024 * 1024;

// Reads and decrypts the key at `path` (a regular file of at most
// KEY_FILE_LIMIT bytes, UTF-8 text). A null passphrase means none was given;
// an encrypted key then fails, it never prompts. The error is a Russian text.
expected<OpenSshKey, std::string> read_private_key_file(const std::filesystem::path& path,
                                                        const SecretBuffer* passphrase);

}  // namespace twk::desktop
