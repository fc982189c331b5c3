#pragma once
#include <filesystem>
#include <string>

#include "base/result.h"

namespace twk::platform {

struct UserFolderError {
  std::string message;  // a Russian sentence naming what is missing
};

// The user folders of the desktop application, shared by every program of
// the project (the setup program reads the desktop application's folders
// too). Neither folder is created here; whatever writes a file there
// creates it.
//
// The local folder (downloads, caches): LOCALAPPDATA when it is set and
// absolute, else $XDG_DATA_HOME when absolute, else ~/.local/share; joined
// with the application identifier.
expected<std::filesystem::path, UserFolderError> local_app_data_dir();

// The roaming folder (settings, server list, trusted keys): APPDATA when it
// is set and absolute, else $XDG_CONFIG_HOME when absolute, else ~/.config;
// joined with the application identifier.
expected<std::filesystem::path, UserFolderError> roaming_app_data_dir();

// The application's data folder: the roaming folder.
expected<std::filesystem::path, UserFolderError> app_data_dir();

}  // namespace twk::platform
