/*
 * Tests how the user's data folders are chosen from environment variables, with ScopedEnv setting
 * or clearing each variable for one case and restoring it afterward. A folder takes its
 * Windows-style variable when that is absolute, else its XDG variable when absolute, else a folder
 * under HOME, or under the user database's home when HOME is unset.
 */
#include "platform/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace twk::platform {
namespace {

// Sets or unsets one environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv or unsetenv, since the pointer getenv
  // returns may not outlive them.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, not copied: the name must outlive the object, as the string literals passed
  // here do.
  const char* name_;
  // Empty when the variable was unset, so the destructor unsets it instead of setting it to an
  // empty value.
  std::optional<std::string> old_;
};

TEST(AppDataDir, FollowsXdgConfigHomeAndHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/conf", "/home/u", "/srv/conf/com.brellan.tarnwick"},
      {std::nullopt, "/home/u", "/home/u/.config/com.brellan.tarnwick"},
      {"", "/home/u", "/home/u/.config/com.brellan.tarnwick"},
      // A relative XDG_CONFIG_HOME is not to be used.
      {"conf", "/home/u", "/home/u/.config/com.brellan.tarnwick"},
  };
  // APPDATA is cleared for the whole test because it takes precedence over XDG_CONFIG_HOME and
  // would hide every case.
  ScopedEnv appdata("APPDATA", std::nullopt);
  for (const auto& c : cases) {
    // Both objects die at the end of each iteration, so the next case starts from the outer
    // environment again.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto dir = app_data_dir();
    ASSERT_TRUE(dir.has_value()) << c.expected;
    EXPECT_EQ(dir->string(), c.expected);
  }
}

TEST(AppDataDir, WithoutHomeUsesTheUserDatabase) {
  ScopedEnv appdata("APPDATA", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  auto dir = app_data_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, std::filesystem::path(user->pw_dir) / ".config" / "com.brellan.tarnwick");
}

TEST(UserFolders, WindowsStyleVariablesWinWhenAbsolute) {
  struct Case {
    std::optional<std::string> appdata, local, xdg_config, xdg_data;
    std::string roaming, local_dir, data, config;
  };
  // In the fourth row, APPDATA is relative and LOCALAPPDATA is empty, so both fall to the XDG
  // variables, /x/conf and /x/data. The second row shows xdg_data_home keeping /x/data while
  // LOCALAPPDATA is /w/Local.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/home/u/.config", "/home/u/.local/share",
       "/home/u/.local/share", "/home/u/.config"},
      {"/w/Roaming", "/w/Local", "/x/conf", "/x/data", "/w/Roaming", "/w/Local", "/x/data", "/x/conf"},
      {"/w/Roaming", std::nullopt, std::nullopt, std::nullopt, "/w/Roaming", "/home/u/.local/share",
       "/home/u/.local/share", "/home/u/.config"},
      {"Roaming", "", "/x/conf", "/x/data", "/x/conf", "/x/data", "/x/data", "/x/conf"},
      {std::nullopt, "rel", "rel", "rel", "/home/u/.config", "/home/u/.local/share", "/home/u/.local/share",
       "/home/u/.config"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv appdata("APPDATA", c.appdata);
    ScopedEnv local("LOCALAPPDATA", c.local);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config);
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data);
    EXPECT_EQ(roaming_data_home()->string(), c.roaming);
    EXPECT_EQ(local_data_home()->string(), c.local_dir);
    EXPECT_EQ(xdg_data_home()->string(), c.data);
    EXPECT_EQ(xdg_config_home()->string(), c.config);
    EXPECT_EQ(app_data_dir()->string(), c.roaming + "/com.brellan.tarnwick");
    EXPECT_EQ(local_app_data_dir()->string(), c.local_dir + "/com.brellan.tarnwick");
  }
}

// Both folders: the Windows-style variable when absolute, else the XDG one
// when absolute, else the folder under home.
TEST(UserFolders, LocalAndRoamingFollowTheirVariables) {
  struct Case {
    std::optional<std::string> windows, xdg;
    std::string local, roaming;
  };
  // Each row puts one value into both Windows-style variables and another into both XDG ones. With
  // neither usable, the two folders differ: .local/share for local and .config for roaming.
  const Case cases[] = {
      {"/w/app", "/x/dir", "/w/app/com.brellan.tarnwick", "/w/app/com.brellan.tarnwick"},
      {std::nullopt, "/x/dir", "/x/dir/com.brellan.tarnwick", "/x/dir/com.brellan.tarnwick"},
      {"relative", "/x/dir", "/x/dir/com.brellan.tarnwick", "/x/dir/com.brellan.tarnwick"},
      {"", std::nullopt, "/home/u/.local/share/com.brellan.tarnwick", "/home/u/.config/com.brellan.tarnwick"},
      {std::nullopt, "x", "/home/u/.local/share/com.brellan.tarnwick", "/home/u/.config/com.brellan.tarnwick"},
  };
  ScopedEnv home("HOME", "/home/u");
  for (const auto& c : cases) {
    ScopedEnv local("LOCALAPPDATA", c.windows);
    ScopedEnv roaming("APPDATA", c.windows);
    ScopedEnv data("XDG_DATA_HOME", c.xdg);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg);
    auto l = local_app_data_dir();
    auto r = roaming_app_data_dir();
    auto a = app_data_dir();
    ASSERT_TRUE(l && r && a) << c.local;
    EXPECT_EQ(l->string(), c.local);
    EXPECT_EQ(r->string(), c.roaming);
    EXPECT_EQ(*a, *r);
  }
  // The two folders are looked up independently.
  ScopedEnv local("LOCALAPPDATA", "/l");
  // The roaming side has neither APPDATA nor XDG_CONFIG_HOME, so it falls back to HOME while the
  // local side takes /l.
  ScopedEnv roaming("APPDATA", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(local_app_data_dir()->string(), "/l/com.brellan.tarnwick");
  EXPECT_EQ(roaming_app_data_dir()->string(), "/home/u/.config/com.brellan.tarnwick");
}

}  // namespace
}  // namespace twk::platform
