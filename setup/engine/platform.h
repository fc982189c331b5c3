#pragma once
// What the transaction needs of the operating system besides files: the
// product's uninstall registration and the making of a shortcut file.
#include <filesystem>

#include "base/json.h"
#include "setup/engine/error.h"

namespace twk::setup {

class Platform {
 public:
  virtual ~Platform() = default;
  // The registration as it is now: null when there is none, else a list.
  virtual Result<json::Value> snapshot_registration() = 0;
  // Makes the registration equal to a snapshot again.
  virtual Result<void> restore_registration(const json::Value& snapshot) = 0;
  // true: writes the registration; false: removes it.
  virtual Result<void> write_registration(bool registered) = 0;
  // Writes a shortcut file that starts the installed product.
  virtual Result<void> create_shortcut(const std::filesystem::path& output) = 0;
};

}  // namespace twk::setup
