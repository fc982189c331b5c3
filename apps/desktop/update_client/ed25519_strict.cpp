/*
 * Implements strict Ed25519 verification on OpenSSL big numbers. A Curve decodes 32-byte encodings
 * to affine points and tests them for small order. A helper checks that the signature's scalar
 * half is below the group order. Only after all of these checks pass does OpenSSL's own Ed25519
 * verifier run over the message. Each public function builds a fresh Curve, so calls share no
 * state. Every OpenSSL object is owned by a unique_ptr with its matching free function.
 */
#include "apps/desktop/update_client/ed25519_strict.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace twk::desktop {
namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

// Parses a decimal constant into a newly allocated number owned by the result.
Bn bn_dec(const char* text) {
  BIGNUM* b = nullptr;
  BN_dec2bn(&b, text);
  return Bn(b);
}

// Field arithmetic modulo p = 2^255 - 19 on the twisted Edwards curve
// -x^2 + y^2 = 1 + d x^2 y^2.
class Curve {
 public:
  struct Point {
    Bn x, y;
  };

  // p is built as 2^255 minus 19. d is the field quotient of -121665 by 121666: the negation is p
  // - 121665, and the division is a multiplication by the inverse of 121666 mod p.
  Curve() : ctx_(BN_CTX_new()), p_(bn()), d_(bn()) {
    BN_set_bit(p_.get(), 255);
    BN_sub_word(p_.get(), 19);
    // d = -121665 / 121666
    Bn num = bn_dec("121665"), den = bn_dec("121666");
    BN_mod_sub(num.get(), p_.get(), num.get(), p_.get(), ctx_.get());
    BN_mod_inverse(den.get(), den.get(), p_.get(), ctx_.get());
    BN_mod_mul(d_.get(), num.get(), den.get(), p_.get(), ctx_.get());
  }

  std::optional<Point> decode(std::string_view encoding) {
    if (encoding.size() != 32) return std::nullopt;
    unsigned char le[32];
    for (int i = 0; i < 32; ++i) le[i] = static_cast<unsigned char>(encoding[i]);
    // The top bit of the last byte is the sign, meaning the low bit of x. The remaining 255 bits,
    // read little-endian, are y.
    const bool negative = (le[31] & 0x80) != 0;
    le[31] &= 0x7f;
    Point pt{nullptr, Bn(BN_lebin2bn(le, 32, nullptr))};
    // A y at or above p is a non-canonical encoding and is refused rather than reduced.
    if (!pt.y || BN_cmp(pt.y.get(), p_.get()) >= 0) return std::nullopt;
    // x^2 = (y^2 - 1) / (d y^2 + 1)
    Bn yy = bn(), u = bn(), v = bn(), xx = bn();
    BN_mod_sqr(yy.get(), pt.y.get(), p_.get(), ctx_.get());
    BN_mod_sub(u.get(), yy.get(), BN_value_one(), p_.get(), ctx_.get());
    BN_mod_mul(v.get(), d_.get(), yy.get(), p_.get(), ctx_.get());
    BN_mod_add(v.get(), v.get(), BN_value_one(), p_.get(), ctx_.get());
    // d·y² + 1 lacks an inverse only when it is zero mod p. The error queue entry is cleared so it
    // does not reach later OpenSSL calls.
    if (BN_mod_inverse(v.get(), v.get(), p_.get(), ctx_.get()) == nullptr) {
      ERR_clear_error();
      return std::nullopt;
    }
    BN_mod_mul(xx.get(), u.get(), v.get(), p_.get(), ctx_.get());
    // BN_mod_sqrt gives one of the two roots. Its parity is matched to the sign bit below.
    pt.x.reset(BN_mod_sqrt(nullptr, xx.get(), p_.get(), ctx_.get()));
    if (!pt.x) {
      ERR_clear_error();  // not a square: no point has this y
      return std::nullopt;
    }
    // x = 0 has only one root, so a set sign bit here is the non-canonical "negative zero" and is
    // refused.
    if (BN_is_zero(pt.x.get())) {
      if (negative) return std::nullopt;
    } else if (BN_is_odd(pt.x.get()) != negative) {
      BN_sub(pt.x.get(), p_.get(), pt.x.get());
    }
    return pt;
  }

  // P + Q with the complete affine addition law (a = -1).
  Point add(const Point& a, const Point& b) {
    // Computes x3 = (x1y2 + y1x2) / (1 + d·x1x2y1y2) and y3 = (y1y2 + x1x2) / (1 - d·x1x2y1y2).
    // With a = -1, the usual -a·x1x2 term becomes +x1x2.
    Bn x1y2 = bn(), y1x2 = bn(), y1y2 = bn(), x1x2 = bn(), t = bn(), den_x = bn(), den_y = bn();
    BN_mod_mul(x1y2.get(), a.x.get(), b.y.get(), p_.get(), ctx_.get());
    BN_mod_mul(y1x2.get(), a.y.get(), b.x.get(), p_.get(), ctx_.get());
    BN_mod_mul(y1y2.get(), a.y.get(), b.y.get(), p_.get(), ctx_.get());
    BN_mod_mul(x1x2.get(), a.x.get(), b.x.get(), p_.get(), ctx_.get());
    BN_mod_mul(t.get(), x1x2.get(), y1y2.get(), p_.get(), ctx_.get());
    BN_mod_mul(t.get(), t.get(), d_.get(), p_.get(), ctx_.get());
    BN_mod_add(den_x.get(), BN_value_one(), t.get(), p_.get(), ctx_.get());
    BN_mod_sub(den_y.get(), BN_value_one(), t.get(), p_.get(), ctx_.get());
    BN_mod_inverse(den_x.get(), den_x.get(), p_.get(), ctx_.get());
    BN_mod_inverse(den_y.get(), den_y.get(), p_.get(), ctx_.get());
    Point r{bn(), bn()};
    BN_mod_add(r.x.get(), x1y2.get(), y1x2.get(), p_.get(), ctx_.get());
    BN_mod_mul(r.x.get(), r.x.get(), den_x.get(), p_.get(), ctx_.get());
    BN_mod_add(r.y.get(), y1y2.get(), x1x2.get(), p_.get(), ctx_.get());
    BN_mod_mul(r.y.get(), r.y.get(), den_y.get(), p_.get(), ctx_.get());
    return r;
  }

  // Multiplies by 8 through three doublings. The result is the neutral point (0, 1) exactly when
  // the point's order divides 8.
  bool small_order(const Point& pt) {
    Point q = add(pt, pt);
    q = add(q, q);
    q = add(q, q);
    return BN_is_zero(q.x.get()) && BN_is_one(q.y.get());
  }

 private:
  std::unique_ptr<BN_CTX, CtxFree> ctx_;
  Bn p_, d_;
};

// S < L, where L = 2^252 + 27742317777372353535851937790883648493.
bool canonical_scalar(std::string_view s) {
  // S is read little-endian, and L is built as the decimal tail with bit 252 set. Any failure
  // while building either one counts as not canonical.
  Bn value(BN_lebin2bn(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()), nullptr));
  Bn order = bn_dec("27742317777372353535851937790883648493");
  return value && order && BN_set_bit(order.get(), 252) == 1 && BN_cmp(value.get(), order.get()) < 0;
}

}  // namespace

bool ed25519_is_point(std::string_view encoding) { return Curve().decode(encoding).has_value(); }

bool ed25519_is_small_order(std::string_view encoding) {
  Curve curve;
  auto pt = curve.decode(encoding);
  return pt && curve.small_order(*pt);
}

bool ed25519_verify_strict(std::string_view public_key, std::string_view signature, std::string_view message) {
  // The lengths are checked first, so decode and substr see exactly 32-byte pieces.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  Curve curve;
  const auto a = curve.decode(public_key);
  const auto r = curve.decode(signature.substr(0, 32));
  // Every strict check runs before OpenSSL, which is left to decide only the signature equation.
  if (!a || !r || curve.small_order(*a) || curve.small_order(*r) || !canonical_scalar(signature.substr(32)))
    return false;
  // The equation itself, without the cofactor, as OpenSSL computes it.
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  // The key is built from the same 32 raw bytes that passed the checks above.
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  // Ed25519 takes the whole message in one call, which is why the digest arguments of the init are
  // null.
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                   signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
  // Clears any error a failed verification left, so later OpenSSL calls on this thread start with
  // an empty queue.
  ERR_clear_error();
  return ok;
}

}  // namespace twk::desktop
