#pragma once
// One setup run around the engine (installer lock, probe, data folders,
// transaction), and the start of the installed product.
#include <filesystem>
#include <optional>
#include <utility>

#include "base/unique_fd.h"
#include "setup/engine/error.h"
#include "setup/engine/product.h"

namespace twk::setup {

// "<local data>/KestrelVaultRoot/installer-locks"
std::filesystem::path installer_lock_folder(const std::filesystem::path& local_data);

// Holds the product's installer lock: an exclusive flock of
// "<id>.lock", taken without waiting, released when the holder goes.
// The file is never written, truncated or deleted.
class InstallerLock {
 public:
  static Result<InstallerLock> acquire(const Product& product);
  InstallerLock(InstallerLock&&) noexcept = default;
  InstallerLock& operator=(InstallerLock&&) = delete;

 private:
  explicit InstallerLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Installs or updates the product, or removes it; with no options the
// probe's defaults apply (never removing data). Blocking.
Result<void> run_setup(const Product& product, bool remove, std::optional<Options> options);

// Starts the installed product when its program is exactly the catalog's:
// the very file that was hashed is the one executed. Not waited for.
Result<void> launch_app(const Product& product);

// The running setup program's own path; overridable for tests.
Result<std::filesystem::path> own_program_path();

}  // namespace twk::setup
