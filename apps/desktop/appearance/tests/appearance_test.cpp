/*
 * Checks the appearance module's text forms against fixed expectations. Enum values are written as
 * lower-case words and read back strictly, with the stored appearance read from either a JSON
 * object or a positional array. Fields that cannot be read fall back to their defaults, while
 * malformed documents fail. The same defaults fill the query text. Palette colours are written as
 * hex texts, hex texts are parsed strictly, and language texts are judged by their first subtag.
 */
#include "apps/desktop/appearance/appearance.h"

#include <gtest/gtest.h>

namespace twk::desktop {
namespace {

TEST(AppearanceEnums, TextsAndReaders) {
  EXPECT_EQ(appearance_enum_text(Style::Graphite), "graphite");
  EXPECT_EQ(appearance_enum_text(Brand::Forest), "forest");
  EXPECT_EQ(appearance_enum_text(ThemeMode::Dark), "dark");
  EXPECT_EQ(appearance_enum_text(Motion::Full), "full");
  EXPECT_EQ(appearance_enum_text(Language::En), "en");
  EXPECT_EQ(appearance_enum_reader<Style>("terminal"), Style::Terminal);
  // The reader also takes "sunset" as Toffee, and reading is case-sensitive, so "Cocoa" is
  // refused.
  EXPECT_EQ(appearance_enum_reader<Brand>("sunset"), Brand::Toffee);
  EXPECT_EQ(appearance_enum_reader<Brand>("Cocoa"), std::nullopt);
  EXPECT_EQ(appearance_enum_reader<ThemeMode>("system"), ThemeMode::System);
  EXPECT_EQ(appearance_enum_reader<Motion>("reduced"), Motion::Reduced);
  // The enum reader wants an exact tag; the looser subtag rule is only
  // check_appearance_language's.
  EXPECT_EQ(appearance_enum_reader<Language>("en-US"), std::nullopt);
  EXPECT_EQ(appearance_enum_reader<Language>("ru"), Language::Ru);
}

TEST(StoredAppearance, ReadsObjectsAndArraysFieldByField) {
  struct Case {
    std::string text;
    StoredAppearance expected;
  };
  // "neon" reads as Glass, and unknown keys are ignored. A wrongly typed, null or unknown value
  // leaves its field at the default rather than failing. Arrays are positional: style, brand,
  // theme, motion, language.
  const Case cases[] = {
      {R"({"style":"neon","brand":"cocoa"})", {Style::Glass, Brand::Cocoa}},
      {R"({"style":"terminal","brand":"sunset","theme":"dark","motion":"reduced","language":"en","x":1})",
       {Style::Terminal, Brand::Toffee, ThemeMode::Dark, Motion::Reduced, Language::En}},
      {R"({"brand":5,"theme":null,"motion":"Full","language":"en-GB"})", {}},
      {R"(["graphite","forest"])", {Style::Graphite, Brand::Forest}},
      {R"(["graphite",null,"light","full","en"])",
       {Style::Graphite, Brand::Toffee, ThemeMode::Light, Motion::Full, Language::En}},
      {"[]", {}},
      {"{}", {}},
  };
  for (const auto& c : cases) {
    auto read = stored_appearance_from_value(c.text);
    // ASSERT stops at the first text that fails to read, printing the reader's error text.
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
  // These must fail outright: a non-container top level, more than five array entries, a duplicate
  // key, trailing text and truncated JSON.
  for (const char* bad : {R"("glass")", "5", "null", R"(["a","b","c","d","e","f"])",
                          R"({"brand":"cocoa","brand":"forest"})", R"({"brand":"cocoa"} x)", R"({"brand":)"}) {
    EXPECT_FALSE(stored_appearance_from_value(bad).has_value()) << bad;
  }
}

TEST(StoredAppearance, QueryNamesTheFiveTextsInOrder) {
  // A default StoredAppearance is glass, toffee, system, system, ru, and the keys always come in
  // this order.
  EXPECT_EQ(appearance_query({}), "style=glass&brand=toffee&theme=system&motion=system&lang=ru");
  EXPECT_EQ(appearance_query({Style::Terminal, Brand::Forest, ThemeMode::Dark, Motion::Reduced, Language::En}),
            "style=terminal&brand=forest&theme=dark&motion=reduced&lang=en");
}

TEST(AppearanceColours, PaletteAndHexTexts) {
  EXPECT_EQ(hex_colour_text(appearance_palette_table(Brand::Toffee, false)), "#FBF6F0");
  EXPECT_EQ(hex_colour_text(appearance_palette_table(Brand::Toffee, true)), "#17100B");
  EXPECT_EQ(hex_colour_text(appearance_palette_table(Brand::Cocoa, false)), "#F6F1EC");
  EXPECT_EQ(hex_colour_text(appearance_palette_table(Brand::Cocoa, true)), "#161210");
  EXPECT_EQ(hex_colour_text(appearance_palette_table(Brand::Forest, false)), "#F7F7F2");
  EXPECT_EQ(hex_colour_text(appearance_palette_table(Brand::Forest, true)), "#10130E");

  // Mixed-case digits are accepted and come back as bytes.
  EXPECT_EQ(parse_hex_colour("#0aF9c3"), (Rgb{0x0A, 0xF9, 0xC3}));
  EXPECT_EQ(parse_hex_colour("#FFFFFF"), (Rgb{0xFF, 0xFF, 0xFF}));
  // Only '#' followed by exactly six hex digits parses: no sign, space, or missing '#'.
  for (const char* bad :
       {"", "#", "#FFFFF", "FFFFFF", "FFFFFFF", "#FFFFFFF", "#GFFFFF", "#FF FFF", " #FFFFFF", "#+1FFFF"}) {
    EXPECT_EQ(parse_hex_colour(bad), std::nullopt) << bad;
  }
}

TEST(AppearanceLanguage, FirstSubtagDecides) {
  // Apart from "system", the part before '-', '_' or '.' must be ru or en in any case. "ru-"
  // passes with an empty rest.
  for (const char* good : {"system", "ru", "EN", "en-US", "ru_RU.UTF-8", "En.utf8", "ru-"}) {
    EXPECT_TRUE(check_appearance_language(good)) << good;
  }
  // "-en" has an empty first subtag, and "System" must be lower-case. A space is no separator.
  for (const char* bad : {"de", "eng", "", "System", "e", "-en", "ru RU", "рус"}) {
    EXPECT_FALSE(check_appearance_language(bad)) << bad;
  }
}

}  // namespace
}  // namespace twk::desktop
