#pragma once
// Release signing: the Ed25519 key pair of the release signer and detached
// signatures of manifest files, in the form the update client checks.
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret_buffer.h"

namespace twk::desktop {

struct ReleaseKeyPair {
  SecretBuffer private_key_pem;   // PKCS#8 PEM
  std::string public_key_base64;  // 32 bytes as standard base64 (44 characters)
};

expected<ReleaseKeyPair, std::string> generate_release_key();
// The public half of a private key PEM, as standard base64.
expected<std::string, std::string> release_public_key(std::string_view private_key_pem);
// The signature file of `bytes`: standard base64 of the 64-byte Ed25519
// signature followed by a line feed.
expected<std::string, std::string> sign_release_file(std::string_view private_key_pem, std::string_view bytes);

}  // namespace twk::desktop
