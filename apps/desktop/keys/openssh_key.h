#pragma once
// Private keys in OpenSSH's own format ("openssh-key-v1"), unencrypted, as
// the program stores its device key and hands keys to the SSH client.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret_buffer.h"

namespace twk::desktop {

struct OpenSshKey {
  std::string type;             // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  std::string public_blob;      // the public key in SSH wire form
  SecretBuffer private_fields;  // the private section's fields after the type name, wire form
  std::string comment;
};

// Reads a "-----BEGIN OPENSSH PRIVATE KEY-----" text, decrypting it with
// `passphrase` when it is protected (kdf "bcrypt"; AES in CTR, CBC or GCM
// mode). Knows Ed25519, RSA, ECDSA (NIST curves) and DSA keys. A protected
// key without a passphrase is an error. The error is a Russian text.
expected<OpenSshKey, std::string> parse_openssh_private_key(std::string_view text,
                                                            const SecretBuffer* passphrase = nullptr);

// Writes the key in the PEM armour OpenSSH uses: base64 body in lines of 70
// characters, every line ended by LF; cipher and key derivation "none".
SecretBuffer encode_openssh_private_key(const OpenSshKey& key);

// "type base64(blob)" followed by " comment" when the comment is not empty.
std::string openssh_public_line(const OpenSshKey& key);

// An Ed25519 key pair derived from a 32-byte seed.
expected<OpenSshKey, std::string> ed25519_key_from_seed(const std::array<std::uint8_t, 32>& seed,
                                                       std::string comment);

}  // namespace twk::desktop
