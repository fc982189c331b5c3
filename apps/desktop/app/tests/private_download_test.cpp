// The local data folder, its "updates" and a downloaded setup program under a
// session's umask 022: the self-update's download through the program's own
// runner with a test update trust (twk-invoke-testtrust) against the fake
// update server, inside netns-run's private namespace. A local folder and an
// "updates" an earlier version left at 0755 are tightened at start.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// lstat reports a link's own bits. 01000000 lies outside 07777, so a missing path never equals an
// expected mode.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

TEST(PrivateDownload, TheSetupProgramAndItsFoldersAreTheUsersAlone) {
  rig::clear_proxy_environment();
  rig::UpdateServer updates(rig::UpdateServer::Identity::in_folder(TWK_TEST_TRUST_DIR), TWK_TEST_UPDATE_PORT);
  const std::string stub = rig::read_whole(TWK_STUB_SETUP);
  ASSERT_FALSE(stub.empty());
  updates.put("/files/setup-0.5.0", stub);
  // The manifest gives the stub's URL on the fake server together with its SHA-256 digest.
  const Value entry = rig::object({{"url", updates.url("/files/setup-0.5.0")}, {"sha256", sha256_hex(stub)}});
  updates.put_signed("/updates/app.json",
                     json::write_compact(rig::object({{"version", "0.5.0"},
                                                      {"binaries", rig::object({{"linux-x86_64", entry}})}})));

  struct Row {
    const char* name;
    std::function<void(const fs::path& local)> earlier;
  };
  // The first row starts with no local folder; the second leaves an earlier download and its
  // folders at 0755.
  const Row rows[] = {
      {"first download", [](const fs::path&) {}},
      {"an earlier version's open folders",
       [](const fs::path& local) {
         fs::create_directories(local / "updates");
         std::ofstream(local / "updates" / "Tarnwick-0.4.2-setup.exe") << "earlier";
         ::chmod((local / "updates" / "Tarnwick-0.4.2-setup.exe").c_str(), 0755);
         ::chmod((local / "updates").c_str(), 0755);
         ::chmod(local.c_str(), 0755);
       }},
  };
  const fs::path root = fs::temp_directory_path() / "twk-private-download";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty root, so files from the previous row cannot satisfy its
    // checks.
    fs::remove_all(root);
    fs::create_directories(root / "work");
    const fs::path local = root / "local" / "com.brellan.tarnwick";
    row.earlier(local);
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    ::setenv("TWK_STUB_RECORD", (root / "record.txt").c_str(), 1);
    fs::current_path(root / "work");

    // The umask is set only around the start, so the child inherits 022 and the test's own files
    // keep the old mask.
    const mode_t old = ::umask(022);
    auto started = rig::InvokeProcess::start({TWK_INVOKE_TESTTRUST, "--data-dir", (root / "data").string()},
                                             root / "stderr.txt");
    ::umask(old);
    ASSERT_TRUE(started) << started.error();
    rig::InvokeProcess& app = **started;
    // The startup check must succeed before the install request below.
    auto offer = app.call(rig::call_line("main", "app_update_check", rig::object({{"startup", true}})), 30s);
    ASSERT_TRUE(offer) << offer.error();
    // The program stores and starts the setup program, then ends by itself.
    (void)app.call(rig::call_line("main", "app_update_install", rig::object({{"requested", "0.5.0"}})), 60s);
    bool gone = false;
    // Each failed call counts as the process being gone; after at most about a hundred tries the
    // loop gives up.
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = !app.call(rig::object({{"windows", Value()}}), 1s);
      if (!gone) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(gone) << rig::read_whole(root / "stderr.txt");
    (void)app.finish(10s);

    const fs::path stored = local / "updates" / "Tarnwick-0.5.0-setup.exe";
    EXPECT_EQ(rig::read_whole(stored), stub);
    EXPECT_EQ(mode_of(stored), 0700u);
    EXPECT_EQ(mode_of(local / "updates"), 0700u);
    EXPECT_EQ(mode_of(local), 0700u);
    EXPECT_EQ(mode_of(root / "data"), 0700u);
    // The earlier download may be gone after start; if it is kept, it must be tightened as well.
    if (fs::exists(local / "updates" / "Tarnwick-0.4.2-setup.exe")) {
      EXPECT_EQ(mode_of(local / "updates" / "Tarnwick-0.4.2-setup.exe"), 0700u);
    }
    // Leaving the work folder lets the next row, or the final cleanup, remove root.
    fs::current_path("/");
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace twk::desktop
