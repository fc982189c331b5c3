#pragma once
// The list of servers the agent was installed on: in memory in ServerState,
// on disk as "servers.json" in the data folder.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/desktop/core/command_error.h"
#include "apps/desktop/stores/ssh_target.h"
#include "base/json.h"
#include "base/result.h"

namespace twk::desktop {

struct ServerProfile {
  std::string id;  // host id of the target when the profile was made; never recomputed
  SshTarget target;
  std::uint64_t installed_at = 0;  // Unix seconds
  std::string agent_version;
  bool operator==(const ServerProfile&) const = default;
};

struct ServerListRecord {
  std::filesystem::path path;           // the full path of servers.json
  std::vector<ServerProfile> profiles;  // in file order
};

struct ServerStoreError {
  enum class Kind {
    Io,      // the system refused the read or the write
    Format,  // the JSON text could not be produced
  };
  Kind kind = Kind::Io;
  std::string detail;  // the carried error's own text
  std::string message() const;
  bool operator==(const ServerStoreError&) const = default;
};

// The command error for a store error: SERVERS_IO or SERVERS_CORRUPTED.
CommandError to_command_error(const ServerStoreError& error);

// A profile made now (or at `now`): id = host id, installedAt in whole
// seconds since 1970, 0 for a clock before that.
ServerProfile new_server_profile(SshTarget target, std::string agent_version,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Replaces the first profile with the same id, in its place, or appends the
// profile; then saves. The list keeps the change when the save fails.
expected<void, ServerStoreError> upsert_server_profile(ServerListRecord& list, ServerProfile profile);

// Writes the whole list to its path, replacing the file atomically.
expected<void, ServerStoreError> save_server_list(const ServerListRecord& list);

// A profile as the file holds it and the commands answer it to the pages:
// {"id", "target": {"host", "port", "user"}, "installedAt", "agentVersion"},
// and the same written compactly.
json::Value server_profile_value(const ServerProfile& profile);
std::string server_profile_json(const ServerProfile& profile);

// The most of the file the start-up read takes: thousands of servers.
inline constexpr std::size_t SERVER_LIST_LIMIT = 8u << 20;

// The start-up read. A missing file is an empty list; a file that cannot be
// parsed (or cannot be the list: a folder, FIFO, device or socket, which is
// never waited on, or more than SERVER_LIST_LIMIT bytes) is set aside with
// a line on the error stream and gives an empty list; any other read
// failure is an Io error.
expected<ServerListRecord, ServerStoreError> load_server_list(const std::filesystem::path& path);

}  // namespace twk::desktop
