#pragma once
// Path rules and file primitives: the engine touches only paths that passed
// these rules, and changes files only through these operations.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "setup/engine/error.h"

namespace twk::setup {

using std::filesystem::path;

// An absolute path that no symbolic link leads into at or below `own` (the
// product's own folder; by default the path itself): the install folder, a
// record, a desktop entry is never reached through a link. The folders above
// are the user's, and a link among them is the user's set-up (a synced
// desktop, a dotfile manager's folders, /home on another volume): it is
// followed when the user or the system (root) owns it, and where it leads
// is judged by the same rule, at most 40 links deep. A link another account
// owns could send the change anywhere and is refused. Components that do
// not exist yet are skipped. Reads only.
Result<void> check_path_safe(const path& p, const path& own = {});

// What stopped a walk: the place (a link, or a component that could not be
// looked at) and the reason, as the diagnostic line says them.
struct PathRefusal {
  path place;
  std::string reason;
  // "путь «<place>» не пройден: <reason>"
  std::string text() const;
};

// A folder of the user's (the desktop, the menus, the data folder) checked
// by the rule for the folders above: the folder itself may be such a link.
// A refusal is said on standard error, or, given `why`, handed to the caller
// instead, who decides what it means and says it (or not).
Result<void> check_user_folder(const path& dir, PathRefusal* why = nullptr);

// A relative path text from a catalog or a marker: no control characters,
// not empty, no "\", none of ? * : < > | ", components neither empty nor "."
// nor "..", none ending in a space or a full stop, no device name as stem
// (CON, NUL, COM1, ...: the payload is meant to install on Windows too).
// Pure text; returns the unchanged text as a path.
Result<path> check_relative_path(std::string_view text);

// `base` with the text appended after one "/".
path join_path(const path& base, std::string_view relative);

// A path exists when a query of it that follows links succeeds.
bool path_exists(const path& p);

// Six characters from A-Z, a-z, 0-9 drawn from the system's random source.
std::string random_suffix();

// Flushes a folder's entry list to disk (after a rename, a create or a
// delete in it).
Result<void> sync_dir(const path& dir);

// SHA-256 of a file's content, streamed in blocks of 65,536 bytes.
Result<std::string> sha256_file(const path& p);

// Creates the file (or empties it) with the given mode and writes the bytes;
// no flush: only for the staging folder.
Result<void> write_new_file(const path& p, std::string_view bytes, mode_t mode = 0644);

// Copies the content of the open file `from` onto the open file `to` and
// gives `to` the permission bits `mode`; streamed.
Result<void> copy_fd(int from, int to, mode_t mode);

// Puts a copy of `source` at `target` in one rename: a new temporary file
// ".tmp" + six random characters in the target's folder (created with its
// missing parents) gets the content and the permission bits of the source,
// is flushed and renamed over the target, and the folder is flushed. The
// target never holds a partial file; a failure removes the temporary file.
// A link at the target is refused, never written through.
Result<void> replace_file_atomically(const path& source, const path& target);

// Creates a new entry "<prefix><six random characters>" in `dir` with
// create-new semantics, trying up to 65,536 names; `folder` makes a folder
// (mode 0700), else a file opened read-write (mode 0600) whose descriptor
// goes to *fd.
Result<path> create_unique(const path& dir, std::string_view prefix, bool folder, UniqueFd* fd = nullptr);

// Two paths are equal when their component sequences are: empty names and
// "." (except a leading one of a relative path) are dropped; names compare
// byte for byte.
bool paths_equal(const path& a, const path& b);

// Whether the place holds something other than a regular file: a link
// (whatever it points at), a folder, a FIFO, a socket or a device.
bool holds_non_regular(const path& p);

// Moves what is at `p` aside, beside it, in one rename: to "<name>.corrupt",
// or "<name>.corrupt-" and six random characters when that name is taken.
// Nothing is deleted; a place that is empty by then is a success.
Result<void> set_aside(const path& p);

// Removes a folder tree without following links; entries named `last` are
// removed after everything else, so a tree cut short keeps them.
Result<void> remove_tree(const path& dir, std::string_view last = {});

}  // namespace twk::setup
