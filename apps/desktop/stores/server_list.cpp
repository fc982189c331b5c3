/*
 * Loads, edits and saves the JSON list of servers the agent was installed on. load_server_list
 * reads the file with read_store_file, then parse_server_list requires a top-level array and
 * builds each entry with read_server_profile. An unusable or unparsable file is moved aside with a
 * report line, and the list starts empty. new_server_profile builds a profile from a target and
 * the clock; upsert_server_profile puts it into the in-memory list and then writes the whole list
 * through save_server_list and server_profile_value. ServerStoreError and to_command_error turn
 * failures into display texts and command codes.
 */
#include "apps/desktop/stores/server_list.h"

#include <algorithm>
#include <limits>

#include "apps/desktop/stores/store_files.h"
#include "base/files.h"

namespace twk::desktop {
namespace {

expected<ServerProfile, json::ParseError> read_server_profile(const json::Value& v) {
  // The object with these four fields or the array of four values; unknown keys are skipped, so
  // members of older files load and are then dropped on the next save.
  const json::RecordReader record(v, {"id", "target", "installedAt", "agentVersion"}, "struct ServerProfile");
  if (auto ok = record.check(); !ok) return unexpected(ok.error());
  auto id = required_string(record, "id");
  if (!id) return unexpected(id.error());
  auto target_value = record.required("target");
  if (!target_value) return unexpected(target_value.error());
  // The nested target follows the same record rules, so a target given as two values fails the
  // whole file.
  auto target = read_ssh_target(*target_value);
  if (!target) return unexpected(target.error());
  // Any u64 is accepted; a negative, fractional, exponent or string value is refused with a u64
  // error.
  auto installed_at = required_unsigned(record, "installedAt", std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!installed_at) return unexpected(installed_at.error());
  auto agent_version = required_string(record, "agentVersion");
  if (!agent_version) return unexpected(agent_version.error());
  // The id is kept as read and never recomputed from the target, so ids such as "A:0", and
  // duplicate ids, survive a load.
  ServerProfile profile{std::move(*id), std::move(*target), *installed_at, std::move(*agent_version)};
  return profile;
}

expected<std::vector<ServerProfile>, json::ParseError> parse_server_list(std::string_view text) {
  json::ParseOptions options;
  options.duplicates = json::Duplicates::KeepAll;  // the record readers refuse repeated fields
  auto value = json::parse(text, options);
  if (!value) return unexpected(value.error());
  // A top-level object such as {} is unparsable, not an empty list.
  if (!value->is_array()) return unexpected(json::type_error(*value, "a sequence"));
  std::vector<ServerProfile> profiles;
  // Profiles keep file order; the first bad profile fails the whole file.
  for (const json::Value& item : value->items()) {
    auto profile = read_server_profile(item);
    if (!profile) return unexpected(profile.error());
    profiles.push_back(std::move(*profile));
  }
  return profiles;
}

}  // namespace

std::string ServerStoreError::message() const {
  // Io has its own text; Format, and any other value, falls through to the corrupted text.
  switch (kind) {
    case Kind::Io:
      return "не удалось прочитать или записать список серверов: " + detail;
    case Kind::Format:
      break;
  }
  return "список серверов повреждён: " + detail;
}

CommandError to_command_error(const ServerStoreError& error) {
  return CommandError{error.kind == ServerStoreError::Kind::Io ? "SERVERS_IO" : "SERVERS_CORRUPTED", error.message()};
}

ServerProfile new_server_profile(SshTarget target, std::string agent_version,
                                 std::chrono::system_clock::time_point now) {
  // duration_cast truncates toward zero, so 1700000000.9 s becomes 1700000000.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  ServerProfile profile;
  // The id must be taken before the target is moved on the next line; the other order would read
  // the moved-from target.
  profile.id = host_id(target);
  profile.target = std::move(target);
  // A clock before 1970 gives negative seconds, which clamp to 0.
  profile.installed_at = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  profile.agent_version = std::move(agent_version);
  return profile;
}

expected<void, ServerStoreError> upsert_server_profile(ServerListRecord& list, ServerProfile profile) {
  // A linear search; only the first profile with the same id is replaced, and it keeps its
  // position.
  auto it = std::find_if(list.profiles.begin(), list.profiles.end(),
                         [&](const ServerProfile& p) { return p.id == profile.id; });
  if (it != list.profiles.end()) {
    *it = std::move(profile);
  } else {
    list.profiles.push_back(std::move(profile));
  }
  // The list is changed before the save, so after a failed save memory and file differ until the
  // next successful save.
  return save_server_list(list);
}

expected<void, ServerStoreError> save_server_list(const ServerListRecord& list) {
  json::Value items = json::Value::array();
  // List order is kept; an empty list writes "[]".
  for (const ServerProfile& profile : list.profiles) items.push(server_profile_value(profile));
  auto written = write_file_atomically(list.path, json::write_pretty(items));
  // A refused write is always Io; Format is never produced here.
  if (!written) return unexpected(ServerStoreError{ServerStoreError::Kind::Io, written.error().message()});
  return {};
}

json::Value server_profile_value(const ServerProfile& profile) {
  json::Value v = json::Value::object();
  v.set("id", profile.id);
  v.set("target", ssh_target_value(profile.target));
  // Written as an integer in full, so 18446744073709551615 round-trips.
  v.set("installedAt", static_cast<unsigned long long>(profile.installed_at));
  v.set("agentVersion", profile.agent_version);
  return v;
}

std::string server_profile_json(const ServerProfile& profile) {
  // The same keys in the same order, without white space, for the pages.
  return json::write_compact(server_profile_value(profile));
}

expected<ServerListRecord, ServerStoreError> load_server_list(const std::filesystem::path& path) {
  // Starts empty with the path, so a missing or set-aside file still gives a record that can be
  // saved.
  ServerListRecord list{path, {}};
  // Moves the file aside, reports one line and starts with an empty list; the moved file keeps its
  // bytes.
  const auto unparsable = [&](const json::ParseError& error) {
    const std::string moved = set_aside_for_report(path);
    report_line("список серверов " + path.string() + " не читается (" + error.text() + "); отложен как " + moved +
                ", начинаем с пустого");
    return list;
  };
  auto read = read_store_file(path, SERVER_LIST_LIMIT);
  switch (read.kind) {
    case StoreFileRead::Kind::Missing: return list;
    // A refused read is an Io error; the file is not moved.
    case StoreFileRead::Kind::Failed: return unexpected(ServerStoreError{ServerStoreError::Kind::Io, read.text});
    // The reason is wrapped as a position-less ParseError so it is reported like a parse failure.
    case StoreFileRead::Kind::Unusable: return unparsable(json::ParseError{std::move(read.text), {}});
    case StoreFileRead::Kind::Text: break;
  }
  auto profiles = parse_server_list(read.text);
  if (!profiles) return unparsable(profiles.error());
  list.profiles = std::move(*profiles);
  return list;
}

}  // namespace twk::desktop
