#pragma once
// Reading a private key file the user picked: OpenSSH, PEM (PKCS#8, RSA, EC;
// encrypted or not) and PuTTY (versions 2 and 3).
#include <filesystem>
#include <string>
#include <string_view>

#include "apps/desktop/keys/login_key.h"
#include "apps/desktop/keys/openssh_key.h"
#include "base/result.h"
#include "base/secret_buffer.h"

namespace twk::desktop {

// The largest key file read; real key files are a few kilobytes.
inline constexpr std::size_t KEY_FILE_LIMIT = 1024 * 1024;

// Reads and decrypts the key at `path` (a regular file of at most
// KEY_FILE_LIMIT bytes, UTF-8 text). A null passphrase means none was given;
// an encrypted key then fails, it never prompts.
// OpenSSH-format keys protected with AES-CTR or AES-CBC are decrypted by the
// SSH library's own import; every other form by our readers
// (parse_openssh_private_key, parse_ppk, parse_pem_private_key).
expected<LoginKey, KeyError> read_private_key_file(const std::filesystem::path& path,
                                                      const SecretBuffer* passphrase);

// The path as the user typed it, with "~" and a leading "~/" standing for
// the home folder ($HOME, else the account's home); any other path as is.
std::filesystem::path expand_home(std::string_view path);

// PEM keys: PKCS#8 (encrypted or not), traditional RSA and EC keys.
expected<OpenSshKey, KeyError> parse_pem_private_key(const SecretBuffer& text, const SecretBuffer* passphrase);

}  // namespace twk::desktop
