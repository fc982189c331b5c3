#include "tests/rig/ssh_keys.h"

#include <sstream>

#include "tests/rig/throwaway_server.h"

namespace twk::rig {

twk::expected<std::string, std::string> make_ssh_key(const std::filesystem::path& path, std::string_view type,
                                                     std::string_view comment) {
  std::vector<std::string> keygen = {"ssh-keygen", "-q", "-t", std::string(type)};
  if (type == "rsa") keygen.insert(keygen.end(), {"-b", "3072"});
  keygen.insert(keygen.end(), {"-N", "", "-C", std::string(comment), "-f", path.string()});
  auto made = run_command(keygen);
  if (!made || made->status != 0)
    return twk::unexpected("ssh-keygen failed for " + path.string() + ": " + (made ? made->err : made.error()));
  auto listed = run_command({"ssh-keygen", "-lf", path.string() + ".pub"});
  std::istringstream words(listed ? listed->out : std::string());
  std::string bits, fingerprint;
  words >> bits >> fingerprint;
  if (!listed || listed->status != 0 || !fingerprint.starts_with("SHA256:"))
    return twk::unexpected("ssh-keygen -lf failed for " + path.string() + ".pub");
  return fingerprint;
}

}  // namespace twk::rig
