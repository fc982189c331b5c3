#pragma once
#include <filesystem>
#include <vector>

#include "setup/engine/error.h"

namespace twk::setup {

// The test that a change may replace or delete its targets. Linux has no
// sharing modes that would make an open of a file in use fail, so this is
// the Linux form of that test: every existing target must be a regular file
// that opens for reading and writing, and no process (this one included) may
// run it, map it or hold it open, as /proc shows them (exe, maps, fd,
// matched by device and inode). closeApplication otherwise.
Result<void> check_targets_not_in_use(const std::vector<std::filesystem::path>& targets);

}  // namespace twk::setup
