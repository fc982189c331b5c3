// The real setup window under WebKitGTK's WebDriver: the setup program's
// test build (the program plus the shell's automation hooks) installs the
// desktop program through its page, pressed like a user presses it, updates
// it passively as the self-update's hand-over starts it, and then removes
// it through the uninstaller it registered, data and all; a screenshot of
// each phase goes under build/screenshots/setup-window/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyring_store.h"
#include "setup/tests/window_steps.h"
#include "tests/rig/webdriver/real_window.h"

namespace twk::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rig::WebDriverSession;

TEST(SetupWindow, InstallsAndRemovesThroughThePage) {
  rig::FreshHome home("setup-window");
  const fs::path installed = home.root / "share/Tarnwick/tarnwick-desktop.exe";
  {
    auto o = rig::options_for(KVR_SETUP_AUTOMATION, home, "setup-window-install");
    auto session = WebDriverSession::start(o);
    ASSERT_TRUE(session) << session.error() << rig::log_of(o);
    WebDriverSession& s = **session;
    ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "ready", o));
    auto title = s.execute("return document.querySelector('.drag-zone').textContent;");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->as_string(), "Tarnwick · Setup");
    shot(s, "1-ready-install");
    press(s, "[data-action=\"apply\"]", o);
    ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "done", o, 120s));
    shot(s, "2-done-install");
    EXPECT_TRUE(fs::exists(installed));
    EXPECT_TRUE(fs::exists(home.root / "share/applications/Tarnwick.desktop") ||
                !fs::exists(home.root / "share/applications"));
    ASSERT_NO_FATAL_FAILURE(close_program(s, o));
  }
  {
    // The desktop program's self-update hands over with "/P" "/UPDATER"
    // "/R": a passive run. Here without "/R" (no desktop program is started
    // by this test): no question is asked, the window shows the update under
    // way and ends by itself once the program is replaced.
    auto o = rig::options_for(KVR_SETUP_AUTOMATION, home, "setup-window-update");
    o.args.insert(o.args.end(), {"/P", "/UPDATER"});
    std::ofstream(installed, std::ios::trunc) << "an older program";
    auto session = WebDriverSession::start(o);
    ASSERT_TRUE(session) << session.error() << rig::log_of(o);
    WebDriverSession& s = **session;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (s.execute("return document.readyState;")) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the passive run did not end" << rig::log_of(o);
      auto apply = s.execute("return document.querySelector('[data-action=\"apply\"]') !== null;");
      if (apply) {
        EXPECT_FALSE(apply->as_bool()) << "a passive run asks nothing";
      }
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_NE(rig::read_whole(installed), "an older program");
    EXPECT_GT(fs::file_size(installed), 1000u);
  }
  {
    // The registered uninstaller, as the menu entry's action runs it: the
    // copy of the setup program kept in the install folder removes the
    // product, itself among its files, and with "Remove" the data folders
    // too; what the program saved in the user's keyring is not touched.
    const fs::path uninstaller = home.root / "share/Tarnwick/uninstall.exe";
    const std::vector<fs::path> data{home.root / "config/com.brellan.tarnwick", home.root / "share/com.brellan.tarnwick",
                                     home.root / "cache/com.brellan.tarnwick"};
    for (const fs::path& folder : data) {
      fs::create_directories(folder);
      std::ofstream(folder / "kept.json") << "{}";
    }
    platform::KeyringStore keyring;
    ASSERT_TRUE(keyring.secret_set("server-token", SecretBuffer(std::string_view("a saved token"))));
    auto o = rig::options_for(uninstaller, home, "setup-window-remove");
    auto session = WebDriverSession::start(o);
    ASSERT_TRUE(session) << session.error() << rig::log_of(o);
    WebDriverSession& s = **session;
    ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "ready", o));
    auto heading = s.execute("return document.querySelector('h1').textContent;");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->as_string(), "Uninstall this app?");
    press(s, "[data-value=\"remove\"]", o);
    shot(s, "4-ready-remove");
    press(s, "[data-action=\"apply\"]", o);
    press(s, ".confirmation [data-action=\"confirm\"]", o);
    ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "done", o, 120s));
    shot(s, "5-done-remove");
    EXPECT_FALSE(fs::exists(installed));
    ASSERT_NO_FATAL_FAILURE(close_program(s, o));

    // Of the product only the removal receipt is left; of its data nothing.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(home.root / "share/Tarnwick"))
      left.push_back(fs::relative(e.path(), home.root / "share/Tarnwick").string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".kvr", ".kvr/install.json"}));
    for (const fs::path& folder : data) EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_FALSE(fs::exists(home.root / "config/kvr-registry"));
    EXPECT_FALSE(fs::exists(home.root / "share/applications/Tarnwick.desktop"));
    auto token = keyring.secret_get("server-token");
    ASSERT_TRUE(token) << token.error().message();
    ASSERT_TRUE(token->has_value());
    EXPECT_EQ(token->value().view(), "a saved token");
    EXPECT_TRUE(keyring.secret_delete("server-token"));
    // The setup window's own web data went with it.
    bool gone = false;
    for (const auto until = std::chrono::steady_clock::now() + 20s; !gone && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(200ms))
      gone = !fs::exists(home.root / "share/com.brellan.kvr.setup") && !fs::exists(home.root / "cache/com.brellan.kvr.setup");
    EXPECT_TRUE(gone) << "the setup window's web data is still there";
  }
}

// A desktop folder that is another account's link (root may give one away):
// the page offers no desktop shortcut, and one ticked there is refused as
// a folder the program cannot write, before anything is installed; the
// program's standard error names the link. What lies behind it is left.
TEST(SetupWindow, ADesktopShortcutBehindAnotherAccountsLinkIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another account needs root";
  rig::FreshHome home("setup-window-stranger");
  const fs::path real = home.root / "stranger-desktop";
  fs::create_directories(real);
  std::ofstream(real / "mine.txt") << "mine";
  fs::create_directory_symlink(real, home.root / "Desktop");
  ASSERT_EQ(::lchown((home.root / "Desktop").c_str(), 65534, 65534), 0);
  auto o = rig::options_for(KVR_SETUP_AUTOMATION, home, "setup-window-stranger");
  auto session = WebDriverSession::start(o);
  ASSERT_TRUE(session) << session.error() << rig::log_of(o);
  WebDriverSession& s = **session;
  ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "ready", o));
  auto ticked = s.execute("return document.querySelector('input[name=\"desktop\"]').checked;");
  ASSERT_TRUE(ticked);
  EXPECT_FALSE(ticked->as_bool());
  press(s, "input[name=\"desktop\"]", o);
  press(s, "[data-action=\"apply\"]", o);
  ASSERT_NO_FATAL_FAILURE(wait_for_phase(s, "error", o, 120s));
  // The failure's words come into the alert region a few frames after the
  // error phase is drawn.
  std::string notice;
  for (const auto until = std::chrono::steady_clock::now() + 20s; notice.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    auto text = s.execute("const n = document.querySelector('.notice.error'); return n ? n.textContent : '';");
    ASSERT_TRUE(text);
    notice = text->as_string();
  }
  EXPECT_EQ(notice, "Couldn’t read or write files. Check free space and folder access, then try again.");
  shot(s, "6-error-stranger-desktop");
  ASSERT_NO_FATAL_FAILURE(close_program(s, o));
  EXPECT_FALSE(fs::exists(home.root / "share/Tarnwick/tarnwick-desktop.exe"));
  EXPECT_FALSE(fs::exists(home.root / "config/kvr-registry"));
  std::vector<std::string> held;
  for (const auto& e : fs::directory_iterator(real)) held.push_back(e.path().filename().string());
  EXPECT_EQ(held, std::vector<std::string>{"mine.txt"});
  const std::string said = "установка: путь «" + (home.root / "Desktop").string() +
                           "» не пройден: ссылка принадлежит другой учётной записи";
  EXPECT_NE(rig::read_whole(o.driver_log).find(said), std::string::npos) << rig::log_of(o);
}

}  // namespace
}  // namespace twk::setup
