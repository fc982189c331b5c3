#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/app_identity.h"

namespace twk::platform {
namespace {

// $HOME, or the home folder of the user database entry when HOME is unset.
std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !std::filesystem::path(value).is_absolute()) return std::nullopt;
  return std::filesystem::path(value);
}

// The first of: the Windows-style variable, the XDG variable, the folder
// under home; joined with the identifier.
expected<std::filesystem::path, UserFolderError> user_folder(const char* windows_name, const char* xdg_name,
                                                             const char* under_home) {
  std::filesystem::path base;
  if (auto v = absolute_env(windows_name)) {
    base = *v;
  } else if (auto x = absolute_env(xdg_name)) {
    base = *x;
  } else if (auto home = home_dir(); home && home->is_absolute()) {
    base = *home / under_home;
  } else {
    return unexpected(UserFolderError{"не найдена папка данных пользователя: не задан HOME"});
  }
  return base / kAppIdentifier;
}

}  // namespace

expected<std::filesystem::path, UserFolderError> local_app_data_dir() {
  return user_folder("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}

expected<std::filesystem::path, UserFolderError> roaming_app_data_dir() {
  return user_folder("APPDATA", "XDG_CONFIG_HOME", ".config");
}

expected<std::filesystem::path, UserFolderError> app_data_dir() { return roaming_app_data_dir(); }

}  // namespace twk::platform
