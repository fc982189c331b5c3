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
  const char* name_;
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
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto dir = app_data_dir();
    ASSERT_TRUE(dir.has_value()) << c.expected;
    EXPECT_EQ(dir->string(), c.expected);
  }
}

TEST(AppDataDir, WithoutHomeUsesTheUserDatabase) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  auto dir = app_data_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, std::filesystem::path(user->pw_dir) / ".config" / "com.brellan.tarnwick");
}

}  // namespace
}  // namespace twk::platform
