#pragma once
#include <filesystem>
#include <string>

#include "base/result.h"

namespace twk::platform {

struct UserFolderError {
  std::string message;  // a Russian sentence naming what is missing
};

// The application's data folder: the user's configuration folder
// ($XDG_CONFIG_HOME when it is an absolute path, else ~/.config) joined with
// the application identifier. The folder is not created here; whatever
// writes a file there creates it.
expected<std::filesystem::path, UserFolderError> app_data_dir();

}  // namespace twk::platform
