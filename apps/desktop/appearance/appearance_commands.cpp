/*
 * Answers the page's appearance queries, saves its appearance document, and at start converts an
 * unversioned appearance.json into the versioned form. get_appearance first asks
 * answer_from_current. That function reads appearance.json and answers only the fields the
 * document lists under "chosen", or all five for an unversioned file. When it yields nothing,
 * get_appearance falls back to appearance-previous.json. save_appearance and
 * migrate_appearance_file both write through save_appearance_file, so the same checks guard every
 * write. The migration keeps the old text in appearance-previous.json and a successful save
 * deletes it, so the older file answers only until the page first saves.
 */
#include "apps/desktop/appearance/appearance_commands.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "apps/desktop/stores/store_files.h"
#include "base/files.h"

namespace twk::desktop {
namespace {

// Builds an object with only the flagged fields, set in the fixed order style, brand, theme,
// motion, language; the tests show answers keep that order.
json::Value answer(const StoredAppearance& a, bool style, bool brand, bool theme, bool motion, bool language) {
  json::Value v = json::Value::object();
  if (style) v.set("style", appearance_enum_text(a.style));
  if (brand) v.set("brand", appearance_enum_text(a.brand));
  if (theme) v.set("theme", appearance_enum_text(a.theme));
  if (motion) v.set("motion", appearance_enum_text(a.motion));
  if (language) v.set("language", appearance_enum_text(a.language));
  return v;
}

// The answer from the current document, when it gives one.
std::optional<json::Value> answer_from_current(const std::filesystem::path& dir) {
  auto text = read_appearance_bytes(dir, "appearance.json");
  if (!text) return std::nullopt;
  json::ParseOptions options;
  // A repeated key is accepted here with the later value winning, unlike
  // parse_appearance_snapshot, so a file with a repeat still answers.
  options.duplicates = json::Duplicates::LastWins;
  auto value = json::parse(*text, options);
  if (!value) return std::nullopt;
  auto appearance = host_appearance_from_value(*value);
  if (!appearance) return std::nullopt;
  // An object without "version" is the older format, and all five fields are answered from it.
  // Anything with "version" must also carry a "chosen" array to answer.
  if (value->is_object() && !value->find("version")) return answer(*appearance, true, true, true, true, true);

  const json::Value* chosen = value->is_object() ? value->find("chosen") : nullptr;
  // A missing or non-array "chosen", for instance the string "brand", gives no answer, so
  // get_appearance falls back to appearance-previous.json.
  if (!chosen || !chosen->is_array()) return std::nullopt;
  bool brand = false, theme = false, motion = false, language = false;
  for (const json::Value& item : chosen->items()) {
    const std::string* name = item.get_string();
    // Non-string items such as 7 are skipped. Names match exactly, so "Brand" and "style" select
    // nothing and repeats change nothing.
    if (!name) continue;
    brand |= *name == "brand";
    theme |= *name == "theme";
    motion |= *name == "motion";
    language |= *name == "language";
  }
  // Nothing usable chosen counts as no answer rather than an empty object; style is never answered
  // from a versioned document.
  if (!brand && !theme && !motion && !language) return std::nullopt;
  return answer(*appearance, false, brand, theme, motion, language);
}

}  // namespace

json::Value get_appearance(const AppearanceFile& file) {
  if (auto current = answer_from_current(file.dir)) return std::move(*current);
  // Reached when appearance.json is missing, over 4096 bytes, unparsable or chooses nothing; the
  // older file then answers all five fields.
  if (auto previous = read_appearance_bytes(file.dir, "appearance-previous.json")) {
    if (auto appearance = stored_appearance_from_value(*previous))
      return answer(*appearance, true, true, true, true, true);
  }
  // When neither file answers, the command's answer is JSON null.
  return nullptr;
}

expected<void, CommandError> save_appearance(const AppearanceFile& file, std::string_view json) {
  // The document is validated and written before anything is deleted, so a rejected or failed save
  // leaves appearance-previous.json in place to keep answering.
  if (auto saved = save_appearance_file(file.dir, json); !saved) {
    return unexpected(to_command_error(saved.error()));
  }
  const auto previous = file.dir / "appearance-previous.json";
  // ENOENT means there was no older file and is not reported. Any other failure, such as the path
  // being a directory, is written as one line, but the save still succeeds.
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
    report_line("прежняя запись внешнего вида не убрана: " + std::system_category().message(errno));
  }
  return {};
}

void migrate_appearance_file(const std::filesystem::path& dir, std::optional<bool> window_dark) {
  auto text = read_appearance_bytes(dir, "appearance.json");
  if (!text) return;
  json::ParseOptions options;
  options.duplicates = json::Duplicates::LastWins;
  auto value = json::parse(*text, options);
  // A versioned file was migrated already, so running this at every start changes nothing the
  // second time.
  if (!value || !value->is_object() || value->find("version")) return;  // not JSON, or current already
  // The record is read from the raw text and refuses a repeated key that the LastWins parse above
  // accepted, so such a file is left untouched and nothing is reported.
  auto record = stored_appearance_from_value(*text);
  if (!record) return;

  const auto report = [](const std::string& error) { report_line("выбор прежней версии не перенесён: " + error); };
  // The old text is copied before appearance.json is overwritten. If the copy fails, the migration
  // stops and the current file stays as it was.
  if (auto kept = write_file_atomically(dir / "appearance-previous.json", *text); !kept) {
    report(kept.error().message());
    return;
  }
  bool dark = false;
  switch (record->theme) {
    case ThemeMode::Light:
      dark = false;
      break;
    case ThemeMode::Dark:
      dark = true;
      break;
    // The older record does not say which side "system" resolved to, so the window's current theme
    // is used, and light when that is unknown.
    case ThemeMode::System:
      dark = window_dark.value_or(false);
      break;
  }
  json::Value document = json::Value::object();
  document.set("version", 1);
  document.set("brand", appearance_enum_text(record->brand));
  document.set("theme", appearance_enum_text(record->theme));
  document.set("resolvedTheme", dark ? "dark" : "light");
  document.set("motion", appearance_enum_text(record->motion));
  document.set("language", appearance_enum_text(record->language));
  // The background is the brand's palette colour for the resolved side, written as hex text so it
  // meets the windowBackground rule.
  document.set("windowBackground", hex_colour_text(appearance_palette_table(record->brand, dark)));
  // write_sorted orders keys alphabetically, as the tests' expected text shows. The older style
  // field is not carried over and stays readable only from appearance-previous.json.
  if (auto saved = save_appearance_file(dir, json::write_sorted(document)); !saved) report(saved.error().message());
}

namespace {

DirectOperation start_get_appearance(shell::CommandRequest& r) {
  auto file = r.state<AppearanceFile>();
  if (!file) return unexpected(file.error());
  // The file state is read while the request is at hand and moved into the returned operation,
  // which calls get_appearance when run.
  return [file = std::move(*file)]() -> Answer { return get_appearance(*file); };
}

DirectOperation start_save_appearance(shell::CommandRequest& r) {
  auto text = r.arg<std::string>("json");
  // A missing or unreadable "json" argument fails before the state is looked up.
  if (!text) return unexpected(text.error());
  auto file = r.state<AppearanceFile>();
  if (!file) return unexpected(file.error());
  // Both values are moved into the operation, so it owns its own copies when it runs.
  return [file = std::move(*file), text = std::move(*text)] { return null_or_error(save_appearance(*file, text)); };
}

// Both commands accept Callers::Main; only get_appearance passes CallerCheck::GrantsOnly.
constexpr CommandEntry kCommands[] = {
    direct_command("get_appearance", Callers::Main, start_get_appearance, CallerCheck::GrantsOnly),
    direct_command("save_appearance", Callers::Main, start_save_appearance),
};

}  // namespace

// The table has static storage, so the returned span stays valid for the life of the program.
std::span<const CommandEntry> appearance_commands() { return kCommands; }

}  // namespace twk::desktop
