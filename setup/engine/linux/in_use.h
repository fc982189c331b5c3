#pragma once
#include <filesystem>
#include <vector>

#include "setup/engine/error.h"

namespace twk::setup {

// The test that a change may replace or delete its targets. Linux has no
// sharing modes that would make an open of a file in use fail, so this is
// the Linux form of that test: every existing target must be a regular file
// that opens for reading and writing, and no process may run it, map it or
// hold it open, as /proc shows them (exe, maps, fd, matched by device and
// inode). closeApplication otherwise.
// The one exemption is this program's own file (the installed uninstaller
// runs the copy of the setup program kept among the targets): the change
// only ever renames and unlinks targets, which Linux allows for a program
// that runs, and this process holds the file through its own mapping.
// Another process running that same file still counts.
Result<void> check_targets_not_in_use(const std::vector<std::filesystem::path>& targets);

}  // namespace twk::setup
