// Strict Ed25519 and the signature checks of a signed manifest. Each vector
// also records whether OpenSSL's own verifier accepts it, so the claims that
// need the extra strictness are tested, not assumed.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "apps/desktop/update_client/ed25519_strict.h"
#include "apps/desktop/update_client/manifest.h"
#include "apps/desktop/update_client/tools/release_signing.h"
#include "base/base64.h"

namespace twk::desktop {
namespace {

// Reads the text two hex digits at a time; an odd trailing character is ignored.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Serves as the modulus L: it is added to S for the S + L vector and reduces k·a for the
// small-order R vector.
const std::string kL = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
// Used both as an R and as a public key in the vectors below, and listed first among the
// small-order encodings in the point table.
const std::string kIdentity = unhex("0100000000000000000000000000000000000000000000000000000000000000");
const std::string kZero32(32, '\0');

// OpenSSL's own Ed25519 check of a raw 32-byte key, for the second expectation of each vector; a
// key OpenSSL cannot load counts as a rejection.
bool openssl_verify(std::string_view key, std::string_view sig, std::string_view msg) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return pkey && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// Ed25519 stores scalars little-endian, so S, L and the hash are read in that byte order.
BnPtr le_to_bn(std::string_view le) {
  return BnPtr(BN_lebin2bn(reinterpret_cast<const unsigned char*>(le.data()), static_cast<int>(le.size()), nullptr), BN_free);
}
// Writes the number back as exactly 32 little-endian bytes, zero-padded, so it can replace the S
// half of a signature in place.
std::string bn_to_le32(const BIGNUM* b) {
  std::string out(32, '\0');
  BN_bn2lebinpad(b, reinterpret_cast<unsigned char*>(out.data()), 32);
  return out;
}
// The length comes from what EVP_Digest reports rather than being assumed.
std::string sha512(std::string_view data) {
  unsigned char md[64];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha512(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

class Signatures : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = generate_release_key();
    ASSERT_TRUE(pair.has_value());
    keys_ = *pair;
    key_ = *base64_decode_strict(keys_.public_key_base64);
    auto sig_file = sign_release_file(keys_.private_key_pem.view(), manifest_);
    ASSERT_TRUE(sig_file.has_value());
    sig_file_ = *sig_file;
    // The signature file ends in a line feed, and the strict decoder is given the text without it.
    sig_ = *base64_decode_strict(sig_file_.substr(0, sig_file_.size() - 1));
  }

  // The secret scalar a of the generated key (RFC 8032: clamped low half of SHA-512 of the seed).
  BnPtr secret_scalar() const {
    // Reads the 32-byte seed back from the PEM so the scalar can be derived from it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(keys_.private_key_pem.c_str(), -1), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    unsigned char seed[32];
    std::size_t len = sizeof seed;
    EVP_PKEY_get_raw_private_key(pkey.get(), seed, &len);
    std::string h = sha512(std::string_view(reinterpret_cast<char*>(seed), len)).substr(0, 32);
    // Clamping as bit masks: 248 clears the low three bits of the first byte, 127 clears the top
    // bit of the last byte and 64 sets the bit below it.
    h[0] = static_cast<char>(h[0] & 248);
    h[31] = static_cast<char>((h[31] & 127) | 64);
    return le_to_bn(h);
  }

  // Expects the signed manifest to be refused and returns its message, or "(accepted)" so that
  // text comparisons in the caller fail too.
  std::string read_error(std::string_view manifest, std::string_view sig_file, std::string_view key_b64) {
    auto r = read_signed_manifest(manifest, sig_file, key_b64);
    EXPECT_FALSE(r.has_value());
    return r ? std::string("(accepted)") : r.error().message();
  }

  ReleaseKeyPair keys_;
  std::string key_, sig_, sig_file_;
  // Contains a CR LF and ends in LF, so tests can change a line-ending byte and see verification
  // fail.
  const std::string manifest_ = "{\"version\": \"1.4.0\",\r\n \"binaries\": {}}\n";
};

TEST_F(Signatures, StrictVerifierAgainstVectors) {
  std::string flipped = manifest_;
  flipped[flipped.size() - 2] = ' ';  // a line ending becomes a space
  std::string s_plus_l = sig_;
  {
    // S + L satisfies the verification equation mod L, but S is no longer below L, so both
    // verifiers must reject it.
    BnPtr s = le_to_bn(sig_.substr(32)), l = le_to_bn(kL);
    BN_add(s.get(), s.get(), l.get());
    s_plus_l.replace(32, 32, bn_to_le32(s.get()));
  }
  // R = identity with S = k·a mod L: the equation holds without the cofactor
  // check on R, so a lenient verifier accepts it.
  std::string identity_r;
  {
    // k hashes R, the public key and the message in that order, as a verifier does; all 64 hash
    // bytes are read as one little-endian number, and BN_mod_mul reduces the product mod L.
    BnPtr k = le_to_bn(sha512(kIdentity + key_ + manifest_)), l = le_to_bn(kL), a = secret_scalar();
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    BnPtr s(BN_new(), BN_free);
    BN_mod_mul(s.get(), k.get(), a.get(), l.get(), ctx.get());
    identity_r = kIdentity + bn_to_le32(s.get());
  }
  const std::string rfc_key = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string rfc_sig = unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

  struct Case {
    const char* name;
    std::string key, sig, msg;
    bool strict, openssl;
  };
  // strict is the expectation for ed25519_verify_strict and openssl the one for OpenSSL alone; the
  // last two vectors are where the two differ.
  const Case cases[] = {
      {"valid", key_, sig_, manifest_, true, true},
      {"RFC 8032 test 1", rfc_key, rfc_sig, "", true, true},
      {"one flipped byte", key_, sig_, flipped, false, false},
      {"S + L", key_, s_plus_l, manifest_, false, false},
      {"identity key, identity R, S = 0", kIdentity, kIdentity + kZero32, manifest_, false, true},
      {"small-order R", key_, identity_r, manifest_, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ed25519_verify_strict(c.key, c.sig, c.msg), c.strict) << c.name;
    EXPECT_EQ(openssl_verify(c.key, c.sig, c.msg), c.openssl) << c.name << " (OpenSSL alone)";
  }
}

// The eight small-order encodings are points and flagged small, the base point is a point but not
// small, and the rest are not points, so they are never reported as small-order either; a 31-byte
// input is not a point.
TEST(Ed25519Points, DecodingAndSmallOrder) {
  struct Case {
    const char* hex;
    bool point, small;
  };
  const Case cases[] = {
      // The eight points of order dividing 8.
      {"0100000000000000000000000000000000000000000000000000000000000000", true, true},
      {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", true, true},
      {"0000000000000000000000000000000000000000000000000000000000000080", true, true},
      {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", true, true},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true, true},
      {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", true, true},
      {"0000000000000000000000000000000000000000000000000000000000000000", true, true},
      {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", true, true},
      // The base point.
      {"5866666666666666666666666666666666666666666666666666666666666666", true, false},
      // y = 2 has no x on the curve.
      {"0200000000000000000000000000000000000000000000000000000000000000", false, false},
      // Non-canonical: y = p, y = p + 1, and x = 0 with the sign bit set.
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, false},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, false},
      {"0100000000000000000000000000000000000000000000000000000000000080", false, false},
  };
  for (const auto& c : cases) {
    const std::string enc = unhex(c.hex);
    EXPECT_EQ(ed25519_is_point(enc), c.point) << c.hex;
    EXPECT_EQ(ed25519_is_small_order(enc), c.small) << c.hex;
  }
  EXPECT_FALSE(ed25519_is_point(std::string(31, '\0')));
}

// The built-in release key must decode to 32 bytes forming a point that is not small-order, and
// the built-in server address must use https.
TEST(ProductTrust, ReleaseKeyIsAUsableEd25519Key) {
  auto key = base64_decode_strict(product_update_trust().release_public_key);
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 32u);
  EXPECT_TRUE(ed25519_is_point(*key));
  EXPECT_FALSE(ed25519_is_small_order(*key));
  EXPECT_TRUE(product_update_trust().server_address.starts_with("https://"));
}

TEST_F(Signatures, SignedManifestAcceptsValidAndWrappedSignatures) {
  EXPECT_TRUE(read_signed_manifest(manifest_, sig_file_, keys_.public_key_base64).has_value());
  // 88 characters broken into lines with CR LF, TAB, FF and spaces around.
  const std::string text = base64_encode(sig_);
  // The 88 characters are split 76, 5 and 7, with CR LF, FF and a space between them and white
  // space at both ends; the reader must ignore all of it.
  const std::string wrapped = " \t" + text.substr(0, 76) + "\r\n" + text.substr(76, 5) + "\f " + text.substr(81) + "\r\n";
  EXPECT_TRUE(read_signed_manifest(manifest_, wrapped, keys_.public_key_base64).has_value());
}

TEST_F(Signatures, SignatureFaultsGiveTheirTexts) {
  const std::string& m = manifest_;
  const std::string& k = keys_.public_key_base64;
  const std::string sig = base64_encode(sig_);
  const std::string prefix = "подпись обновления не подходит: ";
  const std::string untrusted = prefix + "манифест не подписан этим ключом";

  // Padding is required, the alphabet is the standard one, trailing bits are zero.
  EXPECT_TRUE(read_error(m, sig.substr(0, 86), k).starts_with(prefix + "подпись: "));
  std::string url_safe = sig;
  // A '-' from the URL-safe alphabet is not accepted.
  url_safe[0] = '-';
  EXPECT_TRUE(read_error(m, url_safe, k).starts_with(prefix + "подпись: "));
  std::string loose_bits = sig;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // In a valid encoding these four bits are zero, so the character's index is a multiple of 16 and
  // OR-ing in 1 always changes it.
  loose_bits[85] = alphabet[alphabet.find(sig[85]) | 1];  // the last character carries 4 unused bits
  EXPECT_TRUE(read_error(m, loose_bits, k).starts_with(prefix + "подпись: ")) << loose_bits;
  // Empty and white-space-only files decode to nothing and get the length message, as does a
  // well-formed encoding of only 63 bytes.
  EXPECT_EQ(read_error(m, "", k), prefix + "подпись не 64 байта");
  EXPECT_EQ(read_error(m, " \r\n\t", k), prefix + "подпись не 64 байта");
  EXPECT_EQ(read_error(m, base64_encode(sig_.substr(0, 63)), k), prefix + "подпись не 64 байта");

  // One changed byte anywhere, also white space or a line ending.
  for (std::size_t i : {std::size_t{0}, m.find('\r'), m.size() - 1}) {
    std::string changed = m;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_EQ(read_error(changed, sig, k), untrusted) << i;
  }
  // A signature by another key.
  auto other = generate_release_key();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(read_error(m, sig, other->public_key_base64), untrusted);

  // The release key itself.
  EXPECT_TRUE(read_error(m, sig, k.substr(0, 43)).starts_with(prefix + "ключ выпуска: "));
  EXPECT_EQ(read_error(m, sig, base64_encode(std::string(31, 'k'))), prefix + "ключ выпуска не 32 байта");
  EXPECT_EQ(read_error(m, sig, base64_encode(unhex("0200000000000000000000000000000000000000000000000000000000000000"))),
            prefix + "signature error");
  // A small-order key is a point, so it fails at the verification.
  EXPECT_EQ(read_error(m, base64_encode(kIdentity + kZero32), base64_encode(kIdentity)), untrusted);
}

// The manifest is parsed only after its signature verifies: a broken manifest with a mismatched
// signature reports the signature fault, and only a correctly signed one reaches the parser and
// fails as Corrupted.
TEST_F(Signatures, NothingIsReadBeforeTheSignatureVerifies) {
  const std::string broken = "{\"version\": 5";
  EXPECT_EQ(read_error(broken, sig_file_, keys_.public_key_base64),
            "подпись обновления не подходит: манифест не подписан этим ключом");
  auto signed_broken = sign_release_file(keys_.private_key_pem.view(), broken);
  ASSERT_TRUE(signed_broken.has_value());
  auto r = read_signed_manifest(broken, *signed_broken, keys_.public_key_base64);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdateError::Kind::Corrupted);
}

}  // namespace
}  // namespace twk::desktop
