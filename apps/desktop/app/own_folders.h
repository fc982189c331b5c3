#pragma once
// The program's own folders are the user's alone. The program runs under
// umask 077, so what it makes now is 0700/0600; folders an earlier version
// made under the session's umask (0755, with 0644 files of the web engine
// inside) are tightened at start.
#include <filesystem>
#include <vector>

namespace twk::desktop {

// The folders the program makes: the data folder (`data_dir`) and its web
// view data, the local data folder and its "updates", the cache folder and
// its web view cache. Those whose folder is unknown are left out.
std::vector<std::filesystem::path> own_folders(const std::filesystem::path* data_dir);

// For each folder that exists as a real folder of this user with any group
// or other permission bit: the folder and everything below it lose their
// group and other bits (a 0755 folder becomes 0700, a 0644 file 0600). Links are never followed, entries of other users are left as they
// are, and a folder that is already private is not walked. Failures are
// skipped: tightening never stops a start.
void tighten_own_folders(const std::vector<std::filesystem::path>& folders);

}  // namespace twk::desktop
