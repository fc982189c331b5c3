/*
 * Checks the base64 helpers against fixed vectors, a round trip over many byte values, and the
 * strict decoder's exact error text for each kind of non-canonical input. Each case table runs its
 * rows under SCOPED_TRACE, so a failure names the row.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
  struct Case {
    const char* bytes;
    const char* padded;
    const char* unpadded;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "+/8"},
  };
  // Each row is encoded both ways. Only the padded form is fed back to the strict decoder, because
  // unpadded text is refused as "invalid length".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(base64_encode(c.bytes), c.padded);
    EXPECT_EQ(base64_encode_unpadded(c.bytes), c.unpadded);
    auto back = base64_decode_strict(c.padded);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths 250 to 256 cover every remainder mod 3 (250 leaves 1, 251 leaves 2, 252 leaves 0), so
  // endings with one pad, two pads and no pad are all decoded.
  for (std::size_t n = 250; n <= all.size(); ++n) {
    auto back = base64_decode_strict(base64_encode(all.substr(0, n)));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, all.substr(0, n));
  }
}

TEST(Base64, StrictDecoderRefusesNonCanonicalText) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"unpadded", "Zg", "invalid length"},
      {"one pad short", "Zg=", "invalid length"},
      {"trailing newline", "Zm9v\n", "invalid length"},
      {"inner space", "Zm 9", "invalid character at offset 2"},
      {"tab", "Zm9v\tg==", "invalid character at offset 4"},
      {"URL-safe minus", "Zm9-", "invalid character at offset 3"},
      {"URL-safe underscore", "_m9v", "invalid character at offset 0"},
      {"non-ASCII", "Zm\xC3\xA9", "invalid character at offset 2"},
      {"three pads", "Z===", "invalid padding"},
      {"only pads", "====", "invalid padding"},
      {"pad inside a group", "Z=g=", "invalid padding"},
      {"padded group in the middle", "Zg==Zg==", "invalid padding"},
      {"spare bits of one byte", "Zh==", "non-zero trailing bits"},
      {"spare bits of two bytes", "Zm9=", "non-zero trailing bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = base64_decode_strict(c.text);
    // If decoding wrongly succeeds, the decoded bytes are printed. error() is read only after this
    // assert holds.
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace twk
