/*
 * Keeps the id of one server in a small file. It reads the id back trimmed, replaces it
 * atomically, and removes the file either always or only while it still holds a given id.
 */
#include "apps/desktop/servers/active.h"

#include <system_error>

#include "base/files.h"
#include "base/text.h"

namespace twk::desktop {
namespace {

// Far more than any host id; a larger file names no server of the list.
constexpr std::size_t kActiveFileLimit = 64 * 1024;

}  // namespace

std::optional<std::string> read_active_server(const std::filesystem::path& path) {
  auto text = read_file_bounded(path, kActiveFileLimit);
  if (!text) return std::nullopt;
  // A trailing line feed or spaces around the id do not change the name that is read.
  std::string_view id = trim_unicode(*text);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

void write_active_server(const std::filesystem::path& path, std::string_view server_id) {
  (void)write_file_atomically(path, server_id);
}

expected<void, std::string> remove_active_server(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // A file already gone counts as removed, so removing twice succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory) return unexpected(ec.message());
  return {};
}

expected<void, std::string> remove_active_server_of(const std::filesystem::path& path, std::string_view server_id) {
  // A missing, unreadable or blank file reads as nothing and matches no id, so it is left alone
  // and success is returned.
  if (read_active_server(path) != server_id) return {};
  return remove_active_server(path);
}

}  // namespace twk::desktop
