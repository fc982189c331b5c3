#pragma once
// Key pairs the rig's servers and clients share within one test process.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace twk::rig {

// Makes a key pair of `type` ("ed25519", "rsa" (3072 bits), …) with no
// passphrase at `path` and `path`.pub, commented `comment`, and returns the
// public half's fingerprint exactly as `ssh-keygen -lf` prints it
// ("SHA256:…").
twk::expected<std::string, std::string> make_ssh_key(const std::filesystem::path& path, std::string_view type,
                                                     std::string_view comment);

// The key pair `name` of this test process: made at the first ask (with
// make_ssh_key), the same one at every later ask, its fingerprint read once.
// All of them live in one folder under TMPDIR, removed when the process
// ends; only root (the tests, sshd) reads them. A server's keys are compared
// with what its client sees, never with another server's, so the servers of
// one process share them (an RSA key alone costs a third of a second to
// make). Any thread.
struct SharedSshKey {
  std::filesystem::path path;  // the private half; the public one is path.pub
  std::string fingerprint;
};
twk::expected<SharedSshKey, std::string> shared_ssh_key(std::string_view name, std::string_view type,
                                                        std::string_view comment);

}  // namespace twk::rig
