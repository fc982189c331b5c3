#include "apps/desktop/app_update/app_update_install.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "apps/desktop/update_client/manifest.h"
#include "apps/desktop/update_client/version.h"
#include "base/compiler.h"
#include "base/files.h"

extern char** environ;

namespace twk::desktop {

namespace fs = std::filesystem;

namespace {

// posix_spawn's attribute and file-action objects for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or an errno.
  int prepare() {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    // Whatever signals the spawning thread blocks or this process ignores
    // (as whoever started it left them), the new program starts with none
    // blocked and every disposition at its default, in a session of its
    // own so that it outlives this application's end.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int err = posix_spawnattr_setsigmask(&attr_, &none)) return err;
    if (int err = posix_spawnattr_setsigdefault(&attr_, &all)) return err;
    if (int err = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
      return err;
    // Every descriptor this program opens is close-on-exec; this also keeps
    // out those it inherited from whoever started it and any a library
    // opened without the flag.
    return posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false, actions_ok_ = false;
};

}  // namespace

std::string setup_program_file_name(std::string_view version) {
  std::string part;
  for (char c : version)
    if ((c >= '0' && c <= '9') || c == '.') part.push_back(c);
  return "Tarnwick-" + part + "-setup.exe";
}

expected<fs::path, AppUpdateError> download_app_update(std::string_view current, std::string_view requested,
                                                       const fs::path& folder, std::string_view key,
                                                       const UpdateClient& client) {
  auto manifest = fetch_update_manifest(client.trust.app_manifest_url(), client);
  if (!manifest) return unexpected(AppUpdateError::from(std::move(manifest.error())));
  // The accepted version must still be the update on offer: the same text
  // byte for byte, newer than the running one, with an entry for us.
  if (manifest->version != requested || !version_newer(manifest->version, current) ||
      manifest->binaries.find(key) == manifest->binaries.end())
    return unexpected(AppUpdateError::of(AppUpdateError::Kind::Withdrawn));
  // Verified in memory before anything is written.
  auto data = download_update_binary(*manifest, key, client);
  if (!data) return unexpected(AppUpdateError::from(std::move(data.error())));
  const fs::path path = folder / setup_program_file_name(manifest->version);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected(AppUpdateError::of(AppUpdateError::Kind::Disk, ec.message()));
  // Executable for its owner only, complete under its final name or absent.
  if (auto written = write_file_atomically(path, data->bytes, fs::perms::owner_all); !written)
    return unexpected(AppUpdateError::of(AppUpdateError::Kind::Disk, written.error().message()));
  return path;
}

expected<pid_t, std::error_code> start_setup_program(const fs::path& program) {
  SpawnSetup setup;
  if (int err = setup.prepare()) return unexpected(std::error_code(err, std::system_category()));
  std::string path = program.string();
  std::vector<std::string> args{path};
  for (auto a : SETUP_PROGRAM_ARGS) args.emplace_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (int err = posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ))
    return unexpected(std::error_code(err, std::system_category()));
  // Nobody waits for the setup program; this thread only collects its exit
  // status when it ends, so that it does not stay behind as a zombie.
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::exception&) {
    // Without a thread the exit status waits for this process's own end.
  }
  return pid;
}

TWK_FRAME_ALLOCATOR_WARNING_OFF
asio::awaitable<expected<json::Value, AppUpdateError>> app_update_install(std::string requested,
                                                                          std::shared_ptr<AppUpdateState> state,
                                                                          std::shared_ptr<Runtime> runtime,
                                                                          std::string current, ExitRequest exit) {
  using Kind = AppUpdateError::Kind;
  std::string key(APP_PLATFORM_KEY);
  auto local = state->local_data_dir ? state->local_data_dir()
                                     : expected<fs::path, std::string>(unexpected(std::string("папка не задана")));
  if (!local) co_return unexpected(AppUpdateError::of(Kind::LocalFolder, std::move(local.error())));
  fs::path folder = *local / "updates";

  auto job = [source = state->source, current = std::move(current), requested = std::move(requested),
              folder = std::move(folder), key = std::move(key)] {
    return download_app_update(current, requested, folder, key, source->client());
  };
  auto stored = co_await run_app_update_job(*runtime, std::move(job));
  if (!stored) co_return unexpected(std::move(stored.error()));

  auto started = start_setup_program(*stored);
  if (!started) co_return unexpected(AppUpdateError::of(Kind::NotStarted, started.error().message()));
  // The setup program runs: this application steps aside. The exit may be
  // held back until the main page has written its notifications.
  if (exit) exit();
  state->later.store(true);
  co_return json::Value();
}
TWK_FRAME_ALLOCATOR_WARNING_ON

}  // namespace twk::desktop
