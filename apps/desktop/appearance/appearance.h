#pragma once
// The user's appearance choices as the backend knows them: the enumerations
// with their texts, the older unversioned record, the palette colours and
// the small text checks the appearance document is held to.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace twk::desktop {

enum class Style : std::uint8_t { Graphite, Glass, Terminal };
enum class Brand : std::uint8_t { Toffee, Cocoa, Forest };
enum class ThemeMode : std::uint8_t { System, Light, Dark };
enum class Motion : std::uint8_t { System, Full, Reduced };
enum class Language : std::uint8_t { Ru, En };

// The texts that name the values ("glass", "toffee", "system", "reduced", "ru", ...).
std::string_view appearance_enum_text(Style value);
std::string_view appearance_enum_text(Brand value);
std::string_view appearance_enum_text(ThemeMode value);
std::string_view appearance_enum_text(Motion value);
std::string_view appearance_enum_text(Language value);

// The value a text names, exact and case-sensitive; the brand reader also
// takes the older "sunset" as toffee. Nothing for any other text.
template <class E>
std::optional<E> appearance_enum_reader(std::string_view text);

// The older appearance record and what pages send as `appearance`. Fields
// that are missing or unreadable keep these defaults.
struct StoredAppearance {
  Style style = Style::Glass;
  Brand brand = Brand::Toffee;
  ThemeMode theme = ThemeMode::System;
  Motion motion = Motion::System;
  Language language = Language::Ru;
  bool operator==(const StoredAppearance&) const = default;
};

// Reads the record from an object with the keys "style", "brand", "theme",
// "motion", "language" (others ignored) or from an array of at most five
// values in that order. A value that is not a text naming a value of its
// enumeration leaves the default. Fails for any other input, for more than
// five values, and for a key given twice (when the value kept repeats).
expected<StoredAppearance, json::ParseError> host_appearance_from_value(const json::Value& v);
// The same from JSON text, where a key given twice is an error.
expected<StoredAppearance, json::ParseError> stored_appearance_from_value(std::string_view text);

// "style={}&brand={}&theme={}&motion={}&lang={}" with the enumeration texts.
std::string appearance_query(const StoredAppearance& appearance);

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// The native background colour of a palette, light or dark.
Rgb appearance_palette_table(Brand brand, bool dark);

// "#" and six hexadecimal digits (either case), red, green, blue; nothing
// for any other text.
std::optional<Rgb> parse_hex_colour(std::string_view text);
// "#RRGGBB" with upper-case digits.
std::string hex_colour_text(Rgb colour);

// True for exactly "system", or when the first subtag (the text before the
// first "-", "_" or ".") is "en" or "ru" in any ASCII case.
bool check_appearance_language(std::string_view text);
// Russian or English by that first subtag, or nothing for another language.
std::optional<Language> language_of_tag(std::string_view tag);

}  // namespace twk::desktop
