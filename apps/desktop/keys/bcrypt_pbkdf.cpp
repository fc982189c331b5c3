/*
 * Derives key bytes from a passphrase and a salt: the passphrase and each salt block are hashed
 * with SHA-512, the digests drive a Blowfish key schedule repeated 64 times, and enciphering a
 * fixed text yields 32 bytes per block. Blowfish's starting state comes from pi words computed
 * once with the fixed-point Fixed type and arctan_inverse, then cached by pi_words. bcrypt_pbkdf
 * derives one block per counter value, XORs every later round's hash into it, and spreads the
 * block's bytes across the key with a stride, so each block touches the whole key.
 */
#include "apps/desktop/keys/bcrypt_pbkdf.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace twk::desktop {

namespace {

// Blowfish starts from the fractional hexadecimal digits of pi: 18 words for
// the P-array followed by 4 x 256 words for the S-boxes. They are computed
// once (Machin's formula in fixed point) rather than carried as a table.
constexpr std::size_t kPiWords = 18 + 4 * 256;

class Fixed {
 public:
  // Fixed-point number with one integer word and `frac` fraction words,
  // most significant word first.
  explicit Fixed(std::size_t frac) : w_(frac + 1, 0) {}
  void set_int(std::uint32_t v) {
    std::fill(w_.begin(), w_.end(), 0);
    w_[0] = v;
  }
  // Long division from the most significant word down; each remainder moves into the next lower
  // word and the result is truncated. `d` must not be zero.
  void div(std::uint32_t d) {
    std::uint64_t rem = 0;
    for (auto& w : w_) {
      const std::uint64_t cur = (rem << 32) | w;
      w = static_cast<std::uint32_t>(cur / d);
      rem = cur % d;
    }
  }
  bool zero() const {
    return std::all_of(w_.begin(), w_.end(), [](std::uint32_t w) { return w == 0; });
  }
  void add(const Fixed& o) {
    std::uint64_t carry = 0;
    // Adds from the last (least significant) word upward; a carry out of the integer word is
    // dropped.
    for (std::size_t i = w_.size(); i-- > 0;) {
      const std::uint64_t s = static_cast<std::uint64_t>(w_[i]) + o.w_[i] + carry;
      w_[i] = static_cast<std::uint32_t>(s);
      carry = s >> 32;
    }
  }
  void sub(const Fixed& o) {
    std::int64_t borrow = 0;
    for (std::size_t i = w_.size(); i-- > 0;) {
      std::int64_t s = static_cast<std::int64_t>(w_[i]) - o.w_[i] - borrow;
      // A negative difference borrows one from the next higher word, and adding 2^32 back gives
      // the wrapped 32-bit word.
      borrow = s < 0 ? 1 : 0;
      w_[i] = static_cast<std::uint32_t>(s + (borrow << 32));
    }
  }
  void mul(std::uint32_t m) {
    std::uint64_t carry = 0;
    for (std::size_t i = w_.size(); i-- > 0;) {
      const std::uint64_t p = static_cast<std::uint64_t>(w_[i]) * m + carry;
      w_[i] = static_cast<std::uint32_t>(p);
      carry = p >> 32;
    }
  }
  std::uint32_t word(std::size_t i) const { return w_[i]; }

 private:
  std::vector<std::uint32_t> w_;
};

// arctan(1/x) = sum (-1)^k / ((2k+1) x^(2k+1))
Fixed arctan_inverse(std::uint32_t x, std::size_t frac) {
  Fixed sum(frac), power(frac), term(frac);
  power.set_int(1);
  power.div(x);
  sum.add(power);
  const std::uint32_t xx = x * x;
  // Each pass divides the power by x squared, so it shrinks until truncation makes it zero, which
  // ends the series; with x = 5 each pass loses about 4.6 bits.
  for (std::uint32_t k = 1; !power.zero(); ++k) {
    power.div(xx);
    term = power;
    term.div(2 * k + 1);
    // Odd k are the subtracted terms of the alternating series.
    if (k % 2) {
      sum.sub(term);
    } else {
      sum.add(term);
    }
  }
  return sum;
}

const std::array<std::uint32_t, kPiWords>& pi_words() {
  static const std::array<std::uint32_t, kPiWords> words = [] {
    // The extra fraction words take the truncation error of the many divisions, so that error
    // falls into words that are never copied out.
    const std::size_t frac = kPiWords + 4;  // guard words
    // 16·arctan(1/5) − 4·arctan(1/239) gives pi.
    Fixed a = arctan_inverse(5, frac);
    a.mul(16);
    Fixed b = arctan_inverse(239, frac);
    b.mul(4);
    a.sub(b);
    std::array<std::uint32_t, kPiWords> out{};
    // Word 0 is the integer part, so copying starts at word 1, the first fraction word.
    for (std::size_t i = 0; i < kPiWords; ++i) out[i] = a.word(i + 1);
    return out;
  }();
  return words;
}

struct Blowfish {
  std::array<std::uint32_t, 18> p;
  std::array<std::array<std::uint32_t, 256>, 4> s;

  Blowfish() {
    const auto& pi = pi_words();
    std::copy_n(pi.begin(), 18, p.begin());
    for (std::size_t i = 0; i < 4; ++i) std::copy_n(pi.begin() + 18 + 256 * i, 256, s[i].begin());
  }
  // P and S hold key-dependent state after expand, so both are wiped when the object ends.
  ~Blowfish() {
    secure_zero(p.data(), sizeof p);
    secure_zero(s.data(), sizeof s);
  }

  std::uint32_t f(std::uint32_t x) const {
    // The four S-box lookups use the four bytes of x, from the high byte down.
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }
  // Sixteen rounds, two per loop pass; assigning xr to l and xl to r at the end undoes the last
  // half-round's swap.
  void encipher(std::uint32_t& l, std::uint32_t& r) const {
    std::uint32_t xl = l ^ p[0], xr = r;
    for (int i = 1; i <= 16; i += 2) {
      xr ^= f(xl) ^ p[i];
      xl ^= f(xr) ^ p[i + 1];
    }
    l = xr ^ p[17];
    r = xl;
  }
  // Reads a big-endian word from `data`, cycling through it.
  static std::uint32_t stream_word(std::string_view data, std::size_t& j) {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
      // Wrapping j lets a short input repeat; for example, a 64-byte digest fills the 18 P words
      // by cycling.
      if (j >= data.size()) j = 0;
      w = (w << 8) | static_cast<unsigned char>(data[j++]);
    }
    return w;
  }
  // The expensive key schedule; with empty `salt` it is the plain one.
  void expand(std::string_view salt, std::string_view key) {
    std::size_t j = 0;
    // The key is XORed into P before any encipherment, cycling as stream_word does.
    for (auto& w : p) w ^= stream_word(key, j);
    j = 0;
    std::uint32_t l = 0, r = 0;
    // Chains one running block: each encipherment starts from the previous output, mixed with the
    // next two salt words when a salt is given, and overwrites two state words, first all of P and
    // then each S-box in turn.
    auto next = [&](std::uint32_t& a, std::uint32_t& b) {
      if (!salt.empty()) {
        l ^= stream_word(salt, j);
        r ^= stream_word(salt, j);
      }
      encipher(l, r);
      a = l;
      b = r;
    };
    for (std::size_t i = 0; i < 18; i += 2) next(p[i], p[i + 1]);
    for (auto& box : s)
      for (std::size_t k = 0; k < 256; k += 2) next(box[k], box[k + 1]);
  }
};

using Digest = std::array<unsigned char, SHA512_DIGEST_LENGTH>;

std::array<unsigned char, 32> bcrypt_hash(const Digest& pass, const Digest& salt) {
  const std::string_view p(reinterpret_cast<const char*>(pass.data()), pass.size());
  const std::string_view s(reinterpret_cast<const char*>(salt.data()), salt.size());
  Blowfish bf;
  bf.expand(s, p);
  // The 64 costly passes use the salt digest and then the passphrase digest as plain keys, in that
  // order.
  for (int i = 0; i < 64; ++i) {
    bf.expand({}, s);
    bf.expand({}, p);
  }
  static constexpr std::string_view kText = "OxychromaticBlowfishSwatDynamite";
  std::array<std::uint32_t, 8> data{};
  std::size_t j = 0;
  for (auto& w : data) w = Blowfish::stream_word(kText, j);
  // The eight words form four 64-bit blocks, and each block is enciphered 64 times.
  for (int i = 0; i < 64; ++i)
    for (std::size_t b = 0; b < data.size(); b += 2) bf.encipher(data[b], data[b + 1]);
  std::array<unsigned char, 32> out{};
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Each word is written low byte first.
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<unsigned char>(data[i] >> (8 * k));
  }
  return out;
}

Digest sha512(std::string_view a, std::string_view b = {}) {
  Digest d{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr);
  EVP_DigestUpdate(ctx.get(), a.data(), a.size());
  EVP_DigestUpdate(ctx.get(), b.data(), b.size());
  EVP_DigestFinal_ex(ctx.get(), d.data(), nullptr);
  return d;
}

}  // namespace

SecretBuffer bcrypt_pbkdf(std::string_view passphrase, std::string_view salt, std::uint32_t rounds,
                          std::size_t length) {
  SecretBuffer key;
  key.resize(length);
  // With nothing to derive, the buffer is returned at its requested size and no hashing is done.
  if (length == 0 || rounds == 0) return key;
  // The stride is the number of 32-byte blocks needed; for example, 48 bytes gives stride 2 and
  // amount 24, so block 1 fills bytes 0, 2, …, 46 and block 2 fills bytes 1, 3, …, 47.
  const std::size_t stride = (length + 31) / 32;
  const std::size_t amount = (length + stride - 1) / stride;
  Digest pass = sha512(passphrase);
  std::size_t left = length;
  for (std::uint32_t count = 1; left > 0; ++count) {
    // The block counter starts at 1 and is appended to the salt big-endian before hashing.
    const char be[4] = {static_cast<char>(count >> 24), static_cast<char>(count >> 16),
                        static_cast<char>(count >> 8), static_cast<char>(count)};
    auto out = bcrypt_hash(pass, sha512(salt, std::string_view(be, 4)));
    auto tmp = out;
    // Each further round rehashes the previous round's output and XORs it into the block, so
    // `rounds` = 1 uses only the first hash.
    for (std::uint32_t r = 1; r < rounds; ++r) {
      tmp = bcrypt_hash(pass, sha512(std::string_view(reinterpret_cast<const char*>(tmp.data()), tmp.size())));
      for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= tmp[i];
    }
    std::size_t i = 0;
    // Byte i of block `count` goes to offset i·stride + count − 1, and the bound check keeps the
    // last, shorter pass inside the key.
    for (; i < std::min(amount, left); ++i) {
      const std::size_t dest = i * stride + (count - 1);
      if (dest >= length) break;
      key.mutable_data()[dest] = out[i];
    }
    left -= i;
    // The intermediate hashes are wiped at the end of each block, and the passphrase digest is
    // wiped once all blocks are done.
    secure_zero(out.data(), out.size());
    secure_zero(tmp.data(), tmp.size());
  }
  secure_zero(pass.data(), pass.size());
  return key;
}

}  // namespace twk::desktop
