// The self-update end to end: the three commands through the dispatcher on
// the headless shell, against the fake update server and its request
// counter, with a stand-in setup program that records how it was started.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "apps/desktop/app/notifications_exit.h"
#include "apps/desktop/app/tests/desktop_app.h"
#include "apps/desktop/app_update/app_update.h"
#include "apps/desktop/app_update/app_update_install.h"
#include "apps/desktop/installer/agent_upload.h"
#include "apps/desktop/update_client/update_trust.h"
#include "base/files.h"
#include "base/sha256.h"
#include "platform/single_instance.h"
#include "shell/core/app.h"
#include "shell/headless/headless_backend.h"
#include "tests/rig/update_server/update_server.h"
#include "twk_desktop_ui.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::PageAnswer;
using test::kBodyDone;
using test::object;
constexpr std::string_view kWithdrawn = "предложенная версия больше не доступна";
constexpr std::string_view kSetupPath = "/files/Tarnwick-setup";

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// The fake update server with a helper that publishes app manifests.
struct Updates {
  rig::UpdateServer server;

  UpdateClient client() const {
    UpdateClient c{server.trust(), {}};
    c.https.retry_delay = 5ms;
    return c;
  }

  // Publishes `bytes` as the setup program and a signed manifest naming it
  // under `keys` with the digest `digest` (its own when empty).
  void publish(std::string_view version, std::string bytes, std::vector<std::string> keys = {"linux-x86_64"},
               std::optional<std::string> notes = std::nullopt, std::string digest = {}) {
    if (digest.empty()) digest = sha256_hex(bytes);
    server.put(std::string(kSetupPath), std::move(bytes));
    json::Value binaries = json::Value::object();
    for (const auto& key : keys)
      binaries.set(key, object({{"url", server.url(kSetupPath)}, {"sha256", digest}}));
    json::Value manifest = object({{"version", std::string(version)}});
    if (notes) manifest.set("notesUrl", *notes);
    manifest.set("binaries", std::move(binaries));
    server.put_signed("/updates/app.json", json::write_compact(manifest));
  }
  std::size_t manifests() const { return server.count("/updates/app.json"); }
  std::size_t downloads() const { return server.count(kSetupPath); }
};

// The program with the exit gate and the self-update's state on the shared
// harness, its run-event handler on; calls from any window reach the
// dispatcher, as when the permissions have let them through: the commands'
// own page check is under test.
class UpdateApp : public test::DesktopApp {
 public:
  explicit UpdateApp(const Updates& updates, std::chrono::milliseconds startup_timeout = STARTUP_CHECK_TIMEOUT)
      : DesktopApp(test::DesktopAppOptions{.check_app_commands = false, .on_run_event = on_run_event}),
        local(local_dir_.path()) {
    app->emplace<ExitGate>();
    AppUpdateOptions options;
    options.updates = updates.client();
    options.startup_timeout = startup_timeout;
    options.local_data_dir = [this]() -> expected<fs::path, std::string> {
      if (local_fails) return unexpected(std::string("не найдена папка данных пользователя: не задан HOME"));
      return local;
    };
    app->emplace<AppUpdateState>(std::move(options));
    state = app->try_state<AppUpdateState>();
  }
  ~UpdateApp() { tear_down(); }

  int run(std::function<void()> body) { return DesktopApp::run(std::move(body), 150s); }

  // Sends a call without waiting for its answer; its id.
  std::uint64_t send(const std::string& label, std::string command, json::Value args = json::Value::object()) {
    return DesktopApp::send(label, std::move(command), std::move(args)).value_or(0);
  }

  std::optional<PageAnswer> answer(const std::string& label, std::uint64_t id) {
    std::optional<std::pair<bool, json::Value>> got;
    on_main([&] { got = headless->window(label)->answer(id); });
    if (!got) return std::nullopt;
    return PageAnswer{got->first, std::move(got->second)};
  }

  PageAnswer call(const std::string& label, std::string command, json::Value args = json::Value::object()) {
    return DesktopApp::call(label, std::move(command), std::move(args), 90s);
  }

  PageAnswer check(std::optional<bool> startup = std::nullopt) {
    json::Value args = json::Value::object();
    if (startup) args.set("startup", *startup);
    return call("main", "app_update_check", std::move(args));
  }
  PageAnswer install(std::string requested) {
    return call("main", "app_update_install", object({{"requested", std::move(requested)}}));
  }

  bool received_event(const std::string& label, std::string_view name) {
    bool seen = false;
    on_main([&] { seen = DesktopApp::received_event(label, name); });
    return seen;
  }

  // The local data folder, removed after the application.
  rig::TempDir local_dir_{"twk-desktop-local"};
  fs::path local;
  bool local_fails = false;
  std::shared_ptr<AppUpdateState> state;
};

std::string offer_json(const Updates& u, std::string_view latest, std::string_view notes = "null") {
  return R"({"current":"0.4.3","latest":")" + std::string(latest) + R"(","notesUrl":)" + std::string(notes) +
         R"(,"downloadUrl":")" + u.server.url(kSetupPath) + R"(","installsItself":true})";
}

// ---- Constants and plain rules ------------------------------------------------

TEST(AppUpdateRules, ConstantsAndKeysDisjointFromTheAgents) {
  EXPECT_EQ(APP_MANIFEST_URL, product_update_trust().app_manifest_url());
  EXPECT_TRUE(APP_MANIFEST_URL.starts_with("https://"));
  EXPECT_TRUE(APP_MANIFEST_URL.ends_with("/updates/app.json"));
  EXPECT_EQ(STARTUP_CHECK_TIMEOUT, 3s);
  EXPECT_EQ(APP_PLATFORM_KEY, "linux-x86_64");
  // An agent binary can never be taken for the application's setup program.
  for (AgentArch arch : {AgentArch::X86_64, AgentArch::Aarch64}) EXPECT_NE(APP_PLATFORM_KEY, agent_arch_text(arch));
}

TEST(AppUpdateRules, SetupFileNameKeepsDigitsAndDots) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0.5.0", "Tarnwick-0.5.0-setup.exe"},
      {"0.5.0-rc.1", "Tarnwick-0.5.0.1-setup.exe"},
      {"1.2.3+build.7", "Tarnwick-1.2.3.7-setup.exe"},
      {"../../x/1.0", "Tarnwick-....1.0-setup.exe"},
      {"", "Tarnwick--setup.exe"},
  };
  for (auto [version, name] : cases) EXPECT_EQ(setup_program_file_name(version), name) << version;
}

TEST(AppUpdateRules, ErrorCodesAndMessages) {
  using Kind = AppUpdateError::Kind;
  struct Case {
    AppUpdateError error;
    std::string code, message;
  } cases[] = {
      {AppUpdateError::from(UpdateError::unreachable("connection failed")), "APP_UPDATE_UNREACHABLE",
       UpdateError::unreachable("connection failed").message()},
      {AppUpdateError::from(UpdateError::unreachable("http status: 404")), "APP_UPDATE_UNREACHABLE",
       "сайт обновлений недоступен: http status: 404"},
      {AppUpdateError::from(UpdateError::corrupted("x")), "APP_UPDATE_NONE",
       UpdateError::corrupted("x").message()},
      {AppUpdateError::from(UpdateError::no_arch("linux-x86_64")), "APP_UPDATE_NONE",
       UpdateError::no_arch("linux-x86_64").message()},
      {AppUpdateError::from(UpdateError::checksum()), "APP_UPDATE_UNTRUSTED",
       UpdateError::checksum().message()},
      {AppUpdateError::from(UpdateError::signature("bad")), "APP_UPDATE_UNTRUSTED",
       UpdateError::signature("bad").message()},
      {AppUpdateError::of(Kind::Withdrawn), "APP_UPDATE_NONE", std::string(kWithdrawn)},
      {AppUpdateError::of(Kind::Disk, "No space left on device"), "APP_UPDATE_DISK",
       "установщик не записался: No space left on device"},
      {AppUpdateError::of(Kind::LocalFolder, "не найдена папка данных пользователя: не задан HOME"),
       "APP_UPDATE_FAILED", "не найдена папка данных пользователя: не задан HOME"},
      {AppUpdateError::of(Kind::JobFailed, "job dropped"), "APP_UPDATE_FAILED",
       "фоновая задача обновления не завершилась: job dropped"},
      {AppUpdateError::of(Kind::NotStarted, "Exec format error"), "APP_UPDATE_FAILED",
       "установщик не запустился: Exec format error"},
  };
  for (auto& c : cases) {
    auto got = to_command_error(c.error);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.message, c.message);
  }
}

// ---- app_update_check ---------------------------------------------------------

TEST(AppUpdateCheck, OffersOnlyANewerVersionWithThisPlatformsEntry) {
  Updates u;
  UpdateApp a(u);
  struct Case {
    const char* name;
    std::function<void()> publish;
    bool ok;
    std::string json;  // the answer, or the error code
  };
  const Case cases[] = {
      {"newer", [&] { u.publish("0.5.0", "setup"); }, true, offer_json(u, "0.5.0")},
      {"with notes", [&] { u.publish("0.5.0", "setup", {"linux-x86_64"}, "https://n.example/0.5"); }, true,
       offer_json(u, "0.5.0", "\"https://n.example/0.5\"")},
      {"pre-release kept", [&] { u.publish("0.5.0-rc.1", "setup"); }, true, offer_json(u, "0.5.0-rc.1")},
      {"equal", [&] { u.publish("0.4.3", "setup"); }, true, "null"},
      {"older", [&] { u.publish("0.4.2", "setup"); }, true, "null"},
      {"two parts", [&] { u.publish("1.0", "setup"); }, true, "null"},
      {"letter first", [&] { u.publish("v0.5.0", "setup"); }, true, "null"},
      {"other platforms only", [&] { u.publish("0.5.0", "setup", {"windows-x86_64", "x86_64"}); }, true, "null"},
      {"changed after signing",
       [&] {
         u.publish("0.5.0", "setup");
         u.server.put("/updates/app.json", R"({"version":"9.9.9","binaries":{}})");
       },
       false, "APP_UPDATE_UNTRUSTED"},
      {"signed but damaged", [&] { u.server.put_signed("/updates/app.json", R"({"version":5})"); }, false,
       "APP_UPDATE_NONE"},
  };
  EXPECT_EQ(a.run([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      c.publish();
      auto got = a.check();
      EXPECT_EQ(got.ok, c.ok) << got.json();
      EXPECT_EQ(c.ok ? got.json() : got.code(), c.json);
    }
  }),
            kBodyDone);
  // Checks on demand leave the start-up answer alone.
  EXPECT_EQ(a.state->startup_offer.get(), nullptr);
  EXPECT_FALSE(a.state->later.load());
}

// An unreachable server at start: null, stored; a repeated start-up call
// answers from memory without a request; a check on demand asks again and
// reports the failure.
TEST(AppUpdateCheck, StartupFailureIsNullOnceAndNoFurtherRequest) {
  Updates u;
  UpdateApp a(u);
  u.publish("0.5.0", "setup");
  const rig::Reply drop{.drop_before_head = true};
  EXPECT_EQ(a.run([&] {
    u.server.script("/updates/app.json", {drop, drop, drop, drop});
    auto first = a.check(true);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.json(), "null");
    const auto asked = u.manifests();
    EXPECT_GE(asked, 1u);

    auto again = a.check(true);
    EXPECT_EQ(again.json(), "null");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(u.manifests(), asked);

    // The server is back: start-up calls still answer the stored null.
    EXPECT_EQ(a.check(true).json(), "null");
    EXPECT_EQ(u.manifests(), asked);
    u.server.script("/updates/app.json", {drop, drop, drop, drop});
    auto on_demand = a.check(std::nullopt);
    EXPECT_FALSE(on_demand.ok);
    EXPECT_EQ(on_demand.code(), "APP_UPDATE_UNREACHABLE");
    EXPECT_GT(u.manifests(), asked);
    // startup false is the same as no startup.
    EXPECT_EQ(a.check(false).json(), offer_json(u, "0.5.0"));
  }),
            kBodyDone);
}

// A server that does not answer in time: null within the start-up limit;
// the abandoned job runs on, and nothing asks again.
TEST(AppUpdateCheck, StartupCheckEndsAtItsTimeLimit) {
  Updates u;
  UpdateApp a(u);
  u.publish("0.5.0", "setup");
  EXPECT_EQ(a.run([&] {
    u.server.script("/updates/app.json", {rig::Reply{.head_delay = 8s}});
    const auto started = std::chrono::steady_clock::now();
    auto first = a.check(true);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(first.json(), "null");
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 7s) << "the start-up check waited for the server";
    EXPECT_EQ(u.manifests(), 1u);
    EXPECT_EQ(a.check(true).json(), "null");
    EXPECT_EQ(u.manifests(), 1u);
  }),
            kBodyDone);
}

// Concurrent start-up calls share one check.
TEST(AppUpdateCheck, ConcurrentStartupCallsShareOneRequest) {
  Updates u;
  UpdateApp a(u);
  u.publish("0.5.0", "setup");
  EXPECT_EQ(a.run([&] {
    u.server.script("/updates/app.json", {rig::Reply{.head_delay = 300ms}});
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(a.send("main", "app_update_check", object({{"startup", true}})));
    for (auto id : ids) {
      std::optional<PageAnswer> got;
      for (int i = 0; i < 5000 && !got; ++i) {
        got = a.answer("main", id);
        if (!got) std::this_thread::sleep_for(2ms);
      }
      ASSERT_TRUE(got);
      EXPECT_EQ(got->json(), offer_json(u, "0.5.0"));
    }
    EXPECT_EQ(u.manifests(), 1u);
  }),
            kBodyDone);
}

TEST(AppUpdateLater, BeforeAndAfterTheStartupCheck) {
  {
    SCOPED_TRACE("later first");
    Updates u;
    UpdateApp a(u);
    u.publish("0.5.0", "setup");
    EXPECT_EQ(a.run([&] {
      auto later = a.call("main", "app_update_later");
      EXPECT_TRUE(later.ok);
      EXPECT_EQ(later.json(), "null");
      // The start-up check still makes its one request, but answers null.
      EXPECT_EQ(a.check(true).json(), "null");
      EXPECT_EQ(u.manifests(), 1u);
      ASSERT_NE(a.state->startup_offer.get(), nullptr);
      EXPECT_TRUE(a.state->startup_offer.get()->has_value());
      // A check on demand still offers.
      EXPECT_EQ(a.check().json(), offer_json(u, "0.5.0"));
    }),
              kBodyDone);
  }
  {
    SCOPED_TRACE("later after");
    Updates u;
    UpdateApp a(u);
    u.publish("0.5.0", "setup");
    EXPECT_EQ(a.run([&] {
      EXPECT_EQ(a.check(true).json(), offer_json(u, "0.5.0"));
      EXPECT_EQ(a.check(true).json(), offer_json(u, "0.5.0"));
      EXPECT_TRUE(a.call("main", "app_update_later").ok);
      EXPECT_EQ(a.check(true).json(), "null");
      EXPECT_EQ(u.manifests(), 1u);
      EXPECT_EQ(a.check().json(), offer_json(u, "0.5.0"));
    }),
              kBodyDone);
  }
}

TEST(AppUpdateCommands, OtherWindowsAndBadArguments) {
  Updates u;
  UpdateApp a(u);
  u.publish("0.5.0", "setup");
  const std::string not_for_page =
      R"({"code":"COMMAND_NOT_FOR_PAGE","message":"окно «tray-panel» не может звать команды приложения"})";
  EXPECT_EQ(a.run([&] {
    for (auto [command, args] : std::initializer_list<std::pair<const char*, json::Value>>{
             {"app_update_check", object({{"startup", true}})},
             {"app_update_check", json::Value::object()},
             {"app_update_later", json::Value::object()},
             {"app_update_install", object({{"requested", "0.5.0"}})}}) {
      auto got = a.call("tray-panel", command, args);
      EXPECT_FALSE(got.ok) << command;
      EXPECT_EQ(got.json(), not_for_page) << command;
    }
    // The layer's own argument errors, before the page check.
    for (auto [command, args] : std::initializer_list<std::pair<const char*, json::Value>>{
             {"app_update_check", object({{"startup", "yes"}})},
             {"app_update_check", object({{"startup", 1}})},
             {"app_update_install", json::Value::object()},
             {"app_update_install", object({{"requested", 5}})}}) {
      auto got = a.call("tray-panel", command, args);
      EXPECT_FALSE(got.ok) << command;
      EXPECT_TRUE(got.value.is_string()) << command << ": " << got.json();
    }
    EXPECT_EQ(a.check(std::nullopt).json(), offer_json(u, "0.5.0"));
    auto null_startup = a.call("main", "app_update_check", object({{"startup", nullptr}}));
    EXPECT_EQ(null_startup.json(), offer_json(u, "0.5.0"));
  }),
            kBodyDone);
  EXPECT_EQ(u.manifests(), 2u);
  EXPECT_EQ(u.downloads(), 0u);
  EXPECT_FALSE(a.state->later.load());
  EXPECT_EQ(a.state->startup_offer.get(), nullptr);
  EXPECT_FALSE(fs::exists(a.local / "updates"));
}

// The program is ending and its blocking pool takes no more work: a check
// on demand and an install answer APP_UPDATE_FAILED and say why; the
// start-up check answers null.
TEST(AppUpdateCommands, JobsTheStoppedPoolDropsFail) {
  Updates u;
  UpdateApp a(u);
  u.publish("0.5.0", "setup");
  a.runtime->stop_blocking();
  const std::string dropped = "фоновая задача обновления не завершилась: " + JobDropped{}.message();
  EXPECT_EQ(a.run([&] {
    for (const PageAnswer& got : {a.check(), a.install("0.5.0")}) {
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.code(), "APP_UPDATE_FAILED");
      EXPECT_EQ(got.message(), dropped);
    }
    EXPECT_EQ(a.check(true).json(), "null");
  }),
            kBodyDone);
  EXPECT_EQ(u.manifests(), 0u);
  EXPECT_FALSE(fs::exists(a.local / "updates"));
  EXPECT_FALSE(a.state->later.load());
}

// ---- app_update_install -----------------------------------------------------------

TEST(AppUpdateInstall, WithdrawnOffersDownloadNothing) {
  Updates u;
  UpdateApp a(u);
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string requested;
  };
  const Case cases[] = {
      {"server moved on", [&] { u.publish("0.6.0", "setup"); }, "0.5.0"},
      {"trailing space", [&] { u.publish("0.5.0", "setup"); }, "0.5.0 "},
      {"letter case", [&] { u.publish("0.5.0-RC.1", "setup"); }, "0.5.0-rc.1"},
      {"not newer", [&] { u.publish("0.4.3", "setup"); }, "0.4.3"},
      {"entry removed", [&] { u.publish("0.5.0", "setup", {"windows-x86_64"}); }, "0.5.0"},
  };
  EXPECT_EQ(a.run([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      c.publish();
      auto got = a.install(c.requested);
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.code(), "APP_UPDATE_NONE");
      EXPECT_EQ(got.message(), kWithdrawn);
    }
  }),
            kBodyDone);
  EXPECT_EQ(u.downloads(), 0u);
  EXPECT_FALSE(fs::exists(a.local / "updates"));
  EXPECT_FALSE(a.state->later.load());
}

// Refusals after the manifest: nothing lands under a final name, the
// application keeps running and "later" stays clear.
TEST(AppUpdateInstall, UntrustedDiskAndResolverFailures) {
  Updates u;
  UpdateApp a(u);
  EXPECT_EQ(a.run([&] {
    {
      SCOPED_TRACE("bad digest");
      fs::create_directories(a.local / "updates");
      ASSERT_TRUE(write_file_atomically(a.local / "updates" / "Tarnwick-0.5.0-setup.exe", "earlier"));
      u.publish("0.5.0", "new setup", {"linux-x86_64"}, std::nullopt, sha256_hex("something else"));
      auto got = a.install("0.5.0");
      EXPECT_EQ(got.code(), "APP_UPDATE_UNTRUSTED");
      EXPECT_EQ(u.downloads(), 1u);
      EXPECT_EQ(names_in(a.local / "updates"), std::set<std::string>{"Tarnwick-0.5.0-setup.exe"});
      EXPECT_EQ(file_bytes(a.local / "updates" / "Tarnwick-0.5.0-setup.exe"), "earlier");
      fs::remove_all(a.local / "updates");
    }
    {
      SCOPED_TRACE("updates is a file");
      u.publish("0.5.0", "setup");
      ASSERT_TRUE(write_file_atomically(a.local / "updates", "not a folder"));
      auto got = a.install("0.5.0");
      EXPECT_EQ(got.code(), "APP_UPDATE_DISK");
      EXPECT_TRUE(got.message().starts_with("установщик не записался: ")) << got.message();
      EXPECT_EQ(names_in(a.local), std::set<std::string>{"updates"});
      fs::remove(a.local / "updates");
    }
    {
      SCOPED_TRACE("no local folder");
      a.local_fails = true;
      auto got = a.install("0.5.0");
      EXPECT_EQ(got.code(), "APP_UPDATE_FAILED");
      EXPECT_EQ(got.message(), "не найдена папка данных пользователя: не задан HOME");
      a.local_fails = false;
    }
    {
      SCOPED_TRACE("server unreachable");
      const rig::Reply drop{.drop_before_head = true};
      u.server.script("/updates/app.json", {drop, drop, drop, drop});
      EXPECT_EQ(a.install("0.5.0").code(), "APP_UPDATE_UNREACHABLE");
    }
  }),
            kBodyDone);
  EXPECT_FALSE(a.state->later.load());
}

// A file that verifies but cannot run: APP_UPDATE_FAILED, the file stays,
// the application runs on; the updates folder and the local data folder are
// made when missing.
TEST(AppUpdateInstall, AProgramThatDoesNotStartLeavesTheAppRunning) {
  Updates u;
  UpdateApp a(u);
  fs::remove_all(a.local);
  std::mt19937 random(7);
  std::string bytes(4096, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  bytes[0] = 'X';  // neither "#!" nor an executable's magic
  u.publish("1.2.3+build.7", bytes);
  EXPECT_EQ(a.run([&] {
    auto got = a.install("1.2.3+build.7");
    EXPECT_EQ(got.code(), "APP_UPDATE_FAILED");
    EXPECT_TRUE(got.message().starts_with("установщик не запустился: ")) << got.message();
    const fs::path stored = a.local / "updates" / "Tarnwick-1.2.3.7-setup.exe";
    EXPECT_EQ(file_bytes(stored), bytes);
    EXPECT_EQ(fs::status(stored).permissions(), fs::perms::owner_all);
    EXPECT_EQ(names_in(a.local / "updates"), std::set<std::string>{"Tarnwick-1.2.3.7-setup.exe"});
    // Still running and still answering.
    EXPECT_TRUE(a.check().ok);
  }),
            kBodyDone);
  EXPECT_FALSE(a.state->later.load());
}

// Whether every descriptor of this process above 2 that is not in `before`
// is close-on-exec; the ones that are not, otherwise.
std::vector<std::string> inheritable_fds(const std::set<int>& before) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    if (fd <= 2 || before.contains(fd)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // the listing's own descriptor, closed by now
    if (!(flags & FD_CLOEXEC)) {
      std::error_code ec;
      out.push_back(std::to_string(fd) + " -> " + fs::read_symlink(e.path(), ec).string());
    }
  }
  return out;
}

std::set<int> open_fds() {
  std::set<int> fds;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(e.path().filename().string()));
  return fds;
}

std::map<std::string, std::vector<std::string>> read_record(const fs::path& path) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in(file_bytes(path));
  for (std::string line; std::getline(in, line);) {
    auto colon = line.find(':');
    if (colon != std::string::npos) out[line.substr(0, colon)].push_back(line.substr(colon + 1));
  }
  return out;
}

// While it lives, the calling thread (and every thread it starts) blocks
// SIGUSR1 and the process ignores SIGUSR2, as whoever started the
// application may have left them.
class BlockedAndIgnored {
 public:
  BlockedAndIgnored() {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &usr2_);
  }
  ~BlockedAndIgnored() {
    sigaction(SIGUSR2, &usr2_, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }
  BlockedAndIgnored(const BlockedAndIgnored&) = delete;
  BlockedAndIgnored& operator=(const BlockedAndIgnored&) = delete;

 private:
  sigset_t mask_{};
  struct sigaction usr2_ {};
};

// The whole hand-over while the main page holds unsaved notifications: the
// verified program is stored and started with "/P" "/UPDATER" "/R", in this
// process's working folder and environment, in a session of its own, with
// no descriptor but 0, 1 and 2, and no signal blocked or ignored though this
// process blocks one and ignores another; the page gets null, the exit
// waits for the page's flush, a start-up check meanwhile answers null, and
// the exit then ends the run with 0. No zombie stays behind.
TEST(AppUpdateInstall, HandsOverToTheVerifiedSetupProgram) {
  const BlockedAndIgnored signals;
  Updates u;
  // What this process had before the application (the test server's own
  // sockets among them) is not the application's.
  const std::set<int> inherited = open_fds();
  UpdateApp a(u);
  rig::TempDir scratch("twk-desktop-cwd");
  const fs::path work = scratch.path();
  const fs::path record = work / "record.txt";
  const fs::path previous_cwd = fs::current_path();
  fs::current_path(work);
  ::setenv("TWK_STUB_RECORD", record.c_str(), 1);
  // A single-instance socket and a finished download are open in this
  // process when the program starts.
  auto instance = platform::acquire_instance(work / "run" / "instance.sock", {}, [](platform::InstanceStart) {});
  ASSERT_TRUE(instance) << instance.error().message;
  const std::string stub = file_bytes(TWK_STUB_SETUP);
  ASSERT_FALSE(stub.empty());
  u.publish("0.5.0", stub);
  // An earlier attempt's file of the same name is replaced.
  ASSERT_TRUE(write_file_atomically(a.local / "updates" / "Tarnwick-0.5.0-setup.exe", "older attempt"));

  std::uint64_t exit_ready = 0;
  const int code = a.run([&] {
    a.send("main", "plugin:event|listen",
           object({{"event", std::string(NOTIFICATIONS_FLUSH_EVENT)}, {"handler", 1}}));
    EXPECT_TRUE(a.call("main", "notifications_exit_arm").ok);
    auto got = a.install("0.5.0");
    EXPECT_TRUE(got.ok) << got.json();
    EXPECT_EQ(got.json(), "null");
    EXPECT_TRUE(a.state->later.load());
    const fs::path stored = a.local / "updates" / "Tarnwick-0.5.0-setup.exe";
    EXPECT_EQ(file_bytes(stored), stub);
    EXPECT_EQ(fs::status(stored).permissions(), fs::perms::owner_all);
    EXPECT_EQ(names_in(a.local / "updates"), std::set<std::string>{"Tarnwick-0.5.0-setup.exe"});
    // The exit is held for the page's flush.
    bool flushed = false;
    for (int i = 0; i < 2500 && !flushed; ++i) {
      flushed = a.received_event("main", NOTIFICATIONS_FLUSH_EVENT);
      if (!flushed) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(flushed);
    EXPECT_EQ(a.check(true).json(), "null");
    // The program ran.
    for (int i = 0; i < 5000 && !fs::exists(record); ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(fs::exists(record));
    EXPECT_TRUE(inheritable_fds(inherited).empty()) << ::testing::PrintToString(inheritable_fds(inherited));
    exit_ready = a.send("main", "notifications_exit_ready");
    // The loop ends with that exit; the body ends here.
    std::this_thread::sleep_for(50ms);
  });
  EXPECT_EQ(code, 0);
  EXPECT_NE(exit_ready, 0u);
  fs::current_path(previous_cwd);
  ::unsetenv("TWK_STUB_RECORD");

  auto seen = read_record(record);
  EXPECT_EQ(seen["arg"], (std::vector<std::string>{"/P", "/UPDATER", "/R"}));
  EXPECT_EQ(seen["cwd"], std::vector<std::string>{work.string()});
  EXPECT_EQ(seen["fd"], (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(seen["session"], std::vector<std::string>{"1"});
  EXPECT_EQ(seen["blocked"], std::vector<std::string>{"0"});
  EXPECT_EQ(seen["ignored"], std::vector<std::string>{"0"});
  ASSERT_EQ(seen["pid"].size(), 1u);
  // Collected once it ended: no zombie of it stays in the process table.
  const fs::path proc = "/proc/" + seen["pid"][0];
  for (int i = 0; i < 5000 && fs::exists(proc); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(fs::exists(proc)) << "the setup program is still in the process table";
}

}  // namespace
}  // namespace twk::desktop
