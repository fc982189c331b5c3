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

// The variable's value when it is set to an absolute path.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

expected<std::filesystem::path, UserFolderError> under_home(const char* relative) {
  if (auto home = home_dir(); home && home->is_absolute()) return *home / relative;
  return unexpected(UserFolderError{"не найдена папка данных пользователя: не задан HOME"});
}

}  // namespace

expected<std::filesystem::path, UserFolderError> xdg_config_home() {
  if (auto xdg = absolute_variable("XDG_CONFIG_HOME")) return *xdg;
  return under_home(".config");
}

expected<std::filesystem::path, UserFolderError> roaming_data_home() {
  if (auto appdata = absolute_variable("APPDATA")) return *appdata;
  return xdg_config_home();
}

expected<std::filesystem::path, UserFolderError> xdg_data_home() {
  if (auto xdg = absolute_variable("XDG_DATA_HOME")) return *xdg;
  return under_home(".local/share");
}

expected<std::filesystem::path, UserFolderError> local_data_home() {
  if (auto local = absolute_variable("LOCALAPPDATA")) return *local;
  return xdg_data_home();
}

expected<std::filesystem::path, UserFolderError> app_data_dir() {
  auto roaming = roaming_data_home();
  if (!roaming) return unexpected(roaming.error());
  return *roaming / kAppIdentifier;
}

expected<std::filesystem::path, UserFolderError> local_app_data_dir() {
  auto local = local_data_home();
  if (!local) return unexpected(local.error());
  return *local / kAppIdentifier;
}

expected<std::filesystem::path, UserFolderError> roaming_app_data_dir() { return app_data_dir(); }

expected<std::filesystem::path, UserFolderError> app_cache_dir() {
  if (auto xdg = absolute_variable("XDG_CACHE_HOME")) return *xdg / kAppIdentifier;
  auto cache = under_home(".cache");
  if (!cache) return unexpected(cache.error());
  return *cache / kAppIdentifier;
}

}  // namespace twk::platform
