#include "apps/desktop/keys/key_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "apps/desktop/keys/ppk.h"
#include "apps/desktop/keys/ssh_wire.h"
#include "base/files.h"
#include "base/unique_fd.h"

namespace twk::desktop {

namespace {

// OpenSSL asks this for the passphrase of a protected PEM key: the one the
// user gave, or a refusal, so nothing ever prompts on a terminal.
int pem_passphrase(char* buf, int size, int, void* user) {
  const auto* passphrase = static_cast<const SecretBuffer*>(user);
  if (passphrase == nullptr || passphrase->size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buf, passphrase->data(), passphrase->size());
  return static_cast<int>(passphrase->size());
}

expected<SecretBuffer, KeyError> read_file(const std::filesystem::path& path) {
  // Non-blocking open: a FIFO or device picked by mistake must not hang us;
  // fstat then refuses it.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd)
    return unexpected(KeyError{KeyError::Kind::File, "не удалось открыть файл ключа: " + std::string(std::strerror(errno))});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return unexpected(KeyError{KeyError::Kind::File, std::string("это не обычный файл")});
  if (static_cast<std::size_t>(st.st_size) > KEY_FILE_LIMIT)
    return unexpected(KeyError{KeyError::Kind::File, std::string("файл слишком велик для ключа")});
  auto text = read_bounded(fd.get(), KEY_FILE_LIMIT + 1);
  if (!text) {
    return unexpected(KeyError{KeyError::Kind::File, text.error().kind == FileError::Kind::InvalidData
                                                         ? std::string("файл ключа не в UTF-8")
                                                         : "не удалось прочитать файл ключа: " + text.error().message()});
  }
  SecretBuffer out(*text);
  secure_zero(text->data(), text->size());
  if (out.size() > KEY_FILE_LIMIT) return unexpected(KeyError{KeyError::Kind::File, std::string("файл слишком велик для ключа")});
  return out;
}

// The key OpenSSL holds, in the OpenSSH form.
expected<OpenSshKey, KeyError> from_evp(EVP_PKEY* pkey) {
  using Bn = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
  auto bn = [&](const char* name) -> std::optional<SecretBuffer> {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &raw) != 1) return std::nullopt;
    Bn b(raw, BN_clear_free);
    SecretBuffer out;
    out.resize(static_cast<std::size_t>(BN_num_bytes(b.get())));
    BN_bn2bin(b.get(), out.mutable_data());
    return out;
  };
  const std::string unsupported = "неподдерживаемый тип ключа";
  OpenSshKey key;
  switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_ED25519: {
      std::array<std::uint8_t, 32> seed{};
      std::size_t len = seed.size();
      if (EVP_PKEY_get_raw_private_key(pkey, seed.data(), &len) != 1 || len != seed.size())
        return unexpected(KeyError{KeyError::Kind::Unsupported, unsupported});
      auto k = ed25519_key_from_seed(seed, "");
      secure_zero(seed.data(), seed.size());
      return k;
    }
    case EVP_PKEY_RSA: {
      auto n = bn("n"), e = bn("e"), d = bn("d"), p = bn("rsa-factor1"), q = bn("rsa-factor2"),
           iqmp = bn("rsa-coefficient1");
      if (!n || !e || !d || !p || !q || !iqmp) return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ RSA неполон")});
      key.type = "ssh-rsa";
      SecretBuffer pub;
      wire::put_string(pub, key.type);
      wire::put_mpint(pub, e->view());
      wire::put_mpint(pub, n->view());
      key.public_blob = std::string(pub.view());
      for (const auto* f : {&*n, &*e, &*d, &*iqmp, &*p, &*q}) wire::put_mpint(key.private_fields, f->view());
      return key;
    }
    case EVP_PKEY_EC: {
      char group[64] = {};
      if (EVP_PKEY_get_utf8_string_param(pkey, "group", group, sizeof group, nullptr) != 1)
        return unexpected(KeyError{KeyError::Kind::Unsupported, unsupported});
      const std::string_view g(group);
      const char* curve = g == "prime256v1" ? "nistp256" : g == "secp384r1" ? "nistp384"
                        : g == "secp521r1"  ? "nistp521" : nullptr;
      if (curve == nullptr) return unexpected(KeyError{KeyError::Kind::Unsupported, unsupported + ": кривая " + std::string(g)});
      unsigned char point[256];
      std::size_t point_len = 0;
      auto d = bn("priv");
      if (EVP_PKEY_get_octet_string_param(pkey, "encoded-pub-key", point, sizeof point, &point_len) != 1 || !d)
        return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ ECDSA неполон")});
      const std::string_view q(reinterpret_cast<const char*>(point), point_len);
      key.type = std::string("ecdsa-sha2-") + curve;
      wire::put_string(key.public_blob, key.type);
      wire::put_string(key.public_blob, curve);
      wire::put_string(key.public_blob, q);
      wire::put_string(key.private_fields, curve);
      wire::put_string(key.private_fields, q);
      wire::put_mpint(key.private_fields, d->view());
      return key;
    }
    default:
      return unexpected(KeyError{KeyError::Kind::Unsupported, unsupported});
  }
}

}  // namespace

expected<OpenSshKey, KeyError> parse_pem_private_key(const SecretBuffer& text, const SecretBuffer* passphrase) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, pem_passphrase, const_cast<SecretBuffer*>(passphrase))
          : nullptr,
      EVP_PKEY_free);
  ERR_clear_error();
  if (!pkey) {
    // The same words as for the other formats; the caller's message already
    // says that the key could not be read.
    const std::string_view pem = text.view();
    const bool encrypted = pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
                           pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
    if (encrypted && passphrase == nullptr) return unexpected(KeyError{KeyError::Kind::PassphraseNeeded, std::string("ключ зашифрован, нужна парольная фраза")});
    if (encrypted) return unexpected(KeyError{KeyError::Kind::WrongPassphrase, std::string("неверная парольная фраза")});
    return unexpected(KeyError{KeyError::Kind::NotAKey, std::string("это не закрытый ключ")});
  }
  return from_evp(pkey.get());
}

namespace {

expected<LoginKey, KeyError> login_key(expected<OpenSshKey, KeyError> decoded) {
  if (!decoded) return unexpected(std::move(decoded.error()));
  return LoginKey::from(*decoded);
}

}  // namespace

expected<LoginKey, KeyError> read_private_key_file(const std::filesystem::path& path,
                                                      const SecretBuffer* passphrase) {
  auto text = read_file(path);
  if (!text) return unexpected(text.error());
  if (looks_like_ppk(text->view())) return login_key(parse_ppk(text->view(), passphrase));
  if (text->view().find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string_view::npos) {
    auto cipher = check_openssh_protection(text->view(), passphrase != nullptr);
    if (!cipher) return unexpected(std::move(cipher.error()));
    if (ssh_library_decrypts(*cipher)) return LoginKey::import_openssh(*text, *passphrase);
    return login_key(parse_openssh_private_key(text->view(), passphrase));
  }
  return login_key(parse_pem_private_key(*text, passphrase));
}

std::filesystem::path expand_home(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return std::filesystem::path(std::string(path));
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    home = env;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) return std::filesystem::path(std::string(path));
  return std::filesystem::path(home) / std::string(path.substr(path.size() > 1 ? 2 : 1));
}

}  // namespace twk::desktop
