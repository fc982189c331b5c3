/*
 * Checks sha256 and sha256_hex against known digests, including a million-byte input. Also checks
 * that hex_lower of the raw digest gives the same text as sha256_hex.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(sha256_hex(c.input), c.digest);
    // The 32 raw digest bytes, hex-encoded separately, must match the direct hex form.
    EXPECT_EQ(hex_lower({reinterpret_cast<const char*>(sha256(c.input).data()), 32}), c.digest);
  }
}

TEST(Sha256, HexIsTwoLowerCaseDigitsPerByteHighNibbleFirst) {
  // Each byte becomes two lowercase digits, high nibble first, and empty input gives empty text.
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xf0\xff\xab", 5)), "000ff0ffab");
  EXPECT_EQ(hex_lower(""), "");
}

}  // namespace
}  // namespace twk
