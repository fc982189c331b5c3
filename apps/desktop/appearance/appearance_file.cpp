/*
 * Validates, stores and reads back appearance.json, the page's appearance document.
 * parse_appearance_snapshot reads the document strictly into Stored. save_appearance_file checks
 * that record against fixed rules, then writes the text unchanged through a temporary file, and
 * to_command_error maps its failures to command codes. load_appearance reads the same file
 * leniently: an unreadable or invalid document gives defaults, and each value is derived
 * separately, with the window background tied to the theme the page resolved when saving.
 * read_appearance_bytes bounds every read at 4096 bytes.
 */
#include "apps/desktop/appearance/appearance_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>

#include "apps/desktop/stores/store_files.h"
#include "base/files.h"

namespace twk::desktop {
namespace {

// The size limit for both reading and saving; a document of exactly 4096 bytes is allowed.
constexpr std::size_t kMaxDocument = 4096;


// Absent and JSON null both give an empty optional. Any other value goes through read_json_string,
// whose error ends the whole parse, so a number fails.
expected<std::optional<std::string>, json::ParseError> optional_text(const json::RecordReader& record,
                                                                     std::string_view field) {
  const json::Value* v = record.optional(field);
  if (!v || v->is_null()) return std::optional<std::string>();
  auto text = read_json_string(*v);
  if (!text) return unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Matching is exact and case-sensitive, so "Dark" fails, and an absent text never matches.
bool is_one_of(const std::optional<std::string>& text, std::initializer_list<std::string_view> allowed) {
  return text && std::find(allowed.begin(), allowed.end(), *text) != allowed.end();
}

// The value a stored text names, or `fallback`.
template <class E>
E enum_or(const std::optional<std::string>& text, E fallback) {
  // Both an absent text and one the enum reader does not know, such as the brand "sunset", give
  // the fallback.
  return text ? appearance_enum_reader<E>(*text).value_or(fallback) : fallback;
}

}  // namespace

std::optional<std::string> read_appearance_bytes(const std::filesystem::path& dir, std::string_view name) {
  // Reading one byte past the limit lets an oversized file be recognised. A result of 4097 bytes
  // means too large, whereas a cap of 4096 would have truncated it into something that might
  // parse. Any read failure also gives nullopt.
  auto text = read_file_bounded(dir / name, kMaxDocument + 1);
  if (!text || text->size() > kMaxDocument) return std::nullopt;
  return std::move(*text);
}

expected<Stored, json::ParseError> parse_appearance_snapshot(std::string_view text) {
  json::ParseOptions options;
  options.duplicates = json::Duplicates::KeepAll;  // the record reader refuses a repeated field
  auto value = json::parse(text, options);
  if (!value) return unexpected(value.error());
  // Only these seven fields are read. The tests show that other keys, such as chosen and pad, do
  // not fail the check.
  const json::RecordReader record(
      *value, {"version", "brand", "theme", "resolvedTheme", "motion", "language", "windowBackground"},
      "struct AppearanceSnapshot");
  if (auto ok = record.check(); !ok) return unexpected(ok.error());
  Stored stored;
  // version is the only required field; -1, 1.0 and 4294967296 fail.
  auto version = required_unsigned(record, "version", std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!version) return unexpected(version.error());
  stored.version = static_cast<std::uint32_t>(*version);
  // Each field name is paired with the member it fills, so one loop handles all six, and the first
  // bad field ends the parse.
  const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
      {"brand", &stored.brand},   {"theme", &stored.theme},       {"resolvedTheme", &stored.resolved_theme},
      {"motion", &stored.motion}, {"language", &stored.language}, {"windowBackground", &stored.window_background},
  };
  for (const auto& [field, target] : texts) {
    auto text_value = optional_text(record, field);
    if (!text_value) return unexpected(text_value.error());
    *target = std::move(*text_value);
  }
  return stored;
}

CommandError to_command_error(const AppearanceError& error) {
  // The only other kind, Io, maps to APPEARANCE_IO.
  const bool invalid = error.kind == AppearanceError::Kind::InvalidData;
  return CommandError{invalid ? "APPEARANCE_CORRUPTED" : "APPEARANCE_IO", error.message()};
}

expected<void, AppearanceError> save_appearance_file(const std::filesystem::path& dir, std::string_view text) {
  const auto valid = [&] {
    // The size is checked first, so an oversized text is never parsed. The conditions after it
    // short-circuit, so the first broken rule ends the checks.
    if (text.size() > kMaxDocument) return false;
    auto stored = parse_appearance_snapshot(text);
    if (!stored) return false;
    // brand may be any non-empty text. theme, resolvedTheme and motion must each be one of fixed
    // lowercase values, and windowBackground must parse as a hex colour.
    return stored->brand && !stored->brand->empty() && is_one_of(stored->theme, {"system", "light", "dark"}) &&
           is_one_of(stored->resolved_theme, {"dark", "light"}) &&
           is_one_of(stored->motion, {"full", "reduced", "system"}) && stored->window_background &&
           parse_hex_colour(*stored->window_background) && stored->language &&
           check_appearance_language(*stored->language);
  };
  // Every broken rule gives the same InvalidData text and nothing is written, so an earlier
  // appearance.json survives a rejected save.
  if (!valid())
    return unexpected(AppearanceError{AppearanceError::Kind::InvalidData, "не снимок внешнего вида Wisp Brand"});

  // The text is stored unchanged, with its whitespace and extra keys. If the final rename fails,
  // the tests show appearance.json.tmp is left holding the text.
  auto written = write_file_through(dir / "appearance.json", dir / "appearance.json.tmp", text);
  if (!written) return unexpected(AppearanceError{AppearanceError::Kind::Io, written.error().message()});
  return {};
}

NativeAppearance load_appearance(const std::filesystem::path& dir, const AppearanceHint& hint) {
  Stored stored;
  if (auto text = read_appearance_bytes(dir, "appearance.json")) {
    // A parse failure leaves stored empty, so every value below takes its default, as for a
    // missing file.
    if (auto parsed = parse_appearance_snapshot(*text)) stored = std::move(*parsed);
  }
  NativeAppearance native;
  native.theme = enum_or(stored.theme, ThemeMode::System);
  std::optional<bool> stored_dark;
  // Any resolvedTheme other than "dark" or "light", including none, leaves the stored side
  // unknown.
  if (stored.resolved_theme == "dark") stored_dark = true;
  if (stored.resolved_theme == "light") stored_dark = false;
  switch (native.theme) {
    case ThemeMode::Light:
      native.dark = false;
      break;
    case ThemeMode::Dark:
      native.dark = true;
      break;
    case ThemeMode::System:
      // The live system setting wins, then the side the page resolved, then light. For example, no
      // hint and resolvedTheme "dark" give dark.
      native.dark = hint.system_dark.value_or(stored_dark.value_or(false));
      break;
  }
  native.brand = enum_or(stored.brand, Brand::Toffee);
  native.motion = enum_or(stored.motion, Motion::System);

  // A stored tag that names no language, such as "system" or "de", defers to the hint. Only a hint
  // naming Russian gives Ru and everything else gives En, so "rus" yields En.
  std::optional<Language> language = stored.language ? language_of_tag(*stored.language) : std::nullopt;
  if (!language) {
    const bool ru = hint.language_tag && language_of_tag(*hint.language_tag) == Language::Ru;
    language = ru ? Language::Ru : Language::En;
  }
  native.language = *language;

  // The stored colour belongs to the theme the page resolved when it saved.
  std::optional<Rgb> colour = stored.window_background ? parse_hex_colour(*stored.window_background) : std::nullopt;
  // The stored colour is kept only when the page resolved the same side as now. A missing
  // resolvedTheme leaves stored_dark empty, which never equals native.dark. For example, a colour
  // stored for light while the system is now dark gives the palette's dark colour.
  native.background =
      colour && stored_dark == native.dark ? *colour : appearance_palette_table(native.brand, native.dark);
  return native;
}

}  // namespace twk::desktop
