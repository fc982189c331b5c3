/*
 * Builds a self-signed P-256 certificate authority in memory and issues server certificates signed
 * by it, all held as PEM strings. The constructor makes and signs the CA and keeps only its PEM
 * certificate and key. issue() parses them back, makes a fresh key and a certificate with server
 * extensions, and signs it with the CA key. Any failed OpenSSL step becomes a std::runtime_error
 * through check().
 */
#include "tests/rig/update_server/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace twk::rig {
namespace {

// Deleter that calls an OpenSSL free function, so the pointer aliases below release keys,
// certificates and BIOs on every exit path, including exceptions thrown by check().
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Free<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher and no password callback: the key is written unencrypted.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key");
  return bio_text(bio.get());
}

std::string cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate");
  return bio_text(bio.get());
}

// Null when the PEM does not parse; issue() checks this.
KeyPtr read_key(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

CertPtr read_cert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Giving the issuer and subject lets the "hash" value compute a subject key identifier and
  // "keyid" copy the issuer's identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  X509_EXTENSION_free(ext);
}

CertPtr new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "new certificate");
  // The value 2 means an X.509 v3 certificate, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before now until two days after.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  return cert;
}

}  // namespace

TestPki::TestPki() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "CA key");
  CertPtr cert = new_cert(key.get(), "Tarnwick test CA", 1);
  // Self-signed: the issuer is its own subject, and the signature below uses its own key.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "CA signature");
  ca_ = {cert_pem(cert.get()), key_pem(key.get())};
}

PemPair TestPki::issue(const std::vector<std::string>& alt_names) const {
  KeyPtr ca_key = read_key(ca_.private_key);
  CertPtr ca_cert = read_cert(ca_.certificate);
  check(ca_key && ca_cert, "CA reload");
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "server key");
  // Shared by every TestPki in the process and atomic across threads. The first issued certificate
  // gets 101, each later one the next number, so none repeats the CA's 1.
  static std::atomic<long> serial{100};
  CertPtr cert = new_cert(key.get(), "Tarnwick test server", ++serial);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
  std::string names;
  for (const auto& n : alt_names) names += (names.empty() ? "" : ",") + n;
  add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
  // Taken from the subject key identifier that the constructor put on the CA certificate.
  add_extension(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid");
  add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, names);
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "server signature");
  return {cert_pem(cert.get()), key_pem(key.get())};
}

}  // namespace twk::rig
