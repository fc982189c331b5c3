/*
 * Computes SHA-256 through OpenSSL's EVP digest interface, either in one call over a whole buffer
 * or piece by piece through a context that Sha256Stream owns from construction to destruction.
 * Both paths render the 32-byte digest as lower-case hex through hex_lower. Any OpenSSL failure,
 * or a digest of unexpected length, is raised as std::bad_alloc. A stream takes any number of
 * update calls before its single finish_hex.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace twk {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  // EVP_Digest fails only when OpenSSL cannot allocate its context.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size())
    throw std::bad_alloc();
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return hex_lower({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

}  // namespace twk

namespace twk {

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(std::string_view bytes) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

std::string Sha256Stream::finish_hex() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  // Final_ex ends the digest on this context; nothing here reinitialises it.
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &size) != 1 || size != digest.size())
    throw std::bad_alloc();
  return hex_lower({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

}  // namespace twk
