#pragma once
// PuTTY private key files (format versions 2 and 3), read into the OpenSSH
// form the SSH client takes.
#include <string>
#include <string_view>

#include "apps/desktop/keys/openssh_key.h"
#include "base/result.h"
#include "base/secret_buffer.h"

namespace twk::desktop {

bool looks_like_ppk(std::string_view text);

// Decrypts (when "Encryption: aes256-cbc") and checks the file's MAC. A null
// passphrase means none was given.
expected<OpenSshKey, KeyError> parse_ppk(std::string_view text, const SecretBuffer* passphrase);

}  // namespace twk::desktop
