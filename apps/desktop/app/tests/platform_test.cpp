// The operating-system pieces of the start: the single-instance hand-over
// and the sign-in entry.
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "apps/desktop/app/tests/harness.h"
#include "platform/autostart.h"
#include "platform/opener.h"
#include "platform/single_instance.h"

namespace twk::desktop::test {
namespace {

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
  rig::TempDir scratch("twk-desktop-instance");
  const auto& dir = scratch.path();
  auto socket = dir / "run" / "instance.sock";
  std::mutex m;
  std::condition_variable cv;
  std::vector<platform::InstanceStart> heard;
  auto first = platform::acquire_instance(socket, {{}, "/"}, [&](platform::InstanceStart s) {
    std::lock_guard l(m);
    heard.push_back(std::move(s));
    cv.notify_all();
  });
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_FALSE(first->handed_over());
  struct stat st{};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = platform::acquire_instance(socket, {{"--minimized", "a b"}, "/tmp"}, [](auto) {});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->handed_over());
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return !heard.empty(); }));
    EXPECT_EQ(heard[0].args, (std::vector<std::string>{"--minimized", "a b"}));
    EXPECT_EQ(heard[0].cwd, "/tmp");
  }

  // Once the first has ended, its socket is gone and a new start takes over;
  // a socket file left behind by a killed instance is no obstacle either.
  first->listener.reset();
  EXPECT_FALSE(std::filesystem::exists(socket));
  auto third = platform::acquire_instance(socket, {}, [](auto) {});
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->handed_over());
}

TEST(SingleInstance, RefusesAFolderOthersCanEnter) {
  rig::TempDir scratch("twk-desktop-instance-open");
  const auto& dir = scratch.path();
  std::filesystem::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0755);
  auto claim = platform::acquire_instance(dir / "run" / "instance.sock", {}, [](auto) {});
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().message.find("открыта другим пользователям"), std::string::npos) << claim.error().message;
}

TEST(Autostart, ExecQuotingOfTheEntry) {
  struct Case {
    const char* arg;
    const char* exec;
  } cases[] = {
      {"/opt/tarnwick/tarnwick-desktop", "/opt/tarnwick/tarnwick-desktop"},
      {"--minimized", "--minimized"},
      {"/home/a b/app", R"("/home/a b/app")"},
      {R"(/x/$HOME"q`\)", R"("/x/\\$HOME\\"q\\`\\\\")"},
      {"/x/100%", R"("/x/100%%")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::desktop_exec_arg(c.arg), c.exec) << c.arg;
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  rig::TempDir scratch("twk-desktop-autostart");
  const auto& dir = scratch.path();
  platform::Autostart entry(dir / "autostart" / "com.brellan.tarnwick.desktop", "Tarnwick", "/opt/t d/tarnwick-desktop",
                            {"--minimized"});
  EXPECT_FALSE(entry.is_enabled());
  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(entry.is_enabled());
  std::ifstream in(entry.entry());
  std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tarnwick\n"
            "Exec=\"/opt/t d/tarnwick-desktop\" --minimized\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(entry.disable());
  EXPECT_FALSE(entry.is_enabled());
  EXPECT_TRUE(entry.disable());  // nothing to remove is fine
}

TEST(Opener, OpensWebAndMailAddressesOnly) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "-e sh", "smb://host/share",
                          ""}) {
    auto opened = platform::open_url(url);
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error(), "адрес не открывается: " + std::string(url));
  }
}

}  // namespace
}  // namespace twk::desktop::test
