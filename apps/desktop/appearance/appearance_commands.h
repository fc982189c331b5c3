#pragma once
// The bodies of the appearance commands and the start-up migration of the
// older appearance file. The dispatcher reads the arguments and calls them.
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "apps/desktop/appearance/appearance_file.h"
#include "apps/desktop/core/command_error.h"
#include "apps/desktop/core/command_table.h"
#include "base/json.h"
#include "base/result.h"

namespace twk::desktop {

// The fields the page marked as chosen in appearance.json, or all five of
// the older file kept in appearance-previous.json, or null. Keys in the
// order style, brand, theme, motion, language. Never fails.
json::Value get_appearance(const AppearanceFile& file);

// Stores the page's document: APPEARANCE_CORRUPTED for a document that
// breaks a rule, APPEARANCE_IO for a file-system failure. On
// success appearance-previous.json is removed (a failure there is only
// reported on the error stream).
expected<void, CommandError> save_appearance(const AppearanceFile& file, std::string_view json);

// get_appearance and save_appearance, as the command table takes them.
std::span<const CommandEntry> appearance_commands();

// Turns an older, unversioned appearance.json into the current document,
// keeping the old text as appearance-previous.json. `window_dark` is the
// main window's theme when known. Failures are reported on the error stream;
// the start goes on.
void migrate_appearance_file(const std::filesystem::path& dir, std::optional<bool> window_dark);

}  // namespace twk::desktop
