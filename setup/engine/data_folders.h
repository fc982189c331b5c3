#pragma once
// The product's per-user data folders, and their removal to the Trash after
// an uninstall when the user asks for it.
#include <vector>

#include "setup/engine/paths.h"
#include "setup/engine/product.h"

namespace twk::setup {

// The data folders that exist: `appId` in the roaming and in the local data
// folder and in the cache folder, and each of `extraDataFolders` in the
// roaming one; sorted, without duplicates.
Result<std::vector<path>> list_data_folders(const Product& product);

// Proves before anything changes that every folder can be handed to the
// Trash safely: absolute, no link anywhere on or below it, every entry
// readable. Reads only.
Result<void> check_data_folders(const std::vector<path>& folders);

// Checks again, then moves the folders to the Trash on a worker thread.
Result<void> remove_data_folders(std::vector<path> folders);

// Moves each folder, in order, to the freedesktop Trash (GIO): never a
// permanent delete; the first failure stops with dataRemovalFailed.
Result<void> recycle_folders(std::vector<path> folders);

}  // namespace twk::setup
