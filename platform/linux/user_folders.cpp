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

}  // namespace

expected<std::filesystem::path, UserFolderError> app_data_dir() {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && std::filesystem::path(xdg).is_absolute()) {
    config = xdg;
  } else if (auto home = home_dir(); home && home->is_absolute()) {
    config = *home / ".config";
  } else {
    return unexpected(UserFolderError{"не найдена папка данных пользователя: не задан HOME"});
  }
  return config / kAppIdentifier;
}

}  // namespace twk::platform
