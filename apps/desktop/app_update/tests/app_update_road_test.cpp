// The self-update's road through the program's own runner with a test update
// trust compiled in (twk-invoke-testtrust): the page's start-up check gets
// the offer, the install stores and starts the verified setup program, and
// the program then ends by itself with code 0. Runs under netns-run, where
// the fake update server takes the trust's fixed port on a private loopback.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "base/sha256.h"
#include "tests/rig/files.h"
#include "tests/rig/invoke/invoke_client.h"
#include "tests/rig/update_server/update_server.h"

namespace twk::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;

TEST(AppUpdateRoad, OfferInstallAndTheProgramStepsAside) {
  rig::clear_proxy_environment();
  rig::UpdateServer updates(rig::UpdateServer::Identity::in_folder(TWK_TEST_TRUST_DIR), TWK_TEST_UPDATE_PORT);
  const std::string stub = rig::read_whole(TWK_STUB_SETUP);
  ASSERT_FALSE(stub.empty());
  updates.put("/files/setup-0.5.0", stub);
  const std::string download = updates.url("/files/setup-0.5.0");
  const Value binaries =
      rig::object({{"linux-x86_64", rig::object({{"url", download}, {"sha256", sha256_hex(stub)}})},
                   {"x86_64", rig::object({{"url", "https://127.0.0.1:1/agent"}, {"sha256", "00"}})}});
  updates.put_signed("/updates/app.json",
                     json::write_compact(rig::object({{"version", "0.5.0"}, {"binaries", binaries}})));

  const fs::path root = fs::temp_directory_path() / "twk-app-update-road";
  fs::remove_all(root);
  fs::create_directories(root / "work");
  ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
  ::setenv("TWK_STUB_RECORD", (root / "record.txt").c_str(), 1);
  fs::current_path(root / "work");

  auto started = rig::InvokeProcess::start({TWK_INVOKE_TESTTRUST, "--data-dir", (root / "data").string()},
                                           root / "stderr.txt");
  ASSERT_TRUE(started) << started.error();
  rig::InvokeProcess& app = **started;

  auto offer = app.call(rig::call_line("main", "app_update_check", rig::object({{"startup", true}})), 30s);
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(json::write_compact(*offer),
            R"({"ok":{"current":"0.4.3","latest":"0.5.0","notesUrl":null,"downloadUrl":")" + download +
                R"(","installsItself":true}})");

  auto installed = app.call(rig::call_line("main", "app_update_install", rig::object({{"requested", "0.5.0"}})), 60s);
  // The answer null, unless the program had already ended.
  if (installed) {
    EXPECT_EQ(json::write_compact(*installed), R"({"ok":null})");
  }
  // The program ends by itself, without the end of its input: a later call
  // finds nobody.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !app.call(rig::object({{"windows", Value()}}), 1s);
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << rig::read_whole(root / "stderr.txt");
  auto code = app.finish(10s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);

  const fs::path stored = root / "local" / "com.brellan.tarnwick" / "updates" / "Tarnwick-0.5.0-setup.exe";
  EXPECT_EQ(rig::read_whole(stored), stub);
  EXPECT_EQ(fs::status(stored).permissions(), fs::perms::owner_all);
  for (int i = 0; i < 2500 && !fs::exists(root / "record.txt"); ++i) std::this_thread::sleep_for(2ms);
  std::map<std::string, std::vector<std::string>> seen;
  std::istringstream record(rig::read_whole(root / "record.txt"));
  for (std::string line; std::getline(record, line);)
    if (auto colon = line.find(':'); colon != std::string::npos)
      seen[line.substr(0, colon)].push_back(line.substr(colon + 1));
  EXPECT_EQ(seen["arg"], (std::vector<std::string>{"/P", "/UPDATER", "/R"}));
  EXPECT_EQ(seen["cwd"], std::vector<std::string>{(root / "work").string()});
  EXPECT_EQ(seen["fd"], (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(seen["session"], std::vector<std::string>{"1"});
  EXPECT_EQ(updates.count("/files/setup-0.5.0"), 1u);
  EXPECT_EQ(updates.count("/updates/app.json"), 2u);
  fs::current_path("/");
  fs::remove_all(root);
}

}  // namespace
}  // namespace twk::desktop
