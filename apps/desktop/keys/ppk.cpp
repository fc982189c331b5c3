#include "apps/desktop/keys/ppk.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <charconv>
#include <map>
#include <memory>
#include <optional>

#include "apps/desktop/keys/ssh_wire.h"
#include "base/base64.h"
#include "base/sha256.h"
#include "base/text.h"

namespace twk::desktop {

namespace {

constexpr std::string_view kPrefix = "PuTTY-User-Key-File-";
constexpr std::size_t kMaxLines = 4096;

using Error = unexpected<KeyError>;

struct PpkFile {
  int version = 0;
  std::string algorithm;
  std::string encryption;
  std::string comment;
  std::string public_blob;
  SecretBuffer private_blob;  // still encrypted when encryption != "none"
  std::map<std::string, std::string, std::less<>> derivation;  // Key-Derivation and Argon2-* headers
  std::string mac_hex;
};

class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next() {
    if (text_.empty()) return std::nullopt;
    auto nl = text_.find('\n');
    std::string_view line = text_.substr(0, nl);
    text_ = nl == std::string_view::npos ? std::string_view{} : text_.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  // "Name: value" with the expected name.
  std::optional<std::string_view> header(std::string_view name) {
    auto line = next();
    if (!line || line->substr(0, name.size()) != name || line->substr(name.size(), 2) != ": ") return std::nullopt;
    return line->substr(name.size() + 2);
  }
  std::optional<std::string_view> peek_name() const {
    auto nl = text_.find(':');
    if (nl == std::string_view::npos) return std::nullopt;
    return text_.substr(0, nl);
  }

 private:
  std::string_view text_;
};

std::optional<std::size_t> parse_count(std::string_view s) {
  std::size_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size() || n > kMaxLines) return std::nullopt;
  return n;
}

std::optional<std::string> read_base64_lines(LineReader& lines, std::string_view header) {
  auto count = lines.header(header);
  if (!count) return std::nullopt;
  auto n = parse_count(*count);
  if (!n) return std::nullopt;
  std::string b64;
  for (std::size_t i = 0; i < *n; ++i) {
    auto line = lines.next();
    if (!line) return std::nullopt;
    b64 += *line;
  }
  auto decoded = base64_decode_strict(b64);
  secure_zero(b64.data(), b64.size());
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

expected<PpkFile, KeyError> read_ppk(std::string_view text) {
  PpkFile f;
  LineReader lines(text);
  auto first = lines.next();
  if (!first || first->substr(0, kPrefix.size()) != kPrefix) return Error(KeyError{KeyError::Kind::NotAKey, "это не файл ключа PuTTY"});
  std::string_view rest = first->substr(kPrefix.size());
  if (rest.substr(0, 3) == "2: ") {
    f.version = 2;
  } else if (rest.substr(0, 3) == "3: ") {
    f.version = 3;
  } else {
    return Error(KeyError{KeyError::Kind::Unsupported, "неподдерживаемая версия файла ключа PuTTY"});
  }
  f.algorithm = std::string(rest.substr(3));
  auto encryption = lines.header("Encryption");
  auto comment = lines.header("Comment");
  if (!encryption || !comment) return Error(KeyError{KeyError::Kind::Corrupted, "файл ключа PuTTY повреждён"});
  f.encryption = std::string(*encryption);
  f.comment = std::string(*comment);
  if (f.encryption != "none" && f.encryption != "aes256-cbc")
    return Error(KeyError{KeyError::Kind::Unsupported, "неизвестное шифрование файла ключа PuTTY: " + f.encryption});
  auto pub = read_base64_lines(lines, "Public-Lines");
  if (!pub) return Error(KeyError{KeyError::Kind::Corrupted, "файл ключа PuTTY повреждён: открытая часть"});
  f.public_blob = std::move(*pub);
  if (f.version == 3 && f.encryption != "none") {
    for (std::string_view name :
         {"Key-Derivation", "Argon2-Memory", "Argon2-Passes", "Argon2-Parallelism", "Argon2-Salt"}) {
      auto value = lines.header(name);
      if (!value) return Error(KeyError{KeyError::Kind::Corrupted, "файл ключа PuTTY повреждён: параметры ключа"});
      f.derivation.emplace(std::string(name), std::string(*value));
    }
  }
  auto priv = read_base64_lines(lines, "Private-Lines");
  if (!priv) return Error(KeyError{KeyError::Kind::Corrupted, "файл ключа PuTTY повреждён: закрытая часть"});
  f.private_blob = SecretBuffer(*priv);
  secure_zero(priv->data(), priv->size());
  auto mac = lines.header("Private-MAC");
  if (!mac) return Error(KeyError{KeyError::Kind::Corrupted, "файл ключа PuTTY повреждён: нет Private-MAC"});
  f.mac_hex = ascii_lower(*mac);
  return f;
}

// Cipher key, IV and MAC key of the file.
struct Keys {
  SecretBuffer cipher_key;  // 32 bytes
  SecretBuffer iv;          // 16 bytes
  SecretBuffer mac_key;
};

std::string sha1(std::string_view a, std::string_view b) {
  unsigned char out[SHA_DIGEST_LENGTH];
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx.get(), a.data(), a.size());
  EVP_DigestUpdate(ctx.get(), b.data(), b.size());
  EVP_DigestFinal_ex(ctx.get(), out, nullptr);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

expected<Keys, KeyError> derive_keys(const PpkFile& f, std::string_view pass) {
  Keys k;
  if (f.version == 2) {
    if (f.encryption != "none") {
      std::string a = sha1(std::string_view("\0\0\0\0", 4), pass);
      std::string b = sha1(std::string_view("\0\0\0\1", 4), pass);
      k.cipher_key.append((a + b).substr(0, 32));
      k.iv.append(std::string(16, '\0'));
      secure_zero(a.data(), a.size());
      secure_zero(b.data(), b.size());
    }
    std::string mac = sha1("putty-private-key-file-mac-key", pass);
    k.mac_key.append(mac);
    secure_zero(mac.data(), mac.size());
    return k;
  }
  if (f.encryption == "none") return k;  // version 3 without encryption: empty MAC key

  const std::string& flavour = f.derivation.find("Key-Derivation")->second;
  argon2_type type;
  if (flavour == "Argon2id") {
    type = Argon2_id;
  } else if (flavour == "Argon2i") {
    type = Argon2_i;
  } else if (flavour == "Argon2d") {
    type = Argon2_d;
  } else {
    return Error(KeyError{KeyError::Kind::Unsupported, "неизвестная функция ключа в файле PuTTY: " + flavour});
  }
  auto number = [&](const char* name) -> std::optional<std::uint32_t> {
    const std::string& s = f.derivation.find(name)->second;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v == 0) return std::nullopt;
    return v;
  };
  auto memory = number("Argon2-Memory");
  auto passes = number("Argon2-Passes");
  auto lanes = number("Argon2-Parallelism");
  // Refuse parameters that would make opening a file exhaust the machine.
  if (!memory || !passes || !lanes || *memory > (1u << 22) || *passes > 1000 || *lanes > 64)
    return Error(KeyError{KeyError::Kind::Corrupted, "файл ключа PuTTY повреждён: параметры Argon2"});
  const std::string& salt_hex = f.derivation.find("Argon2-Salt")->second;
  if (salt_hex.size() % 2 != 0) return Error(KeyError{KeyError::Kind::Corrupted, "файл ключа PuTTY повреждён: соль"});
  std::string salt;
  for (std::size_t i = 0; i < salt_hex.size(); i += 2) {
    const int high = hex_value(salt_hex[i]), low = hex_value(salt_hex[i + 1]);
    if (high < 0 || low < 0) return Error(KeyError{KeyError::Kind::Corrupted, "файл ключа PuTTY повреждён: соль"});
    salt.push_back(static_cast<char>(high * 16 + low));
  }
  SecretBuffer out;
  out.resize(80);
  int rc = argon2_hash(*passes, *memory, *lanes, pass.data(), pass.size(), salt.data(), salt.size(),
                       out.mutable_data(), 80, nullptr, 0, type, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return Error(KeyError{KeyError::Kind::Crypto, std::string("не удалось вывести ключ файла PuTTY: ") + argon2_error_message(rc)});
  k.cipher_key.append(out.view().substr(0, 32));
  k.iv.append(out.view().substr(32, 16));
  k.mac_key.append(out.view().substr(48, 32));
  return k;
}

expected<SecretBuffer, KeyError> decrypt(const PpkFile& f, const Keys& k) {
  if (f.encryption == "none") return f.private_blob;
  if (f.private_blob.size() % 16 != 0) return Error(KeyError{KeyError::Kind::Corrupted, "файл ключа PuTTY повреждён: длина закрытой части"});
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  SecretBuffer plain;
  plain.resize(f.private_blob.size() + 16);
  int n = 0, tail = 0;
  unsigned char* out = plain.mutable_data();
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k.cipher_key.data(), k.iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &n, f.private_blob.data(), static_cast<int>(f.private_blob.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + n, &tail) != 1)
    return Error(KeyError{KeyError::Kind::Crypto, "не удалось расшифровать файл ключа PuTTY"});
  plain.resize(static_cast<std::size_t>(n + tail));
  return plain;
}

bool mac_matches(const PpkFile& f, const Keys& k, const SecretBuffer& plain) {
  SecretBuffer data;
  wire::put_string(data, f.algorithm);
  wire::put_string(data, f.encryption);
  wire::put_string(data, f.comment);
  wire::put_string(data, f.public_blob);
  wire::put_string(data, plain.view());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  const EVP_MD* md = f.version == 2 ? EVP_sha1() : EVP_sha256();
  static const unsigned char kEmpty = 0;
  if (HMAC(md, k.mac_key.empty() ? &kEmpty : k.mac_key.data(), static_cast<int>(k.mac_key.size()), data.data(),
           data.size(), mac, &mac_len) == nullptr)
    return false;
  const std::string expected_hex = hex_lower(std::string_view(reinterpret_cast<char*>(mac), mac_len));
  return CRYPTO_memcmp(expected_hex.data(), f.mac_hex.data(), std::min(expected_hex.size(), f.mac_hex.size())) ==
             0 &&
         expected_hex.size() == f.mac_hex.size();
}

// Copies `n` wire strings from `r` into `out`; false when the blob is short.
bool copy_fields(wire::Reader& r, int n, SecretBuffer& out) {
  for (int i = 0; i < n; ++i) {
    auto s = r.string();
    if (!s) return false;
    wire::put_string(out, *s);
  }
  return true;
}

expected<OpenSshKey, KeyError> to_openssh(const PpkFile& f, const SecretBuffer& plain) {
  OpenSshKey key;
  key.type = f.algorithm;
  key.public_blob = f.public_blob;
  key.comment = f.comment;
  wire::Reader pub(f.public_blob);
  wire::Reader priv(plain.view());
  auto type = pub.string();
  if (!type || *type != f.algorithm) return Error(KeyError{KeyError::Kind::Corrupted, "файл ключа PuTTY повреждён: тип открытой части"});
  const std::string bad = "файл ключа PuTTY повреждён: поля ключа";

  if (f.algorithm == "ssh-ed25519") {
    auto public_key = pub.string();
    auto seed = priv.string();
    if (!public_key || !seed || public_key->size() != 32 || seed->size() != 32) return Error(KeyError{KeyError::Kind::Corrupted, bad});
    SecretBuffer secret(*seed);
    secret.append(*public_key);
    wire::put_string(key.private_fields, *public_key);
    wire::put_string(key.private_fields, secret.view());
  } else if (f.algorithm == "ssh-rsa") {
    auto e = pub.string();
    auto n = pub.string();
    auto d = priv.string();
    auto p = priv.string();
    auto q = priv.string();
    auto iqmp = priv.string();
    if (!e || !n || !d || !p || !q || !iqmp) return Error(KeyError{KeyError::Kind::Corrupted, bad});
    for (auto field : {*n, *e, *d, *iqmp, *p, *q}) wire::put_string(key.private_fields, field);
  } else if (f.algorithm.starts_with("ecdsa-sha2-nistp")) {
    if (!copy_fields(pub, 2, key.private_fields) || !copy_fields(priv, 1, key.private_fields)) return Error(KeyError{KeyError::Kind::Corrupted, bad});
  } else if (f.algorithm == "ssh-dss") {
    if (!copy_fields(pub, 4, key.private_fields) || !copy_fields(priv, 1, key.private_fields)) return Error(KeyError{KeyError::Kind::Corrupted, bad});
  } else {
    return Error(KeyError{KeyError::Kind::Unsupported, "неподдерживаемый тип ключа PuTTY: " + f.algorithm});
  }
  return key;
}

}  // namespace

bool looks_like_ppk(std::string_view text) { return text.starts_with(kPrefix); }

expected<OpenSshKey, KeyError> parse_ppk(std::string_view text, const SecretBuffer* passphrase) {
  auto file = read_ppk(text);
  if (!file) return Error(file.error());
  const bool encrypted = file->encryption != "none";
  if (encrypted && passphrase == nullptr) return Error(KeyError{KeyError::Kind::PassphraseNeeded, "ключ зашифрован, нужна парольная фраза"});
  const std::string_view pass = encrypted ? passphrase->view() : std::string_view{};
  auto keys = derive_keys(*file, pass);
  if (!keys) return Error(keys.error());
  auto plain = decrypt(*file, *keys);
  if (!plain) return Error(plain.error());
  if (!mac_matches(*file, *keys, *plain))
    return Error(encrypted ? KeyError{KeyError::Kind::WrongPassphrase, "неверная парольная фраза или файл ключа PuTTY повреждён"}
                           : KeyError{KeyError::Kind::Corrupted, "файл ключа PuTTY повреждён: не сходится Private-MAC"});
  return to_openssh(*file, *plain);
}

}  // namespace twk::desktop
