#include "apps/desktop/keys/login_key.h"

#include <libssh/libssh.h>

namespace twk::desktop {

namespace {

// The library asks this whenever it would prompt for a passphrase: never.
int refuse_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

expected<LoginKey, KeyError> no_key() { return unexpected(KeyError{KeyError::Kind::NotAKey, std::string("ключ не распознан")}); }

}  // namespace

expected<LoginKey, KeyError> LoginKey::import_openssh(const SecretBuffer& text, const SecretBuffer& passphrase) {
  // The library takes the passphrase as a C string: one with a NUL in it
  // cannot be the one the key was protected with.
  if (passphrase.view().find('\0') != std::string_view::npos) return unexpected(KeyError{KeyError::Kind::WrongPassphrase, std::string("неверная парольная фраза")});
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase.c_str(), refuse_prompt, nullptr, &key);
  if (rc != SSH_OK || key == nullptr) {
    ssh_key_free(key);
    return unexpected(KeyError{KeyError::Kind::WrongPassphrase, std::string("неверная парольная фраза")});
  }
  return LoginKey(std::shared_ptr<ssh_key_struct>(key, ssh_key_free));
}

expected<LoginKey, KeyError> LoginKey::from(const OpenSshKey& decoded) {
  const SecretBuffer text = encode_openssh_private_key(decoded);
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, refuse_prompt, nullptr, &key);
  if (rc != SSH_OK || key == nullptr) {
    ssh_key_free(key);
    return no_key();
  }
  return LoginKey(std::shared_ptr<ssh_key_struct>(key, ssh_key_free));
}

std::string LoginKey::public_line() const {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key_.get(), &b64) != SSH_OK || b64 == nullptr) return {};
  std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key_.get()))) + " " + b64;
  ssh_string_free_char(b64);
  return line;
}

}  // namespace twk::desktop
