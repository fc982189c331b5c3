#pragma once
// The "active-server" file: the id of the server whose window was opened
// last, so that the main page can reopen it at the next start.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace twk::desktop {

// The trimmed content, or nothing when the file is missing, unreadable, not
// UTF-8 or blank.
std::optional<std::string> read_active_server(const std::filesystem::path& path);

// Replaces the content with `server_id`; a failure keeps the old content.
void write_active_server(const std::filesystem::path& path, std::string_view server_id);

// Removes the file; a missing file is no error. The error is the system's text.
expected<void, std::string> remove_active_server(const std::filesystem::path& path);

// Removes the file only while it names `server_id`: another server's mark
// stays. The error is the system's text.
expected<void, std::string> remove_active_server_of(const std::filesystem::path& path, std::string_view server_id);

}  // namespace twk::desktop
