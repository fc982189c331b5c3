#pragma once
// The SSH host keys the user has confirmed, by host id: in memory in
// SshState, on disk as "known_hosts.json" in the data folder.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "apps/desktop/stores/ssh_target.h"
#include "base/files.h"
#include "base/json.h"
#include "base/result.h"

namespace twk::desktop {

struct HostKey {
  std::string algorithm;    // as SSH names it, e.g. "ssh-ed25519"
  std::string fingerprint;  // "SHA256:" and the unpadded base64 digest
  bool operator==(const HostKey&) const = default;
};

// Host id -> key, in ascending byte order of the host id.
using HostKeyMap = std::map<std::string, HostKey>;

// The content of known_hosts.json.
struct KnownHostsFile {
  HostKeyMap hosts;
};

struct KnownHostsRecord {
  std::filesystem::path path;  // the full path of known_hosts.json
  HostKeyMap hosts;
};

// A read failure other than a missing file, or a write failure. The message
// is "known_hosts: {}" with the system's error text, as the SSH layer reports
// it.
struct KnownHostsError {
  enum class Kind {
    Read,   // the system refused the read
    Write,  // the system refused the write
  };
  Kind kind = Kind::Read;
  std::string text;  // the system's error text

  std::string message() const { return "known_hosts: " + text; }
  bool operator==(const KnownHostsError&) const = default;
};

// Reads {"hosts": {...}} (other keys skipped, "hosts" twice an error) or the
// array holding just the map. The text is parsed keeping repeated keys.
expected<KnownHostsFile, json::ParseError> parse_known_hosts_file(std::string_view text);
// Reads {"algorithm", "fingerprint"} (other keys skipped, a field twice an
// error) or the array of the two strings.
expected<HostKey, json::ParseError> read_host_key(const json::Value& v);

// Reads the "hosts" map: host ids taken as they stand, each value
// {"algorithm", "fingerprint"} or the array of the two; a host id given
// twice keeps its later key.
expected<HostKeyMap, json::ParseError> read_known_hosts_map(const json::Value& v);

// The file's exact bytes: pretty-printed with two-space indent, no final
// newline, hosts in byte order.
std::string known_hosts_file_text(const KnownHostsFile& file);

// Writes the record's map to its path, replacing the file atomically.
expected<void, KnownHostsError> save_known_hosts(const KnownHostsRecord& record);

// The most of the file the start-up read takes: thousands of hosts.
inline constexpr std::size_t KNOWN_HOSTS_LIMIT = 8u << 20;

// The start-up read. A missing file is an empty map; a file that cannot be
// parsed (or cannot be the map: a folder, FIFO, device or socket, which is
// never waited on, or more than KNOWN_HOSTS_LIMIT bytes) is set aside with
// a line on the error stream and gives an empty map; any other read failure
// is a Read error.
expected<KnownHostsRecord, KnownHostsError> load_known_hosts(const std::filesystem::path& path);

// The trusted fingerprint for the target's host id, if any.
std::optional<std::string> find_known_host(const HostKeyMap& hosts, const SshTarget& target);

}  // namespace twk::desktop
