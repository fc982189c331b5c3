/*
 * Maps the appearance enumerations to and from their texts, reads the appearance record from JSON,
 * and builds the page query, palette colours and hex colour texts. One text table per enumeration
 * serves both directions: a value's underlying number indexes its text, and a found text's
 * position is cast back to the value. So each table's order must match its enumeration's
 * declaration order. The JSON readers fill the defaults of StoredAppearance and overwrite only the
 * fields whose texts the enumeration reader accepts.
 */
#include "apps/desktop/appearance/appearance.h"

#include <algorithm>

#include "base/text.h"

namespace twk::desktop {
namespace {

// Specialised for each of the five enumerations; the array size equals the enumeration's value
// count.
template <class E>
struct EnumTexts;
template <>
struct EnumTexts<Style> {
  static constexpr std::array<std::string_view, 3> texts = {"graphite", "glass", "terminal"};
};
template <>
struct EnumTexts<Brand> {
  static constexpr std::array<std::string_view, 3> texts = {"toffee", "cocoa", "forest"};
};
template <>
struct EnumTexts<ThemeMode> {
  static constexpr std::array<std::string_view, 3> texts = {"system", "light", "dark"};
};
template <>
struct EnumTexts<Motion> {
  static constexpr std::array<std::string_view, 3> texts = {"system", "full", "reduced"};
};
template <>
struct EnumTexts<Language> {
  static constexpr std::array<std::string_view, 2> texts = {"ru", "en"};
};

template <class E>
std::string_view enum_text(E value) {
  // No bounds check, so a value outside its enumeration reads past the array.
  return EnumTexts<E>::texts[static_cast<std::size_t>(value)];
}

// Sets `field` when `v` is a text naming a value of its enumeration.
template <class E>
void read_enum_field(const json::Value* v, E& field) {
  // A missing key or a non-text value leaves the field's default unchanged.
  if (!v || !v->is_string()) return;
  if (auto value = appearance_enum_reader<E>(v->as_string())) field = *value;
}

}  // namespace

std::string_view appearance_enum_text(Style value) { return enum_text(value); }
std::string_view appearance_enum_text(Brand value) { return enum_text(value); }
std::string_view appearance_enum_text(ThemeMode value) { return enum_text(value); }
std::string_view appearance_enum_text(Motion value) { return enum_text(value); }
std::string_view appearance_enum_text(Language value) { return enum_text(value); }

template <class E>
std::optional<E> appearance_enum_reader(std::string_view text) {
  if constexpr (std::is_same_v<E, Brand>) {
    // Checked before the table search, because "sunset" is not in the brand texts.
    if (text == "sunset") return Brand::Toffee;  // the palette's older name
  }
  const auto& texts = EnumTexts<E>::texts;
  const auto it = std::find(texts.begin(), texts.end(), text);
  if (it == texts.end()) return std::nullopt;
  // The position in the table is the enumeration value: "forest" at index 2 gives Brand::Forest.
  return static_cast<E>(it - texts.begin());
}
// The template is defined only here, so these explicit instantiations let other files call it for
// each of the five enumerations.
template std::optional<Style> appearance_enum_reader<Style>(std::string_view);
template std::optional<Brand> appearance_enum_reader<Brand>(std::string_view);
template std::optional<ThemeMode> appearance_enum_reader<ThemeMode>(std::string_view);
template std::optional<Motion> appearance_enum_reader<Motion>(std::string_view);
template std::optional<Language> appearance_enum_reader<Language>(std::string_view);

expected<StoredAppearance, json::ParseError> host_appearance_from_value(const json::Value& v) {
  const json::RecordReader record(v, {"style", "brand", "theme", "motion", "language"}, "struct StoredAppearance");
  // Key or shape errors from the record reader are passed on unchanged, with no partial record.
  if (auto ok = record.check(); !ok) return unexpected(ok.error());
  StoredAppearance appearance;
  read_enum_field(record.optional("style"), appearance.style);
  read_enum_field(record.optional("brand"), appearance.brand);
  read_enum_field(record.optional("theme"), appearance.theme);
  read_enum_field(record.optional("motion"), appearance.motion);
  read_enum_field(record.optional("language"), appearance.language);
  return appearance;
}

expected<StoredAppearance, json::ParseError> stored_appearance_from_value(std::string_view text) {
  json::ParseOptions options;
  options.duplicates = json::Duplicates::KeepAll;  // the record reader refuses a repeated field
  auto value = json::parse(text, options);
  if (!value) return unexpected(value.error());
  return host_appearance_from_value(*value);
}

std::string appearance_query(const StoredAppearance& a) {
  std::string query = "style=";
  query += appearance_enum_text(a.style);
  query += "&brand=";
  query += appearance_enum_text(a.brand);
  query += "&theme=";
  query += appearance_enum_text(a.theme);
  query += "&motion=";
  query += appearance_enum_text(a.motion);
  // The key is "lang", not "language". The defaults give
  // "style=glass&brand=toffee&theme=system&motion=system&lang=ru".
  query += "&lang=";
  query += appearance_enum_text(a.language);
  return query;
}

Rgb appearance_palette_table(Brand brand, bool dark) {
  static constexpr Rgb kTable[3][2] = {
      {{0xFB, 0xF6, 0xF0}, {0x17, 0x10, 0x0B}},  // toffee
      {{0xF6, 0xF1, 0xEC}, {0x16, 0x12, 0x10}},  // cocoa
      {{0xF7, 0xF7, 0xF2}, {0x10, 0x13, 0x0E}},  // forest
  };
  // The row is the brand's position (toffee, cocoa, forest), and the column is 0 for light and 1
  // for dark.
  return kTable[static_cast<std::size_t>(brand)][dark ? 1 : 0];
}

std::optional<Rgb> parse_hex_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t bytes[3];
  for (std::size_t k = 0; k < 3; ++k) {
    const int high = hex_value(text[1 + 2 * k]);
    const int low = hex_value(text[2 + 2 * k]);
    // A negative hex_value marks a character that is not a hexadecimal digit.
    if (high < 0 || low < 0) return std::nullopt;
    // For "#FB00A0", the first pair gives 15 * 16 + 11 = 251.
    bytes[k] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return Rgb{bytes[0], bytes[1], bytes[2]};
}

std::string hex_colour_text(Rgb colour) {
  const char bytes[] = {static_cast<char>(colour.r), static_cast<char>(colour.g), static_cast<char>(colour.b)};
  return "#" + hex_text({bytes, sizeof bytes}, HexCase::Upper);
}

std::optional<Language> language_of_tag(std::string_view tag) {
  // With none of the separators, npos makes the subtag the whole tag; "en_US.UTF-8" gives "en",
  // and an empty tag gives nothing.
  const std::string_view subtag = tag.substr(0, tag.find_first_of("-_."));
  if (iequals_ascii(subtag, "ru")) return Language::Ru;
  if (iequals_ascii(subtag, "en")) return Language::En;
  return std::nullopt;
}

bool check_appearance_language(std::string_view text) { return text == "system" || language_of_tag(text).has_value(); }

}  // namespace twk::desktop
