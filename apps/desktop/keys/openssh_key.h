#pragma once
// Private keys in OpenSSH's own format ("openssh-key-v1"), unencrypted, as
// the program stores its device key and hands keys to the SSH client.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "apps/desktop/keys/key_error.h"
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
// `passphrase` when it is protected with AES in GCM mode (kdf "bcrypt"),
// which the SSH library's own import cannot read; keys protected otherwise
// go to that import (LoginKey::import_openssh). Knows Ed25519, RSA, ECDSA
// (NIST curves) and DSA keys. A protected key without a passphrase is an
// error.
expected<OpenSshKey, KeyError> parse_openssh_private_key(std::string_view text,
                                                            const SecretBuffer* passphrase = nullptr);

// Checks an OpenSSH-format text's armour and unencrypted header the way
// parse_openssh_private_key does, without decrypting anything: for a
// protected key a known cipher, kdf "bcrypt", a passphrase given, sane
// rounds. Gives the cipher's name ("none" when unprotected).
expected<std::string, KeyError> check_openssh_protection(std::string_view text, bool have_passphrase);

// True for the ciphers the SSH library's own import decrypts (AES in CTR or
// CBC mode).
bool ssh_library_decrypts(std::string_view cipher);

// Writes the key in the PEM armour OpenSSH uses: base64 body in lines of 70
// characters, every line ended by LF; cipher and key derivation "none".
SecretBuffer encode_openssh_private_key(const OpenSshKey& key);

// "type base64(blob)" followed by " comment" when the comment is not empty.
std::string openssh_public_line(const OpenSshKey& key);

// An Ed25519 key pair derived from a 32-byte seed.
expected<OpenSshKey, KeyError> ed25519_key_from_seed(const std::array<std::uint8_t, 32>& seed,
                                                       std::string comment);

}  // namespace twk::desktop
