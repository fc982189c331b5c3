// The operating-system pieces of the start: the single-instance hand-over
// and the sign-in entry.
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "apps/desktop/app/tests/harness.h"
#include "platform/autostart.h"
#include "platform/opener.h"
#include "platform/single_instance.h"

namespace twk::desktop::test {
namespace {

// The first claim's callback runs apart from the test thread, so each hand-over is pushed under
// the mutex and announced on the condition variable that the test waits on below.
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
  // The test never creates the "run" folder; acquire_instance makes it. Masking with 0777 drops
  // the file-type bits so only the permission bits are compared against 0700.
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The argument "a b" holds a space; the check below proves it arrives as one element together
  // with the second start's working folder.
  auto second = platform::acquire_instance(socket, {{"--minimized", "a b"}, "/tmp"}, [](auto) {});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->handed_over());
  {
    std::unique_lock l(m);
    // The predicate form returns false after five seconds if the callback never ran, so a lost
    // hand-over fails the test instead of hanging it.
    ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return !heard.empty(); }));
    EXPECT_EQ(heard[0].args, (std::vector<std::string>{"--minimized", "a b"}));
    EXPECT_EQ(heard[0].cwd, "/tmp");
  }

  // Once the first has ended, its socket is gone and a new start takes over;
  // a socket file left behind by a killed instance is no obstacle either.
  first->listener.reset();
  EXPECT_FALSE(std::filesystem::exists(socket));
  // A claim with no arguments succeeds as the owner again, because the socket path is free.
  auto third = platform::acquire_instance(socket, {}, [](auto) {});
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->handed_over());
}

TEST(SingleInstance, RefusesAFolderOthersCanEnter) {
  rig::TempDir scratch("twk-desktop-instance-open");
  const auto& dir = scratch.path();
  std::filesystem::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0755);
  // The folder already exists with read and execute bits for group and others, so acquire_instance
  // returns an error instead of a claim. The message is matched by substring only, so the text
  // around it may change.
  auto claim = platform::acquire_instance(dir / "run" / "instance.sock", {}, [](auto) {});
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().message.find("открыта другим пользователям"), std::string::npos) << claim.error().message;
}

// Without a runtime folder the socket lives in a folder of this user's in
// /tmp; a name there that someone else took first (or left open) does not
// keep the program from starting: the socket moves to the local data folder.
TEST(SingleInstance, WithoutARuntimeFolderATakenTmpNameIsPassedOver) {
  rig::TempDir scratch("twk-desktop-instance-tmp");
  const auto shared = scratch.path() / "tmp";
  std::filesystem::create_directories(shared);
  struct Env {
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    void set(const char* name, std::optional<std::string> value) {
      const char* old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
    ~Env() {
      for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        if (it->second) ::setenv(it->first, it->second->c_str(), 1);
        else ::unsetenv(it->first);
    }
  } env;
  // With both runtime variables unset, instance_socket_path builds its path under the base passed
  // in. XDG_DATA_HOME points inside the scratch folder so the fallback lands there too.
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("LOCALAPPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", (scratch.path() / "share").string());

  // The per-user name ends with the numeric user id, so two users sharing one tmp base get
  // different folders.
  const auto own = shared / ("com.brellan.tarnwick-" + std::to_string(::getuid()));
  auto first = platform::instance_socket_path(shared);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, own / "instance.sock");

  // The per-user folder is recreated at 0755, so it is open to others, and the path moves to the
  // data folder.
  std::filesystem::remove(own);
  std::filesystem::create_directories(own);
  ::chmod(own.c_str(), 0755);
  auto moved = platform::instance_socket_path(shared);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(*moved, scratch.path() / "share" / "com.brellan.tarnwick" / "instance" / "instance.sock");
  // The moved path is usable at once: the claim creates the folders it needs.
  auto claim = platform::acquire_instance(*moved, {}, [](auto) {});
  ASSERT_TRUE(claim) << claim.error().message;
  EXPECT_FALSE(claim->handed_over());
}

// The cases show plain arguments kept as they are; a space, a percent sign or an empty string
// bring double quotes. Percent is doubled, and $, ", backtick and backslash each gain a backslash,
// which is then doubled again, so one backslash ends as four.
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

// TryExec names the program as a plain string value, so that a desktop
// skips the entry once the program is gone instead of failing to start it.
TEST(Autostart, TryExecNamesTheProgram) {
  // TryExec is written unquoted, with % and $ left alone; only a backslash is doubled.
  struct Case {
    const char* program;
    const char* line;
  } cases[] = {
      {"/opt/tarnwick/tarnwick-desktop", "\nTryExec=/opt/tarnwick/tarnwick-desktop\n"},
      {"/home/a b/100% $x/app", "\nTryExec=/home/a b/100% $x/app\n"},
      {"/x/back\\slash/app", "\nTryExec=/x/back\\\\slash/app\n"},
  };
  for (const auto& c : cases) {
    // Only entry_text is read and enable is never called, so the result rests on the generated
    // text alone.
    const platform::Autostart entry("/tmp/unused.desktop", "Tarnwick", c.program, {"--minimized"});
    EXPECT_NE(entry.entry_text().find(c.line), std::string::npos) << entry.entry_text();
  }
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  rig::TempDir scratch("twk-desktop-autostart");
  const auto& dir = scratch.path();
  // The program path holds a space, so the expected text shows Exec quoted while TryExec stays
  // plain.
  platform::Autostart entry(dir / "autostart" / "com.brellan.tarnwick.desktop", "Tarnwick", "/opt/t d/tarnwick-desktop",
                            {"--minimized"});
  EXPECT_FALSE(entry.is_enabled());
  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(entry.is_enabled());
  std::ifstream in(entry.entry());
  std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tarnwick\nTryExec=/opt/t d/tarnwick-desktop\n"
            "Exec=\"/opt/t d/tarnwick-desktop\" --minimized\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(entry.disable());
  EXPECT_FALSE(entry.is_enabled());
  // A second disable, with no file left to remove, still reports success.
  EXPECT_TRUE(entry.disable());  // nothing to remove is fine
}

TEST(Opener, OpensWebAndMailAddressesOnly) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "-e sh", "smb://host/share",
                          ""}) {
    // Every listed address is refused, and the error repeats the address as given, the empty one
    // included.
    auto opened = platform::open_url(url);
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error(), "адрес не открывается: " + std::string(url));
  }
}

}  // namespace
}  // namespace twk::desktop::test
