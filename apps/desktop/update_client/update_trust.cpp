/*
 * Builds the two update manifest URLs and a host name for log lines, all from the server address
 * held in UpdateTrust.
 */
#include "apps/desktop/update_client/update_trust.h"

namespace twk::desktop {

std::string UpdateTrust::agent_manifest_url() const {
  return std::string(server_address) + "/updates/agent.json";
}

std::string UpdateTrust::app_manifest_url() const {
  return std::string(server_address) + "/updates/app.json";
}

std::string_view UpdateTrust::server_host() const {
  std::string_view host = server_address;
  if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find('/'));
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);  // an IPv6 literal
  return host.substr(0, host.find(':'));
}

}  // namespace twk::desktop
