#pragma once
// Every setup test runs in a private home: HOME and the XDG folders point
// into one temporary folder (on tmpfs when there is one, so that the many
// flushes of the fault harness cost nothing), made once per test program
// before anything reads them (glib remembers them), and emptied before each
// test. The real user's folders are never touched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace twk::setup::testing {

inline std::filesystem::path& test_root() {
  static std::filesystem::path root;
  return root;
}

class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/kvr-setup-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    test_root() = tmpl;
    ::setenv("HOME", (test_root() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (test_root() / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (test_root() / "home/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (test_root() / "home/.cache").c_str(), 1);
    ::unsetenv("APPDATA");
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("XDG_DESKTOP_DIR");
    ::setenv("GIO_USE_VFS", "local", 1);  // no desktop services needed for the Trash
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(test_root(), ec);
  }
};

// Empties the private home and makes its usual folders.
inline void fresh_home() {
  std::error_code ec;
  std::filesystem::remove_all(test_root() / "home", ec);
  std::filesystem::remove_all(test_root() / "work", ec);
  std::filesystem::create_directories(test_root() / "home/.config");
  std::filesystem::create_directories(test_root() / "home/.local/share");
  std::filesystem::create_directories(test_root() / "work");
}

inline const bool kPrivateHomeRegistered = [] {
  ::testing::AddGlobalTestEnvironment(new PrivateHome);
  return true;
}();

}  // namespace twk::setup::testing
