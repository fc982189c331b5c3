// The backend as a process: twk-invoke (the real backend on the headless
// shell) and the real program under a display, each with its own HOME.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A temporary HOME with its configuration and runtime folders.
struct Home {
  fs::path root;
  Home() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("twk-app-home-" + std::to_string(rd()));
    fs::create_directories(root / "config");
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Home() { fs::remove_all(root); }
  fs::path data() const { return root / "config" / "com.brellan.tarnwick"; }
  std::vector<std::string> env() const {
    return {"HOME=" + root.string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_RUNTIME_DIR=" + (root / "runtime").string(), "XDG_DATA_HOME=" + (root / "share").string(),
            "XDG_CACHE_HOME=" + (root / "cache").string(), "NO_AT_BRIDGE=1"};
  }
};

// A child process with piped standard streams.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::vector<std::string>& env_overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      bool overridden = false;
      for (const auto& o : env_overrides) overridden |= v.substr(0, v.find('=')) == o.substr(0, o.find('='));
      if (!overridden) env.push_back(v);
    }
    env.insert(env.end(), env_overrides.begin(), env_overrides.end());
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    auto cargs = pointers(argv);
    auto cenv = pointers(env);
    EXPECT_EQ(posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, cargs.data(), cenv.data()), 0) << argv[0];
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_reader_ = std::thread([this, fd = err[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) err_.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
    });
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait(10s);
    }
    close_input();
    if (out_ >= 0) ::close(out_);
    if (err_reader_.joinable()) err_reader_.join();
  }

  void write_line(const std::string& line) {
    std::string l = line + "\n";
    EXPECT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // One line of standard output, or nothing after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The wait status, or nothing when the process is still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) status_ = st;
      else if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      else std::this_thread::sleep_for(10ms);
    }
    return status_;
  }
  // Standard error, complete once the process has ended.
  std::string err() {
    if (err_reader_.joinable()) err_reader_.join();
    return err_;
  }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_, err_;
  std::thread err_reader_;
  std::optional<int> status_;
};

bool exited_with(std::optional<int> status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}
bool ended_abnormally(std::optional<int> status) { return status && WIFSIGNALED(*status); }

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

TEST(Invoke, FirstRunAnswersAndWritesNothing) {
  Home home;
  Child c({TWK_INVOKE}, home.env());
  c.write_line(R"({"window":"main","cmd":"get_appearance"})");
  EXPECT_EQ(c.read_line(), R"({"ok":null})");
  c.write_line(R"({"window":"tray-panel","cmd":"get_appearance"})");
  EXPECT_EQ(c.read_line(), R"({"err":"Command get_appearance not allowed by ACL"})");
  c.write_line(R"({"window":"tray-panel","cmd":"tray_menu"})");
  EXPECT_EQ(c.read_line(), R"({"ok":null})");
  c.write_line(R"({"window":"main","cmd":"ssh_disconnect","args":{"sessionId":"ssh-9"}})");
  EXPECT_EQ(c.read_line(), R"({"ok":null})");
  c.close_input();
  EXPECT_TRUE(exited_with(c.wait(), 0));
  EXPECT_EQ(c.err(), "");
  // Only the notification store's lock, which every start takes.
  std::vector<fs::path> written;
  for (const auto& e : fs::recursive_directory_iterator(home.data())) written.push_back(e.path().lexically_relative(home.data()));
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<fs::path>{"wisp-notifications", "wisp-notifications/history.lock"}));
}

// Entries under `folder` (itself included) with a group or other bit, by
// their path under the home; links are not followed.
std::vector<std::string> open_entries(const Home& home, const fs::path& folder) {
  std::vector<std::string> open;
  auto check = [&](const fs::path& p) {
    const auto st = fs::symlink_status(p);
    if (fs::is_symlink(st)) return;
    if ((st.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
      open.push_back(p.lexically_relative(home.root).string());
  };
  if (!fs::exists(fs::symlink_status(folder))) return {"absent: " + folder.lexically_relative(home.root).string()};
  check(folder);
  if (fs::is_directory(fs::symlink_status(folder)))
    for (const auto& e : fs::recursive_directory_iterator(folder)) check(e.path());
  return open;
}

// The permission bits of a path (not following a link).
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

void make_file(const fs::path& p, unsigned mode) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "earlier";
  ::chmod(p.c_str(), mode);
}

// Under a session's usual umask 022 the program's own folders and files are
// still the user's alone: the roaming data folder and its files, the web
// view's data beside them, and the cache folder where the web engine keeps
// its HSTS store (the real program under a display). Folders an earlier
// version made under that umask (0755, its web engine's files 0644) are
// tightened when the program starts; a link inside is never followed and
// what it points at keeps its modes. (The local data folder, its "updates"
// and a downloaded setup program: PrivateDownload, under netns-run.)
TEST(Invoke, WhatTheProgramWritesIsPrivateUnderAnOpenUmask) {
  struct Row {
    const char* name;
    bool desktop;  // the real program (a web view) instead of twk-invoke
    std::function<void(const Home&)> earlier;
  };
  const Row rows[] = {
      {"first run: settings", false, [](const Home&) {}},
      {"first run: the web view's data and cache", true, [](const Home&) {}},
      {"an earlier version's open folders", false,
       [](const Home& home) {
         const fs::path local = home.root / "share" / "com.brellan.tarnwick";
         const fs::path cache = home.root / "cache" / "com.brellan.tarnwick";
         make_file(home.data() / "webview" / "localstorage" / "tarnwick_0.localstorage", 0644);
         // A newer version's download, which this start keeps.
         make_file(local / "updates" / "Tarnwick-9.0.0-setup.exe", 0755);
         make_file(cache / "webview" / "hsts-storage.sqlite", 0644);
         make_file(home.root / "elsewhere" / "file.txt", 0644);
         fs::create_symlink(home.root / "elsewhere", cache / "webview" / "link-to-folder");
         fs::create_symlink(home.root / "elsewhere" / "file.txt", cache / "link-to-file");
         for (const fs::path& folder :
              {home.data(), home.data() / "webview", home.data() / "webview" / "localstorage", local, local / "updates",
               cache, cache / "webview", home.root / "elsewhere"})
           ::chmod(folder.c_str(), 0755);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.desktop && !have_display()) continue;  // CI without a display: the other rows still run
    Home home;
    row.earlier(home);
    const fs::path cache = home.root / "cache" / "com.brellan.tarnwick";
    const mode_t old = ::umask(022);
    std::optional<Child> c;
    if (row.desktop) {
      c.emplace(std::vector<std::string>{TWK_DESKTOP}, home.env());
    } else {
      c.emplace(std::vector<std::string>{TWK_INVOKE}, home.env());
    }
    ::umask(old);
    if (row.desktop) {
      // The web engine writes its HSTS store into the cache once its network
      // process runs.
      auto hsts = [&] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(cache, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
          if (it->path().filename() == "hsts-storage.sqlite") return true;
        return false;
      };
      for (int i = 0; i < 1200 && !hsts() && !c->wait(0ms); ++i) std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(hsts()) << c->err();
      EXPECT_TRUE(fs::exists(home.data() / "webview"));
    } else {
      c->write_line(
          R"({"window":"main","cmd":"save_appearance","args":{"json":"{\"brand\":\"toffee\",\"theme\":\"dark\",\"resolvedTheme\":\"dark\",\"motion\":\"full\",\"windowBackground\":\"#201814\",\"language\":\"ru\",\"version\":1}"}})");
      EXPECT_EQ(c->read_line(), R"({"ok":null})");
      c->close_input();
      EXPECT_TRUE(exited_with(c->wait(), 0));
      ASSERT_TRUE(fs::exists(home.data() / "appearance.json")) << c->err();
    }
    EXPECT_EQ(open_entries(home, home.data()), std::vector<std::string>{});
    EXPECT_EQ(mode_of(home.data()), 0700u);
    if (row.desktop || fs::exists(cache)) {
      EXPECT_EQ(open_entries(home, cache), std::vector<std::string>{});
      EXPECT_EQ(mode_of(cache), 0700u);
    }
    if (fs::exists(home.root / "elsewhere")) {
      const fs::path local = home.root / "share" / "com.brellan.tarnwick";
      EXPECT_EQ(open_entries(home, local), std::vector<std::string>{});
      EXPECT_EQ(mode_of(local / "updates" / "Tarnwick-9.0.0-setup.exe"), 0700u);
      EXPECT_EQ(mode_of(home.data() / "webview" / "localstorage" / "tarnwick_0.localstorage"), 0600u);
      EXPECT_EQ(mode_of(cache / "webview" / "hsts-storage.sqlite"), 0600u);
      // What links inside point at is not the program's.
      EXPECT_EQ(mode_of(home.root / "elsewhere"), 0755u);
      EXPECT_EQ(mode_of(home.root / "elsewhere" / "file.txt"), 0644u);
    }
  }
}

TEST(Invoke, KnownHostsWithoutHostsIsSetAside) {
  Home home;
  fs::create_directories(home.data());
  std::ofstream(home.data() / "known_hosts.json") << R"({"version":1})";
  Child c({TWK_INVOKE}, home.env());
  c.write_line(R"({"window":"main","cmd":"get_appearance"})");
  EXPECT_EQ(c.read_line(), R"({"ok":null})");
  c.close_input();
  EXPECT_TRUE(exited_with(c.wait(), 0));
  std::string err = c.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("known_hosts.json"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(home.data() / "known_hosts.json"));
  int set_aside = 0;
  for (const auto& e : fs::directory_iterator(home.data()))
    set_aside += e.path().filename().string().starts_with("known_hosts.json.broken.");
  EXPECT_EQ(set_aside, 1);
}

TEST(Invoke, ServersJsonThatCannotBeReadEndsTheStartAbnormally) {
  Home home;
  fs::create_directories(home.data());
  // A link to itself cannot be opened (ELOOP); a file that is merely strange
  // (a folder, a FIFO) is set aside instead and the start goes on.
  fs::create_symlink("servers.json", home.data() / "servers.json");
  Child c({TWK_INVOKE}, home.env());
  c.write_line(R"({"window":"main","cmd":"get_appearance"})");
  EXPECT_TRUE(ended_abnormally(c.wait()));
  EXPECT_EQ(c.read_line(1s), std::nullopt);
  EXPECT_NE(c.err().find("не удалось прочитать или записать список серверов: "), std::string::npos) << c.err();
}

// The entry goes to the XDG configuration folder, where desktops read it,
// also when APPDATA moves the program's own data elsewhere.
TEST(Invoke, SignInEntryThroughTheAutostartPlugin) {
  Home home;
  auto env = home.env();
  env.push_back("APPDATA=" + (home.root / "appdata").string());
  Child c({TWK_INVOKE}, env);
  auto entry = home.root / "config" / "autostart" / "com.brellan.tarnwick.desktop";
  c.write_line(R"({"window":"main","cmd":"plugin:autostart|enable"})");
  EXPECT_EQ(c.read_line(), R"({"ok":null})");
  EXPECT_FALSE(fs::exists(home.root / "appdata" / "autostart"));
  std::ifstream in(entry);
  std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find("\nExec=" + std::string(TWK_INVOKE) + " --minimized\n"), std::string::npos) << text;
  c.write_line(R"({"window":"main","cmd":"plugin:autostart|is_enabled"})");
  EXPECT_EQ(c.read_line(), R"({"ok":true})");
  c.write_line(R"({"window":"main","cmd":"plugin:autostart|disable"})");
  EXPECT_EQ(c.read_line(), R"({"ok":null})");
  c.write_line(R"({"window":"tray-panel","cmd":"plugin:autostart|enable"})");
  EXPECT_EQ(c.read_line(), R"({"err":"Command plugin:autostart|enable not allowed by ACL"})");
  c.close_input();
  EXPECT_TRUE(exited_with(c.wait(), 0));
  EXPECT_FALSE(fs::exists(entry));
}

TEST(Invoke, APlugInThatCannotStartEndsTheStartWithCodeOne) {
  Home home;
  // The single-instance socket's folder is open to other users: refused.
  auto folder = home.root / "runtime" / "com.brellan.tarnwick";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  Child c({TWK_INVOKE, "--single-instance"}, home.env());
  EXPECT_TRUE(exited_with(c.wait(), 1));
  EXPECT_EQ(c.err(), "Tarnwick не удалось запустить: плагин single-instance: папка " + folder.string() +
                         " чужая или открыта другим пользователям\n");
  EXPECT_FALSE(fs::exists(folder / "instance.sock"));
}

TEST(Desktop, ServersJsonThatCannotBeReadEndsTheStartAbnormally) {
  if (!have_display()) GTEST_SKIP() << "needs a display (Xvfb)";
  Home home;
  fs::create_directories(home.data());
  fs::create_symlink("servers.json", home.data() / "servers.json");  // cannot be opened (ELOOP)
  Child c({TWK_DESKTOP}, home.env());
  EXPECT_TRUE(ended_abnormally(c.wait()));
  EXPECT_NE(c.err().find("не удалось прочитать или записать список серверов: "), std::string::npos) << c.err();
  EXPECT_EQ(c.err().find("показываем сами"), std::string::npos);
}

TEST(Desktop, SecondStartExitsZeroAndBringsTheFirstForward) {
  if (!have_display()) GTEST_SKIP() << "needs a display (Xvfb)";
  Home home;
  Child first({TWK_INVOKE, "--single-instance"}, home.env());
  first.write_line(R"({"window":"main","cmd":"plugin:window|is_visible"})");
  ASSERT_EQ(first.read_line(), R"({"ok":false})");
  first.write_line(R"({"window":"main","cmd":"app_start_hidden"})");
  ASSERT_EQ(first.read_line(), R"({"ok":null})");

  Child second({TWK_DESKTOP, "--minimized"}, home.env());
  EXPECT_TRUE(exited_with(second.wait(), 0));
  EXPECT_EQ(second.err(), "");

  // The hand-over is answered once the first has queued the window work;
  // the window is shown on its main thread right after.
  std::string visible;
  for (int i = 0; i < 100 && visible != R"({"ok":true})"; ++i) {
    first.write_line(R"({"window":"main","cmd":"plugin:window|is_visible"})");
    visible = first.read_line().value_or("");
    if (visible != R"({"ok":true})") std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(visible, R"({"ok":true})");
  first.write_line(R"({"window":"main","cmd":"plugin:window|is_focused"})");
  EXPECT_EQ(first.read_line(), R"({"ok":true})");
  first.close_input();
  EXPECT_TRUE(exited_with(first.wait(), 0));
  EXPECT_EQ(first.err(), "");
  EXPECT_FALSE(fs::exists(home.root / "runtime" / "com.brellan.tarnwick" / "instance.sock"));
}

}  // namespace
