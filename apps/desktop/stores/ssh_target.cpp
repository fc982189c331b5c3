/*
 * Normalises a target into its host id and converts targets from and to JSON. read_ssh_target
 * checks the record, then reads host, port and user in that order and stops at the first bad
 * field. ssh_target_value writes the same three keys back.
 */
#include "apps/desktop/stores/ssh_target.h"

#include <limits>

#include "apps/desktop/stores/store_files.h"
#include "base/text.h"

namespace twk::desktop {

std::string host_id(const SshTarget& target) {
  return ascii_lower(trim_unicode(target.host)) + ":" + std::to_string(target.port);
}

expected<SshTarget, json::ParseError> read_ssh_target(const json::Value& v) {
  const json::RecordReader record(v, {"host", "port", "user"}, "struct SshTarget");
  if (auto ok = record.check(); !ok) return unexpected(ok.error());
  auto host = required_string(record, "host");
  if (!host) return unexpected(host.error());
  // The bound 65535 refuses 65536 with a u16 error, so the cast below cannot drop bits.
  auto port = required_unsigned(record, "port", std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!port) return unexpected(port.error());
  auto user = required_string(record, "user");
  if (!user) return unexpected(user.error());
  return SshTarget{std::move(*host), static_cast<std::uint16_t>(*port), std::move(*user)};
}

json::Value ssh_target_value(const SshTarget& target) {
  json::Value v = json::Value::object();
  v.set("host", target.host);
  // Written as a JSON number, e.g. 22.
  v.set("port", static_cast<unsigned>(target.port));
  v.set("user", target.user);
  return v;
}

}  // namespace twk::desktop
