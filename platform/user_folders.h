#pragma once
#include <filesystem>
#include <string>

#include "base/result.h"

namespace twk::platform {

struct UserFolderError {
  std::string message;  // a Russian sentence naming what is missing
};

// The user's roaming data folder: $APPDATA when it is set to an absolute
// path (a Windows-style profile given to us), else $XDG_CONFIG_HOME when it
// is an absolute path, else ~/.config.
expected<std::filesystem::path, UserFolderError> roaming_data_home();

// The user's local data folder: $LOCALAPPDATA when it is set to an absolute
// path, else $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
expected<std::filesystem::path, UserFolderError> local_data_home();

// The freedesktop configuration folder alone ($XDG_CONFIG_HOME when
// absolute, else ~/.config), for what desktops read there (the autostart
// entries), whatever $APPDATA says.
expected<std::filesystem::path, UserFolderError> xdg_config_home();

// The freedesktop data folder alone ($XDG_DATA_HOME when absolute, else
// ~/.local/share), for things that other desktop programs look for there
// (menu entries, the Trash), whatever $LOCALAPPDATA says.
expected<std::filesystem::path, UserFolderError> xdg_data_home();

// The application's data folder: the roaming data folder joined with the
// application identifier. The folder is not created here; whatever writes a
// file there creates it.
expected<std::filesystem::path, UserFolderError> app_data_dir();
// The same folder under the name the local one pairs with.
expected<std::filesystem::path, UserFolderError> roaming_app_data_dir();

// The application's local data folder: the local data folder joined with the
// application identifier. Not created here either.
expected<std::filesystem::path, UserFolderError> local_app_data_dir();

// The application's cache folder, where its web engine keeps its caches:
// $XDG_CACHE_HOME (when an absolute path, else ~/.cache) joined with the
// application identifier. Not created here.
expected<std::filesystem::path, UserFolderError> app_cache_dir();

}  // namespace twk::platform
