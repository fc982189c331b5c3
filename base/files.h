#pragma once
// Helpers for the application's own files: atomic replace, set-aside of an
// unreadable file, bounded reads.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace twk {

struct FileError {
  enum class Kind {
    Io,           // the operating system refused (code holds errno)
    InvalidData,  // the bytes are not what the caller can use (not UTF-8)
    NotRegular,   // the path holds a folder, a FIFO, a device or a socket, not a file
  };
  Kind kind = Kind::Io;
  std::error_code code;
  // InvalidData: what was wrong with the bytes, when the caller has its own
  // words for it; empty means the fixed text for bytes that are not UTF-8.
  std::string text;
  // Human-readable description: the system's text for Io, `text` or the
  // fixed text for InvalidData and NotRegular.
  std::string message() const;
  bool not_found() const { return kind == Kind::Io && code == std::errc::no_such_file_or_directory; }
};

// Creates the folders of `folder` that are missing, each readable by this
// user alone (0700); existing ones are left as they are. An existing path
// that is not a folder is an Io error.
expected<void, FileError> create_private_folders(const std::filesystem::path& folder);

// Makes `path` hold exactly `bytes`, readable by this user alone (0600; the
// application's files name the user's servers): creates missing parent
// folders as create_private_folders does, writes a
// temporary file "<name>.<pid>-<counter>.tmp" beside it with create-new
// semantics, flushes it, renames it over the target and flushes the folder.
// The counter is process-wide, starts at 0 and is taken once per call after
// the parent folders exist. A temporary file whose write or flush failed
// stays in the folder; one whose rename failed is removed. The target keeps
// its earlier content after any failure. Flushing the folder after the
// rename is best effort: the target already holds the new bytes.
expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                std::string_view bytes);
// The same, with the file's permission bits set to exactly `mode` (the umask
// does not apply) before it takes the target's name.
expected<void, FileError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                std::filesystem::perms mode);

// The same through a temporary file of a fixed name beside the target
// (created or truncated), for files whose temporary name is part of the
// format. A temporary file left by a failed rename stays; any earlier
// failure removes it.
expected<void, FileError> write_file_through(const std::filesystem::path& path,
                                             const std::filesystem::path& temporary, std::string_view bytes);
// The same through a temporary file of a fixed name that is the writer's
// alone: whatever stands at that name is removed first and the file made
// anew (create-new), and it is removed again after any failure, a failed
// rename's too.
expected<void, FileError> replace_file_through(const std::filesystem::path& path,
                                               const std::filesystem::path& temporary, std::string_view bytes);

// Renames `path` to "<name>.broken.<unix seconds>" in the same folder,
// replacing an earlier set-aside of that name. Returns the new path, or
// nothing when the rename failed.
std::optional<std::filesystem::path> set_aside_broken_file(const std::filesystem::path& path);

// Reads from the open descriptor's current position until end of file or
// `limit` bytes, whichever comes first. The result must be valid UTF-8,
// otherwise InvalidData.
expected<std::string, FileError> read_bounded(int fd, std::size_t limit);

// The file readers below open `path` read-only without waiting on it (a
// FIFO without a writer or a device would hold an ordinary open or read
// forever) and refuse anything but a regular file with NotRegular, before
// reading one byte. A link is followed: what it leads to is judged.

// Opens `path` read-only and reads at most `limit` bytes of any content.
expected<std::string, FileError> read_file_bytes(const std::filesystem::path& path, std::size_t limit);

// Opens `path` read-only and calls read_bounded on it. A missing file is an
// Io error whose not_found() is true.
expected<std::string, FileError> read_file_bounded(const std::filesystem::path& path,
                                                   std::size_t limit);

}  // namespace twk
