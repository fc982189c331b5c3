/*
 * Makes and uses the release signer's Ed25519 key through OpenSSL. generate_release_key writes a
 * new key as unencrypted PEM through a secure-memory BIO and returns it with its public half.
 * release_public_key and sign_release_file both load the PEM through read_private_key, which
 * accepts only Ed25519. public_base64 encodes the raw 32-byte public key. Every OpenSSL failure
 * becomes text with the oldest queued OpenSSL error appended.
 */
#include "apps/desktop/update_client/tools/release_signing.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "base/base64.h"

namespace twk::desktop {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// Takes the oldest queued error, or "unknown" when the queue is empty, then clears the queue so
// leftovers are not blamed on a later failure.
std::string openssl_failure(std::string_view what) {
  char text[256] = "unknown";
  if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return std::string(what) + ": " + text;
}

expected<KeyPtr, std::string> read_private_key(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return unexpected(openssl_failure("private key unreadable"));
  // A readable key of any other type is refused.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return unexpected(std::string("private key is not Ed25519"));
  return key;
}

expected<std::string, std::string> public_base64(EVP_PKEY* key) {
  unsigned char raw[32];
  std::size_t len = sizeof raw;
  // The length check also refuses a raw public key that is not exactly 32 bytes.
  if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != sizeof raw)
    return unexpected(openssl_failure("public key"));
  return base64_encode(std::string_view(reinterpret_cast<const char*>(raw), len));
}

}  // namespace

expected<ReleaseKeyPair, std::string> generate_release_key() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return unexpected(openssl_failure("key generation"));
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_secmem()));  // cleared when freed
  if (PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return unexpected(openssl_failure("private key"));
  char* data = nullptr;
  // data points into the BIO's own buffer, so the copy into SecretBuffer has to happen before bio
  // is freed on return.
  const long n = BIO_get_mem_data(bio.get(), &data);
  auto pub = public_base64(key.get());
  if (!pub) return unexpected(pub.error());
  return ReleaseKeyPair{SecretBuffer(std::string_view(data, static_cast<std::size_t>(n))), std::move(*pub)};
}

expected<std::string, std::string> release_public_key(std::string_view private_key_pem) {
  auto key = read_private_key(private_key_pem);
  if (!key) return unexpected(key.error());
  return public_base64(key->get());
}

expected<std::string, std::string> sign_release_file(std::string_view private_key_pem, std::string_view bytes) {
  auto key = read_private_key(private_key_pem);
  if (!key) return unexpected(key.error());
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
      len != sizeof sig)
    return unexpected(openssl_failure("signing"));
  // The line feed ends the file; readers must allow for it.
  return base64_encode(std::string_view(reinterpret_cast<const char*>(sig), len)) + "\n";
}

}  // namespace twk::desktop
