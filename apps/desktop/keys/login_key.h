#pragma once
// A private key as the SSH library holds it, ready for a login. Keys in
// OpenSSH's format protected by a passphrase are opened by the library's own
// import; keys our readers decode (PuTTY, PEM, the device key) are handed to
// it in OpenSSH's unprotected form.
#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/keys/openssh_key.h"
#include "base/result.h"
#include "base/secret_buffer.h"

struct ssh_key_struct;  // the SSH library's key; its header stays in the .cpp files

namespace twk::desktop {

class LoginKey {
 public:
  // An OpenSSH-format key text decrypted by the SSH library with
  // `passphrase`. The caller has checked the text's header; the library
  // fails alike for a wrong passphrase and a broken protected section.
  static expected<LoginKey, KeyError> import_openssh(const SecretBuffer& text, const SecretBuffer& passphrase);
  // A key one of our readers decoded. The error is "ключ не распознан".
  static expected<LoginKey, KeyError> from(const OpenSshKey& key);

  // The library's key, for the login; owned by this object and its copies.
  ssh_key_struct* get() const { return key_.get(); }
  // "type base64" of the public half.
  std::string public_line() const;

 private:
  explicit LoginKey(std::shared_ptr<ssh_key_struct> key) : key_(std::move(key)) {}
  std::shared_ptr<ssh_key_struct> key_;
};

}  // namespace twk::desktop
