#include "setup/app/setup_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "setup/app/setup_files.h"
#include "setup/engine/data_folders.h"
#include "setup/engine/linux/linux_platform.h"
#include "setup/engine/paths.h"
#include "setup/engine/records.h"
#include "setup/engine/transaction.h"

extern char** environ;

namespace twk::setup {
namespace {

Result<std::string> sha256_of_descriptor(int fd) {
  Sha256Stream hash;
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(SetupError::filesUnavailable);
    if (n == 0) break;
    hash.update({buffer.data(), static_cast<std::size_t>(n)});
  }
  return hash.finish_hex();
}

// Starts the program held open by `program_fd` in `dir` with no arguments,
// in a session of its own. A middle process is reaped at once, so the
// product is never a child of this program (no zombie, nothing to wait
// for). The start is reported through a close-on-exec pipe: end of file
// means the program runs, an errno value that it did not.
Result<void> start_detached(int program_fd, const path& dir, const std::string& program_name) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(SetupError::systemUnavailable);
  UniqueFd read_end(report[0]);
  UniqueFd write_end(report[1]);
  char* const argv[] = {const_cast<char*>(program_name.c_str()), nullptr};
  const std::string dir_text = dir.string();
  const pid_t middle = ::fork();
  if (middle < 0) return fail(SetupError::systemUnavailable);
  if (middle == 0) {
    // Only async-signal-safe calls from here on.
    const pid_t product = ::fork();
    if (product != 0) ::_exit(product < 0 ? 1 : 0);
    ::setsid();
    int err = 0;
    if (::chdir(dir_text.c_str()) != 0) err = errno;
    if (err == 0) {
      ::fexecve(program_fd, argv, environ);
      err = errno;
    }
    (void)!::write(write_end.get(), &err, sizeof err);
    ::_exit(127);
  }
  write_end.reset();  // only the child's copy may still write
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(SetupError::systemUnavailable);
  int err = 0;
  ssize_t n;
  while ((n = ::read(read_end.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n != 0) return fail(SetupError::systemUnavailable);
  return {};
}

}  // namespace

path installer_lock_folder(const path& local_data) {
  return local_data / "KestrelVaultRoot" / "installer-locks";
}

Result<InstallerLock> InstallerLock::acquire(const Product& product) {
  auto local = local_app_data_dir();
  if (!local) return fail(local.error());
  const path folder = installer_lock_folder(*local);
  if (auto safe = check_path_safe(folder); !safe) return fail(safe.error());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return fail(SetupError::filesUnavailable);
  const path file = join_path(folder, product.id + ".lock");
  if (auto safe = check_path_safe(file); !safe) return fail(safe.error());
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return fail(SetupError::filesUnavailable);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail(SetupError::anotherInstaller);
  return InstallerLock(std::move(fd));
}

Result<path> own_program_path() {
  std::error_code ec;
  path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.is_absolute()) return fail(SetupError::systemUnavailable);
  return self;
}

Result<void> run_setup(const Product& product, bool remove, std::optional<Options> options) {
  if (auto ok = check_relative_path(product.id); !ok) return fail(ok.error());
  auto lock = InstallerLock::acquire(product);
  if (!lock) return fail(lock.error());

  auto probe = probe_installation(product);
  if (!probe) return fail(probe.error());
  LinuxPlatform& platform = **probe;

  auto program = own_program_path();
  if (!program) return fail(program.error());

  const Options chosen = options ? *options : platform.default_options();

  std::vector<path> data_folders;
  if (remove && chosen.removeData) {
    auto listed = list_data_folders(product);
    if (!listed) return fail(listed.error());
    if (!check_data_folders(*listed)) return fail(SetupError::dataRemovalUnavailable);
    data_folders = std::move(*listed);
  }

  if (remove && !path_exists(join_path(platform.install_dir(), product.exe))) {
    if (!is_installed_here(product.id, platform.install_dir())) return fail(SetupError::notInstalled);
    // An earlier removal's receipt: nothing of the installation is left, so
    // no transaction runs; only the data folders go, when asked for. A
    // marker that still says installed (the program deleted by hand) goes
    // on to the transaction, which removes the rest of the installation:
    // the marker, the shortcuts, the registration and the other files.
    if (!marker_says_installed(product.id, platform.install_dir())) {
      if (chosen.removeData) return remove_data_folders(std::move(data_folders));
      return {};
    }
  }

  const path program_dir = program->parent_path();
  if (program_dir.empty() || program_dir == *program) return fail(SetupError::unsafePath);
  // An install or update reads the payload: beside the program, or carried
  // at the end of the program's own file.
  std::optional<SetupFiles> files;
  if (!remove) {
    auto located = SetupFiles::locate(*program);
    if (!located) return fail(located.error());
    files.emplace(std::move(*located));
  }
  const path setup_dir = files ? files->dir() : program_dir;

  InstallContext context{platform.install_dir(), platform.desktop_link(), platform.menu_link(), platform.product(),
                         platform};
  TransactionRequest request{setup_dir, *program, remove, chosen.desktop, chosen.startMenu};
  auto done = run_transaction(context, request);
  if (!done) return fail(done.error());

  if (remove && chosen.removeData) {
    // The product is gone by now: whatever fails here is reported as a
    // failed data removal, never as "nothing was changed".
    if (!remove_data_folders(std::move(data_folders))) return fail(SetupError::dataRemovalFailed);
  }
  return {};
}

Result<void> launch_app(const Product& product) {
  auto probe = probe_installation(product);
  if (!probe) return fail(probe.error());
  const path& install_dir = (*probe)->install_dir();
  if (!is_installed_here(product.id, install_dir)) return fail(SetupError::notInstalled);
  const path program = join_path(install_dir, product.exe);
  if (auto safe = check_path_safe(program, install_dir); !safe) return fail(safe.error());
  const PayloadFile* entry = nullptr;
  for (const PayloadFile& file : product.files)
    if (file.path == product.exe) {
      entry = &file;
      break;
    }
  if (!entry) return fail(SetupError::payloadInvalid);

  // Opened once: the descriptor that is hashed is the one executed, so the
  // file cannot be swapped between the check and the start.
  UniqueFd fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return fail(SetupError::filesUnavailable);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(SetupError::filesUnavailable);
  auto digest = sha256_of_descriptor(fd.get());
  if (!digest) return fail(digest.error());
  if (*digest != entry->sha256) return fail(SetupError::payloadInvalid);
  return start_detached(fd.get(), install_dir, program.filename().string());
}

}  // namespace twk::setup
