#include "apps/desktop/keys/openssh_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>

#include "apps/desktop/keys/bcrypt_pbkdf.h"
#include "apps/desktop/keys/ssh_wire.h"
#include "base/base64.h"

namespace twk::desktop {

namespace {

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::size_t kLineWidth = 70;
constexpr std::size_t kBlockSize = 8;  // the block size of cipher "none"

// How many wire strings follow the type name in the private section.
int private_field_count(std::string_view type) {
  if (type == "ssh-ed25519") return 2;  // public, private||public
  if (type == "ssh-rsa") return 6;      // n, e, d, iqmp, p, q
  if (type == "ecdsa-sha2-nistp256" || type == "ecdsa-sha2-nistp384" || type == "ecdsa-sha2-nistp521")
    return 3;                          // curve, Q, d
  if (type == "ssh-dss") return 5;     // p, q, g, y, x
  return -1;
}

struct Cipher {
  std::string_view name;
  const EVP_CIPHER* (*evp)();
  std::size_t key_len;
  std::size_t iv_len;
  std::size_t block;
  std::size_t tag_len;
};

constexpr std::string_view kChaCha = "chacha20-poly1305@openssh.com";

// The ciphers read here. The SSH library's own import decrypts the AES-CTR
// and AES-CBC ones (LoginKey::import_openssh) but not these: its import
// crashes on them. chacha20-poly1305 takes 64 bytes of key and no IV; it is
// decrypted by decrypt_chacha_section.
constexpr Cipher kCiphers[] = {
    {"aes256-gcm@openssh.com", EVP_aes_256_gcm, 32, 12, 16, 16},
    {"aes128-gcm@openssh.com", EVP_aes_128_gcm, 16, 12, 16, 16},
    {kChaCha, EVP_chacha20, 64, 0, 8, 16},
};

constexpr std::string_view kLibraryCiphers[] = {"aes256-ctr", "aes192-ctr", "aes128-ctr",
                                                "aes256-cbc", "aes192-cbc", "aes128-cbc"};

const Cipher* find_cipher(std::string_view name) {
  for (const auto& c : kCiphers)
    if (c.name == name) return &c;
  return nullptr;
}

// Decrypts the private section; the result is nothing when the key or the
// tag does not fit (a wrong passphrase shows later as unequal check numbers).
std::optional<SecretBuffer> decrypt_section(const Cipher& cipher, const SecretBuffer& key_iv,
                                            std::string_view section, std::string_view tag) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const unsigned char* key = key_iv.data();
  const unsigned char* iv = key_iv.data() + cipher.key_len;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher.evp(), nullptr, nullptr, nullptr) != 1) return std::nullopt;
  if (cipher.tag_len != 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(cipher.iv_len), nullptr) != 1)
    return std::nullopt;
  if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) != 1 || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    return std::nullopt;
  SecretBuffer plain;
  plain.resize(section.size() + cipher.block);
  int n = 0, tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), plain.mutable_data(), &n, reinterpret_cast<const unsigned char*>(section.data()),
                        static_cast<int>(section.size())) != 1)
    return std::nullopt;
  if (cipher.tag_len != 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                          const_cast<char*>(tag.data())) != 1)
    return std::nullopt;
  if (EVP_DecryptFinal_ex(ctx.get(), plain.mutable_data() + n, &tail) != 1) return std::nullopt;
  plain.resize(static_cast<std::size_t>(n + tail));
  return plain;
}

// OpenSSH's chacha20-poly1305 as it protects a key file: the first 32
// bytes of the key encrypt (the other 32 would encrypt a packet length,
// which a key file has none of), the sequence number is 0, the Poly1305 key
// is the first 32 bytes of the key stream at block 0, the text is encrypted
// from block 1 and the tag covers the encrypted text. The original ChaCha20
// has a 64-bit counter and a 64-bit nonce: OpenSSL's 16-byte IV (32-bit
// counter, 96-bit nonce, little-endian words) holds them the same way.
std::optional<SecretBuffer> decrypt_chacha_section(const SecretBuffer& key, std::string_view section,
                                                   std::string_view tag) {
  using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
  auto keystream = [&key](unsigned char block, unsigned char* out, std::size_t n, const unsigned char* in) {
    unsigned char iv[16] = {block};  // counter (LE 64-bit), then the zero sequence number
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, key.data(), iv) == 1 &&
           EVP_EncryptUpdate(ctx.get(), out, &len, in, static_cast<int>(n)) == 1 && static_cast<std::size_t>(len) == n;
  };
  SecretBuffer poly_key;
  poly_key.resize(32);
  const unsigned char zeros[32] = {};
  if (!keystream(0, poly_key.mutable_data(), 32, zeros)) return std::nullopt;

  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "POLY1305", nullptr), EVP_MAC_free);
  if (!mac) return std::nullopt;
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> mctx(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
  unsigned char computed[16];
  std::size_t computed_len = 0;
  if (!mctx || EVP_MAC_init(mctx.get(), poly_key.data(), 32, nullptr) != 1 ||
      EVP_MAC_update(mctx.get(), reinterpret_cast<const unsigned char*>(section.data()), section.size()) != 1 ||
      EVP_MAC_final(mctx.get(), computed, &computed_len, sizeof computed) != 1 || computed_len != sizeof computed)
    return std::nullopt;
  if (tag.size() != sizeof computed || CRYPTO_memcmp(computed, tag.data(), sizeof computed) != 0) return std::nullopt;

  SecretBuffer plain;
  plain.resize(section.size());
  if (!section.empty() && !keystream(1, plain.mutable_data(), section.size(),
                                     reinterpret_cast<const unsigned char*>(section.data())))
    return std::nullopt;
  return plain;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// The key's bytes from its armour.
expected<SecretBuffer, KeyError> unarmour(std::string_view text) {
  const auto begin = text.find(kBegin);
  const auto end = text.find(kEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin)
    return unexpected(KeyError{KeyError::Kind::NotAKey, std::string("это не закрытый ключ OpenSSH")});

  SecretBuffer body;
  for (char c : text.substr(begin + kBegin.size(), end - begin - kBegin.size())) {
    if (is_base64_char(c)) {
      body.push_back(c);
    } else if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
      return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ OpenSSH повреждён: недопустимый символ")});
    }
  }
  auto decoded = base64_decode_strict(body.view());
  if (!decoded) return unexpected(KeyError{KeyError::Kind::Corrupted, "ключ OpenSSH повреждён: " + decoded.error()});
  SecretBuffer raw(*decoded);
  secure_zero(decoded->data(), decoded->size());
  return raw;
}

// The unencrypted fields before the private section, as views into the
// key's bytes; `rest` is what follows the section (the tag of an AEAD
// cipher).
struct Header {
  std::string_view cipher, kdf, kdf_options, public_blob, section, rest;
};

expected<Header, KeyError> read_header(std::string_view bytes) {
  if (bytes.substr(0, kMagic.size()) != kMagic) return unexpected(KeyError{KeyError::Kind::NotAKey, std::string("это не ключ openssh-key-v1")});
  wire::Reader r(bytes.substr(kMagic.size()));
  auto cipher = r.string();
  auto kdf = r.string();
  auto kdf_options = r.string();
  auto count = r.u32();
  if (!cipher || !kdf || !kdf_options || !count) return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ OpenSSH повреждён")});
  if (*count != 1) return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("в файле должен быть ровно один ключ")});
  auto public_blob = r.string();
  auto encrypted = r.string();
  if (!public_blob || !encrypted) return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ OpenSSH повреждён")});
  return Header{*cipher, *kdf, *kdf_options, *public_blob, *encrypted, r.rest()};
}

bool library_decrypts(std::string_view cipher) {
  for (auto name : kLibraryCiphers)
    if (name == cipher) return true;
  return false;
}

// The checks every protected key passes before anything is decrypted, in
// this order: a cipher and a key derivation we know, a passphrase, sane
// derivation parameters. Gives the salt and the rounds.
struct Kdf {
  std::string_view salt;
  std::uint32_t rounds = 0;
};

expected<Kdf, KeyError> check_protection(const Header& h, bool have_passphrase) {
  if (find_cipher(h.cipher) == nullptr && !library_decrypts(h.cipher))
    return unexpected(KeyError{KeyError::Kind::Unsupported, "неподдерживаемое шифрование ключа: " + std::string(h.cipher)});
  if (h.kdf != "bcrypt") return unexpected(KeyError{KeyError::Kind::Unsupported, "неподдерживаемая защита ключа: " + std::string(h.kdf)});
  if (!have_passphrase) return unexpected(KeyError{KeyError::Kind::PassphraseNeeded, std::string("ключ зашифрован, нужна парольная фраза")});
  wire::Reader options(h.kdf_options);
  auto salt = options.string();
  auto rounds = options.u32();
  // More rounds than this would keep the program busy for minutes.
  if (!salt || !rounds || *rounds == 0 || *rounds > 10000)
    return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ OpenSSH повреждён: параметры защиты")});
  return Kdf{*salt, *rounds};
}

}  // namespace

expected<std::string, KeyError> check_openssh_protection(std::string_view text, bool have_passphrase) {
  auto raw = unarmour(text);
  if (!raw) return unexpected(raw.error());
  auto h = read_header(raw->view());
  if (!h) return unexpected(h.error());
  if (h->cipher == "none" && h->kdf == "none") return std::string("none");
  if (auto kdf = check_protection(*h, have_passphrase); !kdf) return unexpected(kdf.error());
  return std::string(h->cipher);
}

bool ssh_library_decrypts(std::string_view cipher) { return library_decrypts(cipher); }

expected<OpenSshKey, KeyError> parse_openssh_private_key(std::string_view text, const SecretBuffer* passphrase) {
  auto raw = unarmour(text);
  if (!raw) return unexpected(raw.error());
  auto header = read_header(raw->view());
  if (!header) return unexpected(header.error());
  const Header& h = *header;

  std::optional<SecretBuffer> decrypted;
  std::string_view section = h.section;
  if (h.cipher == "none" && h.kdf == "none") {
    if (!h.rest.empty()) return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ OpenSSH повреждён")});
    if (section.size() % kBlockSize != 0) return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ OpenSSH повреждён: длина")});
  } else {
    auto kdf = check_protection(h, passphrase != nullptr);
    if (!kdf) return unexpected(kdf.error());
    const Cipher* c = find_cipher(h.cipher);
    if (c == nullptr) return unexpected(KeyError{KeyError::Kind::Unsupported, "неподдерживаемое шифрование ключа: " + std::string(h.cipher)});
    const std::string_view tag = h.rest;
    if (tag.size() != c->tag_len || section.size() % c->block != 0)
      return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ OpenSSH повреждён: длина")});
    const SecretBuffer key_iv = bcrypt_pbkdf(passphrase->view(), kdf->salt, kdf->rounds, c->key_len + c->iv_len);
    decrypted = c->name == kChaCha ? decrypt_chacha_section(key_iv, section, tag)
                                   : decrypt_section(*c, key_iv, section, tag);
    if (!decrypted) return unexpected(KeyError{KeyError::Kind::WrongPassphrase, std::string("неверная парольная фраза")});
    section = decrypted->view();
  }

  wire::Reader p(section);
  auto check1 = p.u32();
  auto check2 = p.u32();
  if (!check1 || !check2 || *check1 != *check2) {
    if (decrypted) return unexpected(KeyError{KeyError::Kind::WrongPassphrase, "неверная парольная фраза"});
    return unexpected(KeyError{KeyError::Kind::Corrupted, "ключ OpenSSH повреждён: контрольные числа не совпадают"});
  }
  auto type = p.string();
  if (!type) return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ OpenSSH повреждён")});
  const int fields = private_field_count(*type);
  if (fields < 0) return unexpected(KeyError{KeyError::Kind::Unsupported, "неизвестный тип ключа: " + std::string(*type)});

  const std::string_view fields_start = p.rest();
  for (int i = 0; i < fields; ++i) {
    if (!p.string()) return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ OpenSSH повреждён")});
  }
  const std::string_view fields_bytes = fields_start.substr(0, fields_start.size() - p.rest().size());
  auto comment = p.string();
  if (!comment) return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ OpenSSH повреждён")});
  const std::string_view padding = p.rest();
  for (std::size_t i = 0; i < padding.size(); ++i) {
    if (static_cast<unsigned char>(padding[i]) != i + 1)
      return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ OpenSSH повреждён: выравнивание")});
  }

  wire::Reader pub(h.public_blob);
  auto pub_type = pub.string();
  if (!pub_type || *pub_type != *type)
    return unexpected(KeyError{KeyError::Kind::Corrupted, std::string("ключ OpenSSH повреждён: типы открытой и закрытой частей различаются")});

  OpenSshKey key;
  key.type = std::string(*type);
  key.public_blob = std::string(h.public_blob);
  key.private_fields = SecretBuffer(fields_bytes);
  key.comment = std::string(*comment);
  return key;
}

SecretBuffer encode_openssh_private_key(const OpenSshKey& key) {
  std::uint32_t check = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1) check = 0;

  SecretBuffer section;
  wire::put_u32(section, check);
  wire::put_u32(section, check);
  wire::put_string(section, key.type);
  section.append(key.private_fields.view());
  wire::put_string(section, key.comment);
  for (char pad = 1; section.size() % kBlockSize != 0; ++pad) section.push_back(pad);

  SecretBuffer blob;
  blob.append(kMagic);
  wire::put_string(blob, "none");
  wire::put_string(blob, "none");
  wire::put_string(blob, "");
  wire::put_u32(blob, 1);
  wire::put_string(blob, key.public_blob);
  wire::put_string(blob, section.view());

  std::string b64 = base64_encode(blob.view());
  SecretBuffer out;
  out.append(kBegin);
  out.push_back('\n');
  for (std::size_t i = 0; i < b64.size(); i += kLineWidth) {
    out.append(std::string_view(b64).substr(i, kLineWidth));
    out.push_back('\n');
  }
  out.append(kEnd);
  out.push_back('\n');
  secure_zero(b64.data(), b64.size());
  return out;
}

std::string openssh_public_line(const OpenSshKey& key) {
  std::string line = key.type + " " + base64_encode(key.public_blob);
  if (!key.comment.empty()) line += " " + key.comment;
  return line;
}

expected<OpenSshKey, KeyError> ed25519_key_from_seed(const std::array<std::uint8_t, 32>& seed,
                                                       std::string comment) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), EVP_PKEY_free);
  if (!pkey) return unexpected(KeyError{KeyError::Kind::Crypto, std::string("не удалось построить ключ Ed25519")});
  unsigned char pub[32];
  std::size_t pub_len = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(pkey.get(), pub, &pub_len) != 1 || pub_len != sizeof pub)
    return unexpected(KeyError{KeyError::Kind::Crypto, std::string("не удалось получить открытую часть ключа Ed25519")});
  const std::string_view pub_view(reinterpret_cast<const char*>(pub), sizeof pub);

  OpenSshKey key;
  key.type = "ssh-ed25519";
  wire::put_string(key.public_blob, key.type);
  wire::put_string(key.public_blob, pub_view);
  SecretBuffer secret(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
  secret.append(pub_view);
  wire::put_string(key.private_fields, pub_view);
  wire::put_string(key.private_fields, secret.view());
  key.comment = std::move(comment);
  return key;
}

}  // namespace twk::desktop
