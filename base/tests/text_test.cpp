/*
 * Tests the text helpers: Unicode and ASCII trimming, UTF-8 validation, and repair that puts one
 * replacement per maximal invalid subpart. It also covers UTF-16 and scalar counts, ASCII-only
 * case folding, single-pass template filling and hex conversion. A local encoder builds test
 * strings from code points, so the tables can name characters by number.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

// UTF-8 of one code point.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// This is what repair_utf8 writes in place of each invalid subpart, as the expected outputs below
// show.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(TrimUnicode, RemovesEveryWhiteSpaceCodePointAtTheEdgesOnly) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c));
    const std::string w = utf8(c);
    EXPECT_EQ(trim_unicode(w), "");
    // Only the edges are trimmed, so white space between "имя" and "x" stays.
    EXPECT_EQ(trim_unicode(w + w + "имя" + w + "x" + w), "имя" + w + "x");
  }
}

// Trimming stops at anything that is not a whole white-space character. That includes look-alikes
// such as zero width space, and invalid bytes. A lone 0x85 byte is not the character at that code
// point. U+2085 ends in the same byte but decodes as one whole character, so it stays. Spaces
// around an invalid byte are still removed.
TEST(TrimUnicode, KeepsWhatIsNotWhiteSpace) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"zero width space", utf8(0x200B) + "a" + utf8(0x200B), utf8(0x200B) + "a" + utf8(0x200B)},
      {"byte order mark", utf8(0xFEFF) + "a", utf8(0xFEFF) + "a"},
      {"Mongolian vowel separator", "a" + utf8(0x180E), "a" + utf8(0x180E)},
      {"a lone continuation byte that ends like NEL", "a\x85", "a\x85"},
      {"a cut no-break space", "\xC2", "\xC2"},
      {"an invalid lead before space", " \xFF ", "\xFF"},
      {"empty", "", ""},
      {"a character ending in a white-space-like byte", "a" + utf8(0x2085), "a" + utf8(0x2085)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_unicode(c.in), c.out);
  }
}

// Only the ASCII white-space bytes are removed, so a leading no-break space stays.
TEST(TrimAscii, RemovesOnlyAsciiWhiteSpace) {
  EXPECT_EQ(trim_ascii("\t\n\v\f\r x y \r\n"), "x y");
  EXPECT_EQ(trim_ascii(utf8(0xA0) + "x"), utf8(0xA0) + "x");
  EXPECT_EQ(trim_ascii("   "), "");
}

// The cases sit at the edges of the allowed second-byte ranges, where overlongs, surrogates and
// values above U+10FFFF begin.
TEST(Utf8, ValidationFollowsTheWellFormedByteSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII", "abc", true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9D\x84\x9E", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"first after surrogates", "\xEE\x80\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"NUL inside", std::string("a\0b", 3), true},
      {"overlong two bytes", "\xC0\x80", false},
      {"overlong C1", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x80\x80", false},
      {"overlong four bytes", "\xF0\x80\x80\x80", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"lead FF", "\xFF", false},
      {"lone continuation", "\x80", false},
      {"cut at the end", "a\xE2\x82", false},
      {"cut before ASCII", "\xE2\x82z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

// A sequence that is cut short after acceptable bytes becomes one replacement. A lead whose next
// byte is already out of range becomes one replacement, and each continuation byte after it
// becomes a lone byte with its own replacement. So an overlong two-byte form gives two
// replacements.
TEST(Utf8, RepairReplacesEachMaximalSubpart) {
  const std::string R = kReplacement;
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"valid text is unchanged", "Привет, 𝄞!", "Привет, 𝄞!"},
      {"the standard's mixed example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"overlong: every byte", "\xC0\xAF", R + R},
      {"overlong three bytes: every byte", "\xE0\x80\xAF", R + R + R},
      {"surrogate: every byte", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF: every byte", "\xF4\x90\x80\x80", R + R + R + R},
      {"lead F5 and its tail", "\xF5\x80", R + R},
      {"a cut four-byte character is one", "x\xF0\x9F\x98", "x" + R},
      {"a cut character before ASCII", "\xF0\x9F\x98" "A", R + "A"},
      {"a cut character before another lead", "\xE2\x82\xE2\x82\xAC", R + "€"},
      {"a lone continuation", "a\xBF" "b", "a" + R + "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repair_utf8(c.in), c.out);
  }
}

// Code points from U+10000 up take two UTF-16 units. An invalid byte counts once in both counts.
TEST(Utf8, CountsUtf16UnitsAndScalarValues) {
  struct Case {
    std::string text;
    std::size_t utf16;
    std::size_t scalars;
  } cases[] = {
      {"", 0, 0},       {"abc", 3, 3},         {"é", 1, 1},
      {"€", 1, 1},      {"𝄞", 2, 1},            {"a😀b", 4, 3},
      {"Ж\xFF", 2, 2},  // an invalid byte counts as its replacement
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf16_length(c.text), c.utf16);
    EXPECT_EQ(scalar_count(c.text), c.scalars);
  }
}

// Only A to Z are folded, so Cyrillic case pairs stay unequal. '[' and '{' are not letters, so
// they are never treated as the same even though they differ by one bit.
TEST(Ascii, LowerAndCompareTouchOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("SHA256:AbZ-Жж"), "sha256:abz-Жж");
  EXPECT_TRUE(iequals_ascii("E3B0c4", "e3b0C4"));
  EXPECT_FALSE(iequals_ascii("Ж", "ж"));
  EXPECT_FALSE(iequals_ascii("ab", "abc"));
  EXPECT_FALSE(iequals_ascii("[", "{"));  // not letters: 0x5B and 0x7B differ by the case bit only
}

// Placeholders are filled left to right in one pass. Inserted text is not scanned again, extra
// arguments are ignored, and leftover placeholders stay as written.
TEST(FillTemplate, PutsTheArgumentsInOrderAndNothingMore) {
  struct Case {
    std::string name;
    std::string_view tmpl;
    std::initializer_list<std::string_view> args;
    std::string expected;
  };
  const Case cases[] = {
      {"one", "ошибка: {}", {"диск"}, "ошибка: диск"},
      {"two in order", "install {} {}", {"a", "b"}, "install a b"},
      {"no placeholder", "готово", {"x"}, "готово"},
      {"more placeholders than arguments", "{} и {}", {"a"}, "a и {}"},
      {"an argument holding braces is not filled again", "x {} y", {"{}"}, "x {} y"},
      {"empty argument", "a{}b", {""}, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fill_template(c.tmpl, c.args), c.expected);
  }
}

TEST(Hex, DigitsBothWaysInBothCases) {
  EXPECT_EQ(hex_text(std::string("\x00\x0f\xf0\xab", 4), HexCase::Lower), "000ff0ab");
  EXPECT_EQ(hex_text(std::string("\x00\x0f\xf0\xab", 4), HexCase::Upper), "000FF0AB");
  EXPECT_EQ(hex_lower(""), "");
  // Each nibble value must survive digit and back in both letter cases.
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(hex_value(hex_digit(v)), static_cast<int>(v));
    EXPECT_EQ(hex_value(hex_digit(v, HexCase::Upper)), static_cast<int>(v));
  }
  // These are the characters just outside the digit and letter ranges, and each gives -1.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' '}) EXPECT_EQ(hex_value(c), -1) << c;
}

}  // namespace
}  // namespace twk
