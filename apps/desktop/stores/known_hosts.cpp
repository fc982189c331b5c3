/*
 * Reads and writes the JSON file of confirmed SSH host keys and looks up a target's trusted
 * fingerprint. load_known_hosts gets the text from read_store_file and hands it to
 * parse_known_hosts_file, which passes the "hosts" value to read_known_hosts_map and each entry to
 * read_host_key. A file that cannot be read as the map is moved aside with one report line and
 * gives an empty map. save_known_hosts rebuilds the text with known_hosts_file_text and writes it
 * atomically. find_known_host compares a target's normalised host id with the map's keys as they
 * are stored.
 */
#include "apps/desktop/stores/known_hosts.h"

#include <limits>

#include "apps/desktop/stores/store_files.h"

namespace twk::desktop {

expected<HostKey, json::ParseError> read_host_key(const json::Value& v) {
  // The reader takes the object with these two fields or the array of the two values, and its
  // check rejects a field given twice, so the check must pass before any field is read.
  const json::RecordReader record(v, {"algorithm", "fingerprint"}, "struct HostKey");
  if (auto ok = record.check(); !ok) return unexpected(ok.error());
  auto algorithm = required_string(record, "algorithm");
  if (!algorithm) return unexpected(algorithm.error());
  auto fingerprint = required_string(record, "fingerprint");
  if (!fingerprint) return unexpected(fingerprint.error());
  return HostKey{std::move(*algorithm), std::move(*fingerprint)};
}

expected<HostKeyMap, json::ParseError> read_known_hosts_map(const json::Value& v) {
  // Any non-object, an array included, fails here with a type error naming "a map".
  if (!v.is_object()) return unexpected(json::type_error(v, "a map"));
  HostKeyMap hosts;
  for (const json::Member& member : v.members()) {
    auto key = read_host_key(member.second);
    if (!key) return unexpected(key.error());
    // The parse keeps repeated members, so a host id given twice is seen twice; insert_or_assign
    // lets the later one win, so {"h:22":old,"h:22":new} keeps new.
    hosts.insert_or_assign(member.first, std::move(*key));
  }
  return hosts;
}

expected<KnownHostsFile, json::ParseError> parse_known_hosts_file(std::string_view text) {
  json::ParseOptions options;
  options.duplicates = json::Duplicates::KeepAll;  // repeats are decided per level below
  auto value = json::parse(text, options);
  if (!value) return unexpected(value.error());
  // "hosts" is the only field declared; other top-level keys are skipped, and a second "hosts" is
  // refused by the check.
  const json::RecordReader record(*value, {"hosts"}, "struct KnownHostsFile");
  if (auto ok = record.check(); !ok) return unexpected(ok.error());
  auto hosts_value = record.required("hosts");
  if (!hosts_value) return unexpected(hosts_value.error());
  auto hosts = read_known_hosts_map(*hosts_value);
  if (!hosts) return unexpected(hosts.error());
  return KnownHostsFile{std::move(*hosts)};
}

std::string known_hosts_file_text(const KnownHostsFile& file) {
  json::Value hosts = json::Value::object();
  for (const auto& [id, key] : file.hosts) {
    json::Value entry = json::Value::object();
    entry.set("algorithm", key.algorithm);
    entry.set("fingerprint", key.fingerprint);
    // Appended directly; each map key is unique, so no member name repeats.
    hosts.members().emplace_back(id, std::move(entry));
  }
  json::Value root = json::Value::object();
  root.set("hosts", std::move(hosts));
  // An empty map gives {"hosts": {}} laid out over three lines, with no final newline.
  return json::write_pretty(root);
}

expected<void, KnownHostsError> save_known_hosts(const KnownHostsRecord& record) {
  // The hosts are copied into a KnownHostsFile so the one text builder serves both; a refused
  // write becomes a Write error carrying the system's text.
  auto written = write_file_atomically(record.path, known_hosts_file_text(KnownHostsFile{record.hosts}));
  if (!written) return unexpected(KnownHostsError{KnownHostsError::Kind::Write, written.error().message()});
  return {};
}

expected<KnownHostsRecord, KnownHostsError> load_known_hosts(const std::filesystem::path& path) {
  // The record starts empty with the path, so every successful return carries the path even when
  // nothing was loaded.
  KnownHostsRecord record{path, {}};
  // Shared by the unusable and unparse cases: move the file aside, report one line, and return the
  // empty record, so the user confirms the hosts again.
  const auto unparsable = [&](const json::ParseError& error) {
    const std::string moved = set_aside_for_report(path);
    report_line("отпечатки серверов " + path.string() + " не читаются (" + error.text() + "); отложены как " + moved +
                ", подтвердить их придётся заново");
    return record;
  };
  auto read = read_store_file(path, KNOWN_HOSTS_LIMIT);
  switch (read.kind) {
    case StoreFileRead::Kind::Missing: return record;
    // Only a refused read is an error; the file is left where it is and nothing is reported.
    case StoreFileRead::Kind::Failed: return unexpected(KnownHostsError{KnownHostsError::Kind::Read, read.text});
    // The reason is wrapped in a ParseError with no position so it goes through the same report as
    // a parse failure.
    case StoreFileRead::Kind::Unusable: return unparsable(json::ParseError{std::move(read.text), {}});
    case StoreFileRead::Kind::Text: break;
  }
  auto file = parse_known_hosts_file(read.text);
  if (!file) return unparsable(file.error());
  record.hosts = std::move(file->hosts);
  return record;
}

std::optional<std::string> find_known_host(const HostKeyMap& hosts, const SshTarget& target) {
  // Only the target side is normalised; a key stored with capitals or spaces never matches.
  auto it = hosts.find(host_id(target));
  if (it == hosts.end()) return std::nullopt;
  return it->second.fingerprint;
}

}  // namespace twk::desktop
