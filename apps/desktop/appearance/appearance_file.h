#pragma once
// "appearance.json" in the data folder: the main page's appearance document,
// saved as the page sent it and read by the native side where no page runs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/appearance/appearance.h"
#include "apps/desktop/core/command_error.h"
#include "base/json.h"
#include "base/result.h"

namespace twk::desktop {

// Managed state: the data folder that holds the appearance files.
struct AppearanceFile {
  std::filesystem::path dir;
};

// What the backend reads of the document.
struct Stored {
  std::uint32_t version = 0;
  std::optional<std::string> brand, theme, resolved_theme, motion, language, window_background;
};

struct AppearanceError {
  enum class Kind {
    InvalidData,  // the document broke a rule; nothing was written
    Io,           // the folder, the temporary file or the rename failed
  };
  Kind kind = Kind::Io;
  std::string text;  // the broken rule, or the system's error text
  std::string message() const { return text; }
};

// APPEARANCE_CORRUPTED or APPEARANCE_IO with the error's text.
CommandError to_command_error(const AppearanceError& error);

// The text of `name` in `dir` when it can be read, is UTF-8 and holds at
// most 4096 bytes.
std::optional<std::string> read_appearance_bytes(const std::filesystem::path& dir, std::string_view name);

// Reads the document: one object with "version" (u32) required and the six
// texts optional (absent or null give none). A field twice, another type,
// malformed JSON or trailing characters fail.
expected<Stored, json::ParseError> parse_appearance_snapshot(std::string_view text);

// Checks the document (size, shape, brand, theme, resolvedTheme, motion,
// windowBackground, language, in this order) and stores the text unchanged
// as appearance.json, through appearance.json.tmp flushed to disk.
expected<void, AppearanceError> save_appearance_file(const std::filesystem::path& dir, std::string_view text);

// What the caller knows of the system.
struct AppearanceHint {
  std::optional<std::string> language_tag;  // e.g. "ru-RU"
  std::optional<bool> system_dark;
};

// The values for native windows.
struct NativeAppearance {
  ThemeMode theme = ThemeMode::System;
  bool dark = false;  // the effective theme
  Brand brand = Brand::Toffee;
  Motion motion = Motion::System;
  Language language = Language::Ru;
  Rgb background;
  bool operator==(const NativeAppearance&) const = default;
};

// Derives the native values from appearance.json; a missing or unusable
// file gives the defaults. Never fails.
NativeAppearance load_appearance(const std::filesystem::path& dir, const AppearanceHint& hint);

}  // namespace twk::desktop
